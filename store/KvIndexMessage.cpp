#include "KvIndexMessage.h"

#include "KvEmailCommon.h"
#include "KvHtmlText.h"
#include "KvMIMEHeaderCodec.h"
#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "KvTokenizer.h"

namespace kv {

namespace {

std::string DecodedField(const TKvMIMEHeader& header, std::string_view name) {
  const std::string raw = header.GetFieldValue(name);
  if (raw.empty()) return {};
  const std::string unfolded = Unfold(raw);
  return std::string(
      Trim(DecodeEncodedWords(Trim(unfolded), TUnknownWord::Keep, header.GetCharset()).Utf8));
}

std::string_view Unquoted(std::string_view s) {
  s = Trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return Trim(s);
}

// White space runs as one blank, control characters dropped, at most `maxChars` characters.
std::string Collapse(std::string_view text, std::size_t maxChars) {
  std::string out;
  std::size_t chars = 0;
  bool blank = false;
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c <= ' ' || c == 0x7F) {
      blank = !out.empty();
      continue;
    }
    if ((c & 0xC0) != 0x80) {
      if (chars == maxChars) break;
      if (blank) {
        out.push_back(' ');
        if (++chars == maxChars) break;
      }
      ++chars;
    }
    blank = false;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::int64_t UnixSeconds(TDateTime utc) {
  return static_cast<std::int64_t>((utc - 25569.0) * 86400.0 + (utc >= 25569.0 ? 0.5 : -0.5));
}

}  // namespace

std::vector<TMailbox> ReadAddressList(std::string_view decoded) {
  std::vector<TMailbox> out;
  // Split at commas outside quotes, angle brackets and comments; a group's "name:" and ";"
  // fall away.
  std::size_t start = 0;
  bool quoted = false;
  int angle = 0, comment = 0;
  auto take = [&](std::string_view item) {
    if (const std::size_t colon = item.find(':');
        colon != std::string_view::npos && item.find('<') > colon && item.find('"') > colon)
      item = item.substr(colon + 1);
    while (!item.empty() && (item.back() == ';' || item.back() == ' ')) item.remove_suffix(1);
    item = Trim(item);
    if (item.empty()) return;
    TMailbox m;
    const std::size_t lt = item.rfind('<');
    const std::size_t gt = item.rfind('>');
    if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt) {
      m.addr = std::string(Trim(item.substr(lt + 1, gt - lt - 1)));
      m.name = std::string(Unquoted(item.substr(0, lt)));
    } else if (const std::size_t paren = item.find('('); paren != std::string_view::npos) {
      // "a@x (Alice)"
      m.addr = std::string(Trim(item.substr(0, paren)));
      std::string_view c = item.substr(paren + 1);
      if (!c.empty() && c.back() == ')') c.remove_suffix(1);
      m.name = std::string(Unquoted(c));
    } else {
      m.addr = std::string(item);
    }
    if (!m.addr.empty() || !m.name.empty()) out.push_back(std::move(m));
  };
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const char c = decoded[i];
    if (quoted) {
      // Inside quotes only the closing quote counts; a backslash takes the next byte.
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (comment > 0) {
      if (c == '(')
        ++comment;
      else if (c == ')')
        --comment;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++comment;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>' && angle > 0) {
      --angle;
    } else if (c == ',' && angle == 0) {
      take(decoded.substr(start, i - start));
      start = i + 1;
    }
  }
  take(decoded.substr(start));
  return out;
}

std::vector<std::string> ReadMessageIds(std::string_view field) {
  std::vector<std::string> out;
  if (field.find('<') == std::string_view::npos) {
    // A bare id, as some programs write it.
    const std::string_view t = Trim(field);
    if (!t.empty() && t.find(' ') == std::string_view::npos &&
        t.find('\t') == std::string_view::npos)
      out.emplace_back(t);
    return out;
  }
  std::size_t at = 0;
  while ((at = field.find('<', at)) != std::string_view::npos) {
    const std::size_t end = field.find('>', at + 1);
    if (end == std::string_view::npos) break;
    const std::string_view id = Trim(field.substr(at + 1, end - at - 1));
    if (!id.empty() && id.find_first_of(" \t\r\n<") == std::string_view::npos) out.emplace_back(id);
    at = end + 1;
  }
  return out;
}

TIndexedMessage ReadForIndex(TKvMIMEParser& parser, TKvTokenizer& tokenizer) {
  TIndexedMessage m;
  const TKvMIMEHeader& header = parser.Header();

  if (auto ids = ReadMessageIds(header.GetFieldValue("Message-ID")); !ids.empty())
    m.messageId = std::move(ids.front());
  if (auto ids = ReadMessageIds(header.GetFieldValue("In-Reply-To")); !ids.empty())
    m.inReplyTo = std::move(ids.front());
  for (const std::string& id : ReadMessageIds(header.GetFieldValue("References"))) {
    if (!m.refs.empty()) m.refs.push_back(' ');
    m.refs += id;
  }

  const std::string date = header.GetFieldValue("Date");
  if (!Trim(date).empty()) {
    try {
      const TMailDate d = ParseMailDateEx(date);
      m.dateUtc = UnixSeconds(d.utc);
      m.dateZone = d.zoneKnown ? d.zoneMinutes : 0;
    } catch (const EConvertError&) {
    }
  }

  const std::vector<TMailbox> from = ReadAddressList(DecodedField(header, "From"));
  if (!from.empty()) {
    m.fromName = from.front().name;
    m.fromAddr = from.front().addr;
  }
  m.toText = Collapse(DecodedField(header, "To"), 4096);
  m.ccText = Collapse(DecodedField(header, "Cc"), 4096);
  m.subject = Collapse(header.GetSubjectUtf8(), 4096);

  // The body as a reader is shown it; attachments are listed, not decoded.
  TShowOptions options;
  options.CopyData = false;
  options.ShareData = true;
  std::string body;
  options.OnPiece = [&body](TBodyPiece&& piece) {
    if (body.size() >= kMaxIndexedText) return;
    if (piece.Reader) {
      std::vector<TBodyPiece> one;
      one.push_back(std::move(piece));
      ReadTexts(one);
      piece = std::move(one.front());
    }
    if (!body.empty()) body.push_back('\n');
    if (piece.Html)
      body += HtmlToText(piece.Text, kMaxIndexedText - body.size());
    else
      body.append(piece.Text, 0, kMaxIndexedText - body.size());
  };
  TMailView view;
  if (parser.RootPart()) view = ShowMail(parser, options);
  m.attachmentCount = static_cast<int>(view.Attachments.size());
  std::string names;
  for (const TAttachmentRow& a : view.Attachments) {
    if (!m.attachmentNames.empty()) m.attachmentNames.push_back('\n');
    m.attachmentNames += Collapse(a.FileName, 512);
  }
  m.snippet = Collapse(body, kSnippetChars);

  std::string sender = m.fromName + " " + m.fromAddr;
  std::string recipients = m.toText + " " + m.ccText;
  m.ftsSubject = tokenizer.Pretokenize(m.subject);
  m.ftsSender = tokenizer.Pretokenize(sender);
  m.ftsRecipients = tokenizer.Pretokenize(recipients);
  m.ftsBody = tokenizer.Pretokenize(body);
  m.ftsAttachments = tokenizer.Pretokenize(m.attachmentNames);
  return m;
}

}  // namespace kv
