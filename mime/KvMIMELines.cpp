/*
 * Splits raw bytes into lines lazily: the iterator finds each line's end as it advances, so no
 * line table is kept and Count, Text and ToVector each walk the bytes again. All reading goes
 * through FText, which points at outside bytes or at FOwn, so each method that changes FOwn must
 * set FText afterwards.
 */
#include "KvMIMELines.h"

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kv {

#ifndef __SSE2__
namespace {

// Bytes of `v` that are zero get their high bit set (the classic bit trick; exact).
inline std::uint64_t ZeroBytes(std::uint64_t v) {
  constexpr std::uint64_t k7f = 0x7f7f7f7f7f7f7f7full;
  // Masking to seven bits keeps carries inside each byte: 0x00 gives 0x7f, inverted 0x80; 0x01
  // gives 0x80, and the result is 0.
  return ~(((v & k7f) + k7f) | v | k7f);
}

}  // namespace
#endif

const char* FindLineBreak(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (m) return p + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
#else
  constexpr std::uint64_t kCR = 0x0d0d0d0d0d0d0d0dull;
  constexpr std::uint64_t kLF = 0x0a0a0a0a0a0a0a0aull;
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    // The byte loop below then finds the exact position, whatever the byte order.
    if (ZeroBytes(v ^ kCR) | ZeroBytes(v ^ kLF)) break;
    p += 8;
  }
#endif
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return p;
}

void TKvMIMELines::const_iterator::Load() {
  // Text ending in a break yields no extra empty line: "a\r\n" is one line.
  if (FPos == FEnd) {
    FNext = FEnd;
    FLine = {};
    return;
  }
  const char* e = FindLineBreak(FPos, FEnd);
  FLine = std::string_view(FPos, static_cast<std::size_t>(e - FPos));
  if (e < FEnd) {
    // CR LF counts as one break, so "a\r\n\nb" gives "a", "" and "b".
    if (*e == '\r' && e + 1 < FEnd && e[1] == '\n')
      e += 2;
    else
      ++e;
  }
  FNext = e;
}

void TKvMIMELines::AssignView(std::string_view text) {
  FOwn.clear();
  FOwn.shrink_to_fit();
  FText = text;
}

void TKvMIMELines::SetText(std::string text) {
  FOwn = std::move(text);
  FText = FOwn;
}

void TKvMIMELines::Add(std::string_view line) {
  if (FText.data() != FOwn.data() || FText.size() != FOwn.size()) {
    std::string own(FText);
    FOwn = std::move(own);
  }
  // A last line without its break would run into the new one.
  if (!FOwn.empty() && FOwn.back() != '\n' && FOwn.back() != '\r') FOwn += "\r\n";
  FOwn.append(line);
  FOwn += "\r\n";
  // Appending may have moved the buffer, and the length has changed.
  FText = FOwn;
}

void TKvMIMELines::Clear() {
  FOwn.clear();
  FOwn.shrink_to_fit();
  FText = {};
}

std::size_t TKvMIMELines::Count() const {
  std::size_t n = 0;
  for (auto it = begin(), e = end(); it != e; ++it) ++n;
  return n;
}

std::string TKvMIMELines::Text() const {
  std::string out;
  out.reserve(FText.size() + 2);
  for (std::string_view line : *this) {
    out += line;
    out += "\r\n";
  }
  return out;
}

std::vector<std::string_view> TKvMIMELines::ToVector() const {
  std::vector<std::string_view> v;
  for (std::string_view line : *this) v.push_back(line);
  return v;
}

}  // namespace kv
