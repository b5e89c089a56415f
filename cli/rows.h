// Fields and rows of the tool's output. Whatever a message, a server or a file another
// program wrote puts in a field is shown, never obeyed: line ends, tabs, backslashes, control
// bytes (C1 and bytes that are not UTF-8 included) and hidden characters (bidi controls,
// zero-width marks) come out as visible escapes (\n, \t, \\, \xHH, \u{202E}), so a field
// can neither drive the terminal, start a line or a column of its own, nor hide what it says.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "KvAttachmentFile.h"

namespace kv::cli {

// The field `s` as pieces in order, each passed to `emit(std::string_view)`: runs of `s`
// that stand as they are, and the escapes between them.
template <class Emit>
void FieldRuns(std::string_view s, Emit&& emit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = Utf8CodePointAt(s, i, &cp);
    const bool control = n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (c >= 0x80 && !control && !IsHiddenCharacter(cp)) {
      i += n;
      continue;
    }
    emit(s.substr(run, i - run));
    if (c == '\n') {
      emit("\\n");
    } else if (c == '\r') {
      emit("\\r");
    } else if (c == '\t') {
      emit("\\t");
    } else if (c == '\\') {
      emit("\\\\");
    } else if (control) {
      for (std::size_t k = 0; k < std::max<std::size_t>(n, 1); ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        const char text[] = {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
        emit(std::string_view(text, sizeof text));
      }
    } else {
      char text[16];
      std::snprintf(text, sizeof text, "\\u{%04X}", static_cast<unsigned>(cp));
      emit(std::string_view(text));
    }
    i += std::max<std::size_t>(n, 1);
    run = i;
  }
  emit(s.substr(run));
}

// The field as one string.
std::string Field(std::string_view s);
// The one writer of the tool's rows (fetch --list and --list --headers, account list): the
// fields as Field gives them, separated by tabs, and a line end.
std::string Row(std::initializer_list<std::string_view> fields);

}  // namespace kv::cli
