#include "KvMessageId.h"

namespace kv {

namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool HasBlank(std::string_view s) {
  for (char c : s)
    if (IsBlank(c)) return true;
  return false;
}

// Calls `take` for each id; stops when it returns false.
template <typename Take>
void ForEachId(std::string_view text, Take take) {
  if (text.find('<') == std::string_view::npos) {
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && IsBlank(text[i])) ++i;
      std::size_t start = i;
      while (i < text.size() && !IsBlank(text[i])) ++i;
      if (i > start && !take(text.substr(start, i - start))) return;
    }
    return;
  }
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    std::size_t close = text.find('>', i + 1);
    if (close == std::string_view::npos) return;
    // A second "<" before the ">" means the first bracket was never closed: start again there.
    std::size_t reopen = text.find('<', i + 1);
    if (reopen < close) {
      i = reopen;
      continue;
    }
    std::string_view id = TrimBlanks(text.substr(i + 1, close - i - 1));
    if (!id.empty() && !HasBlank(id) && !take(id)) return;
    i = close + 1;
  }
}

}  // namespace

std::vector<std::string_view> ParseMessageIds(std::string_view text) {
  std::vector<std::string_view> ids;
  ForEachId(text, [&](std::string_view id) {
    ids.push_back(id);
    return true;
  });
  return ids;
}

std::string_view ParseMessageId(std::string_view text) {
  std::string_view first;
  ForEachId(text, [&](std::string_view id) {
    first = id;
    return false;
  });
  return first;
}

}  // namespace kv
