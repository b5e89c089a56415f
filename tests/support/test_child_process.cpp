// The tests' child runner: a child past its deadline is killed with everything it started and
// reported, and what it said until then is kept; input, environment and a terminal reach it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>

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
  // Killed with its group; as an orphan it may still be a zombie, which is gone enough.
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(sleeper) + "/stat"), stat);
  EXPECT_TRUE(kill(sleeper, 0) != 0 || stat.find(") Z ") != std::string::npos) << stat;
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

  TChild onTerminal = TChild::OnTerminal({"/bin/sh", "-c", "test -t 0 && tty"});
  const TChildRun shown = onTerminal.Finish(std::chrono::seconds(30));
  EXPECT_EQ(shown.Status, 0) << shown.Out;
  EXPECT_EQ(shown.Out.rfind("/dev/pts/", 0), 0u) << shown.Out;
}

}  // namespace
}  // namespace kv::test
