// TFieldList: entries as views of the message where they stand there as they read.
#include "KvFieldList.h"

#include "KvMIMELines.h"

#include <limits>

namespace kv {

namespace {

// Callers pass only entries shorter than 0xFFFFFFFF bytes, so a real offset fits in 32 bits and
// cannot be mistaken for the value that means "no separator".
std::uint32_t SepOf(std::string_view entry) {
  const std::size_t eq = entry.find('=');
  return eq == std::string_view::npos ? 0xFFFFFFFF : static_cast<std::uint32_t>(eq);
}

}  // namespace

void TFieldList::Clear() {
  FEntries.clear();
  FText.clear();
  FLong.clear();
  FBytes.reset();
}

// View entries store offsets, not pointers, and are resolved against whatever FBytes holds at the
// time. The bytes must therefore be set before such entries are added and stay the same while they
// are in the list.
void TFieldList::SetBytes(std::shared_ptr<const std::string> bytes) {
  FBytes = std::move(bytes);
}

void TFieldList::AddOwn(std::string_view entry) {
  if (entry.size() >= std::numeric_limits<std::uint32_t>::max()) {
    FLong.emplace_back(entry);
    // No separator is recorded for a long entry, since its offset might not fit. Name, Value and
    // HasEquals search the text for "=" instead.
    FEntries.push_back({kLong | (FLong.size() - 1), 0, kNoSep});
    return;
  }
  // The current end of FText is the entry's start, so it has to be recorded before the append
  // below.
  FEntries.push_back(
      {kInText | FText.size(), static_cast<std::uint32_t>(entry.size()), SepOf(entry)});
  FText.append(entry);
}

void TFieldList::Add(std::string_view entry) {
  AddOwn(entry);
}

// `colon` must be an index inside `line`. For "Subject: Hi" with colon 7, a view of 11 bytes is
// stored; Name gives "Subject", Value " Hi" and Entry "Subject= Hi".
void TFieldList::AddLine(std::string_view line, std::size_t colon) {
  const bool inBytes = FBytes && Inside(line, *FBytes);
  // A name holding "=" ends at its first one, as in any "name=value" entry: the entry is
  // then not the line with its colon read as "=", and is kept as written.
  const bool nameHasEquals = line.substr(0, colon).find('=') != std::string_view::npos;
  if (!inBytes || nameHasEquals || line.size() >= std::numeric_limits<std::uint32_t>::max()) {
    std::string entry(line);
    entry[colon] = '=';
    AddOwn(entry);
    return;
  }
  FEntries.push_back({static_cast<std::uint64_t>(line.data() - FBytes->data()),
                      static_cast<std::uint32_t>(line.size()), static_cast<std::uint32_t>(colon)});
}

void TFieldList::AddContinuation(std::string_view text, std::string_view bytes) {
  // The contents are compared, not the addresses: a text that differs from the message's bytes in
  // any way must be copied, or the entry would read differently from what was passed.
  const bool inBytes = FBytes && bytes == text && Inside(bytes, *FBytes) &&
                       bytes.size() < std::numeric_limits<std::uint32_t>::max();
  if (!inBytes) {
    AddOwn(text);
    return;
  }
  FEntries.push_back({static_cast<std::uint64_t>(bytes.data() - FBytes->data()),
                      static_cast<std::uint32_t>(bytes.size()), SepOf(bytes)});
}

// The two top bits of At choose the store, and with both clear it is an offset into FBytes. A view
// into FText or FLong is good only until the list is next added to or cleared, as both may move
// their memory.
std::string_view TFieldList::Text(const TEntry& e) const {
  if (e.At & kLong) return FLong[e.At & ~kLong];
  if (e.At & kInText) return std::string_view(FText).substr(e.At & ~kInText, e.Size);
  return std::string_view(*FBytes).substr(e.At, e.Size);
}

std::string TFieldList::Entry(std::size_t i) const {
  const TEntry& e = FEntries[i];
  std::string entry(Text(e));
  // For a field line this turns the colon into "="; in other entries the byte at Sep is "="
  // already.
  if (e.Sep != kNoSep) entry[e.Sep] = '=';
  return entry;
}

std::string_view TFieldList::Name(std::size_t i) const {
  const TEntry& e = FEntries[i];
  const std::string_view text = Text(e);
  if (e.At & kLong) return text.substr(0, text.find('='));
  return e.Sep == kNoSep ? text : text.substr(0, e.Sep);
}

std::string_view TFieldList::Value(std::size_t i) const {
  const TEntry& e = FEntries[i];
  const std::string_view text = Text(e);
  if (e.At & kLong) {
    const std::size_t eq = text.find('=');
    return eq == std::string_view::npos ? std::string_view() : text.substr(eq + 1);
  }
  return e.Sep == kNoSep ? std::string_view() : text.substr(e.Sep + 1);
}

bool TFieldList::HasEquals(std::size_t i) const {
  const TEntry& e = FEntries[i];
  if (e.At & kLong) return FLong[e.At & ~kLong].find('=') != std::string::npos;
  return e.Sep != kNoSep;
}

char TFieldList::Front(std::size_t i) const {
  const std::string_view text = Text(FEntries[i]);
  return text.empty() ? '\0' : text.front();
}

std::vector<std::string> TFieldList::Entries() const {
  std::vector<std::string> entries;
  entries.reserve(FEntries.size());
  for (std::size_t i = 0; i < FEntries.size(); ++i) entries.push_back(Entry(i));
  return entries;
}

}  // namespace kv
