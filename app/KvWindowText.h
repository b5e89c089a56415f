// Texts the window builds from a message: the body document and the date label.
// Qt Core only, so the rules test without a view.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "KvEmailCommon.h"

namespace kv {

struct TBodyPiece;

// The inner HTML of the view's body for the pieces of a message: HTML pieces as they
// are, plain pieces HTML-escaped with their addresses as links (LinkifyPlainText) in a
// wrapping pre-like block, a thin rule between pieces. A message inside the message is a
// block with a line at its left, opened by its header block (from, date, subject, escaped)
// and nested by level. No pieces give "".
QString BuildBodyHtml(const std::vector<TBodyPiece>& pieces);
// `text` as a JavaScript string literal (JSON, with U+2028/U+2029 escaped too).
QString JsQuote(const QString& text);
// The locale's short date, then, unless the time of day is exactly midnight, a blank
// and the locale's long time without a zone name.
QString FormatMailDate(TDateTime value);
// A port number 1..65535 from the port box, or nothing.
std::optional<quint16> ParsePort(const QString& text);

}  // namespace kv
