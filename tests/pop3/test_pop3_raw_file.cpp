// The raw mail file without a socket: written as the bytes come, in place only at Commit, and
// a failure kept for the report instead of thrown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "KvRawMailFile.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RawMailFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvraw.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::ofstream(dir / "mail.eml") << "old";
    file.SetPath((dir / "mail.eml").string());
  }
  void TearDown() override { fs::remove_all(dir); }
  std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
  }

  fs::path dir;
  TRawMailFile file;
};

TEST_F(RawMailFile, WrittenAsItComesAndInPlaceAtCommit) {
  file.Restart();
  file.Begin(true);
  ASSERT_TRUE(file.IsOpen());
  file.Append("Subject: a\r\n");
  file.Append("Subject: a\r\n");  // nothing new
  file.Append("Subject: a\r\n\r\nbody\r\n");
  EXPECT_EQ(Read(dir / "mail.eml"), "old");
  EXPECT_EQ(file.Commit(), "");
  EXPECT_EQ(Read(dir / "mail.eml"), "Subject: a\r\n\r\nbody\r\n");
  EXPECT_EQ(file.Saved(), (dir / "mail.eml").string());
  struct stat st {};
  ASSERT_EQ(stat((dir / "mail.eml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Entries(), 1u);
}

// A refusal opens nothing; a download cut short or restarted leaves the old file alone.
TEST_F(RawMailFile, NothingChangesUnlessCommitted) {
  file.Restart();
  file.Begin(false);
  EXPECT_TRUE(file.Begun());
  EXPECT_FALSE(file.IsOpen());
  file.Append("ignored");
  EXPECT_EQ(file.Commit(), "");
  EXPECT_EQ(file.Saved(), "");

  file.Restart();
  EXPECT_FALSE(file.Begun());
  file.Begin(true);
  file.Append("half");
  file.Discard();
  EXPECT_EQ(Read(dir / "mail.eml"), "old");
  EXPECT_EQ(Entries(), 1u);

  file.Begin(true);
  file.Append("half again");
  file.Restart();
  EXPECT_EQ(Entries(), 1u);
}

// A path that takes no file is the failure Commit tells; an empty path saves nothing.
TEST_F(RawMailFile, FailureIsKeptForTheReport) {
  const std::string missing = (dir / "no" / "such" / "mail.eml").string();
  file.SetPath(missing);
  file.Restart();
  file.Begin(true);
  EXPECT_FALSE(file.IsOpen());
  file.Append("bytes");
  const std::string error = file.Commit();
  EXPECT_EQ(error.rfind("无法保存邮件文件" + missing + ": ", 0), 0u) << error;
  EXPECT_EQ(file.Saved(), "");

  file.SetPath("");
  file.Restart();
  file.Begin(true);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Commit(), "");
  EXPECT_EQ(Entries(), 1u);
}

}  // namespace
}  // namespace kv
