// Straight, byte-at-a-time readings of the quoted-printable and base64 decoding rules. The
// decoders take groups and runs on their fast paths; the tests and the fuzzer check them
// against these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::test {

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

inline std::string QPByTheRules(std::string_view t) {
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

inline int B64Value(unsigned char b) {
  if (b >= 'A' && b <= 'Z') return b - 'A';
  if (b >= 'a' && b <= 'z') return b - 'a' + 26;
  if (b >= '0' && b <= '9') return b - '0' + 52;
  if (b == '+') return 62;
  if (b == '/') return 63;
  return 64;
}

inline std::string B64ByTheRules(std::string_view t, std::size_t& alphabet) {
  std::string out;
  std::uint32_t acc = 0;
  int need = 4;
  alphabet = 0;
  for (const char ch : t) {
    const int v = B64Value(static_cast<unsigned char>(ch));
    // The padding of a group that has two or three values ends the text.
    if (ch == '=' && need <= 2) break;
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

}  // namespace kv::test
