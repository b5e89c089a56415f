// The display rule: which texts of a parsed message are its body, which parts are listed as
// attachments, and which parts an HTML body can reach through cid: URLs.
#include "KvMailDisplay.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "KvCharset.h"
#include "KvMIMEHeaderCodec.h"
#include "KvMIMELimits.h"
#include "KvMIMELines.h"
#include "KvMIMEParser.h"
#include "KvTextReader.h"

namespace kv {
namespace {

void CollectAttachments(TKvMIMEPart& part, TMailView& view, int depth, const TShowOptions& options,
                        const TKvMimeMulPart* parent);
void ShowPartIn(TKvMIMEPart& part, TMailView& view, int depth, const TShowOptions& options,
                const TKvMimeMulPart* parent);

// A parameter of a part's header as UTF-8: RFC 2231 values carry their charset, others may
// hold encoded words or raw bytes.
std::string ParamUtf8(std::string_view headerValue, std::string_view name, bool last = true) {
  TMIMEParam param;
  if (!FindParam(headerValue, name, param, last) || param.Value.empty()) return {};
  if (param.Extended) return ToUtf8(param.Value, param.Charset);
  return DecodeEncodedWords(param.Value, TUnknownWord::Keep).Utf8;
}

bool IsMessage(const TKvMIMEPart& part) {
  const std::string media = part.MediaType();
  return media == "message/rfc822" || media == "message/global";
}

// Related, alternative and signed parts hold parts shown inline (cid: images) or beside the
// text (a signature) that carry a name all the same: those are listed too, so they can be
// saved.
bool ListsNamedParts(const TKvMimeMulPart* parent) {
  return parent != nullptr && (dynamic_cast<const TKvMIMEResPart*>(parent) != nullptr ||
                               dynamic_cast<const TKvMIMETxtHtmlPart*>(parent) != nullptr ||
                               parent->MediaType() == "multipart/signed");
}

bool IsPlainOrHtml(const TKvMIMEPart& part) {
  return dynamic_cast<const TKvMIMETextPart*>(&part) != nullptr && !part.IsAttachment();
}

bool IsHtml(const TKvMIMEPart& part) {
  return dynamic_cast<const TKvMIMEHtmlPart*>(&part) != nullptr && !part.IsAttachment();
}

// A piece goes where the options send it, at the level of the message the walk is in.
void Emit(TBodyPiece piece, TMailView& view, const TShowOptions& options) {
  piece.Level += view.Nested.Level;
  if (!piece.Heading && !piece.Notice) ++view.TextPieces;
  if (options.OnPiece)
    options.OnPiece(std::move(piece));
  else
    view.Body.push_back(std::move(piece));
}

// The body GetText decodes, when it lies within the message's bytes.
std::string_view BodyInMessage(const TKvMIMETextPart& part, const TShowOptions& options) {
  if (!options.Message || part.FLines.Empty()) return {};
  const std::string_view body = part.FEncodingKnown ? part.FLines.RawText() : part.FBody;
  return Inside(body, *options.Message) ? body : std::string_view();
}

void AddPiece(TKvMIMETextPart& part, TMailView& view, const TShowOptions& options) {
  TBodyPiece piece;
  piece.Html = dynamic_cast<TKvMIMEHtmlPart*>(&part) != nullptr;
  const std::size_t from = piece.Html ? options.HtmlReaderFrom : options.PlainReaderFrom;
  const std::string_view body = from > 0 ? BodyInMessage(part, options) : std::string_view();
  if (body.size() >= from && body.data() != nullptr) {
    piece.Reader = std::make_shared<TTextReader>(options.Message, body, part.FEncoding,
                                                 part.FCharset, kDecodePieceInput, piece.Html);
    // The reader's first pass learns what the defect check would decode the body again for.
    part.FTextFacts = piece.Reader->Facts();
  } else {
    piece.Text = part.GetTextUtf8();
  }
  Emit(std::move(piece), view, options);
}

// A part's bytes as the options want them held.
TPartBytes ContentOf(const TKvMIMEStreamPart& part, const TShowOptions& options) {
  if (options.CopyData && !options.ShareData) return TPartBytes::Decoded(std::string(part.Data()));
  return part.Content();
}

void AddInline(TKvMIMEStreamPart& part, TMailView& view, const TShowOptions& options) {
  std::string id = part.ContentIdValue();
  if (id.empty()) return;
  view.Inline.push_back({std::move(id), part.MediaType(), ContentOf(part, options)});
}

struct TRowNames {
  std::string PartName;
  std::string FileName;  // empty: the part is not listed
};

// An attachment's names; with `listNamed` also those of a part that is not one.
TRowNames NamesOf(const TKvMIMEStreamPart& part, bool listNamed) {
  if (!part.FFileName.empty())
    return {part.FPartNameUtf8,
            part.FFileNameUtf8.empty() ? HeaderBytesToUtf8(part.FFileName) : part.FFileNameUtf8};
  if (part.IsAttachment() || !listNamed) return {};
  TRowNames names{ParamUtf8(part.FTypeValue, "name", false),
                  ParamUtf8(part.FDisposition, "filename")};
  if (names.FileName.empty()) names.FileName = names.PartName;
  return names;
}

void AddRow(const TKvMIMEStreamPart& part, TRowNames names, TPartBytes content, TMailView& view) {
  TAttachmentRow row;
  row.PartName = std::move(names.PartName);
  row.FileName = std::move(names.FileName);
  row.ContentType = part.MediaType();
  row.Content = std::move(content);
  view.Attachments.push_back(std::move(row));
}

void AddNotice(std::string text, TMailView& view, const TShowOptions& options) {
  TBodyPiece piece;
  piece.Notice = true;
  piece.Text = std::move(text);
  Emit(std::move(piece), view, options);
}

std::string EncryptedNotice(std::string_view how) {
  return "此邮件已加密（" + std::string(how) + "），未解密";
}

// An S/MIME part that holds an encrypted message (not one only signed or compressed).
bool IsSmimeEncrypted(const TKvMIMEPart& part, std::string_view media) {
  if (media != "application/pkcs7-mime" && media != "application/x-pkcs7-mime") return false;
  const std::string kind = LowerCaseAscii(ParamUtf8(part.FTypeValue, "smime-type"));
  return kind != "signed-data" && kind != "compressed-data" && kind != "certs-only";
}

// The types shown as text where the message has no other body.
bool IsTextOnlyType(std::string_view media) {
  return media == "text/calendar" || media == "message/delivery-status" ||
         media == "message/disposition-notification" || media == "text/rfc822-headers" ||
         media == "message/global-delivery-status" ||
         media == "message/global-disposition-notification" || media == "message/global-headers";
}

// A picture an HTML body shows through its cid: URL: it has no row of its own unless the
// named-part rule lists it.
bool IsShownPicture(const TKvMIMEStreamPart& part, std::string_view media) {
  return !part.IsAttachment() && media.substr(0, 6) == "image/" && !part.ContentIdValue().empty();
}

// The extension of "part-N.EXT", the name of a listed part that has none.
std::string ExtensionFor(std::string_view media, const TKvMimeMulPart* parent) {
  static constexpr struct {
    std::string_view Type, Extension;
  } kTable[] = {
      {"text/calendar", "ics"},
      {"application/ics", "ics"},
      {"application/pgp-signature", "asc"},
      {"application/pgp-keys", "asc"},
      {"application/pgp-encrypted", "pgp"},
      {"application/pkcs7-mime", "p7m"},
      {"application/x-pkcs7-mime", "p7m"},
      {"application/pkcs7-signature", "p7s"},
      {"application/x-pkcs7-signature", "p7s"},
      {"application/pdf", "pdf"},
      {"application/zip", "zip"},
      {"image/png", "png"},
      {"image/jpeg", "jpg"},
      {"image/gif", "gif"},
      {"image/webp", "webp"},
      {"text/html", "html"},
      {"message/rfc822", "eml"},
  };
  // The encrypted data of a PGP/MIME message is an ASCII-armoured PGP message.
  if (media == "application/octet-stream" && parent != nullptr &&
      parent->MediaType() == "multipart/encrypted")
    return "asc";
  for (const auto& e : kTable)
    if (e.Type == media) return std::string(e.Extension);
  if (media.substr(0, 5) == "text/" || IsTextOnlyType(media)) return "txt";
  return "bin";
}

// RFC 2017: blanks in a URL parameter are not part of it (long URLs are folded there).
std::string WithoutBlanks(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
  return text;
}

// A message/external-body part: a line naming what it points to. Its own bytes are only
// the header of a body kept elsewhere, so it is no file to save.
void AddExternalBody(const TKvMIMEStreamPart& part, TMailView& view, const TShowOptions& options) {
  const std::string_view type = part.FTypeValue;
  const std::string access = ParamUtf8(type, "access-type");
  std::string what;
  const auto add = [&](std::string_view label, const std::string& value) {
    if (value.empty()) return;
    if (!what.empty()) what += ", ";
    what += std::string(label) + "=" + value;
  };
  add("URL", WithoutBlanks(ParamUtf8(type, "url")));
  add("name", ParamUtf8(type, "name"));
  add("site", ParamUtf8(type, "site"));
  add("directory", ParamUtf8(type, "directory"));
  add("server", ParamUtf8(type, "server"));
  add("subject", ParamUtf8(type, "subject"));
  std::string line =
      "正文在邮件之外（" + (access.empty() ? std::string("?") : access) + "），未下载";
  if (!what.empty()) line += "：" + what;
  AddNotice(std::move(line), view, options);
}

void AddStreamPart(TKvMIMEStreamPart& part, TMailView& view, const TShowOptions& options,
                   const TKvMimeMulPart* parent) {
  const std::string media = part.MediaType();
  if (media == "message/external-body") {
    AddExternalBody(part, view, options);
    return;
  }
  if (IsSmimeEncrypted(part, media)) AddNotice(EncryptedNotice("S/MIME"), view, options);
  TRowNames names = NamesOf(part, ListsNamedParts(parent));
  // Every part the view does not show is listed: by its file name, else its name, else
  // "part-N" and an extension from its type.
  if (names.FileName.empty() && !IsShownPicture(part, media)) {
    names = NamesOf(part, true);
    if (names.FileName.empty())
      names.FileName =
          "part-" + std::to_string(view.Attachments.size() + 1) + "." + ExtensionFor(media, parent);
  }
  if (!names.FileName.empty()) AddRow(part, std::move(names), ContentOf(part, options), view);
  if (IsTextOnlyType(media)) view.TextOnly.push_back({&part, view.Nested.Level});
  AddInline(part, view, options);
}

// The Subject of a message's bytes, read from its header alone.
std::string SubjectOf(std::string_view message) {
  // The header ends at its first empty line: up to and with the line end before it.
  std::size_t end = message.size();
  if (message.substr(0, 1) == "\n" || message.substr(0, 2) == "\r\n") {
    end = 0;
  } else {
    for (const std::string_view blank : {"\n\r\n", "\n\n"}) {
      const std::size_t at = message.find(blank);
      if (at != std::string_view::npos) end = std::min(end, at + 1);
    }
  }
  TKvMIMEParser header;
  try {
    header.LoadFromBytes(std::string(message.substr(0, end)) + "\r\n");
  } catch (const std::exception&) {
    // The fields before the error are read all the same.
  }
  return header.Header().GetSubjectUtf8();
}

// A subject as the stem of a file name: one line, no path separators, no leading dots.
std::string FileStem(std::string_view subject) {
  std::string stem;
  for (const char c : subject) {
    const auto b = static_cast<unsigned char>(c);
    const char out = c == '/' || c == '\\' ? '_' : b < 0x20 || b == 0x7F ? ' ' : c;
    if (out == ' ' && (stem.empty() || stem.back() == ' ')) continue;
    if (out == '.' && stem.empty()) continue;
    stem += out;
  }
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  return stem;
}

// A message part listed as a file: its own name, else its Subject + ".eml", else
// "message-N.eml", N the row's number. `bytes` are the message's, `content` what the row
// holds of them.
void AddMessageRow(TKvMIMEStreamPart& part, std::string_view bytes, TPartBytes content,
                   TMailView& view) {
  TRowNames names = NamesOf(part, true);
  if (names.FileName.empty()) {
    const std::string stem = FileStem(SubjectOf(bytes));
    names.FileName = stem.empty()
                         ? "message-" + std::to_string(view.Attachments.size() + 1) + ".eml"
                         : stem + ".eml";
  }
  AddRow(part, std::move(names), std::move(content), view);
}

// A message part listed with its own bytes.
void AddMessageRow(TKvMIMEStreamPart& part, TMailView& view, const TShowOptions& options) {
  AddMessageRow(part, part.Data(), ContentOf(part, options), view);
}

std::size_t CountParts(const TKvMIMEPart* part) {
  if (part == nullptr) return 0;
  std::size_t count = 1;
  if (const auto* multipart = dynamic_cast<const TKvMimeMulPart*>(part))
    for (const auto& sub : multipart->FParts) count += CountParts(sub.get());
  return count;
}

void ShowRootAt(TKvMIMEPart& root, TMailView& view, int depth, const TShowOptions& options);

// An inline message part, as mail clients show it: its header block, then its own pieces by
// the same rule, one level further in; its rows and cid resources join the view's. The part's
// bytes move to the message's own parser, which the view keeps.
void ShowMessage(TKvMIMEStreamPart& part, TMailView& view, int depth, const TShowOptions& options) {
  TNestedMessages& nested = view.Nested;
  const std::size_t size = part.Data().size();
  if (depth >= kMaxMultipartDepth || nested.Bytes > options.MaxNestedMessageBytes ||
      size > options.MaxNestedMessageBytes - nested.Bytes ||
      nested.Parts >= options.MaxNestedMessageParts) {
    AddMessageRow(part, view, options);
    return;
  }
  auto parser = std::make_shared<TKvMIMEParser>();
  nested.Parsers.push_back(parser);
  nested.Bytes += size;
  try {
    parser->LoadFromBytes(part.TakeData());
  } catch (const std::exception&) {
    // A message that cannot be read can still be saved.
    AddMessageRow(part, parser->RawBytes(), TPartBytes::Decoded(parser->SharedBytes()), view);
    return;
  }
  nested.Parts += CountParts(parser->RootPart());
  const TMailView header = ShowHeader(parser->Header());
  // Its texts are read whole: a message inside the message goes into the page in one step.
  TShowOptions inner = options;
  inner.HtmlReaderFrom = 0;
  inner.PlainReaderFrom = 0;
  TBodyPiece heading;
  heading.Heading =
      TMessageHeading{header.From, header.DateRaw, header.DateValid, header.Date, header.Subject};
  struct TLevelIn {
    int& Level;
    explicit TLevelIn(int& level) : Level(++level) {}
    ~TLevelIn() { --Level; }
    TLevelIn(const TLevelIn&) = delete;
    TLevelIn& operator=(const TLevelIn&) = delete;
  } in(nested.Level);
  Emit(std::move(heading), view, options);
  if (TKvMIMEPart* root = parser->RootPart()) ShowRootAt(*root, view, depth + 1, inner);
}

// A text/plain or text/html part sent as an attachment (a .txt or .html file): listed with
// its bytes as sent, not shown.
void AddTextAttachment(TKvMIMETextPart& part, TMailView& view) {
  TAttachmentRow row;
  row.FileName = ParamUtf8(part.FDisposition, "filename");
  row.PartName = ParamUtf8(part.FTypeValue, "name");
  if (row.FileName.empty()) row.FileName = row.PartName;
  if (row.FileName.empty()) return;
  row.ContentType = part.MediaType();
  row.Content = TPartBytes::Decoded(part.GetText());
  view.Attachments.push_back(std::move(row));
}

// A Content-ID or a start parameter without white space and angle brackets.
std::string BareId(std::string_view id) {
  id = Trim(id);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
    id = Trim(id.substr(1, id.size() - 2));
  return std::string(id);
}

// The root of a related part: the sub-part its start parameter names, else the first.
TKvMIMEPart* RelatedRoot(const TKvMimeMulPart& related) {
  const std::string start = BareId(related.Start());
  if (!start.empty()) {
    for (std::size_t i = 0; i < related.PartCount(); ++i) {
      TKvMIMEPart* sub = related.GetPart(static_cast<long>(i));
      if (sub->ContentIdValue() == start) return sub;
    }
  }
  return related.GetPart(0);
}

// Whether a sub-part of an alternative offers HTML: an HTML part, or a related part whose
// root offers it (directly or through an alternative inside).
bool OffersHtml(const TKvMIMEPart& part, int depth) {
  if (IsHtml(part)) return true;
  if (depth >= kMaxMultipartDepth) return false;
  if (const auto* related = dynamic_cast<const TKvMIMEResPart*>(&part)) {
    const TKvMIMEPart* root = RelatedRoot(*related);
    return root != nullptr && OffersHtml(*root, depth + 1);
  }
  if (const auto* alternative = dynamic_cast<const TKvMIMETxtHtmlPart*>(&part)) {
    for (std::size_t i = 0; i < alternative->PartCount(); ++i)
      if (OffersHtml(*alternative->GetPart(static_cast<long>(i)), depth + 1)) return true;
  }
  return false;
}

// The encryption named by the protocol parameter: "OpenPGP" for PGP/MIME.
void AddEncryptedNotice(const TKvMimeMulPart& part, TMailView& view, const TShowOptions& options) {
  const std::string protocol = LowerCaseAscii(ParamUtf8(part.FTypeValue, "protocol"));
  const std::string how = protocol == "application/pgp-encrypted" ? std::string("OpenPGP")
                          : protocol.empty()                      ? part.MediaType()
                                                                  : protocol;
  AddNotice(EncryptedNotice(how), view, options);
}

// One part met by the walk of a multipart part `parent` (none for the root of the message).
void ShowPartIn(TKvMIMEPart& part, TMailView& view, int depth, const TShowOptions& options,
                const TKvMimeMulPart* parent) {
  if (depth > kMaxMultipartDepth) return;
  if (auto* text = dynamic_cast<TKvMIMETextPart*>(&part)) {
    if (part.IsAttachment()) {
      AddTextAttachment(*text, view);
    } else {
      AddPiece(*text, view, options);
    }
  } else if (auto* alternative = dynamic_cast<TKvMIMETxtHtmlPart*>(&part)) {
    ShowAlternative(*alternative, view, depth, options);
  } else if (auto* related = dynamic_cast<TKvMIMEResPart*>(&part)) {
    ShowRelated(*related, view, depth, options);
  } else if (auto* multipart = dynamic_cast<TKvMimeMulPart*>(&part)) {
    // multipart/mixed, and every multipart type read like it (signed, report, digest, ...)
    ShowMultipartNotice(*multipart, view, options);
    for (std::size_t i = 0; i < multipart->PartCount(); ++i)
      ShowPartIn(*multipart->GetPart(static_cast<long>(i)), view, depth + 1, options, multipart);
  } else if (auto* stream = dynamic_cast<TKvMIMEStreamPart*>(&part)) {
    if (!IsMessage(*stream)) {
      AddStreamPart(*stream, view, options, parent);
    } else if (stream->IsAttachment()) {
      AddMessageRow(*stream, view, options);
    } else {
      ShowMessage(*stream, view, depth, options);
    }
  }
}

// A part whose text is not shown (another alternative was chosen, or it lies beside the
// root of a related part): its texts stand for the one shown, its other parts are listed.
void CollectAttachments(TKvMIMEPart& part, TMailView& view, int depth, const TShowOptions& options,
                        const TKvMimeMulPart* parent) {
  if (depth > kMaxMultipartDepth) return;
  if (auto* text = dynamic_cast<TKvMIMETextPart*>(&part)) {
    if (part.IsAttachment()) AddTextAttachment(*text, view);
  } else if (auto* multipart = dynamic_cast<TKvMimeMulPart*>(&part)) {
    for (std::size_t i = 0; i < multipart->PartCount(); ++i)
      CollectAttachments(*multipart->GetPart(static_cast<long>(i)), view, depth + 1, options,
                         multipart);
  } else if (auto* stream = dynamic_cast<TKvMIMEStreamPart*>(&part)) {
    if (IsMessage(*stream)) {
      AddMessageRow(*stream, view, options);
    } else {
      AddStreamPart(*stream, view, options, parent);
    }
  }
}

void ShowRootAt(TKvMIMEPart& root, TMailView& view, int depth, const TShowOptions& options) {
  if (auto* text = dynamic_cast<TKvMIMETextPart*>(&root)) {
    // A single-part message is its text, whatever its disposition says.
    AddPiece(*text, view, options);
  } else {
    ShowPartIn(root, view, depth, options, nullptr);
  }
}

}  // namespace

void ShowMultipartNotice(const TKvMimeMulPart& part, TMailView& view, const TShowOptions& options) {
  if (part.MediaType() == "multipart/encrypted") AddEncryptedNotice(part, view, options);
}

void ShowPart(TKvMIMEPart& part, TMailView& view, int depth, const TShowOptions& options,
              const TKvMimeMulPart* parent) {
  ShowPartIn(part, view, depth, options, parent);
}

void ShowAlternative(TKvMimeMulPart& part, TMailView& view, int depth,
                     const TShowOptions& options) {
  const long count = static_cast<long>(part.PartCount());
  // The first HTML rendering wins; the last plain one is the fallback, as the richest
  // alternative comes last.
  long chosen = -1;
  for (long i = 0; i < count && chosen < 0; ++i)
    if (OffersHtml(*part.GetPart(i), depth + 1)) chosen = i;
  for (long i = count - 1; i >= 0 && chosen < 0; --i)
    if (IsPlainOrHtml(*part.GetPart(i))) chosen = i;
  for (long i = count - 1; i >= 0 && chosen < 0; --i)
    if (dynamic_cast<TKvMimeMulPart*>(part.GetPart(i)) != nullptr) chosen = i;
  for (long i = 0; i < count; ++i) {
    if (i == chosen) {
      ShowPartIn(*part.GetPart(i), view, depth + 1, options, &part);
    } else {
      CollectAttachments(*part.GetPart(i), view, depth + 1, options, &part);
    }
  }
}

void ShowRelated(TKvMimeMulPart& part, TMailView& view, int depth, const TShowOptions& options) {
  TKvMIMEPart* root = RelatedRoot(part);
  for (std::size_t i = 0; i < part.PartCount(); ++i) {
    TKvMIMEPart* sub = part.GetPart(static_cast<long>(i));
    if (sub == root) {
      ShowPartIn(*sub, view, depth + 1, options, &part);
    } else {
      CollectAttachments(*sub, view, depth + 1, options, &part);
    }
  }
}

TMailView ShowHeader(const TKvMIMEHeader& header) {
  TMailView view;
  view.Subject = header.GetSubjectUtf8();
  const std::string charset = header.GetCharset();
  TAddressField from = ReadAddressField(header.GetFieldValue("From"), charset);
  TAddressField to = ReadAddressField(header.GetFieldValue("To"), charset);
  view.From = std::move(from.Text);
  view.FromAddresses = std::move(from.Addresses);
  view.To = std::move(to.Text);
  view.ToAddresses = std::move(to.Addresses);
  const std::string rawDate = Unfold(header.GetFieldValue("Date"));
  view.DateRaw = HeaderBytesToUtf8(Trim(rawDate));
  if (!view.DateRaw.empty()) {
    try {
      view.Date = ParseMailDateEx(view.DateRaw);
      view.DateValid = true;
    } catch (const std::exception&) {
      // An unreadable date is shown as written.
      view.DateValid = false;
    }
  }
  return view;
}

TMailView ShowHeaderBytes(TKvMIMEParser& parser, std::string head) {
  try {
    parser.LoadFromBytes(std::move(head));
    return ShowHeader(parser.Header());
  } catch (const std::exception&) {
    return {};
  }
}

void ShowRoot(TKvMIMEPart& root, TMailView& view, const TShowOptions& options) {
  ShowRootAt(root, view, 0, options);
  ShowTextOnlyParts(view, options);
}

void ShowTextOnlyParts(TMailView& view, const TShowOptions& options) {
  std::vector<TTextOnlyPart> parts = std::move(view.TextOnly);
  view.TextOnly.clear();
  if (view.TextPieces > 0) return;
  for (const TTextOnlyPart& t : parts) {
    TBodyPiece piece;
    TMIMEParam charset;
    FindParam(t.Part->FTypeValue, "charset", charset);
    piece.Text = ToUtf8(std::string(t.Part->Data()), charset.Value);
    piece.Level = t.Level;
    Emit(std::move(piece), view, options);
  }
}

void ReadTexts(std::vector<TBodyPiece>& pieces) {
  for (TBodyPiece& piece : pieces) {
    if (!piece.Reader) continue;
    for (std::string run; !(run = piece.Reader->Next(kDecodePieceInput)).empty();)
      piece.Text += run;
    piece.Reader.reset();
  }
}

TMailView ShowMail(TKvMIMEParser& parser, const TShowOptions& options) {
  if ((options.HtmlReaderFrom > 0 || options.PlainReaderFrom > 0) && !options.Message) {
    TShowOptions withMessage = options;
    withMessage.Message = parser.SharedBytes();
    return ShowMail(parser, withMessage);
  }
  TMailView view = ShowHeader(parser.Header());
  if (TKvMIMEPart* root = parser.RootPart()) ShowRoot(*root, view, options);
  return view;
}

}  // namespace kv
