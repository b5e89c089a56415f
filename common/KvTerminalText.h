// Text bound for a terminal: whatever a server or a mail sent must not drive it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// Line ends become LF; C0 and C1 control characters (an escape sequence, a bell) and DEL
// become U+FFFD. Tabs and LF stay.
std::string ForTerminal(std::string_view s);

// Where the next byte at or after `from` stands that ForTerminal may replace (CR, a control
// byte, DEL, or the lead byte 0xC2 of a possible C1 control); the size when there is none.
std::size_t NextTerminalControl(std::string_view s, std::size_t from);

// ForTerminal's result as pieces in order, each passed to `emit(std::string_view)`: runs of
// `s` as they stand and the replacements between them, so a large text is written out
// without a copy.
template <class Emit>
void ForTerminalRuns(std::string_view s, Emit&& emit) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t run = 0;
  for (std::size_t i = NextTerminalControl(s, 0); i < s.size(); i = NextTerminalControl(s, i)) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t skip = 1;
    std::string_view with = kReplacement;
    if (c == 0xC2) {
      const bool c1 = i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                      static_cast<unsigned char>(s[i + 1]) <= 0x9F;
      if (!c1) {
        ++i;
        continue;
      }
      skip = 2;
    } else if (c == '\r') {
      with = "\n";
      if (i + 1 < s.size() && s[i + 1] == '\n') skip = 2;
    }
    if (i > run) emit(s.substr(run, i - run));
    emit(with);
    i += skip;
    run = i;
  }
  if (run < s.size()) emit(s.substr(run));
}

}  // namespace kv
