// Texts the window builds from a message: the body document and the date label.
// Qt Core only, so the rules test without a view.
#pragma once

#include <QString>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KvEmailCommon.h"

namespace kv {

struct TBodyPiece;

// The inner HTML of the view's body for the pieces of a message: HTML pieces as they
// are, plain pieces HTML-escaped with their addresses as links (LinkifyPlainText) in a
// wrapping pre-like block, a thin rule between pieces. A message inside the message is a
// block with a line at its left, opened by its header block (from, date, subject, escaped)
// and nested by level. No pieces give "". From kManyPieces pieces on, each piece is a box
// of its own that the view lays out only when it comes near the screen, so that thousands
// of parts show at once: laying them all out took seconds.
QString BuildBodyHtml(const std::vector<TBodyPiece>& pieces);
inline constexpr std::size_t kManyPieces = 32;
// Where a large HTML text may be cut into slices that each parse on their own as they
// would within the whole: before a tag met with no element of the text open (html, head
// and body do not count), never in a comment, a tag or the text of script, style and the
// like. Cuts come about every `every` bytes, the first after `first`; in doubt (an
// unclosed p or li, <div/> outside svg) there is no cut until the text is plainly at its
// top level again.
std::vector<std::size_t> HtmlCutPoints(std::string_view html, std::size_t first, std::size_t every);
// The same cuts for a text that comes in runs: each cut (an offset in the whole text) comes
// out as soon as the runs have brought the tag it stands before. Only the end of a run that
// the next may finish (an open tag, the end of a comment or of raw text) is kept.
class THtmlCutter {
 public:
  THtmlCutter(std::size_t first, std::size_t every) : FNext(first), FEvery(every) {}
  // Appends to `cuts` those the run completes; End those the text's end completes.
  void Add(std::string_view run, std::vector<std::size_t>& cuts);
  void End(std::vector<std::size_t>& cuts);

 private:
  // Reads `html` (the text from FAt on); returns how much of it is read for good.
  std::size_t Scan(std::string_view html, bool final, std::vector<std::size_t>& cuts);
  std::string FHeld;    // the unread text, from FAt
  std::size_t FAt = 0;  // offset in the whole text
  std::size_t FNext, FEvery;
  std::vector<std::string> FOpen;  // elements the text has opened and not yet closed
  // How many of each name FOpen holds: a text of thousands of unclosed elements is read in
  // linear time, not with a look through all of them at each tag.
  std::map<std::string, std::size_t, std::less<>> FOpenCount;
  // Skipping to FSkip (the end of a comment, of a declaration, of raw text), then to FThen.
  std::string FSkip, FThen;
  // How far a tag that starts FHeld was scanned, and the quote open there.
  std::size_t FTagScanned = 0;
  char FTagQuote = 0;
  bool FDone = false;  // plaintext: no cut from here on
};
// One such slice of an HTML piece as AppendPieceLiteral writes a piece, in a box of its own
// (see BuildBodyHtml), after the rule when `rule`.
void AppendHtmlSliceLiteral(QString& script, std::string_view slice, bool rule);
// `text` as a JavaScript string literal (JSON, with U+2028/U+2029 escaped too).
QString JsQuote(const QString& text);
// Appends the markup BuildBodyHtml gives one piece (after the rule, unless it is the
// body's first; `boxed` in a body of kManyPieces or more) to `script` as the inside of
// such a literal, without its quotes. HTML goes from UTF-8 into the literal in one pass,
// with no UTF-16 copy of its own on the way.
void AppendPieceLiteral(QString& script, const TBodyPiece& piece, bool first, bool boxed);
// The locale's short date, then, unless the time of day is exactly midnight, a blank
// and the locale's long time without a zone name.
QString FormatMailDate(TDateTime value);
// A port number 1..65535 from the port box, or nothing.
std::optional<quint16> ParsePort(const QString& text);

}  // namespace kv
