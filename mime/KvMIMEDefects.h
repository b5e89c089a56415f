// What the parser had to repair in a message, part by part, so that a tool can say why a
// message shows as it does. The window does not show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class TKvMIMEHeader;
class TKvMIMEPart;

enum class TDefectKind : std::uint8_t {
  ColonlessHeaderLine,      // a header line that is no field: it ended the header, or was
                            // joined to the field before it (a fold without its blank)
  MboxFromLine,             // a first line "From " (an mbox separator), skipped
  MissingBoundary,          // a multipart without a boundary, or whose boundary never occurs
  MissingClosingDelimiter,  // a multipart body that ends without its closing delimiter
  UndecodableEncodedWord,   // an encoded word of an unknown encoding or charset, or bad base64
  BadBase64,                // base64 with bytes outside its alphabet or a wrong length
  UnreadableDate,           // a Date field that cannot be read
  CharsetFallback,          // text not read by its label: none on 8-bit bytes, unknown, unfit
};

// "colon-less-header-line", "mbox-from-line", ...
std::string_view DefectKindName(TDefectKind kind);

struct TMIMEDefect {
  // The part as an IMAP section number (RFC 3501 section 6.4.5): "1", "1.2", ...; "" for
  // the message header and for a multipart root itself.
  std::string Part;
  TDefectKind Kind = TDefectKind::ColonlessHeaderLine;
  std::string Detail;  // bytes from the message, short
  bool operator==(const TMIMEDefect&) const = default;
};

using TMIMEDefects = std::vector<TMIMEDefect>;

// A short quote of message bytes for a defect's detail.
std::string DefectQuote(std::string_view bytes);

// The defects found when the parts are decoded: bad base64 bodies, text not read by its
// charset label, undecodable encoded words in the header texts shown and in attachment
// names, an unreadable Date. Found on request, as decoding them at every parse would cost
// what most callers never ask for.
void AddHeaderDefects(const TKvMIMEHeader& header, TMIMEDefects& out);
void AddDecodeDefects(const TKvMIMEPart& root, std::string_view message, TMIMEDefects& out);

}  // namespace kv
