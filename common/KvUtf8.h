// The UTF-8 sequence rule: which bytes make one character, and which code point it is.
#pragma once

#include <cstddef>
#include <string_view>

namespace kv {

// The length of the valid UTF-8 sequence (shortest form, no surrogate, at most U+10FFFF)
// that starts at `p`, before `e`; 0 when there is none. An ASCII byte is a sequence of one.
// With `cp`, the sequence's code point is stored there.
inline std::size_t Utf8SequenceAt(const unsigned char* p, const unsigned char* e,
                                  char32_t* cp = nullptr) {
  const unsigned c = *p;
  std::ptrdiff_t n;
  unsigned lo = 0x80, hi = 0xBF;
  char32_t value;
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 1, value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 2, value = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 3, value = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (e - p <= n || p[1] < lo || p[1] > hi) return 0;
  for (std::ptrdiff_t k = 2; k <= n; ++k)
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  if (cp) {
    for (std::ptrdiff_t k = 1; k <= n; ++k) value = (value << 6) | (p[k] & 0x3F);
    *cp = value;
  }
  return static_cast<std::size_t>(n + 1);
}

// The same for the sequence at `s[i]`, `i` inside `s`.
inline std::size_t Utf8SequenceAt(std::string_view s, std::size_t i, char32_t* cp = nullptr) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return Utf8SequenceAt(p + i, p + s.size(), cp);
}

}  // namespace kv
