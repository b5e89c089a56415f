#include "KvFileBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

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

namespace {

// A large file is read by a few threads at once, each into its own stretch of the buffer.
// Most of reading a big file into fresh memory is the kernel finding and zeroing the pages
// it lands in, page by page as the copy reaches them; the threads do that side by side.
// Returns how many bytes from the start were read without a gap (all of `size` unless the
// file shrank or a read failed: the sequential reader goes on from there and reports).
std::size_t ReadInParallel(int fd, char* out, std::size_t size) {
  constexpr std::size_t kStretchAlign = 2u << 20;
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  const std::size_t stretch = (size / threads + kStretchAlign - 1) & ~(kStretchAlign - 1);
  struct TStretch {
    std::size_t Begin = 0, End = 0, Got = 0;
  };
  std::vector<TStretch> stretches;
  for (std::size_t at = 0; at < size; at += stretch)
    stretches.push_back({at, std::min(size, at + stretch), 0});
  const auto read = [fd, out](TStretch& s) {
    while (s.Begin + s.Got < s.End) {
      const ssize_t r = ::pread(fd, out + s.Begin + s.Got, s.End - s.Begin - s.Got,
                                static_cast<off_t>(s.Begin + s.Got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return;
      s.Got += static_cast<std::size_t>(r);
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (std::size_t k = 1; k < stretches.size(); ++k)
      helpers.emplace_back(read, std::ref(stretches[k]));
  } catch (const std::system_error&) {
    // No thread to be had: the stretches left are read here, in turn.
  }
  read(stretches[0]);
  for (std::size_t k = helpers.size() + 1; k < stretches.size(); ++k) read(stretches[k]);
  for (std::thread& t : helpers) t.join();
  std::size_t got = 0;
  for (const TStretch& s : stretches) {
    got = s.Begin + s.Got;
    if (s.Begin + s.Got < s.End) break;
  }
  return got;
}

constexpr std::size_t kParallelReadMin = 16u << 20;

}  // namespace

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
  if (size >= kParallelReadMin && std::thread::hardware_concurrency() > 1) {
    got = ReadInParallel(fd, out.data(), size);
    if (textLength) {
      if (const void* z = std::memchr(out.data(), '\0', got))
        nul = static_cast<std::size_t>(static_cast<const char*>(z) - out.data());
    }
    // The rest, if any, as a file of unknown size: from where the stretches left off.
    if (::lseek(fd, static_cast<off_t>(got), SEEK_SET) < 0)
      throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  }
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
