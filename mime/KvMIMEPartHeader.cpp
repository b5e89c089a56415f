#include "KvMIMEPartHeader.h"

#include <cstring>

#include "KvMIMEDecode.h"
#include "KvMIMEHeaderCodec.h"

namespace kv {

TPartHeader ScanPartHeader(std::string_view text, std::string_view boundary) {
  TPartHeader h;
  std::string* current = nullptr;  // the field continuation lines go to
  TKvMIMELines lines;
  lines.AssignView(text);
  for (auto it = lines.begin(), e = lines.end(); it != e; ++it) {
    const std::string_view line = *it;
    const std::string_view t = Trim(line);
    if (t.empty()) {
      h.BodyStart = it.NextStart();
      break;
    }
    if (!boundary.empty() && DelimiterKind(line, boundary) != TDelimiter::None) break;
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') {
      if (current) {
        *current += "\r\n";
        *current += line;
      }
      continue;
    }
    const std::string_view name = Trim(t.substr(0, colon));
    const std::string_view value = Trim(t.substr(colon + 1));
    current = nullptr;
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
  part.FTypeValue = h.TypeValue;
  part.FDisposition = h.Disposition;
  part.FContentID = h.ContentID;
  part.FContentBase = h.ContentBase;
  part.FContentLocation = h.ContentLocation;
  if (h.HasEncoding) part.FEncoding = GetTransferEncoding(h.Encoding);
}

TDelimiter DelimiterKind(std::string_view line, std::string_view boundary) {
  const std::size_t b = boundary.size();
  // Cheap test first: nearly every line of a body fails it.
  if (line.size() < b) return TDelimiter::None;
  const std::string_view t = Trim(line);
  if (t.size() != b && t.size() != b + 2) return TDelimiter::None;
  if (!SameText(t.substr(0, b), boundary)) return TDelimiter::None;
  if (t.size() == b) return TDelimiter::Open;
  return t[b] == '-' && t[b + 1] == '-' ? TDelimiter::Close : TDelimiter::None;
}

namespace {

const char* AfterBreak(const char* lineEnd, const char* end) {
  if (lineEnd >= end) return end;
  if (*lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n') return lineEnd + 2;
  return lineEnd + 1;
}

}  // namespace

TDelimiterLine FindDelimiter(const char* p, const char* end, std::string_view boundary) {
  if (boundary.empty()) return {};
  const char lead = boundary.front();
  if ((lead | 0x20) >= 'a' && (lead | 0x20) <= 'z') {
    // A letter matches in either case: go line by line.
    while (p < end) {
      const char* lineEnd = FindLineBreak(p, end);
      const TDelimiter kind =
          DelimiterKind(std::string_view(p, static_cast<std::size_t>(lineEnd - p)), boundary);
      const char* next = AfterBreak(lineEnd, end);
      if (kind != TDelimiter::None) return {p, next, kind};
      p = next;
    }
    return {};
  }
  // A delimiter line holds only blanks in front of the boundary's first byte (always "-"
  // from ReadBoundary), so whole bodies without that byte, such as base64, are skipped
  // at memchr speed.
  while (p < end) {
    const auto* hit =
        static_cast<const char*>(std::memchr(p, lead, static_cast<std::size_t>(end - p)));
    if (!hit) return {};
    const char* start = hit;
    while (start > p && start[-1] != '\r' && start[-1] != '\n') --start;
    bool blanksOnly = true;
    for (const char* q = start; q < hit; ++q)
      if (static_cast<unsigned char>(*q) > ' ') {
        blanksOnly = false;
        break;
      }
    const char* lineEnd = FindLineBreak(hit, end);
    const char* next = AfterBreak(lineEnd, end);
    if (blanksOnly) {
      const TDelimiter kind = DelimiterKind(
          std::string_view(start, static_cast<std::size_t>(lineEnd - start)), boundary);
      if (kind != TDelimiter::None) return {start, next, kind};
    }
    p = next;
  }
  return {};
}

std::unique_ptr<TKvMIMEPart> CreatePartFor(std::string_view mediaType, bool attachment, int depth) {
  if (mediaType.substr(0, 10) == "multipart/") {
    if (depth >= kMaxMultipartDepth) return std::make_unique<TKvMIMEStreamPart>();
    if (mediaType == "multipart/related") return std::make_unique<TKvMIMEResPart>();
    if (mediaType == "multipart/alternative") return std::make_unique<TKvMIMETxtHtmlPart>();
    return std::make_unique<TKvMIMEMulMixedPart>();
  }
  if (!attachment) {
    if (mediaType == "text/plain") return std::make_unique<TKvMIMETextPart>();
    if (mediaType == "text/html") return std::make_unique<TKvMIMEHtmlPart>();
  }
  return std::make_unique<TKvMIMEStreamPart>();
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

std::string DecodeBody(std::string_view body, TMIMEEncoding encoding, bool dotEnds) {
  // Line breaks and empty lines are outside the base64 alphabet, and so is ".": the raw
  // bytes decode exactly as the joined lines would.
  if (encoding == ME_Base64) return DecodeBase64Body(body);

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
  if (encoding == ME_QuotedPrintable) return DecodeQuotedPrintableBody(text);
  return asIs ? std::string(text) : std::move(joined);
}

}  // namespace kv
