// JSON string literals of the tool's --json output (show, search).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "KvEmailCommon.h"

namespace kv::cli {

// Where the next byte at or after `from` stands that a JSON string cannot take as it is: a
// control byte, DEL, the quote, the backslash, or a byte that does not start a valid UTF-8
// sequence.
std::size_t NextJsonEscape(std::string_view s, std::size_t from);
// What stands in a JSON string for the byte `c` that NextJsonEscape stopped at.
std::string_view JsonEscape(unsigned char c, char (&buffer)[6]);

// The JSON string literal of `s`, passed in pieces to `emit(std::string_view)`. The texts
// are UTF-8 by now; any byte that is not part of a valid sequence still becomes U+FFFD so
// that the output is always valid JSON. Runs of bytes that stand as they are go out in one
// piece.
template <class Emit>
void JsonStringRuns(std::string_view s, Emit&& emit) {
  emit(std::string_view("\""));
  std::size_t run = 0;
  char buffer[6];
  for (std::size_t i = NextJsonEscape(s, 0); i < s.size(); i = NextJsonEscape(s, i)) {
    emit(s.substr(run, i - run));
    emit(JsonEscape(static_cast<unsigned char>(s[i]), buffer));
    run = ++i;
  }
  emit(s.substr(run));
  emit(std::string_view("\""));
}

// The literal appended to `out`.
inline void AppendJsonString(std::string& out, std::string_view s) {
  JsonStringRuns(s, [&out](std::string_view piece) { out += piece; });
}

// "YYYY-MM-DDTHH:MM:SSZ", the form of an instant in the JSON output; raises EConvertError
// for a value no date reaches.
std::string IsoUtc(TDateTime utc);

}  // namespace kv::cli
