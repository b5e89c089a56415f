// Reading a part's own header and recognising the delimiter lines of a multipart body.
#pragma once

#include <string>
#include <string_view>

#include "KvMIMEParser.h"

namespace kv {

// Where the ":" of a header field line stands: behind a field name of printable ASCII bytes
// without ":" (blanks may follow it, the obsolete form); npos when `line` is no field line.
std::size_t FieldColon(std::string_view line);
inline bool IsFieldLine(std::string_view line) {
  return FieldColon(line) != std::string_view::npos;
}

enum class THeaderLine {
  Field,         // a field line
  Continuation,  // a folded line (leading blank or TAB), or a line that is no field but is
                 // followed by a field line: a long field wrapped without its blank
  BodyStart,     // a line that is no field (RFC 5322 section 2.2): the header ends before it
};
// What the non-empty header line `line` is; `next()` gives the line behind it (empty at the
// end of the text), asked only for a line that is no field. For a field, `colon` is set.
template <class NextLine>
THeaderLine ClassifyHeaderLine(std::string_view line, NextLine&& next, std::size_t& colon) {
  if (line.front() == ' ' || line.front() == '\t') return THeaderLine::Continuation;
  colon = FieldColon(line);
  if (colon != std::string_view::npos) return THeaderLine::Field;
  return IsFieldLine(next()) ? THeaderLine::Continuation : THeaderLine::BodyStart;
}

struct TPartHeader {
  bool HasType = false;
  bool HasEncoding = false;
  std::string TypeValue;  // values trimmed, continuation lines joined with CR LF
  std::string Disposition;
  std::string ContentID;
  std::string ContentBase;
  std::string ContentLocation;
  std::string Encoding;
  // Start of the body: the line behind the first empty line, or the first line that is no
  // field; nullptr when the header runs to the end of the text (or to a delimiter line of
  // `boundary`).
  const char* BodyStart = nullptr;
  // The first line that is no field, and whether it began the body (else it was taken as a
  // continuation); empty when every line was a field.
  std::string_view Colonless;
  bool ColonlessEndedHeader = false;
};

// Reads the header lines at the start of `text`, up to its first empty line or first line
// that is no field; with a boundary, a delimiter line ends the header as well.
TPartHeader ScanPartHeader(std::string_view text, std::string_view boundary = {});
// Sets the part's header values from `h`; a type value only when the header had one, so
// a default type given by the part's maker stays.
void ApplyHeader(TKvMIMEPart& part, const TPartHeader& h);

// The delimiter line "--" + boundary of a Content-Type value, the value as written with
// trailing blanks dropped (quoted, unquoted, or with its closing quote missing); empty when
// there is no boundary parameter or it is blank.
std::string BoundaryLineOf(std::string_view contentTypeValue);

enum class TDelimiter { None, Open, Close };
// RFC 2046 section 5.1.1: `line` begins with the delimiter line `boundary` (ignoring case),
// at its very first byte; "--" right behind it makes the closing delimiter. Anything may
// follow (transport padding, or other text, as mail in the wild has it).
TDelimiter DelimiterKind(std::string_view line, std::string_view boundary);

struct TDelimiterLine {
  const char* Start = nullptr;  // the line's first byte
  const char* Next = nullptr;   // the line behind it
  TDelimiter Kind = TDelimiter::None;
};
// The delimiter line's bytes, without its line break.
inline std::string_view DelimiterLineText(const TDelimiterLine& d, const char* end) {
  return {d.Start, static_cast<std::size_t>(FindLineBreak(d.Start, end) - d.Start)};
}
// The next delimiter line of `boundary` in [p, end), where `p` starts a line; Kind None
// when there is none.
TDelimiterLine FindDelimiter(const char* p, const char* end, std::string_view boundary);

}  // namespace kv

namespace kv {

// The detail of the defect for `h.Colonless`.
std::string ColonlessDetail(const TPartHeader& h);

}  // namespace kv
