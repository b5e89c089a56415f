// Plain mail text as HTML with its web addresses and mail addresses made into links.
// Qt Core only, so the rule tests without a view.
#pragma once

#include <QString>

namespace kv {

// `text` HTML-escaped, with every http:// or https:// URL and every mail address wrapped in
// <a href="…">; the address is escaped in the attribute and in the text alike. A URL ends
// at white space, at a character that cannot stand unquoted in one (< > " ` and anything
// outside ASCII, so Chinese text or punctuation right after it stays out), and loses
// trailing punctuation and a closing bracket it did not open. The links open by the view's
// click rule, like any link in an HTML body.
QString LinkifyPlainText(const QString& text);

}  // namespace kv
