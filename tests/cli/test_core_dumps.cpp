// kvmail-cli may hold a password in memory, so a crash must not leave a core file. The program
// is caught while it waits to read a FIFO and its limits are read from /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = KVMAIL_CLI, command = "show", path = fifo;
  char* argv[] = {program.data(), command.data(), path.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  setrlimit(RLIMIT_CORE, &inherited);
  ASSERT_EQ(spawned, 0);

  // Opening the write end succeeds once the program has opened the read end, long after
  // its start-up code ran.
  int writer = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string limits = writer >= 0 ? CoreLimits(pid) : "program never opened the FIFO";
  if (writer >= 0) {
    close(writer);  // an empty FIFO is no regular file: the program refuses it and ends
  } else {
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(dir);

  EXPECT_EQ(limits, "0 0");
}

}  // namespace
