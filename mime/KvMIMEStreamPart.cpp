// TKvMIMEStreamPart: an attachment, decoded when its bytes are first asked for, with its names.
#include "KvBodyDecode.h"
#include "KvMIMEBufferPool.h"
#include "KvMIMEHeaderCodec.h"
#include "KvMIMEParser.h"
#include "KvPartFactory.h"
#include "KvPartHeaderScan.h"
#include "KvUUDecode.h"

namespace kv {

namespace {

// A parameter's value as bytes and as UTF-8: RFC 2231 values from their charset,
// others with their encoded words decoded.
void DecodeParam(const TMIMEParam& p, std::string& bytes, std::string& utf8) {
  if (p.Extended) {
    bytes = p.Value;
    utf8 = ToUtf8(p.Value, p.Charset);
    return;
  }
  TDecodedText d = DecodeEncodedWords(p.Value, TUnknownWord::Keep);
  bytes = std::move(d.Bytes);
  utf8 = std::move(d.Utf8);
}

}  // namespace

TKvMIMEStreamPart::TKvMIMEStreamPart() {
  FContentType = "application/octet-stream";
}
TKvMIMEStreamPart::~TKvMIMEStreamPart() {
  ReturnBuffer(std::move(FDecoded));
}

void TKvMIMEStreamPart::Parse(TParseContext& context) {
  const std::string_view text = FLines.RawText();
  // The header ends at its first empty line or first line that is no field, whatever
  // fields it holds.
  const TPartHeader h = ScanPartHeader(text);
  ApplyHeader(*this, h);
  ReadAttachmentNames();
  FBody = h.BodyStart ? TailFrom(text, h.BodyStart) : std::string_view();
  FShared.reset();
  if (FEncoding == ME_UUEncode && FFileName.empty()) {
    // The name a "begin" line gives is read now: rows list it before the bytes are asked for.
    std::string beginName;
    if (FindUUBegin(FBody, &beginName) && !beginName.empty()) {
      FFileName = beginName;
      FFileNameUtf8 = ToUtf8(beginName, {});
    }
  }
  // A body in the shared message bytes is decoded when asked for; one in bytes that go with
  // the part's lines (a part made by hand) is decoded now.
  if (context.Holder && Inside(FBody, *context.Holder)) {
    FHolder = context.Holder;
  } else {
    FHolder.reset();
    DecodeOnce();
  }
  // The body stays reachable only where it is a view of the message.
  if (FLines.OwnsBytes()) FBody = {};
  FLines.Clear();
}

void TKvMIMEStreamPart::DecodeOnce() const {
  std::call_once(FDecodeOnce, [this] {
    if (DecodesAsIs(FEncoding) && FHolder) {
      FView = BodyAsIs(FBody);
      return;
    }
    FDecoded = DecodeBody(FBody, FEncoding, false, true);
    FView = FDecoded;
  });
}

std::string_view TKvMIMEStreamPart::Data() const {
  if (FShared) return *FShared;
  DecodeOnce();
  return FTaken ? std::string_view() : FView;
}

std::string TKvMIMEStreamPart::TakeData() {
  DecodeOnce();
  std::string bytes;
  if (FShared) {
    bytes = *FShared;
    FShared.reset();
  } else if (!FTaken && FView.data() == FDecoded.data()) {
    bytes = std::move(FDecoded);
  } else if (!FTaken) {
    bytes = std::string(FView);
  }
  FDecoded.clear();
  FView = {};
  FTaken = true;
  return bytes;
}

TPartBytes TKvMIMEStreamPart::Content() const {
  if (FShared) return TPartBytes::Decoded(FShared);
  if (FHolder && !FTaken) return TPartBytes(FHolder, FBody, FEncoding);
  return TPartBytes::Decoded(std::string(Data()));
}

void TKvMIMEStreamPart::ReadAttachmentNames() {
  if (!IsAttachment()) {
    FPartName.clear();
    FPartNameUtf8.clear();
    return;
  }
  TMIMEParam p;
  if (FindParam(FDisposition, "filename", p, true)) DecodeParam(p, FFileName, FFileNameUtf8);
  FPartName.clear();
  FPartNameUtf8.clear();
  if (!FTypeValue.empty() && FindParam(FTypeValue, "name", p, false))
    DecodeParam(p, FPartName, FPartNameUtf8);
  if (FFileName.empty()) {
    FFileName = FPartName;
    FFileNameUtf8 = FPartNameUtf8;
  }
}

std::string TKvMIMEStreamPart::DecodeParamValue(std::string_view piece) {
  const std::vector<TMIMEParam> params = ParseParamPiece(Trim(piece));
  if (params.empty()) return {};
  std::string bytes, utf8;
  DecodeParam(params.front(), bytes, utf8);
  return bytes;
}

void TKvMIMEStreamPart::SaveToStream(TMemoryStream& stream) const {
  const std::string_view data = Data();
  if (data.empty()) return;
  // Writes at the stream's position, over what stands there.
  std::string& d = stream.Data;
  if (stream.Position > d.size()) d.resize(stream.Position);
  const std::size_t end = stream.Position + data.size();
  if (d.size() < end) d.resize(end);
  d.replace(stream.Position, data.size(), data);
  stream.Position = end;
}

std::shared_ptr<const std::string> TKvMIMEStreamPart::SharedData() {
  if (!FShared) FShared = std::make_shared<const std::string>(TakeData());
  return FShared;
}

}  // namespace kv
