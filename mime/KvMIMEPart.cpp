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
  if (SameText(name, "x-uuencode") || SameText(name, "uuencode") || SameText(name, "x-uue"))
    return ME_UUEncode;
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
  context.Text = FLines.RawText();
  Parse(context);
}

void TKvMIMEPart::Parse(TParseContext&) {}

std::string TKvMIMEPart::MediaType() const {
  if (dynamic_cast<const TKvMIMETextPart*>(this)) return FContentType;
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
  if (FEncodingKnown) {
    FBody = FLines.RawText();
    return;
  }
  // Only the part's own header counts; a body line that looks like a field does not.
  const std::string_view text = FLines.RawText();
  const TPartHeader h = ScanPartHeader(text);
  ApplyHeader(*this, h);
  if (h.BodyStart) FBody = TailFrom(text, h.BodyStart);
  TMIMEParam p;
  if (FindParam(FTypeValue, "charset", p)) FCharset = p.Value;
}

std::string TKvMIMETextPart::GetText() {
  if (FLines.Empty()) return {};
  const std::string_view text = FLines.RawText();
  std::string_view body = text;
  if (!FEncodingKnown) {
    if (FBody.data() != nullptr) {
      body = FBody;
    } else {
      // A header that runs to the end: its last line is taken as the body.
      const char* last = nullptr;
      for (auto it = FLines.begin(), e = FLines.end(); it != e; ++it) last = it.LineStart();
      body = TailFrom(text, last);
    }
  }
  std::string result = DecodeBody(body, FEncoding, true);
  // The body stays reachable only where it is a view of the message.
  if (FLines.OwnsBytes()) FBody = {};
  FLines.Clear();
  return result;
}

std::string TKvMIMETextPart::GetTextUtf8() {
  std::string text = GetText();
  const bool html = dynamic_cast<const TKvMIMEHtmlPart*>(this) != nullptr;
  const std::string charset = TextCharset(FCharset, html, text);
  return ToUtf8(std::move(text), charset, &FTextFacts);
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
  for (auto& part : FParts) {
    ReadAsTextIfUnsplittable(part, context);
    part->Parse(context);
  }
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
  // RFC 2046 section 5.1.5: in a digest a part without a type is a message.
  const std::string_view defaultType =
      MediaType() == "multipart/digest" ? "message/rfc822" : "text/plain";
  const std::string prefix = FSection.empty() ? std::string() : FSection + ".";
  std::size_t number = 0;
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    const TDelimiterLine d = FindDelimiter(p, end, FBoundary);
    if (d.Kind == TDelimiter::None) break;
    p = d.Next;
    if (IsNestedDelimiter(DelimiterLineText(d, end), FBoundary, context)) continue;
    close(d.Start);
    if (d.Kind == TDelimiter::Close) {
      closed = true;  // the epilogue belongs to no part
      break;
    }
    if (context.Full()) continue;
    const TPartHeader h = ScanPartHeader(TailFrom(text, d.Next), FBoundary);
    std::string section = prefix + std::to_string(++number);
    if (!h.Colonless.empty())
      context.Defect(section, TDefectKind::ColonlessHeaderLine, ColonlessDetail(h));
    FParts.emplace_back();
    current = &MakePart(h, FDepth + 1, context, FParts.back(), std::move(section), defaultType);
    currentStart = d.Next;
  }
  if (!closed) {
    close(end);
    if (!FParts.empty())
      context.Defect(FSection, TDefectKind::MissingClosingDelimiter,
                     "no " + DefectQuote(FBoundary + "--") + " line");
  }
}

}  // namespace kv
