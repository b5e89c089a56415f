#include "json.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstdio>

#include "KvUtf8.h"

namespace kv::cli {

std::size_t NextJsonEscape(std::string_view s, std::size_t from) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* p = begin + from;
  const auto* const e = begin + s.size();
  const auto at = [&] { return static_cast<std::size_t>(p - begin); };
#ifdef __SSE2__
  // Sixteen bytes at a time: unsigned byte comparisons by way of min and max.
  const __m128i below = _mm_set1_epi8(0x1F), high = _mm_set1_epi8(0x7F), quote = _mm_set1_epi8('"'),
                backslash = _mm_set1_epi8('\\');
#endif
  while (p < e) {
#ifdef __SSE2__
    if (e - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hits =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below), v),
                                    _mm_cmpeq_epi8(_mm_max_epu8(v, high), v)),
                       _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      const int mask = _mm_movemask_epi8(hits);
      if (mask == 0) {
        p += 16;
        continue;
      }
      p += __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    const unsigned c = *p;
    if (c >= 0x80) {
      const std::size_t n = Utf8SequenceAt(p, e);
      if (n == 0) return at();
      p += n;
    } else if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      return at();
    } else {
      ++p;
    }
  }
  return at();
}

std::string_view JsonEscape(unsigned char c, char (&buffer)[6]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      if (c >= 0x80) return "\xEF\xBF\xBD";
      buffer[0] = '\\';
      buffer[1] = 'u';
      buffer[2] = '0';
      buffer[3] = '0';
      buffer[4] = kHex[c >> 4];
      buffer[5] = kHex[c & 15];
      return std::string_view(buffer, sizeof buffer);
    }
  }
}

std::string IsoUtc(TDateTime utc) {
  const TCivilDateTime c = DecodeDateTime(utc);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return text;
}

}  // namespace kv::cli
