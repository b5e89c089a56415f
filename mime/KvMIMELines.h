// The line list of a message or a part. Lines are split at CR LF, a lone CR or a lone
// LF. A list either views a run of bytes owned elsewhere (the parser's message buffer,
// so that handing lines to a part copies nothing) or holds bytes of its own.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Position of the first CR or LF in [p, end), or end.
const char* FindLineBreak(const char* p, const char* end);

class TKvMIMELines {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = const std::string_view&;

    const_iterator() = default;
    const_iterator(const char* p, const char* end) : FPos(p), FEnd(end) { Load(); }
    reference operator*() const { return FLine; }
    pointer operator->() const { return &FLine; }
    const_iterator& operator++() {
      FPos = FNext;
      Load();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const const_iterator& o) const { return FPos == o.FPos; }
    // Where the current line starts, and where the line after it starts.
    const char* LineStart() const { return FPos; }
    const char* NextStart() const { return FNext; }

   private:
    void Load();
    const char* FPos = nullptr;
    const char* FEnd = nullptr;
    const char* FNext = nullptr;
    std::string_view FLine;
  };

  TKvMIMELines() = default;
  TKvMIMELines(const TKvMIMELines&) = delete;
  TKvMIMELines& operator=(const TKvMIMELines&) = delete;

  // Views `text` (no copy); the bytes must outlive the list or its next change.
  void AssignView(std::string_view text);
  // Takes `text` as the list's own bytes.
  void SetText(std::string text);
  // Appends one line (copied; a view turns into own bytes first). A line must not
  // hold CR or LF.
  void Add(std::string_view line);
  void Clear();

  bool Empty() const { return FText.empty(); }
  // The list holds bytes of its own (not a view of bytes owned elsewhere).
  bool OwnsBytes() const { return !FOwn.empty() && FText.data() == FOwn.data(); }
  // Counts in one pass over the bytes.
  std::size_t Count() const;
  // The raw bytes, line breaks included.
  std::string_view RawText() const { return FText; }
  // Lines joined, each followed by CR LF.
  std::string Text() const;
  std::vector<std::string_view> ToVector() const;

  const_iterator begin() const { return {FText.data(), FText.data() + FText.size()}; }
  const_iterator end() const {
    const char* e = FText.data() + FText.size();
    return {e, e};
  }

 private:
  std::string_view FText;
  std::string FOwn;  // FText points into it when the list holds its own bytes
};

// Text from `from` to the end of `all`: the lines from one line on.
inline std::string_view TailFrom(std::string_view all, const char* from) {
  return all.substr(static_cast<std::size_t>(from - all.data()));
}

// `view` lies within `all` (a part's body within the message's bytes).
inline bool Inside(std::string_view view, std::string_view all) {
  return view.data() != nullptr && view.data() >= all.data() &&
         view.data() + view.size() <= all.data() + all.size();
}

}  // namespace kv
