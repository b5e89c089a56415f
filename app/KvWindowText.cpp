#include "KvWindowText.h"

#include <QCoreApplication>
#include <QDate>
#include <QLocale>
#include <QTime>
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>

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
      html += boxed ? kHtmlBoxOpen + text + kHtmlBoxClose : text;
    } else {
      html += PlainOpen(boxed, piece.Text) + LinkifyPlainText(text) + QStringLiteral("</pre>");
    }
  }
  closeTo(0);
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

namespace {

bool IsAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string LowerName(std::string_view html, std::size_t& i) {
  std::string name;
  while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '>' &&
         html[i] != '/') {
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i])));
    ++i;
  }
  return name;
}

bool OneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::size_t THtmlCutter::Scan(std::string_view html, bool final, std::vector<std::size_t>& cuts) {
  std::size_t i = 0;
  while (!FDone) {
    if (!FSkip.empty()) {
      const std::size_t at = html.find(FSkip, i);
      if (at == std::string_view::npos) {
        if (final) return html.size();
        // A match may still begin in the last bytes.
        return std::max(i, html.size() - std::min(html.size(), FSkip.size() - 1));
      }
      i = at + FSkip.size();
      FSkip = std::move(FThen);
      FThen.clear();
      continue;
    }
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) return html.size();
    i = lt;
    // Until the text's end, a construct whose end is not in yet waits, unread, for more.
    if (!final && html.size() - lt < 4) return lt;
    if (html.compare(i, 4, "<!--") == 0) {
      FSkip = "-->";
      continue;
    }
    if (html.compare(i, 2, "<!") == 0 || html.compare(i, 2, "<?") == 0) {
      FSkip = ">";
      continue;
    }
    const bool end = i + 1 < html.size() && html[i + 1] == '/';
    const std::size_t nameAt = i + (end ? 2 : 1);
    if (nameAt >= html.size() || !IsAsciiAlpha(html[nameAt])) {
      ++i;  // a "<" in text
      continue;
    }
    std::size_t j = nameAt;
    const std::string name = LowerName(html, j);
    if (j == html.size() && !final) return lt;
    const bool frame = OneOf(name, {"html", "head", "body"});
    // The rest of the tag, from where the last look stopped; a quoted value may hold ">".
    char quote = 0;
    if (lt == 0 && FTagScanned > j) {
      j = FTagScanned;
      quote = FTagQuote;
    }
    bool selfClosing = false;
    for (; j < html.size(); ++j) {
      const char c = html[j];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        selfClosing = j > 0 && html[j - 1] == '/';
        break;
      }
    }
    if (j == html.size() && !final) {
      // A long tag (a picture's data: URL) is not scanned again from its start.
      FTagScanned = j - lt;
      FTagQuote = quote;
      return lt;
    }
    FTagScanned = 0;
    const std::size_t at = FAt + lt;
    if (!end && !frame && FOpen.empty() && at >= FNext) {
      cuts.push_back(at);
      FNext = at + FEvery;
    }
    i = j < html.size() ? j + 1 : html.size();
    if (frame) continue;
    if (end) {
      const auto open = FOpenCount.find(name);
      if (open == FOpenCount.end() || open->second == 0) continue;
      const auto it = std::find(FOpen.rbegin(), FOpen.rend(), name);
      for (auto e = std::next(it).base(); e != FOpen.end(); ++e) --FOpenCount[*e];
      FOpen.erase(std::next(it).base(), FOpen.end());
      continue;
    }
    if (OneOf(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                     "param", "source", "track", "wbr"}))
      continue;
    const auto opened = [this](std::string_view e) {
      const auto it = FOpenCount.find(e);
      return it != FOpenCount.end() && it->second > 0;
    };
    const bool foreign = opened("svg") || opened("math");
    if (selfClosing && foreign) continue;
    if (OneOf(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes",
                     "noscript"})) {
      FSkip = "</" + name;  // raw text to its end tag
      FThen = ">";
      continue;
    }
    if (name == "plaintext") FDone = true;  // text to the end
    if (!FDone) {
      FOpen.push_back(name);
      ++FOpenCount[name];
    }
  }
  return html.size();
}

void THtmlCutter::Add(std::string_view run, std::vector<std::size_t>& cuts) {
  if (FDone) return;
  // Read in place where nothing waits from the run before; only the unread end is kept.
  std::size_t read;
  if (FHeld.empty()) {
    read = Scan(run, false, cuts);
    FHeld.assign(run.substr(read));
  } else {
    FHeld.append(run);
    read = Scan(FHeld, false, cuts);
    FHeld.erase(0, read);
  }
  FAt += read;
}

void THtmlCutter::End(std::vector<std::size_t>& cuts) {
  if (!FDone) Scan(FHeld, true, cuts);
  FAt += FHeld.size();
  FHeld.clear();
  FDone = true;
}

std::vector<std::size_t> HtmlCutPoints(std::string_view html, std::size_t first,
                                       std::size_t every) {
  std::vector<std::size_t> cuts;
  THtmlCutter cutter(first, every);
  cutter.Add(html, cuts);
  cutter.End(cuts);
  return cuts;
}

void AppendHtmlSliceLiteral(QString& script, std::string_view slice, bool rule) {
  if (rule) AppendLiteral(script, kRule);
  AppendLiteral(script, kHtmlBoxOpen);
  AppendLiteralUtf8(script, slice);
  AppendLiteral(script, kHtmlBoxClose);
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
