// TKvMIMEStreamPart: an attachment, decoded into memory, with its names.
#include "KvBodyDecode.h"
#include "KvMIMEBufferPool.h"
#include "KvMIMEHeaderCodec.h"
#include "KvMIMEParser.h"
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
  ReturnBuffer(std::move(FData.Data));
  FData.Clear();
}

void TKvMIMEStreamPart::Parse(TParseContext&) {
  const std::string_view text = FLines.RawText();
  // The header ends at its first empty line or first line that is no field, whatever
  // fields it holds.
  const TPartHeader h = ScanPartHeader(text);
  ApplyHeader(*this, h);
  ReadAttachmentNames();
  if (h.BodyStart) {
    FBody = TailFrom(text, h.BodyStart);
    std::string beginName;
    std::string data = FEncoding == ME_UUEncode ? UUDecode(FBody, &beginName)
                                                : DecodeBody(FBody, FEncoding, false, true);
    FData.Clear();
    FData.Data = std::move(data);
    if (FFileName.empty() && !beginName.empty()) {
      FFileName = beginName;
      FFileNameUtf8 = ToUtf8(beginName, {});
    }
    FShared.reset();
  }
  // The body stays reachable only where it is a view of the message.
  if (FLines.OwnsBytes()) FBody = {};
  FLines.Clear();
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
  if (!FShared) {
    FShared = std::make_shared<const std::string>(std::move(FData.Data));
    FData.Clear();
  }
  return FShared;
}

}  // namespace kv
