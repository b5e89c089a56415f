// Whole-file reading: errors name the file, files without a size, the NUL position and a
// caller's buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "KvFileBytes.h"

namespace kv {
namespace {

// Whether the mapping that holds `p` is marked for huge pages ("hg" in its VmFlags).
bool MarkedForHugePages(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  bool holds = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) == 2) {
      holds = start <= at && at < end;
    } else if (holds && line.rfind("VmFlags:", 0) == 0) {
      return line.find(" hg") != std::string::npos;
    }
  }
  return false;
}

std::uintptr_t FirstHugePageIn(const std::string& s) {
  constexpr std::uintptr_t kHugePage = 2u << 20;
  return (reinterpret_cast<std::uintptr_t>(s.data()) + kHugePage - 1) & ~(kHugePage - 1);
}

TEST(FileBytes, ErrorsNameTheFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "cannot read /: is a directory"},
      {"/nonexistent/dir/x", "cannot open /nonexistent/dir/x: No such file or directory"},
  };
  for (const auto& [path, message] : cases) {
    try {
      ReadFileBytes(path);
      FAIL() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(FileBytes, ReadsFilesWithoutASizeAndFindsTheFirstNul) {
  // stat gives no size for /proc files; the probe behind the buffer reads them whole.
  std::string status = ReadFileBytes("/proc/self/status");
  EXPECT_NE(status.find("VmRSS"), std::string::npos);

  const auto path = std::filesystem::temp_directory_path() /
                    ("kvfilebytes-" + std::to_string(::getpid()) + ".bin");
  const std::string bytes = std::string("ab\0cd\0", 6) + std::string(200000, 'e');
  std::ofstream(path, std::ios::binary) << bytes;
  std::size_t textLength = 0;
  std::string out = "old contents";
  ReadFileInto(path.string(), out, &textLength);
  EXPECT_EQ(out, bytes);
  EXPECT_EQ(textLength, 2u);

  // A buffer source supplies the memory the bytes go to.
  static const char* given = nullptr;
  const TBufferSource take = [](std::size_t capacity) {
    std::string s;
    s.reserve(capacity + 1000);
    given = s.data();
    return s;
  };
  std::string pooled;
  ReadFileInto(path.string(), pooled, nullptr, take);
  EXPECT_EQ(pooled, bytes);
  EXPECT_EQ(pooled.data(), given);
  std::filesystem::remove(path);
}

// A file large enough to be read in stretches side by side comes out byte for byte where
// it belongs, and its first NUL is found whichever stretch holds it.
TEST(FileBytes, LargeFileReadInStretches) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("kvfilebytes-stretches-" + std::to_string(::getpid()) + ".bin");
  std::string bytes(41u << 20 | 12345, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(1 + (i * 31 + i / 65536) % 255);
  for (const std::size_t nul : {bytes.size(), bytes.size() - 1, std::size_t(30) << 20}) {
    SCOPED_TRACE(nul);
    if (nul < bytes.size()) bytes[nul] = '\0';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::size_t textLength = 0;
    std::string out;
    ReadFileInto(path.string(), out, &textLength);
    EXPECT_TRUE(out == bytes);
    EXPECT_EQ(textLength, bytes.find('\0') == std::string::npos ? bytes.size() : bytes.find('\0'));
  }
  std::filesystem::remove(path);
}

// A large buffer, and the one a large file is read into, have their whole 2 MiB pages marked
// for huge pages; a smaller one is left as malloc gave it.
TEST(FileBytes, LargeBuffersAskForHugePages) {
#ifdef KVMAIL_NO_HUGE_PAGES
  GTEST_SKIP() << "built without huge page advice";
#endif
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
    GTEST_SKIP() << "the kernel has no transparent huge pages";
  const std::string big = LargeBuffer(kHugePageBufferMin);
  EXPECT_TRUE(MarkedForHugePages(reinterpret_cast<const void*>(FirstHugePageIn(big))));
  const std::string small = LargeBuffer(kHugePageBufferMin / 2);
  EXPECT_FALSE(MarkedForHugePages(small.data()));

  const auto path = std::filesystem::temp_directory_path() /
                    ("kvfilebytes-large-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(path, std::ios::binary) << std::string(kHugePageBufferMin, 'x');
  std::string out;
  ReadFileInto(path.string(), out);
  std::filesystem::remove(path);
  EXPECT_EQ(out.size(), kHugePageBufferMin);
  EXPECT_TRUE(MarkedForHugePages(reinterpret_cast<const void*>(FirstHugePageIn(out))));
}

}  // namespace
}  // namespace kv
