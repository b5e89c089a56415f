// Texts of a message in a list row or a tool tip: one line, nothing that shows nothing, and
// the size in KB or MB.
#pragma once

#include <QString>
#include <string>

namespace kv {

// A header text on one line: tabs and line breaks as blanks, control, bidi and zero-width
// characters left out, blanks collapsed.
QString OneLineText(std::string text);
// "12.3 KB" below a megabyte, else "4.5 MB".
QString MailSizeText(long long bytes);

}  // namespace kv
