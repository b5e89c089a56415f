// Whole-file reading: errors name the file, files without a size, the NUL position and a
// caller's buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "KvFileBytes.h"

namespace kv {
namespace {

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

}  // namespace
}  // namespace kv
