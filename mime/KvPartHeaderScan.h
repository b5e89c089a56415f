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
  // The first header line (a field, a folded line or the line that began the body); nullptr
  // when the header has none.
  const char* HeaderStart = nullptr;
};

// What a header's reader is told line by line, besides the values it keeps: the message's
// field list and its repairs are built from these.
class THeaderLineSink {
 public:
  virtual ~THeaderLineSink() = default;
  // A field line, its colon at `colon`.
  virtual void Field(std::string_view /*line*/, std::size_t /*colon*/) {}
  // A folded line as it stands (it may have lost its leading blank).
  virtual void Continuation(std::string_view /*line*/) {}
  // A line that is no field: it began the body, or (lost its blank) was joined as a fold.
  virtual void Colonless(std::string_view /*line*/, bool /*endedHeader*/) {}
  // An mbox "From " separator in front of a message header, skipped.
  virtual void MboxSeparator(std::string_view /*line*/) {}
};

struct THeaderReadOptions {
  // A delimiter line of it ends the header as well.
  std::string_view Boundary;
  // The message's own header: a blank first line and an mbox "From " first line are skipped.
  bool Message = false;
  THeaderLineSink* Sink = nullptr;
};

// Reads the header lines at the start of `text`, up to its first empty line or first line
// that is no field: the one reader of the message header and of every part's header.
TPartHeader ReadHeader(std::string_view text, const THeaderReadOptions& options);
// A part's header; with a boundary, a delimiter line ends the header as well.
inline TPartHeader ScanPartHeader(std::string_view text, std::string_view boundary = {}) {
  THeaderReadOptions options;
  options.Boundary = boundary;
  return ReadHeader(text, options);
}
// Sets the part's header values from `h`; a type value only when the header had one, so
// a default type given by the part's maker stays.
void ApplyHeader(TKvMIMEPart& part, const TPartHeader& h);

// The delimiter line "--" + boundary of a Content-Type value, the value as written (quoted,
// trailing blanks included; unquoted; or with its closing quote missing, trailing blanks
// dropped); empty when there is no boundary parameter or it is blank.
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
