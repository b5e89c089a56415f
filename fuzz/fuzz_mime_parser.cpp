// Parses any bytes as a message, then walks the whole tree and decodes every leaf the
// way the window and kvmail-cli do, and reads the defects. An unreadable Date is a normal
// outcome of bad mail; anything else escaping is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "KvBodyDecode.h"
#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "KvTextReader.h"

namespace {

// Every text the system shows goes through the charset conversion: it must be UTF-8.
std::size_t Utf8(const std::string& s) {
  if (!kv::IsValidUtf8(s)) __builtin_trap();
  return s.size();
}

// `piece`: the encoded bytes read at a time by the piecewise decode, which must give the
// whole decode's bytes.
void Walk(kv::TKvMIMEPart& part, std::size_t piece, std::size_t& sink) {
  sink += part.MediaType().size() + part.ContentIdValue().size() + part.IsAttachment();
  sink += part.GetParameter("charset").size() + part.GetParameter("start").size();
  if (auto* text = dynamic_cast<kv::TKvMIMETextPart*>(&part)) {
    const bool html = dynamic_cast<kv::TKvMIMEHtmlPart*>(&part) != nullptr;
    // The same text read a run at a time (as the window reads a big HTML body), the body
    // decoded `piece` bytes at a time, must be the whole conversion.
    const std::string_view body = text->FEncodingKnown ? text->FLines.RawText() : text->FBody;
    const bool readable = !text->FLines.Empty() && body.data() != nullptr;
    std::string runs;
    if (readable) {
      kv::TTextReader reader(nullptr, body, text->FEncoding, text->Charset(), piece, html);
      for (std::string run; !(run = reader.Next(piece)).empty();) runs += run;
    }
    std::string bytes = text->GetText();
    const std::string utf8 = kv::ToUtf8(bytes, kv::TextCharset(text->Charset(), html, bytes));
    if (readable) FUZZ_CHECK(runs == utf8);
    sink += Utf8(utf8) + text->GetText().size();
    return;
  }
  if (auto* stream = dynamic_cast<kv::TKvMIMEStreamPart*>(&part)) {
    const kv::TPartBytes content = stream->Content();
    std::string joined;
    content.Pieces([&joined](std::string_view p) { joined += p; }, piece);
    FUZZ_CHECK(joined == stream->Data());
    FUZZ_CHECK(content.Size() == joined.size());
    kv::TMemoryStream out;
    stream->SaveToStream(out);
    sink += out.Size() + static_cast<std::size_t>(stream->DataSize());
    sink += stream->FFileName.size() + stream->FPartName.size();
    sink += Utf8(stream->FFileNameUtf8) + Utf8(stream->FPartNameUtf8);
    return;
  }
  if (auto* mul = dynamic_cast<kv::TKvMimeMulPart*>(&part)) {
    for (std::size_t i = 0; i < mul->PartCount(); ++i)
      Walk(*mul->GetPart(static_cast<long>(i)), piece, sink);
  }
}

// The display rule the window and kvmail-cli share; it consumes the text parts, so it runs
// on a load of its own.
void Display(kv::TKvMIMEParser& parser, std::size_t& sink) {
  const kv::TMailView view = kv::ShowMail(parser);
  sink += Utf8(view.Subject) + Utf8(view.From) + Utf8(view.To) + Utf8(view.DateRaw);
  for (const auto& piece : view.Body) sink += Utf8(piece.Text);
  for (const auto& row : view.Attachments)
    sink += Utf8(row.PartName) + Utf8(row.FileName) + row.Content.Size();
  for (const auto& res : view.Inline) sink += res.ContentId.size() + res.Content.Size();
}

// No message is refused: a multipart without a usable boundary is read as text.
void Load(kv::TKvMIMEParser& parser, const std::uint8_t* data, std::size_t size) {
  kv::TMemoryStream stream;
  stream.Write(std::string(reinterpret_cast<const char*>(data), size));
  parser.LoadFromStream(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kv::TKvMIMEParser parser;
  std::size_t sink = 0;
  // The defects are read after the walk has consumed the text parts, as kvmail-cli does.
  Load(parser, data, size);
  Display(parser, sink);
  for (const kv::TMIMEDefect& d : parser.Defects())
    sink += d.Part.size() + d.Detail.size() + kv::DefectKindName(d.Kind).size();
  Load(parser, data, size);
  const kv::TKvMIMEHeader& h = parser.Header();
  sink += h.GetSubject().size() + h.GetFrom().size() + h.GetTo().size();
  sink += Utf8(h.GetSubjectUtf8()) + Utf8(h.GetFromUtf8()) + Utf8(h.GetToUtf8());
  sink += h.GetCharset().size() + h.GetContentType().size();
  try {
    sink += static_cast<std::size_t>(h.GetDate() > 0);
  } catch (const kv::EConvertError&) {
  }
  const std::size_t piece = size > 0 ? 1 + data[size - 1] % 61 : 1;
  if (kv::TKvMIMEPart* root = parser.RootPart()) Walk(*root, piece, sink);
  volatile std::size_t keep = sink;
  (void)keep;
  return 0;
}
