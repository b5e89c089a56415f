// The message header's field list, kept compact: a header of many thousand lines would
// otherwise cost a string object and an allocation per line, twice the message's own size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Field entries "name=value" (name and value as written) and continuation entries, in
// header order. An entry found in the message's bytes as it is shown (a field line, whose
// colon reads as "=", or folded lines joined by CR LF) is a view of those bytes, held by
// the list; any other entry is a copy of its own.
class TFieldList {
 public:
  std::size_t Count() const { return FEntries.size(); }
  void Clear();

  // An entry of its own, "name=value" or a continuation entry.
  void Add(std::string_view entry);
  // The bytes the next entries are found in; they stay while the list (or a copy) holds them.
  void SetBytes(std::shared_ptr<const std::string> bytes);
  // A field line `line` (in those bytes) read as "name=value" with its colon at `colon`.
  void AddLine(std::string_view line, std::size_t colon);
  // A continuation entry whose text may be those bytes as they stand.
  void AddContinuation(std::string_view text, std::string_view bytes);

  // The entry as text.
  std::string Entry(std::size_t i) const;
  // Before the first "=" (the whole entry without one), and after it (empty without one).
  std::string_view Name(std::size_t i) const;
  std::string_view Value(std::size_t i) const;
  bool HasEquals(std::size_t i) const;
  // The first character of the entry, or NUL for an empty one.
  char Front(std::size_t i) const;

  std::vector<std::string> Entries() const;

 private:
  static constexpr std::uint32_t kNoSep = 0xFFFFFFFF;
  static constexpr std::uint64_t kInText = std::uint64_t(1) << 63;  // At is in FText
  static constexpr std::uint64_t kLong = std::uint64_t(1) << 62;    // At indexes FLong
  struct TEntry {
    std::uint64_t At = 0;  // offset in the message's bytes or FText, or an FLong index
    std::uint32_t Size = 0;
    std::uint32_t Sep = kNoSep;  // where the "=" (or a field line's colon) is
  };
  std::string_view Text(const TEntry& e) const;
  void AddOwn(std::string_view entry);

  std::shared_ptr<const std::string> FBytes;
  std::string FText;  // the entries of their own, one after the other
  // An entry of 4 GiB or more, which the offsets above do not reach.
  std::vector<std::string> FLong;
  // In blocks: a list that grows to many thousand entries never moves them.
  std::deque<TEntry> FEntries;
};

}  // namespace kv
