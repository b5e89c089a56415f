// The part classes, the transfer-encoding names and GetPartClass.
#include <algorithm>

#include "KvBodyDecode.h"
#include "KvContentTypeDb.h"
#include "KvMIMEHeaderCodec.h"
#include "KvMIMEParser.h"
#include "KvPartFactory.h"

namespace kv {

TMIMEEncoding GetTransferEncoding(std::string_view name) {
  if (SameText(name, "quoted-printable")) return ME_QuotedPrintable;
  if (SameText(name, "Base64")) return ME_Base64;
  if (SameText(name, "8Bit")) return ME_8Bit;
  if (SameText(name, "7Bit")) return ME_7Bit;
  if (SameText(name, "Binary")) return ME_Binary;
  return ME_7Bit;  // RFC 2045: what is not understood is left as it is
}

TKvMIMEPartClass GetPartClass(std::string_view contentType, bool unknownAsStream) {
  static const std::array<TKvMIMEPartClass, 6> kTable = {
      PartClassOf<TKvMIMETextPart>(),     PartClassOf<TKvMIMEHtmlPart>(),
      PartClassOf<TKvMIMEMulMixedPart>(), PartClassOf<TKvMIMEResPart>(),
      PartClassOf<TKvMIMETxtHtmlPart>(),  PartClassOf<TKvMIMEStreamPart>(),
  };
  const std::string_view t = Trim(contentType);
  for (std::size_t i = 0; i < ContentTypeNames.size(); ++i)
    if (SameText(ContentTypeNames[i], t)) return kTable[i];
  if (unknownAsStream || IsKnownContentType(t)) return kTable[5];
  return {};
}

// ---- TKvMIMEPart ---------------------------------------------------------------------

TKvMIMEPart::TKvMIMEPart() = default;
TKvMIMEPart::~TKvMIMEPart() = default;

void TKvMIMEPart::Parse() {
  TParseContext context;
  context.PartsMade = 1;
  Parse(context);
}

void TKvMIMEPart::Parse(TParseContext&) {}

std::string TKvMIMEPart::MediaType() const {
  std::string media = MediaTypeOf(FTypeValue);
  return media.empty() ? FContentType : media;
}

std::string TKvMIMEPart::GetParameter(std::string_view name) const {
  TMIMEParam p;
  if (!FindParam(FTypeValue, name, p, false)) return {};
  return p.Extended ? p.Value : DecodeEncodedWords(p.Value, TUnknownWord::Keep).Bytes;
}

bool TKvMIMEPart::IsAttachment() const {
  return SameText(ValueHead(FDisposition), "attachment");
}

std::string TKvMIMEPart::ContentIdValue() const {
  std::string_view id = Trim(FContentID);
  if (!id.empty() && id.front() == '<') id.remove_prefix(1);
  if (!id.empty() && id.back() == '>') id.remove_suffix(1);
  return std::string(Trim(id));
}

// ---- Text parts ----------------------------------------------------------------------

TKvMIMETextPart::TKvMIMETextPart() {
  FContentType = "text/plain";
}
TKvMIMEHtmlPart::TKvMIMEHtmlPart() {
  FContentType = "text/html";
}

void TKvMIMETextPart::Parse(TParseContext&) {
  if (FEncodingKnown) return;
  // Only the part's own header counts; a body line that looks like a field does not.
  const TPartHeader h = ScanPartHeader(FLines.RawText());
  ApplyHeader(*this, h);
  TMIMEParam p;
  if (FindParam(h.TypeValue, "charset", p)) FCharset = p.Value;
}

std::string TKvMIMETextPart::GetText() {
  if (FLines.Empty()) return {};
  const std::string_view text = FLines.RawText();
  std::string_view body = text;
  if (!FEncodingKnown) {
    const char* start = nullptr;
    const char* last = nullptr;
    for (auto it = FLines.begin(), e = FLines.end(); it != e; ++it) {
      last = it.LineStart();
      if (Trim(*it).empty()) {
        start = it.NextStart();
        break;
      }
    }
    // Without an empty line the last line is taken as the body.
    body = TailFrom(text, start ? start : last);
  }
  std::string result = DecodeBody(body, FEncoding, true);
  FLines.Clear();
  return result;
}

std::string TKvMIMETextPart::GetTextUtf8() {
  return ToUtf8(GetText(), FCharset);
}

// ---- Multipart parts -----------------------------------------------------------------

TKvMimeMulPart::TKvMimeMulPart() {
  FContentType = "multipart/alternative";
}
TKvMIMEResPart::TKvMIMEResPart() {
  FContentType = "multipart/related";
}
TKvMIMEMulMixedPart::TKvMIMEMulMixedPart() {
  FContentType = "multipart/mixed";
}

TKvMimeMulPart::~TKvMimeMulPart() {
  ClearParts();
}

void TKvMimeMulPart::ClearParts() {
  while (!FParts.empty()) FParts.pop_back();
}

TKvMIMEPart* TKvMimeMulPart::GetPart(long index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= FParts.size()) return nullptr;
  return FParts[static_cast<std::size_t>(index)].get();
}

void TKvMimeMulPart::Parse(TParseContext& context) {
  Split(context);
  for (auto& part : FParts) part->Parse(context);
}

void TKvMimeMulPart::Split(TParseContext& context) {
  if (FBoundary.empty()) return;
  const std::string_view text = FLines.RawText();
  TKvMIMEPart* current = nullptr;
  const char* currentStart = nullptr;
  auto close = [&](const char* end) {
    if (current)
      current->FLines.AssignView(
          std::string_view(currentStart, static_cast<std::size_t>(end - currentStart)));
    current = nullptr;
  };
  bool closed = false;
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    const TDelimiterLine d = FindDelimiter(p, end, FBoundary);
    if (d.Kind == TDelimiter::None) break;
    p = d.Next;
    close(d.Start);
    if (d.Kind == TDelimiter::Close) {
      closed = true;  // the epilogue belongs to no part
      break;
    }
    if (context.Full()) continue;
    const TPartHeader h = ScanPartHeader(TailFrom(text, d.Next), FBoundary);
    FParts.emplace_back();
    current = &MakePart(h, FDepth + 1, context, FParts.back());
    currentStart = d.Next;
  }
  if (!closed) close(end);
}

}  // namespace kv
