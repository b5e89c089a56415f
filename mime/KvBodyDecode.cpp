// Body bytes of a part: its lines joined with CR LF and transfer-decoded.
#include "KvBodyDecode.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "KvMIMEBufferPool.h"
#include "KvMIMELines.h"
#include "KvUUDecode.h"

namespace kv {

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
    if (((crs << 1 | carry) & 0xFFFF) != lfs) return false;
    carry = crs >> 15;
    p += 16;
  }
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

namespace {

bool IsBreak(char c) {
  return c == '\r' || c == '\n';
}

// Length of the line break that ends just before `p` (0 when none).
std::size_t BreakBefore(const char* begin, const char* p) {
  if (p == begin || !IsBreak(p[-1])) return 0;
  return p[-1] == '\n' && p - 1 > begin && p[-2] == '\r' ? 2 : 1;
}

// Start of the line whose content ends at `lineEnd`.
const char* LineStartBefore(const char* begin, const char* lineEnd) {
  const char* p = lineEnd;
  while (p > begin && !IsBreak(p[-1])) --p;
  return p;
}

}  // namespace

std::string DecodeBody(std::string_view body, TMIMEEncoding encoding, bool dotEnds, bool exact) {
  // Line breaks and empty lines are outside the base64 alphabet, and so is ".": the raw
  // bytes decode exactly as the joined lines would.
  if (encoding == ME_Base64) {
    std::string out = TakeBuffer(B64DecodedMax(body.size()));
    B64DecodeInto(body, out);
    return out;
  }
  if (encoding == ME_UUEncode) return UUDecode(body);
  if (exact && encoding != ME_QuotedPrintable)
    return std::string(
        body.substr(0, body.size() - BreakBefore(body.data(), body.data() + body.size())));

  const char* const begin = body.data();
  const char* const bodyEnd = begin + body.size();
  // Empty lines in front vanish: the text starts at the first byte that is no break.
  const char* first = begin;
  while (first < bodyEnd && IsBreak(*first)) ++first;
  if (first == bodyEnd) return {};
  // The last line ends before the final break; the lines between are all taken.
  const char* end = bodyEnd - BreakBefore(first, bodyEnd);
  if (dotEnds) {
    // A "." ends the text only as its last non-blank line.
    const char* lineEnd = end;
    for (;;) {
      const char* lineStart = LineStartBefore(first, lineEnd);
      const std::string_view line(lineStart, static_cast<std::size_t>(lineEnd - lineStart));
      if (!Trim(line).empty()) {
        if (line == ".") {
          if (lineStart == first) return {};
          end = lineStart - BreakBefore(first, lineStart);
        }
        break;
      }
      if (lineStart == first) break;
      lineEnd = lineStart - BreakBefore(first, lineStart);
    }
  }
  const std::string_view raw(first, static_cast<std::size_t>(end - first));
  // Lines joined with CR LF are the raw bytes themselves when every break is CR LF.
  std::string joined;
  const bool asIs = AllBreaksCrLf(raw);
  if (!asIs) {
    joined.reserve(raw.size() + raw.size() / 16);
    TKvMIMELines lines;
    lines.AssignView(raw);
    bool firstLine = true;
    for (std::string_view line : lines) {
      if (!firstLine) joined += "\r\n";
      joined += line;
      firstLine = false;
    }
    // The last line of `raw` may be empty, which the line list does not give.
    if (IsBreak(raw.back())) joined += "\r\n";
  }
  const std::string_view text = asIs ? raw : std::string_view(joined);
  if (encoding == ME_QuotedPrintable) {
    std::string out = TakeBuffer(QPDecodedMax(text.size()));
    QPDecodeInto(text, out);
    return out;
  }
  return asIs ? std::string(text) : std::move(joined);
}

}  // namespace kv
