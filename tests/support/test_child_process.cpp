// The tests' child runner: a child past its deadline is killed with everything it started and
// reported, and what it said until then is kept; input, environment and a terminal reach it,
// and input it does not read is no harm.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "KvChildProcess.h"

namespace kv::test {
namespace {

TEST(ChildProcess, PastItsDeadlineTheWholeGroupIsKilledAndReported) {
  const std::string pidFile = ::testing::TempDir() + "/kvchild-sleeper.pid";
  TChild child({"/bin/sh", "-c", "sleep 60 & echo $! > " + pidFile + "; echo started; wait"});
  // Once it has started its own child (a loaded machine may take a while to get there).
  ASSERT_TRUE(child.WaitFor([&] { return child.Out() == "started\n"; }, std::chrono::seconds(30)));
  const auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  const TChildRun run = child.Finish(std::chrono::milliseconds(500));
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(run.TimedOut);
  EXPECT_EQ(run.Status, -1);
  EXPECT_EQ(run.Out, "started\n");
  EXPECT_NE(report.find("/bin/sh"), std::string::npos) << report;
  EXPECT_NE(report.find("did not end within 500 ms"), std::string::npos) << report;
  pid_t sleeper = 0;
  std::ifstream(pidFile) >> sleeper;
  ASSERT_GT(sleeper, 0);
  // Killed with its group. A busy machine may take a moment to end it, and as an orphan it
  // may stay a zombie, which is gone enough.
  const auto gone = [sleeper] {
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(sleeper) + "/stat"), stat);
    return kill(sleeper, 0) != 0 || stat.find(") Z ") != std::string::npos;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gone() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone()) << "the child's own child " << sleeper << " outlived it";
}

TEST(ChildProcess, InputEnvironmentAndTerminalReachTheChild) {
  TChildOptions options;
  options.Input = "typed\n";
  options.Env = {"KV_CHILD_SET=yes", "HOME"};
  const TChildRun run =
      RunChild({"/bin/sh", "-c",
                "read line; echo \"$line ${KV_CHILD_SET} ${HOME-unset}\"; echo err >&2; "
                "exit 3"},
               options);
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Status, 3);
  EXPECT_EQ(run.Out, "typed yes unset\n");
  EXPECT_EQ(run.Err, "err\n");

  TChildOptions unread;
  unread.Input = std::string(1 << 20, 'x');  // more than a pipe holds, and never read
  EXPECT_EQ(RunChild({"/bin/true"}, unread).Status, 0);

  TChild onTerminal = TChild::OnTerminal({"/bin/sh", "-c", "test -t 0 && tty"});
  const TChildRun shown = onTerminal.Finish(std::chrono::seconds(30));
  EXPECT_EQ(shown.Status, 0) << shown.Out;
  EXPECT_EQ(shown.Out.rfind("/dev/pts/", 0), 0u) << shown.Out;
}

}  // namespace
}  // namespace kv::test
