// Body bytes of a part: its lines joined with CR LF and transfer-decoded.
#pragma once

#include <string>
#include <string_view>

#include "KvMIMEParser.h"

namespace kv {

// The body lines of `body` joined with CR LF (empty lines in front dropped) and decoded.
// With `dotEnds`, a last non-empty line "." ends the text.
std::string DecodeBody(std::string_view body, TMIMEEncoding encoding, bool dotEnds);

// Every CR in `text` is followed by LF and every LF follows a CR.
bool AllBreaksCrLf(std::string_view text);

}  // namespace kv
