// Internal helpers of the part classes: reading a part's own header, recognising
// delimiter lines, and turning body lines into decoded bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "KvMIMEParser.h"

namespace kv {

struct TPartBudget {
  std::size_t Made = 0;  // parts made so far in this parse
};

struct TPartHeader {
  bool HasType = false;
  bool HasEncoding = false;
  std::string TypeValue;  // values trimmed, continuation lines joined with CR LF
  std::string Disposition;
  std::string ContentID;
  std::string ContentBase;
  std::string ContentLocation;
  std::string Encoding;
  // Start of the line behind the first empty line, or nullptr when the header runs to
  // the end of the text (or to a delimiter line of `boundary`).
  const char* BodyStart = nullptr;
};

// Reads the header lines at the start of `text`, up to its first empty line; with a
// boundary, a delimiter line ends the header as well.
TPartHeader ScanPartHeader(std::string_view text, std::string_view boundary = {});
void ApplyHeader(TKvMIMEPart& part, const TPartHeader& h);

enum class TDelimiter { None, Open, Close };
// `line` trimmed equals the boundary line, or the boundary line and "--", ignoring case.
TDelimiter DelimiterKind(std::string_view line, std::string_view boundary);

struct TDelimiterLine {
  const char* Start = nullptr;  // the line's first byte
  const char* Next = nullptr;   // the line behind it
  TDelimiter Kind = TDelimiter::None;
};
// The next delimiter line of `boundary` in [p, end), where `p` starts a line; Kind None
// when there is none.
TDelimiterLine FindDelimiter(const char* p, const char* end, std::string_view boundary);

// The part class for a media type (lower case, never empty) at `depth` multipart levels
// below the root. Unknown multiparts split like multipart/mixed, anything else unknown
// is an attachment part, a multipart too deep to split is kept whole, and a text part
// with an "attachment" disposition is kept as an attachment.
std::unique_ptr<TKvMIMEPart> CreatePartFor(std::string_view mediaType, bool attachment, int depth);

// The body lines of `body` joined with CR LF (empty lines in front dropped) and decoded.
// With `dotEnds`, a last non-empty line "." ends the text.
std::string DecodeBody(std::string_view body, TMIMEEncoding encoding, bool dotEnds);

}  // namespace kv
