// Body bytes of a part: its lines joined with CR LF and transfer-decoded.
#include "KvBodyDecode.h"

#include <algorithm>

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

bool DecodesAsIs(TMIMEEncoding encoding) {
  return encoding != ME_Base64 && encoding != ME_QuotedPrintable && encoding != ME_UUEncode;
}

std::string_view BodyAsIs(std::string_view body) {
  return body.substr(0, body.size() - BreakBefore(body.data(), body.data() + body.size()));
}

namespace {

// The bytes whose lines DecodeBody joins: empty lines in front dropped, the final line break
// and, with `dotEnds`, a last "." line. Null when nothing is left.
std::string_view TextLines(std::string_view body, bool dotEnds) {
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
  return {first, static_cast<std::size_t>(end - first)};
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
  if (exact && encoding != ME_QuotedPrintable) return std::string(BodyAsIs(body));

  const std::string_view raw = TextLines(body, dotEnds);
  if (raw.data() == nullptr) return {};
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

namespace {

// Every line break of `text` (CR LF, a lone CR, a lone LF) as CR LF, appended to `out`: the
// lines joined with CR LF, as DecodeBody joins them.
void AppendCrLfLines(std::string_view text, std::string& out) {
  const char* p = text.data();
  const char* const e = p + text.size();
  while (p < e) {
    const char* b = FindLineBreak(p, e);
    out.append(p, static_cast<std::size_t>(b - p));
    if (b == e) break;
    out += "\r\n";
    p = b + (*b == '\r' && b + 1 < e && b[1] == '\n' ? 2 : 1);
  }
}

}  // namespace

TBodyReader::TBodyReader(std::string_view body, TMIMEEncoding encoding, bool dotEnds, bool exact,
                         std::size_t pieceInput)
    : FPieceInput(std::max<std::size_t>(pieceInput, 1)) {
  if (encoding == ME_Base64) {
    FKind = TKind::Base64;
    FText = body;
  } else if (encoding == ME_UUEncode) {
    // A body without a "begin" line is given unchanged.
    FKind = FindUUBegin(body) ? TKind::UU : TKind::View;
    FText = body;
  } else if (exact && encoding != ME_QuotedPrintable) {
    FText = BodyAsIs(body);
  } else {
    FText = TextLines(body, dotEnds);
    // Lines joined with CR LF are the bytes themselves when every break is CR LF.
    const bool qp = encoding == ME_QuotedPrintable;
    FKind = qp ? TKind::QP : AllBreaksCrLf(FText) ? TKind::View : TKind::Lines;
  }
}

bool TBodyReader::Next(std::string_view& piece) {
  if (FEnded) return false;
  if (FKind == TKind::View) {
    FEnded = true;
    piece = FText;
    return !FText.empty();
  }
  if (FText.empty()) {
    FEnded = true;
    FOut.clear();
    if (FKind == TKind::Base64) FB64.End(FOut);
    if (FKind == TKind::UU) FUU.End(FOut);
    if (FKind == TKind::QP) FQP.End(FOut);
    piece = FOut;
    return !FOut.empty();
  }
  std::size_t cut = std::min(FText.size(), FPieceInput);
  if (FKind == TKind::QP || FKind == TKind::Lines) {
    // A piece never ends between the CR and the LF of one line break.
    while (cut < FText.size() && FText[cut - 1] == '\r') ++cut;
  }
  std::string_view in = FText.substr(0, cut);
  FText.remove_prefix(cut);
  if ((FKind == TKind::QP || FKind == TKind::Lines) && !AllBreaksCrLf(in)) {
    FJoined.clear();
    AppendCrLfLines(in, FJoined);
    in = FJoined;
  }
  switch (FKind) {
    case TKind::Base64:
      FB64.Next(in, FOut);
      break;
    case TKind::UU:
      FUU.Next(in, FOut);
      break;
    case TKind::QP:
      FQP.Next(in, FOut);
      break;
    default:
      piece = in;
      return true;
  }
  piece = FOut;
  return true;
}

void DecodeBodyPieces(std::string_view body, TMIMEEncoding encoding, const TPieceSink& sink,
                      std::size_t pieceInput) {
  TBodyReader reader(body, encoding, false, true, pieceInput);
  for (std::string_view piece; reader.Next(piece);)
    if (!piece.empty()) sink(piece);
}

TPartBytes::TPartBytes(std::shared_ptr<const std::string> holder, std::string_view body,
                       TMIMEEncoding encoding)
    : FHolder(std::move(holder)), FBody(body), FEncoding(encoding) {}

TPartBytes TPartBytes::Decoded(std::shared_ptr<const std::string> bytes) {
  TPartBytes b;
  b.FBody = *bytes;
  b.FHolder = std::move(bytes);
  b.FDecoded = true;
  return b;
}

TPartBytes TPartBytes::Decoded(std::string bytes) {
  return Decoded(std::make_shared<const std::string>(std::move(bytes)));
}

std::string_view TPartBytes::AsIs() const {
  if (FDecoded) return FBody;
  if (FHolder && DecodesAsIs(FEncoding)) return BodyAsIs(FBody);
  return {};
}

std::string TPartBytes::Decode() const {
  if (!FHolder) return {};
  if (FDecoded) return std::string(FBody);
  return DecodeBody(FBody, FEncoding, false, true);
}

void TPartBytes::Pieces(const TPieceSink& sink, std::size_t pieceInput) const {
  if (!FHolder) return;
  if (FDecoded) {
    if (!FBody.empty()) sink(FBody);
    return;
  }
  DecodeBodyPieces(FBody, FEncoding, sink, pieceInput);
}

std::uint64_t TPartBytes::Size() const {
  if (FDecoded || (FHolder && DecodesAsIs(FEncoding))) return AsIs().size();
  std::uint64_t size = 0;
  Pieces([&size](std::string_view piece) { size += piece.size(); });
  return size;
}

}  // namespace kv
