#include "KvWindowText.h"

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

// In a body of many pieces each one is a box that the view lays out only near the screen;
// until then it counts as about as tall as its lines (plain) or a guess (HTML). A wide
// HTML piece scrolls sideways in its box rather than being cut.
QString PlainOpen(bool boxed, std::string_view text) {
  if (!boxed) return kPlainOpen;
  const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
  QString open = kPlainOpen;
  open.insert(open.size() - 2, QStringLiteral(";content-visibility:auto;"
                                              "contain-intrinsic-size:auto %1em")
                                   .arg(qlonglong(lines) * 6 / 5 + 1));
  return open;
}
const QString kHtmlBoxOpen = QStringLiteral(
    "<div style=\"content-visibility:auto;contain-intrinsic-size:auto 20em;overflow-x:auto\">");
const QString kHtmlBoxClose = QStringLiteral("</div>");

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
  const bool boxed = pieces.size() >= kManyPieces;
  QString html;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) html += kRule;
    const TBodyPiece& piece = pieces[i];
    const QString text = QString::fromUtf8(piece.Text.data(), qsizetype(piece.Text.size()));
    if (piece.Html) {
      html += boxed ? kHtmlBoxOpen + text + kHtmlBoxClose : text;
    } else {
      html += PlainOpen(boxed, piece.Text) + LinkifyPlainText(text) + QStringLiteral("</pre>");
    }
  }
  return html;
}

namespace {

void AppendLiteral(QString& out, QStringView text) {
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
}

// The same for UTF-8: runs without a byte to escape are converted as they stand (a run
// ends only at ASCII or at a whole U+2028/U+2029, so no character is split).
void AppendLiteralUtf8(QString& out, std::string_view text) {
  std::size_t run = 0;
  const auto flush = [&](std::size_t end) {
    if (end > run) out += QString::fromUtf8(text.data() + run, qsizetype(end - run));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) | 1) == 0xA9) {
      flush(i);
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? QStringLiteral("\\u2028")
                                                             : QStringLiteral("\\u2029");
      i += 2;
      run = i + 1;
    } else if (c < 0x20 || c == '"' || c == '\\') {
      flush(i);
      const QChar one(c);
      AppendLiteral(out, QStringView(&one, 1));
      run = i + 1;
    }
  }
  flush(text.size());
}

}  // namespace

QString JsQuote(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 8 + 2);
  out += u'"';
  AppendLiteral(out, text);
  out += u'"';
  return out;
}

void AppendPieceLiteral(QString& script, const TBodyPiece& piece, bool first, bool boxed) {
  if (!first) AppendLiteral(script, kRule);
  if (piece.Html) {
    if (boxed) AppendLiteral(script, kHtmlBoxOpen);
    AppendLiteralUtf8(script, piece.Text);
    if (boxed) AppendLiteral(script, kHtmlBoxClose);
    return;
  }
  const QString text = QString::fromUtf8(piece.Text.data(), qsizetype(piece.Text.size()));
  AppendLiteral(script,
                PlainOpen(boxed, piece.Text) + LinkifyPlainText(text) + QStringLiteral("</pre>"));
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
