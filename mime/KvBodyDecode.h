// Body bytes of a part: its lines joined with CR LF and transfer-decoded.
#pragma once

#include <string>
#include <string_view>

#include "KvMIMEParser.h"

namespace kv {

// The body lines of `body` joined with CR LF (empty lines in front dropped) and decoded.
// With `dotEnds`, a last non-empty line "." ends the text. With `exact`, a body without a
// transfer encoding is its bytes as they stand (LF, lone CR and NUL kept) but the one line
// break that belongs to the delimiter or the message end behind it.
std::string DecodeBody(std::string_view body, TMIMEEncoding encoding, bool dotEnds,
                       bool exact = false);

// Every CR in `text` is followed by LF and every LF follows a CR.
bool AllBreaksCrLf(std::string_view text);

}  // namespace kv
