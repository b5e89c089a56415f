// KVMAIL_DEBUG: a list of names (blanks or commas between them), each turning on one trace
// on stderr: "pop3" the protocol, "window" when a message is shown and wholly shown.
#pragma once

#include <string_view>

namespace kv {

// Whether KVMAIL_DEBUG names `name` (ignoring case).
bool DebugNameWanted(std::string_view name);

}  // namespace kv
