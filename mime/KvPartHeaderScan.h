// Reading a part's own header and recognising the delimiter lines of a multipart body.
#pragma once

#include <string>
#include <string_view>

#include "KvMIMEParser.h"

namespace kv {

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

}  // namespace kv
