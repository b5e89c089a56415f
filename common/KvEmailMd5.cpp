// KvEmailCommon's MD5 (RFC 1321) and the hex form of a digest.
#include <bit>
#include <cstring>

#include "KvEmailCommon.h"

namespace kv {

namespace {

struct Md5State {
  std::uint32_t a = 0x67452301u, b = 0xefcdab89u, c = 0x98badcfeu, d = 0x10325476u;
  std::uint32_t bitsLow = 0, bitsHigh = 0;
  unsigned char buffer[64] = {};
};

inline std::uint32_t LoadLE32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void StoreLE32(unsigned char* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

#define KV_MD5_STEP(f, a, b, c, d, x, s, k) \
  (a) += f(b, c, d) + (x) + (k);            \
  (a) = std::rotl((a), s) + (b)

// F and G written so the adds can start before the whole selection is done.
#define KV_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define KV_MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define KV_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define KV_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

void Md5Compress(Md5State& st, const unsigned char* block, std::size_t blocks) {
  std::uint32_t a = st.a, b = st.b, c = st.c, d = st.d;
  for (; blocks > 0; --blocks, block += 64) {
    const std::uint32_t x0 = LoadLE32(block), x1 = LoadLE32(block + 4), x2 = LoadLE32(block + 8),
                        x3 = LoadLE32(block + 12), x4 = LoadLE32(block + 16),
                        x5 = LoadLE32(block + 20), x6 = LoadLE32(block + 24),
                        x7 = LoadLE32(block + 28), x8 = LoadLE32(block + 32),
                        x9 = LoadLE32(block + 36), x10 = LoadLE32(block + 40),
                        x11 = LoadLE32(block + 44), x12 = LoadLE32(block + 48),
                        x13 = LoadLE32(block + 52), x14 = LoadLE32(block + 56),
                        x15 = LoadLE32(block + 60);
    const std::uint32_t sa = a, sb = b, sc = c, sd = d;

    KV_MD5_STEP(KV_MD5_F, a, b, c, d, x0, 7, 0xd76aa478u);
    KV_MD5_STEP(KV_MD5_F, d, a, b, c, x1, 12, 0xe8c7b756u);
    KV_MD5_STEP(KV_MD5_F, c, d, a, b, x2, 17, 0x242070dbu);
    KV_MD5_STEP(KV_MD5_F, b, c, d, a, x3, 22, 0xc1bdceeeu);
    KV_MD5_STEP(KV_MD5_F, a, b, c, d, x4, 7, 0xf57c0fafu);
    KV_MD5_STEP(KV_MD5_F, d, a, b, c, x5, 12, 0x4787c62au);
    KV_MD5_STEP(KV_MD5_F, c, d, a, b, x6, 17, 0xa8304613u);
    KV_MD5_STEP(KV_MD5_F, b, c, d, a, x7, 22, 0xfd469501u);
    KV_MD5_STEP(KV_MD5_F, a, b, c, d, x8, 7, 0x698098d8u);
    KV_MD5_STEP(KV_MD5_F, d, a, b, c, x9, 12, 0x8b44f7afu);
    KV_MD5_STEP(KV_MD5_F, c, d, a, b, x10, 17, 0xffff5bb1u);
    KV_MD5_STEP(KV_MD5_F, b, c, d, a, x11, 22, 0x895cd7beu);
    KV_MD5_STEP(KV_MD5_F, a, b, c, d, x12, 7, 0x6b901122u);
    KV_MD5_STEP(KV_MD5_F, d, a, b, c, x13, 12, 0xfd987193u);
    KV_MD5_STEP(KV_MD5_F, c, d, a, b, x14, 17, 0xa679438eu);
    KV_MD5_STEP(KV_MD5_F, b, c, d, a, x15, 22, 0x49b40821u);

    KV_MD5_STEP(KV_MD5_G, a, b, c, d, x1, 5, 0xf61e2562u);
    KV_MD5_STEP(KV_MD5_G, d, a, b, c, x6, 9, 0xc040b340u);
    KV_MD5_STEP(KV_MD5_G, c, d, a, b, x11, 14, 0x265e5a51u);
    KV_MD5_STEP(KV_MD5_G, b, c, d, a, x0, 20, 0xe9b6c7aau);
    KV_MD5_STEP(KV_MD5_G, a, b, c, d, x5, 5, 0xd62f105du);
    KV_MD5_STEP(KV_MD5_G, d, a, b, c, x10, 9, 0x02441453u);
    KV_MD5_STEP(KV_MD5_G, c, d, a, b, x15, 14, 0xd8a1e681u);
    KV_MD5_STEP(KV_MD5_G, b, c, d, a, x4, 20, 0xe7d3fbc8u);
    KV_MD5_STEP(KV_MD5_G, a, b, c, d, x9, 5, 0x21e1cde6u);
    KV_MD5_STEP(KV_MD5_G, d, a, b, c, x14, 9, 0xc33707d6u);
    KV_MD5_STEP(KV_MD5_G, c, d, a, b, x3, 14, 0xf4d50d87u);
    KV_MD5_STEP(KV_MD5_G, b, c, d, a, x8, 20, 0x455a14edu);
    KV_MD5_STEP(KV_MD5_G, a, b, c, d, x13, 5, 0xa9e3e905u);
    KV_MD5_STEP(KV_MD5_G, d, a, b, c, x2, 9, 0xfcefa3f8u);
    KV_MD5_STEP(KV_MD5_G, c, d, a, b, x7, 14, 0x676f02d9u);
    KV_MD5_STEP(KV_MD5_G, b, c, d, a, x12, 20, 0x8d2a4c8au);

    KV_MD5_STEP(KV_MD5_H, a, b, c, d, x5, 4, 0xfffa3942u);
    KV_MD5_STEP(KV_MD5_H, d, a, b, c, x8, 11, 0x8771f681u);
    KV_MD5_STEP(KV_MD5_H, c, d, a, b, x11, 16, 0x6d9d6122u);
    KV_MD5_STEP(KV_MD5_H, b, c, d, a, x14, 23, 0xfde5380cu);
    KV_MD5_STEP(KV_MD5_H, a, b, c, d, x1, 4, 0xa4beea44u);
    KV_MD5_STEP(KV_MD5_H, d, a, b, c, x4, 11, 0x4bdecfa9u);
    KV_MD5_STEP(KV_MD5_H, c, d, a, b, x7, 16, 0xf6bb4b60u);
    KV_MD5_STEP(KV_MD5_H, b, c, d, a, x10, 23, 0xbebfbc70u);
    KV_MD5_STEP(KV_MD5_H, a, b, c, d, x13, 4, 0x289b7ec6u);
    KV_MD5_STEP(KV_MD5_H, d, a, b, c, x0, 11, 0xeaa127fau);
    KV_MD5_STEP(KV_MD5_H, c, d, a, b, x3, 16, 0xd4ef3085u);
    KV_MD5_STEP(KV_MD5_H, b, c, d, a, x6, 23, 0x04881d05u);
    KV_MD5_STEP(KV_MD5_H, a, b, c, d, x9, 4, 0xd9d4d039u);
    KV_MD5_STEP(KV_MD5_H, d, a, b, c, x12, 11, 0xe6db99e5u);
    KV_MD5_STEP(KV_MD5_H, c, d, a, b, x15, 16, 0x1fa27cf8u);
    KV_MD5_STEP(KV_MD5_H, b, c, d, a, x2, 23, 0xc4ac5665u);

    KV_MD5_STEP(KV_MD5_I, a, b, c, d, x0, 6, 0xf4292244u);
    KV_MD5_STEP(KV_MD5_I, d, a, b, c, x7, 10, 0x432aff97u);
    KV_MD5_STEP(KV_MD5_I, c, d, a, b, x14, 15, 0xab9423a7u);
    KV_MD5_STEP(KV_MD5_I, b, c, d, a, x5, 21, 0xfc93a039u);
    KV_MD5_STEP(KV_MD5_I, a, b, c, d, x12, 6, 0x655b59c3u);
    KV_MD5_STEP(KV_MD5_I, d, a, b, c, x3, 10, 0x8f0ccc92u);
    KV_MD5_STEP(KV_MD5_I, c, d, a, b, x10, 15, 0xffeff47du);
    KV_MD5_STEP(KV_MD5_I, b, c, d, a, x1, 21, 0x85845dd1u);
    KV_MD5_STEP(KV_MD5_I, a, b, c, d, x8, 6, 0x6fa87e4fu);
    KV_MD5_STEP(KV_MD5_I, d, a, b, c, x15, 10, 0xfe2ce6e0u);
    KV_MD5_STEP(KV_MD5_I, c, d, a, b, x6, 15, 0xa3014314u);
    KV_MD5_STEP(KV_MD5_I, b, c, d, a, x13, 21, 0x4e0811a1u);
    KV_MD5_STEP(KV_MD5_I, a, b, c, d, x4, 6, 0xf7537e82u);
    KV_MD5_STEP(KV_MD5_I, d, a, b, c, x11, 10, 0xbd3af235u);
    KV_MD5_STEP(KV_MD5_I, c, d, a, b, x2, 15, 0x2ad7d2bbu);
    KV_MD5_STEP(KV_MD5_I, b, c, d, a, x9, 21, 0xeb86d391u);

    a += sa;
    b += sb;
    c += sc;
    d += sd;
  }
  st.a = a;
  st.b = b;
  st.c = c;
  st.d = d;
}

#undef KV_MD5_STEP
#undef KV_MD5_F
#undef KV_MD5_G
#undef KV_MD5_H
#undef KV_MD5_I

}  // namespace

std::string MD5Digest(std::string_view data) {
  Md5State st;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8u;
  st.bitsLow = static_cast<std::uint32_t>(bits);
  st.bitsHigh = static_cast<std::uint32_t>(bits >> 32);

  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t full = data.size() / 64;
  Md5Compress(st, p, full);
  const std::size_t rest = data.size() % 64;
  if (rest > 0) std::memcpy(st.buffer, p + full * 64, rest);

  st.buffer[rest] = 0x80;
  std::memset(st.buffer + rest + 1, 0, 64 - rest - 1);
  if (rest + 1 > 56) {
    Md5Compress(st, st.buffer, 1);
    std::memset(st.buffer, 0, 56);
  }
  StoreLE32(st.buffer + 56, st.bitsLow);
  StoreLE32(st.buffer + 60, st.bitsHigh);
  Md5Compress(st, st.buffer, 1);

  unsigned char digest[16];
  StoreLE32(digest, st.a);
  StoreLE32(digest + 4, st.b);
  StoreLE32(digest + 8, st.c);
  StoreLE32(digest + 12, st.d);
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 15];
  }
  return out;
}

}  // namespace kv
