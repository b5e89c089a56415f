/*
 * Holds text as a list of lines, some read as name=value pairs, and moves whole files between disk
 * and memory. Loading runs from ReadFileBytes through SetText, which replaces the old lines; Text
 * joins them again with CRLF. Lookups by name go through IndexOfName, so the first match wins and
 * ASCII case is ignored. File failures surface as std::runtime_error carrying the path and the
 * system's reason.
 */
#include "KvClasses.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "KvEmailCommon.h"

namespace kv {

void TStringList::SetText(std::string_view text) {
  Lines.clear();
  ForEachLine(text, [this](std::string_view line) { Lines.emplace_back(line); });
}

std::string TStringList::Text() const {
  std::size_t total = 0;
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
  SetText(ReadFileBytes(path));
}

std::string_view TStringList::NameOf(std::string_view line) {
  const auto eq = line.find('=');
  return eq == std::string_view::npos ? line : line.substr(0, eq);
}

std::string_view TStringList::ValueOf(std::string_view line) {
  const auto eq = line.find('=');
  return eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
}

long TStringList::IndexOfName(std::string_view name) const {
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    const std::string_view line = Lines[i];
    // A line without '=' is skipped here, since NameOf would return it whole and let plain text
    // pass as a name.
    if (line.find('=') != std::string_view::npos && SameText(NameOf(line), name))
      return static_cast<long>(i);
  }
  return -1;
}

std::string TStringList::Values(std::string_view name) const {
  const long i = IndexOfName(name);
  // A missing name and a bare "name=" both give an empty string; only IndexOfName tells them
  // apart.
  return i < 0 ? std::string() : std::string(ValueOf(Lines[static_cast<std::size_t>(i)]));
}

void TMemoryStream::SaveToFile(const std::string& path) const {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  f.write(Data.data(), static_cast<std::streamsize>(Data.size()));
  // Flushing here brings out late write errors, which the stream's destructor would swallow.
  if (!f.flush()) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

std::string ReadFileBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Opening a directory just for reading succeeds, so it is turned away here.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(EISDIR));
  std::string data;
  // Regular files are read in one go; pipes and devices report no useful size.
  std::size_t want = (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
                         ? static_cast<std::size_t>(st.st_size) + 1
                         : 64 * 1024;
  std::size_t used = 0;
  for (;;) {
    if (data.size() < used + want) data.resize(used + want);
    const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    // Past 128 KiB the spare room asked for is half of what was read, so long pipes need few
    // regrowths.
    want = std::max<std::size_t>(64 * 1024, used / 2);
  }
  data.resize(used);
  return data;
}

}  // namespace kv
