// Texts of a message in a list row or a tool tip: one line, nothing that shows nothing, the
// size in KB or MB, and a tool tip that Qt can never take for markup.
#pragma once

#include <QString>
#include <string>

namespace kv {

// A header text on one line: tabs and line breaks as blanks, control, bidi and zero-width
// characters left out, blanks collapsed.
QString OneLineText(std::string text);
// "12.3 KB" below a megabyte, else "4.5 MB".
QString MailSizeText(long long bytes);
// `text` as a tool tip shows it, line breaks kept: Qt renders a tool tip that looks like
// markup as markup, so the text goes in escaped.
QString PlainToolTip(const QString& text);

}  // namespace kv
