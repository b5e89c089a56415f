// The string list and the memory stream every subsystem shares.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Ordered list of byte strings. SetText splits at CR LF, lone CR and lone LF;
// a NUL byte ends the text. Text() joins the lines, each followed by CR LF.
class TStringList {
 public:
  std::vector<std::string> Lines;

  void SetText(std::string_view text);
  std::string Text() const;
  void LoadFromFile(const std::string& path);  // raises std::runtime_error naming the file
  void Clear() { Lines.clear(); }
  std::size_t Count() const { return Lines.size(); }
  void Add(std::string line) { Lines.push_back(std::move(line)); }
  const std::string& operator[](std::size_t i) const { return Lines[i]; }
  std::string& operator[](std::size_t i) { return Lines[i]; }

  // Name-value lines: name before the first "=", value after it.
  static std::string_view NameOf(std::string_view line);
  static std::string_view ValueOf(std::string_view line);
  // First line whose name equals `name` ignoring ASCII case, or -1.
  long IndexOfName(std::string_view name) const;
  std::string Values(std::string_view name) const;
};

// Splits like TStringList::SetText, calling `fn(std::string_view line)` for each line.
template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn);

// Growable byte buffer with a position.
class TMemoryStream {
 public:
  void Clear() {
    Data.clear();
    Position = 0;
  }
  void Write(std::string_view bytes) { Data.append(bytes); }
  std::size_t Size() const { return Data.size(); }
  std::string_view Remaining() const {
    return Position < Data.size() ? std::string_view(Data).substr(Position) : std::string_view();
  }
  void SaveToFile(const std::string& path) const;  // raises std::runtime_error naming the file

  std::string Data;
  std::size_t Position = 0;
};

template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  std::size_t n = text.find('\0');
  if (n != std::string_view::npos) text = text.substr(0, n);
  std::size_t start = 0;
  const std::size_t len = text.size();
  for (std::size_t i = 0; i < len; ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      fn(text.substr(start, i - start));
      if (c == '\r' && i + 1 < len && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < len) fn(text.substr(start));
}

}  // namespace kv
