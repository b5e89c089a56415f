/*
 * Keeps text as a list of lines, looks up name=value pairs in them, and writes a byte buffer to a
 * file. Each lookup scans the lines afresh, so no index has to follow edits.
 */
#include "KvStringList.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "KvEmailCommon.h"
#include "KvFileBytes.h"

namespace kv {

void TStringList::SetText(std::string_view text) {
  // Destroys the old lines first, so `text` must not point into them.
  Lines.clear();
  ForEachLine(text, [this](std::string_view line) { Lines.emplace_back(line); });
}

std::string TStringList::Text() const {
  std::size_t total = 0;
  // Two more bytes per line for its CRLF, which the last line gets too.
  for (const auto& l : Lines) total += l.size() + 2;
  std::string out;
  out.reserve(total);
  for (const auto& l : Lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

void TStringList::LoadFromFile(const std::string& path) {
  // A failed read throws before SetText runs, leaving the old lines in place.
  SetText(ReadFileBytes(path));
}

std::string_view TStringList::NameOf(std::string_view line) {
  const auto eq = line.find('=');
  return eq == std::string_view::npos ? line : line.substr(0, eq);
}

std::string_view TStringList::ValueOf(std::string_view line) {
  const auto eq = line.find('=');
  // Cuts at the first '=': "a=b=c" gives "b=c".
  return eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
}

long TStringList::IndexOfName(std::string_view name) const {
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    const std::string_view line = Lines[i];
    // NameOf returns a line without '=' whole, so the first test keeps it from matching.
    if (line.find('=') != std::string_view::npos && SameText(NameOf(line), name))
      return static_cast<long>(i);
  }
  return -1;
}

std::string TStringList::Values(std::string_view name) const {
  const long i = IndexOfName(name);
  // A missing name and an empty value both give "".
  return i < 0 ? std::string() : std::string(ValueOf(Lines[static_cast<std::size_t>(i)]));
}

void TMemoryStream::SaveToFile(const std::string& path) const {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  f.write(Data.data(), static_cast<std::streamsize>(Data.size()));
  // Flushed here because the destructor would hide a late write error.
  if (!f.flush()) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace kv
