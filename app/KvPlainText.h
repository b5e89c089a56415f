// Text from a message or a server (subjects, addresses, file names, replies, URLs), wherever
// the window shows it, is text and never markup: the one rule for every label, tool tip and
// row of the window and of any window after it.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace kv {

// A label that will show such text: Qt::PlainText, so nothing in it is read as markup.
void MakePlain(QLabel* label);
// Such text as a tool tip. A tool tip has no format of its own: Qt shows one that looks like
// markup as rich text (an <img> that loads a file, a <font> that fakes a sender). This is
// the text escaped, in the one rich form made here, which keeps its line breaks and wraps
// long lines; "" stays "" (no tool tip).
QString PlainToolTip(const QString& text);
// Sets `widget`'s tool tip to PlainToolTip(text).
void SetPlainToolTip(QWidget* widget, const QString& text);

}  // namespace kv

// A modal box with `text` as plain text; an error carries the warning icon.
void ShowMessageBox(QWidget* parent, const QString& text, bool error = false);
