// QPDecode and B64Decode against their length bounds and a byte-at-a-time reading of their
// rules; MD5Digest against OpenSSL. Any difference aborts.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "KvEmailCommon.h"

#define FUZZ_CHECK(cond)                                                     \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string QPByTheRules(std::string_view t) {
  std::string out;
  std::size_t p = 0;
  const std::size_t n = t.size();
  while (p < n) {
    const char c = t[p++];
    if (c != '=') {
      out += c;
      continue;
    }
    if (n - p < 2) break;
    const char d1 = t[p], d2 = t[p + 1];
    if (d1 == '\r') {
      p += d2 == '\n' ? 2 : 1;
    } else if (d1 == '\n') {
      p += d2 == '\r' ? 2 : 1;
    } else if (HexValue(d1) >= 0 && HexValue(d2) >= 0) {
      out += static_cast<char>(HexValue(d1) * 16 + HexValue(d2));
      p += 2;
    } else {
      out += '=';
    }
  }
  return out;
}

int B64Value(unsigned char b) {
  if (b >= 'A' && b <= 'Z') return b - 'A';
  if (b >= 'a' && b <= 'z') return b - 'a' + 26;
  if (b >= '0' && b <= '9') return b - '0' + 52;
  if (b == '+') return 62;
  if (b == '/') return 63;
  return 64;
}

std::string B64ByTheRules(std::string_view t, std::size_t& alphabet) {
  std::string out;
  std::uint32_t acc = 0;
  int need = 4;
  alphabet = 0;
  for (const char ch : t) {
    const int v = B64Value(static_cast<unsigned char>(ch));
    if (v > 63) continue;
    ++alphabet;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (--need == 0) {
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>(acc >> 8);
      out += static_cast<char>(acc);
      acc = 0;
      need = 4;
    }
  }
  if (need == 1) {
    out += static_cast<char>(acc >> 10);
    out += static_cast<char>(acc >> 2);
  } else if (need == 2) {
    out += static_cast<char>(acc >> 4);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string qp = kv::QPDecode(text);
  FUZZ_CHECK(qp.size() <= text.size());
  FUZZ_CHECK(qp == QPByTheRules(text));

  std::size_t alphabet = 0;
  const std::string expected = B64ByTheRules(text, alphabet);
  const std::string b64 = kv::B64Decode(text);
  FUZZ_CHECK(b64.size() * 4 <= alphabet * 3);
  FUZZ_CHECK(b64.size() == alphabet * 3 / 4);
  FUZZ_CHECK(b64 == expected);

  const std::string md5 = kv::MD5Digest(text);
  unsigned char ref[EVP_MAX_MD_SIZE];
  unsigned int refLen = 0;
  FUZZ_CHECK(EVP_Digest(data, size, ref, &refLen, EVP_md5(), nullptr) == 1);
  FUZZ_CHECK(md5.size() == 16 && refLen == 16);
  FUZZ_CHECK(std::memcmp(md5.data(), ref, 16) == 0);
  return 0;
}
