// KvEmailCommon's transfer decoders: base64 and quoted-printable, whole and piecewise.
#include <bit>
#include <cstring>

#include "KvEmailCommon.h"
#include "KvFileBytes.h"

namespace kv {

// ---- Transfer decoders -----------------------------------------------------

namespace {

constexpr unsigned char kBad = 64;
constexpr unsigned char kPad = 65;  // "=", outside the alphabet too

// The RFC 2045 alphabet over all 256 byte values; bytes outside 33..127 are never alphabet,
// so one lookup classifies any byte.
constexpr std::array<unsigned char, 256> MakeB64Table() {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<unsigned char>(i);
    t['a' + i] = static_cast<unsigned char>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<unsigned char>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['='] = kPad;
  return t;
}
constexpr std::array<unsigned char, 256> kB64Table = MakeB64Table();

// The same values pre-shifted to their place in a group of four; a foreign byte sets bit 31,
// so OR-ing four entries tells in one test whether the whole group is alphabet.
struct B64Shifted {
  std::array<std::uint32_t, 256> t[4];
};
constexpr B64Shifted MakeB64Shifted(const std::array<unsigned char, 256>& table) {
  B64Shifted s{};
  for (int k = 0; k < 4; ++k)
    for (int b = 0; b < 256; ++b)
      s.t[k][b] = table[b] > 63 ? 0x80000000u : std::uint32_t{table[b]} << (18 - 6 * k);
  return s;
}
constexpr B64Shifted kB64Shifted = MakeB64Shifted(kB64Table);

// Writes the 24 bits of `group` as three bytes, most significant first.
inline void Put3(char* out, std::uint32_t group) {
  out[0] = static_cast<char>(group >> 16);
  out[1] = static_cast<char>(group >> 8);
  out[2] = static_cast<char>(group);
}

inline void Store32BigEndian(char* out, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(out, &v, 4);
}

inline std::uint32_t Group(const B64Shifted& sh, const unsigned char* s) {
  return sh.t[0][s[0]] | sh.t[1][s[1]] | sh.t[2][s[2]] | sh.t[3][s[3]];
}

// Decodes into `base`, which has room for B64DecodedMax(text.size()) bytes (and 3 more when
// `acc` holds a group begun before); gives the length written. `acc` and `need` carry an
// unfinished group from one piece of a text to the next; with `last` the group's bytes are
// written and the carry is reset. The padding of a group ends the text: what follows it is
// not data (need 0 says so to the next piece).
std::size_t DecodeGroupsInto(std::string_view text, const std::array<unsigned char, 256>& table,
                             const B64Shifted& shifted, char* const base, std::uint32_t& carryAcc,
                             int& carryNeed, bool last) {
  const std::size_t n = text.size();
  char* o = base;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = s + n;
  std::uint32_t acc = carryAcc;
  int need = carryNeed;

  if (need == 0) s = end;  // behind the padding of an earlier piece
  while (s < end) {
    if (need == 4) {
      // Fast path: whole groups of alphabet bytes, one test per group so a line break costs
      // a single failed group. With 8 bytes of input left, output stands at most at
      // (n - 8) / 4 * 3, so the 4-byte stores (for 3) end inside n / 4 * 3 + 3.
      while (end - s >= 8) {
        const std::uint32_t g0 = Group(shifted, s);
        if (g0 & 0x80000000u) break;
        const std::uint32_t g1 = Group(shifted, s + 4);
        Store32BigEndian(o, g0 << 8);
        if (g1 & 0x80000000u) {
          o += 3;
          s += 4;
          break;
        }
        Store32BigEndian(o + 3, g1 << 8);
        o += 6;
        s += 8;
      }
      if (end - s >= 4) {
        const std::uint32_t g = Group(shifted, s);
        if (!(g & 0x80000000u)) {
          Put3(o, g);
          o += 3;
          s += 4;
          continue;
        }
      }
      if (s == end) break;  // the groups may end exactly at the end of the text
    }
    const unsigned char v = table[*s++];
    if (v > 63) {
      if (v != kPad || need > 2) continue;
      if (need == 1) {
        acc >>= 2;
        *o++ = static_cast<char>(acc >> 8);
        *o++ = static_cast<char>(acc);
      } else {
        acc >>= 4;
        *o++ = static_cast<char>(acc);
      }
      acc = 0;
      need = 0;
      break;
    }
    acc = (acc << 6) | v;
    if (--need == 0) {
      Put3(o, acc);
      o += 3;
      acc = 0;
      need = 4;
    }
  }
  if (!last) {
    carryAcc = acc;
    carryNeed = need;
    return static_cast<std::size_t>(o - base);
  }
  if (need == 1) {
    acc >>= 2;
    *o++ = static_cast<char>(acc >> 8);
    *o++ = static_cast<char>(acc);
  } else if (need == 2) {
    acc >>= 4;
    *o++ = static_cast<char>(acc);
  }
  carryAcc = 0;
  carryNeed = 4;
  return static_cast<std::size_t>(o - base);
}

constexpr std::array<signed char, 256> MakeHexTable() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<signed char>(i);
  for (int i = 0; i < 6; ++i) {
    t['A' + i] = static_cast<signed char>(10 + i);
    t['a' + i] = static_cast<signed char>(10 + i);
  }
  return t;
}
constexpr std::array<signed char, 256> kHexTable = MakeHexTable();

// Index (0..7) of the first byte of `word` equal to the byte broadcast in `pattern`, or 8.
inline unsigned FirstEqualByte(std::uint64_t word, std::uint64_t pattern) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t x = word ^ pattern;
  // Exact zero-byte mask (no false positives from borrows), so the first hit is the real one.
  const std::uint64_t zero = ~(((x & ~kHigh) + ~kHigh) | x | ~kHigh);
  if (zero == 0) return 8;
  return std::endian::native == std::endian::little
             ? static_cast<unsigned>(std::countr_zero(zero)) / 8
             : static_cast<unsigned>(std::countl_zero(zero)) / 8;
}

// Decodes into `base`, which has room for QPDecodedMax(text.size()) bytes; gives the length
// written.
std::size_t DecodeEscapedInto(std::string_view text, char escape, char* const base) {
  const std::size_t n = text.size();
  char* o = base;
  const char* p = text.data();
  const char* const end = p + n;
  const std::uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(escape);
  while (p < end) {
    // Copy up to the next escape: word by word for the short runs between escapes, then
    // memchr and one memcpy once a run proves long. Output never runs ahead of input, so the
    // 8-byte stores stay inside the n reserved bytes.
    const char* e = nullptr;
    int words = 0;
    while (end - p >= 8 && words < 4) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      std::memcpy(o, &w, 8);
      const unsigned k = FirstEqualByte(w, pattern);
      o += k;
      p += k;
      if (k < 8) {
        e = p;
        break;
      }
      ++words;
    }
    if (e == nullptr) {
      const void* hit = std::memchr(p, escape, static_cast<std::size_t>(end - p));
      e = hit ? static_cast<const char*>(hit) : end;
      const std::size_t run = static_cast<std::size_t>(e - p);
      std::memcpy(o, p, run);
      o += run;
      p = e;
      if (e == end) break;
    }
    p = e + 1;
    if (end - p < 2) break;  // an escape among the last two bytes ends the text
    const char d1 = p[0], d2 = p[1];
    if (d1 == '\r') {
      p += d2 == '\n' ? 2 : 1;
    } else if (d1 == '\n') {
      p += d2 == '\r' ? 2 : 1;
    } else {
      const int h = kHexTable[static_cast<unsigned char>(d1)];
      const int l = kHexTable[static_cast<unsigned char>(d2)];
      if ((h | l) >= 0) {
        *o++ = static_cast<char>(h * 16 + l);
        p += 2;
      } else {
        *o++ = escape;  // d1 is read again as an ordinary byte
      }
    }
  }
  return static_cast<std::size_t>(o - base);
}

}  // namespace

void QPDecodeInto(std::string_view text, std::string& out) {
  FillString(out, QPDecodedMax(text.size()),
             [&](char* base) { return DecodeEscapedInto(text, '=', base); });
}

void B64DecodeInto(std::string_view text, std::string& out) {
  std::uint32_t acc = 0;
  int need = 4;
  FillString(out, B64DecodedMax(text.size()), [&](char* base) {
    return DecodeGroupsInto(text, kB64Table, kB64Shifted, base, acc, need, true);
  });
}

void TB64Decoder::Next(std::string_view piece, std::string& out) {
  // A carried group adds at most 3 bytes to what the piece alone gives.
  FillString(out, B64DecodedMax(piece.size()) + 3, [&](char* base) {
    return DecodeGroupsInto(piece, kB64Table, kB64Shifted, base, FAcc, FNeed, false);
  });
}

void TB64Decoder::End(std::string& out) {
  FillString(out, 3, [&](char* base) {
    return DecodeGroupsInto({}, kB64Table, kB64Shifted, base, FAcc, FNeed, true);
  });
}

// A QP text may be cut where neither of the two bytes in front is '=': every '=' starts an
// escape, which reads the two bytes behind it, so the escapes in front of such a place read
// only bytes in front and the decoder starts afresh behind it.
void TQPDecoder::Next(std::string_view piece, std::string& out) {
  out.clear();
  std::size_t from = 0;
  if (!FCarry.empty()) {
    // The carried bytes end within an escape: the piece's first place to cut completes it.
    std::size_t c = 1;
    for (; c <= piece.size(); ++c) {
      const char before = c >= 2 ? piece[c - 2] : FCarry.back();
      if (piece[c - 1] != '=' && before != '=') break;
    }
    if (c > piece.size()) {
      FCarry.append(piece);
      return;
    }
    FCarry.append(piece.substr(0, c));
    QPDecodeInto(FCarry, out);
    FCarry.clear();
    from = c;
  }
  // The last place to cut; the bytes in front of `from` end at one.
  std::size_t cut = piece.size();
  while (cut > from && (piece[cut - 1] == '=' || (cut - from >= 2 && piece[cut - 2] == '='))) --cut;
  const std::size_t start = out.size();
  const std::string_view run = piece.substr(from, cut - from);
  FillString(out, start + run.size(),
             [&](char* base) { return start + DecodeEscapedInto(run, '=', base + start); });
  FCarry.assign(piece.substr(cut));
}

void TQPDecoder::End(std::string& out) {
  QPDecodeInto(FCarry, out);
  FCarry.clear();
}

std::string QPDecode(std::string_view text) {
  std::string out;
  QPDecodeInto(text, out);
  return out;
}

std::string B64Decode(std::string_view text) {
  std::string out;
  B64DecodeInto(text, out);
  return out;
}

}  // namespace kv
