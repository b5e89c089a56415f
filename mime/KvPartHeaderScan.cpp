#include "KvPartHeaderScan.h"

#include <cstring>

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

}  // namespace kv
