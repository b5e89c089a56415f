/*
 * Finds the bytes a terminal could act on and builds the cleaned copy of a text. The search only
 * names candidates; ForTerminalRuns decides what becomes of each and then searches on from there.
 * The vector loop and the byte loop must agree on every byte, or the result would depend on where
 * a character stands.
 */
#include "KvTerminalText.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kv {

namespace {

bool IsTerminalControl(unsigned char c) {
  // 0xC2 is only a candidate: C2 9B is a C1 control, C2 A9 an ordinary character.
  return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || c == 0xC2;
}

}  // namespace

std::size_t NextTerminalControl(std::string_view s, std::size_t from) {
  const char* const begin = s.data();
  const char* p = begin + from;
  const char* const e = begin + s.size();
#ifdef __SSE2__
  // Sixteen bytes at a time: a byte below 0x20 is one that min(byte, 0x1F) leaves alone.
  const __m128i below = _mm_set1_epi8(0x1F), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                del = _mm_set1_epi8(0x7F), c2 = _mm_set1_epi8(static_cast<char>(0xC2));
  while (e - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control =
        _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                         _mm_cmpeq_epi8(_mm_min_epu8(v, below), v));
    const __m128i hits =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, del), _mm_cmpeq_epi8(v, c2)));
    // Bit k stands for byte k, so the lowest set bit is the first hit: mask 0x28 gives p + 3.
    if (const int mask = _mm_movemask_epi8(hits))
      return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(__builtin_ctz(mask));
    p += 16;
  }
#endif
  for (; p < e; ++p)
    if (IsTerminalControl(static_cast<unsigned char>(*p))) break;
  return static_cast<std::size_t>(p - begin);
}

std::string ForTerminal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  ForTerminalRuns(s, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace kv
