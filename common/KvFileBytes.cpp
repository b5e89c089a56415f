#include "KvFileBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kv {

std::string LargeBuffer(std::size_t capacity) {
  std::string s;
  s.reserve(capacity);
#if defined(MADV_HUGEPAGE) && !defined(KVMAIL_NO_HUGE_PAGES)
  // The string's memory comes from malloc, so only the huge pages inside it can be asked
  // for; the part before the first 2 MiB boundary and after the last stays in small pages.
  constexpr std::uintptr_t kHugePage = 2u << 20;
  if (capacity >= kHugePageBufferMin) {
    const auto begin = reinterpret_cast<std::uintptr_t>(s.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + capacity) & ~(kHugePage - 1);
    // Only advice: without huge pages the buffer works all the same.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
  return s;
}

void ReadFileInto(const std::string& path, std::string& out, std::size_t* textLength,
                  TBufferSource take) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw std::runtime_error("cannot read " + path + ": is a directory");
  // Regular files get room for their size at once; pipes, devices and /proc files report
  // none and grow by the probe below.
  const std::size_t size = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  if (take)
    out = take(size);
  else if (size >= kHugePageBufferMin && out.capacity() < size)
    out = LargeBuffer(size);
  else
    out.clear();
  FillString(out, size, [size](char*) { return size; });
  std::size_t got = 0;
  std::size_t nul = std::string::npos;
  char extra[65536];
  for (;;) {
    // Into the buffer while it has room; then a probe for bytes beyond the size stat
    // gave (a growing file, or one without a size), so a full buffer is never copied
    // for nothing.
    const bool full = got == out.size();
    // Chunks small enough to be looked at for a NUL while they are still in the cache.
    constexpr std::size_t kChunk = 1u << 20;
    const ssize_t r = full ? ::read(fd, extra, sizeof extra)
                           : ::read(fd, out.data() + got, std::min(kChunk, out.size() - got));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    if (r == 0) break;
    if (full) out.append(extra, static_cast<std::size_t>(r));
    if (textLength && nul == std::string::npos) {
      if (const void* z = std::memchr(out.data() + got, '\0', static_cast<std::size_t>(r)))
        nul = static_cast<std::size_t>(static_cast<const char*>(z) - out.data());
    }
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  if (textLength) *textLength = nul == std::string::npos ? got : nul;
}

std::string ReadFileBytes(const std::string& path) {
  std::string out;
  ReadFileInto(path, out);
  return out;
}

}  // namespace kv
