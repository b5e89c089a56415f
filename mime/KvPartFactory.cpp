#include "KvPartFactory.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The prefix test is case-sensitive, so mediaType has to come in lower case. With maxDepth 3, a
// multipart at depth 2 still gets a multipart class and one at depth 3 becomes a stream part.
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
  if (dynamic_cast<TKvMimeMulPart*>(&part)) {
    part.FBoundary = BoundaryLineOf(header.TypeValue);
    if (!part.FBoundary.empty()) context.NoteBoundary(part.FBoundary);
  }
  return part;
}

namespace {

// The next "ry" (either case) in [p, end) that starts at p or later, or end: where the word
// "boundary" may end. Sixteen bytes at a time: the pair is rare in any body, base64 and
// quoted-printable included, so the scan runs at memory speed.
const char* FindRy(const char* p, const char* end) {
  const auto ry = [](const char* q) { return (q[0] | 0x20) == 'r' && (q[1] | 0x20) == 'y'; };
#ifdef __SSE2__
  const __m128i fold = _mm_set1_epi8(0x20), r = _mm_set1_epi8('r'), y = _mm_set1_epi8('y');
  while (end - p >= 17) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), fold);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), fold);
    const int mask = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, r), _mm_cmpeq_epi8(b, y)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; end - p >= 2; ++p)
    if (ry(p)) return p;
  return end;
}

}  // namespace

const std::vector<std::string>& TParseContext::DeclaredBoundaries() {
  if (FDeclaredFound) return FDeclared;
  FDeclaredFound = true;
  static constexpr std::string_view kName = "boundary";
  const std::string_view t = Text;
  const char* const end = t.data() + t.size();
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto lineBreak = [](char c) { return c == '\r' || c == '\n'; };
  for (const char* p = t.data(); FDeclared.size() < MaxParts;) {
    p = FindRy(p, end);
    if (p == end) break;
    const std::size_t y = static_cast<std::size_t>(p - t.data()) + 1;
    ++p;
    // "boundary", blanks, "=".
    if (y + 1 < kName.size() || !SameText(t.substr(y + 1 - kName.size(), kName.size()), kName))
      continue;
    std::size_t j = y + 1;
    while (j < t.size() && blank(t[j])) ++j;
    if (j >= t.size() || t[j] != '=') continue;
    ++j;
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
    // As BoundaryLineOf reads it: a quoted value keeps its trailing blanks, an unclosed one
    // not.
    if (!closed)
      while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.pop_back();
    if (!Trim(value).empty()) FDeclared.push_back("--" + LowerCaseAscii(value));
    p = t.data() + j;
  }
  std::sort(FDeclared.begin(), FDeclared.end());
  FDeclared.erase(std::unique(FDeclared.begin(), FDeclared.end()), FDeclared.end());
  return FDeclared;
}

void TParseContext::NoteBoundary(std::string_view delimiterLine) {
  // Only a boundary that is another plus "-" and blanks can claim a line that is that other
  // and "--" or padding: most boundaries end in neither, and need no note.
  const char last = delimiterLine.empty() ? '\0' : delimiterLine.back();
  if (last != '-' && last != ' ' && last != '\t') return;
  std::string key = LowerCaseAscii(delimiterLine);
  const auto at = std::lower_bound(FKnown.begin(), FKnown.end(), key);
  if (at == FKnown.end() || *at != key) FKnown.insert(at, std::move(key));
}

namespace {

// Is some entry of `sorted` longer than `boundary` a prefix of `key`? The greatest entry
// not above the key is the only candidate with its common prefix; failing it, only a
// shorter prefix of that common part can still be one.
bool LongerPrefixIn(const std::vector<std::string>& sorted, std::string key, std::size_t boundary) {
  while (key.size() > boundary) {
    auto it = std::upper_bound(sorted.begin(), sorted.end(), key);
    if (it == sorted.begin()) return false;
    --it;
    const std::size_t common = static_cast<std::size_t>(
        std::mismatch(it->begin(), it->end(), key.begin(), key.end()).first - it->begin());
    if (common == it->size()) return it->size() > boundary;
    key.resize(common);
  }
  return false;
}

}  // namespace

bool IsNestedDelimiter(std::string_view line, std::string_view boundary, TParseContext& context) {
  if (line.size() == boundary.size()) return false;  // exactly ours: no longer one matches
  std::string_view rest = line.substr(boundary.size());
  if (rest.substr(0, 2) == "--") rest.remove_prefix(2);
  std::string key = LowerCaseAscii(line.substr(0, 1024));
  if (Trim(rest).empty()) {
    // Boundaries "a" and "a--": the line "--a--" opens the second, it does not close the first.
    if (LongerPrefixIn(context.KnownBoundaries(), key, boundary.size())) return true;
    return context.DeclaredFound() &&
           LongerPrefixIn(context.DeclaredBoundaries(), std::move(key), boundary.size());
  }
  return LongerPrefixIn(context.DeclaredBoundaries(), std::move(key), boundary.size());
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
    // substr(2) takes off the "--" that BoundaryLineOf put in front.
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
  // Copied, not moved like the values above: the defect below still reads it.
  text->FSection = multipart->FSection;
  context.Defect(multipart->FSection, TDefectKind::MissingBoundary, std::move(detail));
  // Destroys the multipart, so everything needed from it is taken before; a reference MakePart
  // returned for this slot dangles from here on.
  slot = std::move(text);
  return true;
}

}  // namespace kv
