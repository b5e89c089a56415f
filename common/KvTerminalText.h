// Text bound for a terminal: whatever a server or a mail sent must not drive it.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Line ends become LF; C0 and C1 control characters (an escape sequence, a bell) and DEL
// become U+FFFD. Tabs and LF stay.
std::string ForTerminal(std::string_view s);

}  // namespace kv
