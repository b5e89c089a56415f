// The display rule: which texts of a parsed message are its body, which parts are listed as
// attachments, and which parts an HTML body can reach through cid: URLs.
#include "KvMailDisplay.h"

#include <exception>
#include <string_view>

#include "KvCharset.h"
#include "KvMIMEHeaderCodec.h"
#include "KvMIMELimits.h"
#include "KvMIMEParser.h"

namespace kv {
namespace {

void CollectAttachments(TKvMIMEPart& part, TMailView& view, int depth, const TShowOptions& options);

// A header text as UTF-8; 8-bit bytes that are not UTF-8 already come from the fallback.
std::string HeaderTextUtf8(std::string_view bytes) {
  return IsValidUtf8(bytes) ? std::string(bytes) : ToUtf8(bytes, {});
}

// A file-name parameter of a text part (the stream part decodes its own): RFC 2231 values
// carry their charset, others may hold encoded words.
std::string ParamUtf8(std::string_view headerValue, std::string_view name) {
  TMIMEParam param;
  if (!FindParam(headerValue, name, param) || param.Value.empty()) return {};
  if (!param.Charset.empty()) return ToUtf8(param.Value, param.Charset);
  TDecodedText decoded =
      DecodeEncodedWords(param.Value, TUnknownWord::Keep, IsValidUtf8(param.Value) ? "UTF-8" : "");
  return decoded.Utf8;
}

bool IsPlainOrHtml(const TKvMIMEPart& part) {
  return dynamic_cast<const TKvMIMETextPart*>(&part) != nullptr && !part.IsAttachment();
}

bool IsHtml(const TKvMIMEPart& part) {
  return dynamic_cast<const TKvMIMEHtmlPart*>(&part) != nullptr && !part.IsAttachment();
}

void AddPiece(TKvMIMETextPart& part, TMailView& view) {
  TBodyPiece piece;
  piece.Html = dynamic_cast<TKvMIMEHtmlPart*>(&part) != nullptr;
  piece.Text = part.GetTextUtf8();
  view.Body.push_back(std::move(piece));
}

void AddInline(TKvMIMEStreamPart& part, TMailView& view, const TShowOptions& options) {
  std::string id = part.ContentIdValue();
  if (id.empty()) return;
  TInlineResource resource{std::move(id), part.MediaType(), {}, {}, {}};
  if (options.ShareData) {
    resource.Shared = part.SharedData();
  } else if (options.CopyData) {
    resource.Data = std::string(part.Data());
  } else {
    resource.PartData = part.Data();
  }
  view.Inline.push_back(std::move(resource));
}

void AddStreamPart(TKvMIMEStreamPart& part, TMailView& view, const TShowOptions& options) {
  if (!part.FFileName.empty()) {
    TAttachmentRow row;
    row.PartName = part.FPartNameUtf8;
    row.FileName = part.FFileNameUtf8.empty() ? HeaderTextUtf8(part.FFileName) : part.FFileNameUtf8;
    row.ContentType = part.MediaType();
    if (options.ShareData) {
      row.Shared = part.SharedData();
    } else if (options.CopyData) {
      row.Data = std::string(part.Data());
    } else {
      row.PartData = part.Data();
    }
    view.Attachments.push_back(std::move(row));
  }
  AddInline(part, view, options);
}

// A text/plain or text/html part sent as an attachment (a .txt or .html file): listed with
// its bytes as sent, not shown.
void AddTextAttachment(TKvMIMETextPart& part, TMailView& view, const TShowOptions& options) {
  TAttachmentRow row;
  row.FileName = ParamUtf8(part.FDisposition, "filename");
  row.PartName = ParamUtf8(part.FTypeValue, "name");
  if (row.FileName.empty()) row.FileName = row.PartName;
  if (row.FileName.empty()) return;
  row.ContentType = part.MediaType();
  row.Data = part.GetText();
  if (options.ShareData) row.Shared = std::make_shared<const std::string>(std::move(row.Data));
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

}  // namespace

// One part met by the walk of a mixed part (or as the root of a related one).
void ShowPart(TKvMIMEPart& part, TMailView& view, int depth, const TShowOptions& options) {
  if (depth > kMaxMultipartDepth) return;
  if (auto* text = dynamic_cast<TKvMIMETextPart*>(&part)) {
    if (part.IsAttachment()) {
      AddTextAttachment(*text, view, options);
    } else {
      AddPiece(*text, view);
    }
  } else if (auto* alternative = dynamic_cast<TKvMIMETxtHtmlPart*>(&part)) {
    ShowAlternative(*alternative, view, depth, options);
  } else if (auto* related = dynamic_cast<TKvMIMEResPart*>(&part)) {
    ShowRelated(*related, view, depth, options);
  } else if (auto* multipart = dynamic_cast<TKvMimeMulPart*>(&part)) {
    // multipart/mixed, and every multipart type read like it (signed, report, digest, ...)
    for (std::size_t i = 0; i < multipart->PartCount(); ++i)
      ShowPart(*multipart->GetPart(static_cast<long>(i)), view, depth + 1, options);
  } else if (auto* stream = dynamic_cast<TKvMIMEStreamPart*>(&part)) {
    AddStreamPart(*stream, view, options);
  }
}

namespace {

// A part whose text is not shown: only its attachments and inline resources count.
void CollectAttachments(TKvMIMEPart& part, TMailView& view, int depth,
                        const TShowOptions& options) {
  if (depth > kMaxMultipartDepth) return;
  if (auto* text = dynamic_cast<TKvMIMETextPart*>(&part)) {
    if (part.IsAttachment()) AddTextAttachment(*text, view, options);
  } else if (auto* multipart = dynamic_cast<TKvMimeMulPart*>(&part)) {
    for (std::size_t i = 0; i < multipart->PartCount(); ++i)
      CollectAttachments(*multipart->GetPart(static_cast<long>(i)), view, depth + 1, options);
  } else if (auto* stream = dynamic_cast<TKvMIMEStreamPart*>(&part)) {
    AddStreamPart(*stream, view, options);
  }
}

}  // namespace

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
      ShowPart(*part.GetPart(i), view, depth + 1, options);
    } else {
      CollectAttachments(*part.GetPart(i), view, depth + 1, options);
    }
  }
}

void ShowRelated(TKvMimeMulPart& part, TMailView& view, int depth, const TShowOptions& options) {
  TKvMIMEPart* root = RelatedRoot(part);
  for (std::size_t i = 0; i < part.PartCount(); ++i) {
    TKvMIMEPart* sub = part.GetPart(static_cast<long>(i));
    if (sub == root) {
      ShowPart(*sub, view, depth + 1, options);
    } else {
      CollectAttachments(*sub, view, depth + 1, options);
    }
  }
}

TMailView ShowHeader(const TKvMIMEHeader& header) {
  TMailView view;
  view.Subject = header.GetSubjectUtf8();
  view.From = header.GetFromUtf8();
  view.To = header.GetToUtf8();
  const std::string rawDate = Unfold(header.GetFieldValue("Date"));
  view.DateRaw = HeaderTextUtf8(Trim(rawDate));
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

void ShowRoot(TKvMIMEPart& root, TMailView& view, const TShowOptions& options) {
  if (auto* text = dynamic_cast<TKvMIMETextPart*>(&root)) {
    // A single-part message is its text, whatever its disposition says.
    AddPiece(*text, view);
  } else {
    ShowPart(root, view, 0, options);
  }
}

TMailView ShowMail(TKvMIMEParser& parser, TShowOptions options) {
  TMailView view = ShowHeader(parser.Header());
  if (TKvMIMEPart* root = parser.RootPart()) ShowRoot(*root, view, options);
  return view;
}

}  // namespace kv
