/*
 * Decodes base64 and quoted-printable bodies, checks that line breaks are all CR LF, and reads a
 * message file whole. The decoders and the reader take their result string from the buffer pool
 * and fill it through FillString, whose callback writes straight into the memory and gives back
 * the length used. The decoders work in bulk steps where the input is regular and fall back to
 * single bytes where it is not. Malformed input does not make them fail, while the reader reports
 * its errors as std::runtime_error.
 */
#include "KvMIMEDecode.h"

#include "KvMIMEBufferPool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kv {

namespace {

constexpr std::array<std::int8_t, 256> MakeTable() {
  std::array<std::int8_t, 256> t{};
  // -1 marks every byte outside the alphabet, "=" and line breaks included, so the decoder can
  // tell them by the sign alone.
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr std::array<std::int8_t, 256> kTable = MakeTable();

constexpr std::array<std::int8_t, 256> MakeHexTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    t['A' + i] = static_cast<std::int8_t>(10 + i);
    t['a' + i] = static_cast<std::int8_t>(10 + i);
  }
  return t;
}

constexpr std::array<std::int8_t, 256> kHex = MakeHexTable();
constexpr std::size_t kHugePage = 2u << 20;

}  // namespace

void AdviseLargeBuffer(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < 4 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Only whole huge pages inside the buffer are advised, so the start is rounded up and the end
  // down. A buffer of 9 MiB starting at 1 MiB gives the range from 2 to 10 MiB. The result of
  // madvise is ignored, as it is only a hint.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

std::string DecodeBase64Body(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Three bytes for each whole group of four, and three more to cover a partial group at the end.
  // Seven characters reserve 6 bytes and decode to 5.
  std::string out = TakeBuffer(n / 4 * 3 + 3);
  FillString(out, n / 4 * 3 + 3, [&](char* base) -> std::size_t {
    auto* o = reinterpret_cast<unsigned char*>(base);
    std::uint32_t acc = 0;
    int count = 0;
    std::size_t i = 0;
    while (i < n) {
      // The fast path may run only between groups. With characters already held in acc, it would
      // start in the middle of a group and shift all the bits that follow.
      if (count == 0) {
        // Whole groups of four alphabet characters, the bulk of every line.
        while (i + 4 <= n) {
          const int a = kTable[s[i]], b = kTable[s[i + 1]], c = kTable[s[i + 2]],
                    d = kTable[s[i + 3]];
          // A single -1 makes the OR of all four negative, so one test covers the group. The
          // characters are then taken one by one below.
          if ((a | b | c | d) < 0) break;
          const std::uint32_t v =
              (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
              (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
          o[0] = static_cast<unsigned char>(v >> 16);
          o[1] = static_cast<unsigned char>(v >> 8);
          o[2] = static_cast<unsigned char>(v);
          o += 3;
          i += 4;
        }
        if (i >= n) break;
      }
      const int v = kTable[s[i++]];
      // Skipped bytes do not touch acc or count, so a group may be split by a line break and still
      // decode whole.
      if (v < 0) continue;
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
      if (++count == 4) {
        o[0] = static_cast<unsigned char>(acc >> 16);
        o[1] = static_cast<unsigned char>(acc >> 8);
        o[2] = static_cast<unsigned char>(acc);
        o += 3;
        acc = 0;
        count = 0;
      }
    }
    // Three leftover characters hold 18 bits, of which the low 2 are padding; two hold 12 with 4
    // of padding. "QUI=" gives 16, 20 and 8, so acc is 66824, and shifted right by 2 it is 0x4142,
    // "AB". A single leftover character has too few bits for a byte and is dropped.
    if (count == 3) {
      acc >>= 2;
      o[0] = static_cast<unsigned char>(acc >> 8);
      o[1] = static_cast<unsigned char>(acc);
      o += 2;
    } else if (count == 2) {
      acc >>= 4;
      *o++ = static_cast<unsigned char>(acc);
    }
    return static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(base));
  });
  return out;
}

std::string DecodeQuotedPrintableBody(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // No step writes more bytes than it reads, so the input's length is room enough, also for the
  // copies of eight.
  std::string out = TakeBuffer(n);
  FillString(out, n, [&](char* base) -> std::size_t {
    auto* o = reinterpret_cast<unsigned char*>(base);
    constexpr std::uint64_t kEq = 0x3d3d3d3d3d3d3d3dull;
    std::size_t p = 0;
    while (p < n) {
      // Eight bytes without "=" are copied at once.
      if (n - p >= 8) {
        std::uint64_t v;
        std::memcpy(&v, s + p, 8);
        // The XOR turns each "=" into a zero byte, and the test below is nonzero exactly when the
        // word holds a zero byte.
        const std::uint64_t x = v ^ kEq;
        if (!((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull)) {
          std::memcpy(o, &v, 8);
          o += 8;
          p += 8;
          continue;
        }
      }
      const unsigned char c = s[p++];
      if (c != '=') {
        *o++ = c;
        continue;
      }
      if (n - p < 2) break;  // an "=" among the last two bytes ends the text
      const unsigned char d1 = s[p], d2 = s[p + 1];
      // An "=" before a line break is a soft break, and both vanish. CR LF, LF CR and a lone CR or
      // LF all count as one break.
      if (d1 == '\r') {
        p += d2 == '\n' ? 2 : 1;
      } else if (d1 == '\n') {
        p += d2 == '\r' ? 2 : 1;
      } else {
        const int h1 = kHex[d1], h2 = kHex[d2];
        // "=3D" becomes 3 * 16 + 13 = 61, which is "=". Without two hex digits only the "=" is
        // written and p stays just after it, so the next bytes are read as ordinary text and "=ZZ"
        // comes out unchanged.
        if ((h1 | h2) >= 0) {
          *o++ = static_cast<unsigned char>(h1 * 16 + h2);
          p += 2;
        } else {
          *o++ = '=';
        }
      }
    }
    return static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(base));
  });
  return out;
}

// A text without any break, the empty one included, gives true.
bool AllBreaksCrLf(std::string_view text) {
  const char* p = text.data();
  const char* const e = p + text.size();
#ifdef __SSE2__
  // Per block of 16: the LF positions must be the CR positions moved on by one, with the
  // CR of a block's last byte carried into the next block.
  unsigned carry = 0;
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  while (e - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    const unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    // A CR at byte 3 sets bit 3 of crs, and the shift moves it to bit 4, where lfs must have its
    // LF. A lone CR or a lone LF makes the masks differ. The mask cuts off bit 16, which the carry
    // keeps for the next block.
    if (((crs << 1 | carry) & 0xFFFF) != lfs) return false;
    carry = crs >> 15;
    p += 16;
  }
  // The last full block ended in CR, so its LF must be the first byte of the rest. It is stepped
  // over here because the loop below would take it for a lone LF.
  if (carry) {
    if (p == e || *p != '\n') return false;
    ++p;
  }
#endif
  for (; p < e; ++p) {
    if (*p == '\r') {
      if (p + 1 == e || p[1] != '\n') return false;
      ++p;
    } else if (*p == '\n') {
      return false;
    }
  }
  return true;
}

// The whole file is returned even when it holds a NUL; `textLength` then gets the offset of the
// first one, and otherwise the full length.
std::string ReadMessageFile(const std::string& path, std::size_t* textLength) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // st starts zeroed, so a mode of 0 means that fstat failed and errno is its error. The text is
    // built before close, which could change errno.
    const std::string why = st.st_mode == 0       ? std::strerror(errno)
                            : S_ISDIR(st.st_mode) ? "is a directory"
                                                  : "not a regular file";
    close(fd);
    throw std::runtime_error("cannot read " + path + ": " + why);
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  std::string data = TakeBuffer(size);
  // Room for the whole file without zeroing it first.
  FillString(data, size, [size](char*) { return size; });
  std::size_t got = 0;
  std::size_t nul = std::string::npos;
  char extra[65536];
  for (;;) {
    // Into the buffer while it has room; then a probe for bytes beyond the size stat
    // gave (a growing file, or one of /proc), so a full buffer is never copied for nothing.
    const bool full = got == data.size();
    // Chunks small enough to be looked at for a NUL while they are still in the cache.
    constexpr std::size_t kChunk = 1u << 20;
    const ssize_t r = full ? read(fd, extra, sizeof extra)
                           : read(fd, data.data() + got, std::min(kChunk, data.size() - got));
    if (r < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      close(fd);
      throw std::runtime_error("cannot read " + path + ": " + std::strerror(e));
    }
    if (r == 0) break;
    // When full, got equals data.size(), so the appended bytes begin at got like those read in
    // place. The append must come before the NUL search, which looks at data from there and needs
    // its address after any move.
    if (full) data.append(extra, static_cast<std::size_t>(r));
    if (textLength && nul == std::string::npos) {
      if (const void* z = std::memchr(data.data() + got, '\0', static_cast<std::size_t>(r)))
        nul = static_cast<std::size_t>(static_cast<const char*>(z) - data.data());
    }
    got += static_cast<std::size_t>(r);
  }
  close(fd);
  // A file that turned out shorter than stat said leaves unread room at the end, which is cut off
  // here.
  data.resize(got);
  if (textLength) *textLength = nul == std::string::npos ? got : nul;
  return data;
}

}  // namespace kv
