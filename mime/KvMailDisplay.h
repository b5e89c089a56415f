// What a message shows: the header texts, the body pieces and the attachment rows,
// chosen by one rule that the window and kvmail-cli share.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KvAddress.h"
#include "KvBodyDecode.h"
#include "KvEmailCommon.h"

namespace kv {

class TKvMIMEHeader;
class TKvMIMEParser;
class TKvMIMEPart;
class TKvMimeMulPart;
class TKvMIMEStreamPart;

// The header block that opens a message shown inside another (a digest entry, a message
// forwarded inline): the fields mail clients show there, as UTF-8.
struct TMessageHeading {
  std::string From;
  std::string DateRaw;  // as written (trimmed)
  bool DateValid = false;
  TMailDate Date;
  std::string Subject;
};

class TTextReader;

struct TBodyPiece {
  bool Html = false;  // text/html; otherwise text/plain
  std::string Text;   // decoded and converted to UTF-8
  // Instead of Text, for a big text when the options ask for it (HtmlReaderFrom,
  // PlainReaderFrom): the same text, read a run at a time.
  std::shared_ptr<TTextReader> Reader;
  // Messages the piece lies inside, below the one shown: 0 for that message's own texts, 1
  // for those of a message inside it, and so on.
  int Level = 0;
  // Set on the piece that opens such a message, at its level; Text is empty then.
  std::optional<TMessageHeading> Heading;
  // A line the display says itself about a part it cannot show (an encrypted message, a
  // body kept outside the message): plain text, shown as it stands and never as a link.
  bool Notice = false;
};

struct TAttachmentRow {
  std::string PartName;  // Content-Type name parameter, UTF-8; may be empty
  std::string FileName;  // Content-Disposition file name, UTF-8; never empty
  std::string ContentType;
  // The bytes, decoded when asked for (see TShowOptions); valid as long as the row holds it.
  TPartBytes Content;
};

// A part that HTML can refer to with a cid: URL.
struct TInlineResource {
  std::string ContentId;  // without the angle brackets
  std::string ContentType;
  TPartBytes Content;  // as in TAttachmentRow
};

// An inline message/rfc822 part is shown only while the messages shown inside one view stay
// within these (a message nested in itself many times over would multiply its size); past
// them it is listed as an attachment.
inline constexpr std::size_t kMaxNestedMessageBytes = std::size_t(64) << 20;
inline constexpr std::size_t kMaxNestedMessageParts = 10000;

struct TShowOptions {
  // Rows and inline parts hold a decoded copy of their bytes. Otherwise they hold a share
  // of the message's bytes with the part's body, decoded when asked for: that outlives the
  // parser's next message without a copy (the window keeps its rows that long), and a
  // one-shot printer decodes each part once, through a small buffer.
  bool CopyData = true;
  // Before CopyData: the shared, undecoded form whatever CopyData says.
  bool ShareData = false;
  std::size_t MaxNestedMessageBytes = kMaxNestedMessageBytes;
  std::size_t MaxNestedMessageParts = kMaxNestedMessageParts;
  // Takes each body piece as the walk makes it, instead of TMailView::Body: a printer
  // writes it out at once rather than holding every text of the message.
  std::function<void(TBodyPiece&&)> OnPiece = nullptr;
  // An HTML text of the message shown (not of one inside it) whose body as sent is this long
  // or longer comes as a Reader instead of Text; 0: never. The reader holds a share of the
  // message's bytes: Message, which ShowMail fills from its parser.
  std::size_t HtmlReaderFrom = 0;
  // The same for a plain text.
  std::size_t PlainReaderFrom = 0;
  std::shared_ptr<const std::string> Message = nullptr;
};

// The messages a view shows inside the one it shows, parsed on their own.
struct TNestedMessages {
  // Kept while the view lives (the rows hold shares of their bytes on their own).
  std::vector<std::shared_ptr<TKvMIMEParser>> Parsers;
  std::size_t Bytes = 0;
  std::size_t Parts = 0;
  int Level = 0;  // of the message the walk is in: 0 for the one shown
};

// A part shown as text only where the message has no other body (a calendar, a delivery
// report), as the walk met it.
struct TTextOnlyPart {
  TKvMIMEStreamPart* Part = nullptr;  // valid while its parser is
  int Level = 0;
};

struct TMailView {
  std::string Subject;  // UTF-8
  std::string From;     // every address, shown form (ReadAddressField), UTF-8
  std::string To;
  std::vector<TMailAddress> FromAddresses;  // empty when the field holds none to read
  std::vector<TMailAddress> ToAddresses;
  std::string DateRaw;     // the Date field as written (trimmed), UTF-8
  bool DateValid = false;  // DateRaw could be read
  TMailDate Date;
  std::vector<TBodyPiece> Body;  // empty: nothing to show, the view is cleared
  std::vector<TAttachmentRow> Attachments;
  std::vector<TInlineResource> Inline;
  TNestedMessages Nested;
  // What the walk keeps for its last step, ShowTextOnlyParts.
  std::vector<TTextOnlyPart> TextOnly;
  std::size_t TextPieces = 0;  // text pieces made so far (headings and notices not counted)
};

// Reads the Text of every piece that came as a Reader (for a caller that needs it whole).
void ReadTexts(std::vector<TBodyPiece>& pieces);

// Walks the parsed message. Text parts and inline messages are consumed by the walk (each
// is read once), so call this once per load. Every leaf that is neither shown as the body
// nor a picture shown through its cid: URL (an image with a Content-ID, not an attachment)
// is a row: named by its file name, else its name parameter, else "part-N.EXT" from its type
// (N the row's number). A message/external-body part is a notice naming what it points to,
// never a row; an encrypted message (multipart/encrypted, S/MIME enveloped data) a notice
// above its rows.
TMailView ShowMail(TKvMIMEParser& parser, const TShowOptions& options = {});
// The steps of ShowMail, for a caller that takes some of them itself (the window walks the
// root's sub-parts with its own ShowAlternative and ShowRelated): the header texts; the
// walk from the root; one part met by the walk of a multipart part (`parent`, when given,
// is that part: inside related, alternative and signed a named picture is listed even when
// it is shown); a multipart/alternative and a multipart/related part.
TMailView ShowHeader(const TKvMIMEHeader& header);
// The header texts of a message head alone, as the answer to TOP n 0 brings it, loaded into
// `parser` (reused from one head to the next); a head that cannot be read gives an empty view.
TMailView ShowHeaderBytes(TKvMIMEParser& parser, std::string head);
// The walk from the root, ShowTextOnlyParts included.
void ShowRoot(TKvMIMEPart& root, TMailView& view, const TShowOptions& options = {});
// The walk's last step, for a caller that walks the root's sub-parts itself: the parts the
// walk met that are shown as text only where no other body exists (text/calendar,
// message/delivery-status, message/disposition-notification, text/rfc822-headers) become
// text pieces when the walk made none. They are listed as rows all the same.
void ShowTextOnlyParts(TMailView& view, const TShowOptions& options = {});
void ShowPart(TKvMIMEPart& part, TMailView& view, int depth, const TShowOptions& options = {},
              const TKvMimeMulPart* parent = nullptr);
// What a multipart part says above its parts, for a caller that walks them itself: the
// line "此邮件已加密（…），未解密" of multipart/encrypted, whose parts are listed, not shown.
void ShowMultipartNotice(const TKvMimeMulPart& part, TMailView& view,
                         const TShowOptions& options = {});
void ShowAlternative(TKvMimeMulPart& part, TMailView& view, int depth,
                     const TShowOptions& options = {});
void ShowRelated(TKvMimeMulPart& part, TMailView& view, int depth,
                 const TShowOptions& options = {});

}  // namespace kv
