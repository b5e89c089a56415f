// A new file written in pieces: the target keeps its old bytes until the commit, and every
// way of not committing (discard, a failed write, the writer going away) leaves nothing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "KvNewFile.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class NewFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kvnewfile-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directory(dir);
    target = (dir / "mail.eml").string();
    std::ofstream(target) << "old";
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Everything in the folder but the target.
  std::vector<fs::path> Others() const {
    std::vector<fs::path> others;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path() != target) others.push_back(e.path());
    return others;
  }

  fs::path dir;
  std::string target;
};

TEST_F(NewFile, PiecesReachTheTargetOnlyAtTheCommit) {
  const mode_t oldMask = umask(0);  // the mode is the writer's, not the umask's doing
  TNewFile file;
  file.Open(target, 0600, true);
  umask(oldMask);
  file.Append("first ");
  file.Append("");
  const std::string big(9 << 20, 'x');  // past the step at which write-back is started
  file.Append(big);
  EXPECT_EQ(Read(target), "old");
  const std::vector<fs::path> temp = Others();
  ASSERT_EQ(temp.size(), 1u);  // beside the target, so the rename stays on its file system
  EXPECT_EQ(Read(temp[0]), "first " + big);
  file.Commit();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Read(target), "first " + big);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(Others().empty());
}

// Discard, the destructor, opening again and a write past the file size limit: the target
// is as it was and no temporary file is left.
TEST_F(NewFile, WhatIsNotCommittedLeavesNothing) {
  {
    TNewFile file;
    file.Open(target, 0600, true);
    file.Append("discarded");
    file.Discard();
    EXPECT_FALSE(file.IsOpen());
    file.Open(target, 0600, true);
    file.Append("dropped by the next open");
    file.Open(target, 0600, true);
    file.Append("dropped by the destructor");
  }
  EXPECT_EQ(Read(target), "old");
  EXPECT_TRUE(Others().empty());

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 4096;
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  TNewFile file;
  file.Open(target, 0600, true);
  std::string what;
  try {
    file.Append(std::string(3000, 'a'));
    file.Append(std::string(3000, 'b'));
  } catch (const std::system_error& e) {
    what = e.what();
    EXPECT_EQ(e.code().value(), EFBIG);
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(what.find("Error writing file \"" + target + "\""), 0u) << what;
  EXPECT_FALSE(file.IsOpen());
  EXPECT_THROW(file.Commit(), std::system_error);
  EXPECT_EQ(Read(target), "old");
  EXPECT_TRUE(Others().empty());
}

TEST_F(NewFile, OpenFailsInAFolderThatIsNotThere) {
  TNewFile file;
  try {
    file.Open((dir / "none" / "x").string(), 0600, true);
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("none/x"), std::string::npos);
  }
  EXPECT_FALSE(file.IsOpen());
}

}  // namespace
}  // namespace kv
