#include "KvLinkify.h"

namespace kv {

namespace {

bool IsAsciiAlnum(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// Characters a URL may hold in running text (RFC 3986 unreserved, reserved and "%").
bool IsUrlChar(QChar c) {
  if (IsAsciiAlnum(c)) return true;
  static const QString kOther = QStringLiteral("-._~:/?#[]@!$&'()*+,;=%");
  return kOther.contains(c);
}

bool IsLocalChar(QChar c) {
  return IsAsciiAlnum(c) || c == u'.' || c == u'_' || c == u'%' || c == u'+' || c == u'-';
}

bool IsDomainChar(QChar c) {
  return IsAsciiAlnum(c) || c == u'-' || c == u'.';
}

bool StartsWithScheme(const QString& text, qsizetype at, qsizetype& schemeLength) {
  for (const QLatin1StringView scheme :
       {QLatin1StringView("https://"), QLatin1StringView("http://")}) {
    if (QStringView(text).mid(at).startsWith(scheme, Qt::CaseInsensitive)) {
      schemeLength = scheme.size();
      return true;
    }
  }
  return false;
}

// The end of a URL found at `start`, after trailing punctuation and unmatched closers are
// given back to the text; `start` when its host has no letter or digit. Linear in what it
// takes, so hostile text cannot make the scan quadratic.
qsizetype UrlEnd(const QString& text, qsizetype start, qsizetype schemeLength) {
  const qsizetype host = start + schemeLength;
  bool named = false;
  for (qsizetype i = host; i < text.size() && IsUrlChar(text[i]); ++i) {
    if (text[i] == u'/' || text[i] == u'?' || text[i] == u'#') break;
    if (IsAsciiAlnum(text[i])) {
      named = true;
      break;
    }
  }
  if (!named) return start;
  qsizetype end = host;
  int parens = 0;    // "(" minus ")"
  int brackets = 0;  // "[" minus "]"
  for (; end < text.size() && IsUrlChar(text[end]); ++end) {
    parens += text[end] == u'(' ? 1 : text[end] == u')' ? -1 : 0;
    brackets += text[end] == u'[' ? 1 : text[end] == u']' ? -1 : 0;
  }
  static const QString kTrailing = QStringLiteral(".,;:!?'*");
  while (end > host) {
    const QChar last = text[end - 1];
    const bool unmatched = (last == u')' && parens < 0) || (last == u']' && brackets < 0);
    if (!kTrailing.contains(last) && !unmatched) break;
    if (last == u')') ++parens;
    if (last == u']') ++brackets;
    --end;
  }
  return end;
}

// A mail address whose "@" is at `at`: [begin, end) or an empty range.
std::pair<qsizetype, qsizetype> AddressAround(const QString& text, qsizetype at, qsizetype lowest) {
  qsizetype begin = at;
  while (begin > lowest && IsLocalChar(text[begin - 1])) --begin;
  while (begin < at && text[begin] == u'.') ++begin;  // a sentence's dot is not the name's
  if (begin == at) return {at, at};
  qsizetype end = at + 1;
  while (end < text.size() && IsDomainChar(text[end])) ++end;
  while (end > at + 1 && (text[end - 1] == u'.' || text[end - 1] == u'-')) --end;
  const QStringView domain = QStringView(text).mid(at + 1, end - at - 1);
  const qsizetype dot = domain.lastIndexOf(u'.');
  if (dot <= 0 || domain.startsWith(u'.') || domain.startsWith(u'-') || domain.contains(u".."))
    return {at, at};
  const QStringView top = domain.mid(dot + 1);
  if (top.size() < 2) return {at, at};
  for (QChar c : top)
    if (!c.isLetter()) return {at, at};
  return {begin, end};
}

void AppendLink(QString& html, const QString& href, QStringView shown) {
  html += QStringLiteral("<a href=\"") + href.toHtmlEscaped() + QStringLiteral("\">") +
          shown.toString().toHtmlEscaped() + QStringLiteral("</a>");
}

}  // namespace

QString LinkifyPlainText(const QString& text) {
  QString html;
  html.reserve(text.size() + text.size() / 8);
  qsizetype plainFrom = 0;  // start of the text not yet written
  const auto flushTo = [&](qsizetype to) {
    html += QStringView(text).mid(plainFrom, to - plainFrom).toString().toHtmlEscaped();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    qsizetype schemeLength = 0;
    const bool wordStart = i == 0 || !IsAsciiAlnum(text[i - 1]);
    if (wordStart && (text[i] == u'h' || text[i] == u'H') &&
        StartsWithScheme(text, i, schemeLength)) {
      const qsizetype end = UrlEnd(text, i, schemeLength);
      if (end > i) {
        flushTo(i);
        const QStringView url = QStringView(text).mid(i, end - i);
        AppendLink(html, url.toString(), url);
        plainFrom = end;
        i = end - 1;
      }
      continue;
    }
    if (text[i] == u'@') {
      const auto [begin, end] = AddressAround(text, i, plainFrom);
      if (end > begin) {
        flushTo(begin);
        const QStringView address = QStringView(text).mid(begin, end - begin);
        AppendLink(html, QStringLiteral("mailto:") + address.toString(), address);
        plainFrom = end;
        i = end - 1;
      }
    }
  }
  flushTo(text.size());
  return html;
}

}  // namespace kv
