#include "KvWindowText.h"

#include <QCoreApplication>
#include <QDate>
#include <QLocale>
#include <QTime>
#include <algorithm>

#include "KvLinkify.h"
#include "KvMailDisplay.h"

namespace kv {

namespace {

// Mail text may carry a BOM or odd whitespace; a wrapping block keeps long lines readable
// while the line breaks stay as the sender wrote them.
const QString kPlainOpen = QStringLiteral(
    "<pre style=\"white-space:pre-wrap;overflow-wrap:anywhere;margin:0;"
    "font-family:monospace\">");
const QString kRule = QStringLiteral("<hr style=\"border:0;border-top:1px solid #c0c0c0;\">");
// A message shown inside the message (a digest entry, a message forwarded inline).
const QString kMessageOpen = QStringLiteral(
    "<div class=\"kv-message\" style=\"margin:8px 0;padding:2px 0 2px 10px;"
    "border-left:3px solid #c0c0c0\">");

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The header block of such a message, as the window's own labels word it, escaped.
QString HeadingHtml(const TMessageHeading& heading) {
  const QString date =
      heading.DateValid ? FormatMailDate(heading.Date.local) : FromUtf8(heading.DateRaw);
  const QString subject =
      heading.Subject.empty()
          ? QCoreApplication::translate("TForm4", "无标题")
          : QCoreApplication::translate("TForm4", "标题：") + FromUtf8(heading.Subject);
  return QStringLiteral("<div class=\"kv-heading\" style=\"color:#505050;margin-bottom:6px\">") +
         (QCoreApplication::translate("TForm4", "来自： ") + FromUtf8(heading.From))
             .toHtmlEscaped() +
         QStringLiteral("<br>") +
         (QCoreApplication::translate("TForm4", "时间：") + date).toHtmlEscaped() +
         QStringLiteral("<br>") + subject.toHtmlEscaped() + QStringLiteral("</div>");
}

// Drops the zone token "t" (and its repetitions) from a QLocale time format: the date
// is already in the local zone, and a zone name would be the reader's, not the sender's.
QString WithoutZone(const QString& format) {
  QString out;
  bool quoted = false;
  for (QChar c : format) {
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') continue;
    out += c;
  }
  return out.trimmed();
}

}  // namespace

QString BuildBodyHtml(const std::vector<TBodyPiece>& pieces) {
  QString html;
  int open = 0;  // message blocks open around the next piece
  const auto closeTo = [&](int level) {
    for (; open > level; --open) html += QStringLiteral("</div>");
  };
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const TBodyPiece& piece = pieces[i];
    const int level = std::max(piece.Level, 0);
    if (piece.Heading) {
      // A message inside the message: its own block, beside any before it at that level.
      closeTo(level - 1);
      for (; open < level; ++open) html += kMessageOpen;
      html += HeadingHtml(*piece.Heading);
      continue;
    }
    closeTo(level);
    for (; open < level; ++open) html += kMessageOpen;
    if (i > 0 && !pieces[i - 1].Heading && pieces[i - 1].Level == piece.Level) html += kRule;
    const QString text = FromUtf8(piece.Text);
    if (piece.Html) {
      html += text;
    } else {
      html += kPlainOpen + LinkifyPlainText(text) + QStringLiteral("</pre>");
    }
  }
  closeTo(0);
  return html;
}

QString JsQuote(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 8 + 2);
  out += u'"';
  for (QChar qc : text) {
    const char16_t c = qc.unicode();
    switch (c) {
      case u'"':
        out += QStringLiteral("\\\"");
        break;
      case u'\\':
        out += QStringLiteral("\\\\");
        break;
      case u'\n':
        out += QStringLiteral("\\n");
        break;
      case u'\r':
        out += QStringLiteral("\\r");
        break;
      case u'\t':
        out += QStringLiteral("\\t");
        break;
      default:
        if (c < 0x20 || c == 0x2028 || c == 0x2029) {
          out += QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0'));
        } else {
          out += qc;
        }
    }
  }
  out += u'"';
  return out;
}

QString FormatMailDate(TDateTime value) {
  const TCivilDateTime c = DecodeDateTime(value);
  const QLocale locale;
  QString text = locale.toString(QDate(c.year, c.month, c.day), QLocale::ShortFormat);
  if (c.hour != 0 || c.minute != 0 || c.second != 0) {
    text += u' ';
    text += locale.toString(QTime(c.hour, c.minute, c.second),
                            WithoutZone(locale.timeFormat(QLocale::LongFormat)));
  }
  return text;
}

std::optional<quint16> ParsePort(const QString& text) {
  bool ok = false;
  const uint value = text.trimmed().toUInt(&ok, 10);
  if (!ok || value < 1 || value > 65535) return std::nullopt;
  return quint16(value);
}

}  // namespace kv
