// kvmail-cli may hold a password in memory, so a crash must not leave a core file. The program
// is caught while it waits to read a FIFO and its limits are read from /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "KvChildProcess.h"

namespace {

namespace fs = std::filesystem;

// "Max core file size        0                    0                    bytes" -> "0 0".
std::string CoreLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    std::istringstream fields(line.substr(18));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "not found";
}

TEST(CliProcess, RunsWithCoreDumpsOff) {
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &inherited), 0);
  if (inherited.rlim_max == 0) GTEST_SKIP() << "core dumps are already off for this test";

  char pattern[] = "/tmp/kvmail-core-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::string fifo = (dir / "message.eml").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // The child starts with core dumps allowed as far as the hard limit lets it, so only the
  // program itself can have turned them off.
  rlimit allowed = inherited;
  allowed.rlim_cur = allowed.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &allowed), 0);
  kv::test::TChild child({KVMAIL_CLI, "show", fifo});
  setrlimit(RLIMIT_CORE, &inherited);
  ASSERT_TRUE(child.Started());

  // Opening the write end succeeds once the program has opened the read end, long after
  // its start-up code ran.
  int writer = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string limits =
      writer >= 0 ? CoreLimits(child.Pid()) : "program never opened the FIFO";
  if (writer >= 0) {
    close(writer);  // an empty FIFO is no regular file: the program refuses it and ends
  } else {
    child.Kill();
  }
  child.Finish(std::chrono::seconds(30));
  fs::remove_all(dir);

  EXPECT_EQ(limits, "0 0");
}

}  // namespace
