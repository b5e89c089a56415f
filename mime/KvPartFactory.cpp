#include "KvPartFactory.h"

#include <algorithm>
#include <cstring>

#include "KvMIMEHeaderCodec.h"

namespace kv {

namespace {

bool IsMultipartClass(const TKvMIMEPartClass& c) {
  return c.Name == TKvMIMEMulMixedPart::kClassName || c.Name == TKvMIMEResPart::kClassName ||
         c.Name == TKvMIMETxtHtmlPart::kClassName;
}

bool IsTextClass(const TKvMIMEPartClass& c) {
  return c.Name == TKvMIMETextPart::kClassName || c.Name == TKvMIMEHtmlPart::kClassName;
}

TKvMIMEPartClass ClassFor(std::string_view mediaType, bool attachment, int depth, int maxDepth) {
  if (mediaType.substr(0, 10) == "multipart/") {
    if (depth >= maxDepth) return PartClassOf<TKvMIMEStreamPart>();
    // signed, report, digest and the like are split and read like mixed.
    const TKvMIMEPartClass c = GetPartClass(mediaType, true);
    return IsMultipartClass(c) ? c : PartClassOf<TKvMIMEMulMixedPart>();
  }
  // A type without a class of its own is kept as an attachment, known to the system or not.
  const TKvMIMEPartClass c = GetPartClass(mediaType, true);
  return attachment && IsTextClass(c) ? PartClassOf<TKvMIMEStreamPart>() : c;
}

}  // namespace

TKvMIMEPart& MakePart(const TPartHeader& header, int depth, TParseContext& context,
                      std::unique_ptr<TKvMIMEPart>& slot, std::string section,
                      std::string_view defaultType) {
  std::string media = MediaTypeOf(header.TypeValue);
  const bool typed = !media.empty();
  if (!typed) media = defaultType;  // RFC 2045: no type, or not a type
  const bool attachment = SameText(ValueHead(header.Disposition), "attachment");
  slot = ClassFor(media, attachment, depth, context.MaxDepth).Create();
  ++context.PartsMade;
  TKvMIMEPart& part = *slot;
  part.FDepth = depth;
  part.FSection = std::move(section);
  ApplyHeader(part, header);
  // A digest entry without a type is a message, which the stream class otherwise hides.
  if (!typed && dynamic_cast<TKvMIMEStreamPart*>(&part)) part.FContentType = media;
  if (dynamic_cast<TKvMimeMulPart*>(&part)) part.FBoundary = BoundaryLineOf(header.TypeValue);
  return part;
}

const std::vector<std::string>& TParseContext::DeclaredBoundaries() {
  if (FDeclaredFound) return FDeclared;
  FDeclaredFound = true;
  static constexpr std::string_view kName = "boundary";
  const std::string_view t = Text;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto lineBreak = [](char c) { return c == '\r' || c == '\n'; };
  // Each "=" with "boundary" (and blanks) in front: memchr passes the bytes between.
  for (std::size_t at = 0; at < t.size() && FDeclared.size() < MaxParts;) {
    const auto* hit = static_cast<const char*>(std::memchr(t.data() + at, '=', t.size() - at));
    if (!hit) break;
    const std::size_t eq = static_cast<std::size_t>(hit - t.data());
    at = eq + 1;
    std::size_t k = eq;
    while (k > 0 && blank(t[k - 1])) --k;
    if (k < kName.size() || !SameText(t.substr(k - kName.size(), kName.size()), kName)) continue;
    std::size_t j = eq + 1;
    while (j < t.size() && blank(t[j])) ++j;
    const bool quoted = j < t.size() && t[j] == '"';
    if (quoted) ++j;
    std::string value;
    bool closed = !quoted;
    while (j < t.size()) {
      const char c = t[j];
      if (lineBreak(c)) {
        // A quoted value goes on across a fold (the line break and a blank behind it).
        std::size_t next = j + 1;
        if (c == '\r' && next < t.size() && t[next] == '\n') ++next;
        if (!quoted || next >= t.size() || !blank(t[next])) break;
        j = next;
        continue;
      }
      if (quoted ? c == '"' : (c == ';' || blank(c))) {
        closed = true;
        break;
      }
      value += c;
      ++j;
    }
    // As BoundaryLineOf reads it: a quoted value keeps its trailing blanks, an unclosed one not.
    if (!closed)
      while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.pop_back();
    if (!Trim(value).empty()) FDeclared.push_back("--" + LowerCaseAscii(value));
    at = std::max(at, j);
  }
  std::sort(FDeclared.begin(), FDeclared.end());
  FDeclared.erase(std::unique(FDeclared.begin(), FDeclared.end()), FDeclared.end());
  return FDeclared;
}

bool IsNestedDelimiter(std::string_view line, std::string_view boundary, TParseContext& context) {
  // The line exactly the boundary is ours: no longer one can match it. Otherwise the
  // longest declared boundary that matches the line wins, even over "--" or padding
  // behind ours (boundaries "a" and "a--" both declared).
  if (line.size() == boundary.size()) return false;
  const std::vector<std::string>& declared = context.DeclaredBoundaries();
  // Is some declared boundary longer than `boundary` a prefix of the line? The greatest
  // entry not above the line is the only candidate with its common prefix; failing it,
  // only a shorter prefix of that common part can still be one.
  std::string key = LowerCaseAscii(line.substr(0, 1024));
  while (key.size() > boundary.size()) {
    auto it = std::upper_bound(declared.begin(), declared.end(), key);
    if (it == declared.begin()) return false;
    --it;
    const std::size_t common = static_cast<std::size_t>(
        std::mismatch(it->begin(), it->end(), key.begin(), key.end()).first - it->begin());
    if (common == it->size()) return it->size() > boundary.size();
    key.resize(common);
  }
  return false;
}

TDelimiterLine FirstOwnDelimiter(std::string_view text, std::string_view boundary,
                                 TParseContext& context) {
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    const TDelimiterLine d = FindDelimiter(p, end, boundary);
    if (d.Kind == TDelimiter::None) return d;
    p = d.Next;
    if (!IsNestedDelimiter(DelimiterLineText(d, end), boundary, context)) return d;
  }
  return {};
}

bool HasOpeningDelimiter(const TKvMIMEPart& multipart, TParseContext& context) {
  return FirstOwnDelimiter(multipart.FLines.RawText(), multipart.FBoundary, context).Kind ==
         TDelimiter::Open;
}

bool ReadAsTextIfUnsplittable(std::unique_ptr<TKvMIMEPart>& slot, TParseContext& context) {
  auto* multipart = dynamic_cast<TKvMimeMulPart*>(slot.get());
  if (!multipart) return false;
  std::string detail;
  if (multipart->FBoundary.empty()) {
    detail = "no boundary parameter";
  } else if (!HasOpeningDelimiter(*multipart, context)) {
    detail = "boundary " + DefectQuote(multipart->FBoundary.substr(2)) + " not found";
  } else {
    return false;
  }
  auto text = std::make_unique<TKvMIMETextPart>();
  text->FLines.AssignView(multipart->FLines.RawText());
  text->FTypeValue = std::move(multipart->FTypeValue);
  text->FDisposition = std::move(multipart->FDisposition);
  text->FContentID = std::move(multipart->FContentID);
  text->FContentBase = std::move(multipart->FContentBase);
  text->FContentLocation = std::move(multipart->FContentLocation);
  text->FEncoding = multipart->FEncoding;
  text->FDepth = multipart->FDepth;
  text->FSection = multipart->FSection;
  context.Defect(multipart->FSection, TDefectKind::MissingBoundary, std::move(detail));
  slot = std::move(text);
  return true;
}

}  // namespace kv
