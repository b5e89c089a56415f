#include "KvPartHeaderScan.h"

#include <cstring>
#include <utility>

#include "KvMIMEDefects.h"
#include "KvMIMEHeaderCodec.h"

namespace kv {

// "Subject : x" gives 8, as blanks before the colon are passed over; "My note: x" gives npos,
// because after the blank comes "n". Bytes from 0x80 up end the name whether char is signed or
// not.
std::size_t FieldColon(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 0x7F && line[i] != ':') ++i;
  // Without at least one name byte, ": x" or an indented line would pass as a field.
  if (i == 0) return std::string_view::npos;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':' ? i : std::string_view::npos;
}

TPartHeader ReadHeader(std::string_view text, const THeaderReadOptions& options) {
  TPartHeader h;
  THeaderLineSink none;
  THeaderLineSink& sink = options.Sink ? *options.Sink : none;
  const std::string_view boundary = options.Boundary;
  std::string* current = nullptr;  // the field continuation lines go to
  TKvMIMELines lines;
  lines.AssignView(text);
  bool first = true;
  for (auto it = lines.begin(), e = lines.end(); it != e; ++it) {
    const std::string_view line = *it;
    const bool firstLine = std::exchange(first, false);
    const std::string_view t = Trim(line);
    if (t.empty()) {
      if (firstLine && options.Message) continue;
      h.BodyStart = it.NextStart();
      break;
    }
    if (firstLine && options.Message && line.substr(0, 5) == "From ") {
      sink.MboxSeparator(line);
      continue;
    }
    if (!boundary.empty() && DelimiterKind(line, boundary) != TDelimiter::None) break;
    if (!h.HeaderStart) h.HeaderStart = it.LineStart();
    std::size_t colon = 0;
    const THeaderLine kind = ClassifyHeaderLine(
        line,
        [&] {
          auto next = it;
          return ++next == e ? std::string_view() : *next;
        },
        colon);
    if (kind != THeaderLine::Field) {
      const bool body = kind == THeaderLine::BodyStart;
      if (body || (line.front() != ' ' && line.front() != '\t')) {
        sink.Colonless(line, body);
        if (h.Colonless.empty()) {
          h.Colonless = line;
          h.ColonlessEndedHeader = body;
        }
      }
      if (body) {
        h.BodyStart = it.LineStart();
        break;
      }
      sink.Continuation(line);
      if (current) {
        // A fold that lost its blank gets one, so that the field unfolds as sent.
        *current += line.front() == ' ' || line.front() == '\t' ? "\r\n" : "\r\n ";
        *current += line;
      }
      continue;
    }
    sink.Field(line, colon);
    current = nullptr;
    // The fields kept all begin "Content-": a message header of many thousand other fields
    // costs one byte's test a line.
    if (colon < 8 || (line.front() | 0x20) != 'c') continue;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    auto take = [&](std::string& field, bool& seen) {
      if (seen) return;  // the first of duplicate fields counts
      seen = true;
      field.assign(value);
      current = &field;
    };
    if (SameText(name, "Content-Type")) {
      take(h.TypeValue, h.HasType);
    } else if (SameText(name, "Content-Transfer-Encoding")) {
      h.Encoding.assign(value);  // a later one replaces an earlier one
      h.HasEncoding = true;
    } else if (SameText(name, "Content-Disposition")) {
      bool seen = !h.Disposition.empty();
      take(h.Disposition, seen);
    } else if (SameText(name, "Content-ID")) {
      bool seen = !h.ContentID.empty();
      take(h.ContentID, seen);
    } else if (SameText(name, "Content-Location")) {
      bool seen = !h.ContentLocation.empty();
      take(h.ContentLocation, seen);
    } else if (SameText(name, "Content-Base")) {
      bool seen = !h.ContentBase.empty();
      take(h.ContentBase, seen);
    }
  }
  return h;
}

void ApplyHeader(TKvMIMEPart& part, const TPartHeader& h) {
  if (h.HasType || !h.TypeValue.empty()) part.FTypeValue = h.TypeValue;
  part.FDisposition = h.Disposition;
  part.FContentID = h.ContentID;
  part.FContentBase = h.ContentBase;
  part.FContentLocation = h.ContentLocation;
  // Without the field, the encoding the part already has stays; the four values above are
  // overwritten even with empty ones.
  if (h.HasEncoding) part.FEncoding = GetTransferEncoding(h.Encoding);
}

std::string BoundaryLineOf(std::string_view contentTypeValue) {
  TMIMEParam p;
  if (!FindParam(contentTypeValue, "boundary", p)) return {};
  std::string_view b = p.Value;
  // Blanks a quoted boundary ends in are part of it (RFC 2046 forbids them, so a delimiter
  // line must carry them all); those of a value whose closing quote is missing are not.
  if (p.Unclosed)
    while (!b.empty() && static_cast<unsigned char>(b.back()) <= ' ') b.remove_suffix(1);
  if (Trim(b).empty()) return {};
  std::string line = "--";
  line += b;
  return line;
}

// For boundary "--ab", the line "--ab--" is Close, while "--ab", "--ab-" and "--abc" are all Open;
// telling "--abc" apart as a longer boundary is left to IsNestedDelimiter.
TDelimiter DelimiterKind(std::string_view line, std::string_view boundary) {
  const std::size_t b = boundary.size();
  if (line.size() < b || b == 0 || !SameText(line.substr(0, b), boundary)) return TDelimiter::None;
  return line.size() >= b + 2 && line[b] == '-' && line[b + 1] == '-' ? TDelimiter::Close
                                                                      : TDelimiter::Open;
}

namespace {

// CR LF counts as one break, a lone CR or LF as one too; a last line without a break gives `end`.
const char* AfterBreak(const char* lineEnd, const char* end) {
  if (lineEnd >= end) return end;
  if (*lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n') return lineEnd + 2;
  return lineEnd + 1;
}

}  // namespace

TDelimiterLine FindDelimiter(const char* p, const char* end, std::string_view boundary) {
  if (boundary.empty()) return {};
  const char lead = boundary.front();
  const char* const begin = p;
  // A delimiter line starts with the boundary's first byte (always "-" from
  // BoundaryLineOf): bodies without that byte at a line start, such as base64, are skipped
  // at memchr speed. A letter would match in either case, so it goes line by line.
  const bool letter = (lead | 0x20) >= 'a' && (lead | 0x20) <= 'z';
  while (p < end) {
    const char* start = p;
    if (!letter) {
      const auto* hit =
          static_cast<const char*>(std::memchr(p, lead, static_cast<std::size_t>(end - p)));
      if (!hit) return {};
      start = hit;
      // `begin` starts a line by contract, and testing it first keeps hit[-1] from reading before
      // the range.
      if (hit != begin && hit[-1] != '\r' && hit[-1] != '\n') {
        // Not at a line start: go on behind this line.
        p = AfterBreak(FindLineBreak(hit, end), end);
        continue;
      }
    }
    const char* lineEnd = FindLineBreak(start, end);
    const char* next = AfterBreak(lineEnd, end);
    const std::string_view line(start, static_cast<std::size_t>(lineEnd - start));
    const TDelimiter kind = DelimiterKind(line, boundary);
    if (kind != TDelimiter::None) return {start, next, kind};
    p = next;
  }
  return {};
}

}  // namespace kv

namespace kv {

// The wording follows what ScanPartHeader did with the line: began the body there, or took it as a
// continuation.
std::string ColonlessDetail(const TPartHeader& h) {
  return (h.ColonlessEndedHeader ? "body begins at " : "joined to the field before: ") +
         DefectQuote(h.Colonless);
}

}  // namespace kv
