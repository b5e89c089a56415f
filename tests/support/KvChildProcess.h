// Child processes of the tests, each with a deadline: past it the child and its process group
// are killed and the test's log says so, so no test waits for ever on a program. No Qt: the
// Qt-free tests use it as they are, and a test that serves a socket in its own event loop
// passes that loop's pump as `Idle`.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test {

using namespace std::chrono_literals;

struct TChildOptions {
  // Added to this process's environment: "NAME=VALUE" sets NAME, a bare "NAME" removes it.
  std::vector<std::string> Env;
  // Written to standard input, which is then closed; empty input is /dev/null.
  std::string Input;
  std::string WorkDir;
  // Called at least every few milliseconds while the test waits for the child.
  std::function<void()> Idle;
};

struct TChildRun {
  // The exit status; 128 + N when signal N ended it; -1 when it did not start or was killed
  // at its deadline.
  int Status = -1;
  bool TimedOut = false;
  std::string Out, Err;
};

class TChild {
 public:
  // `argv[0]` is the program's path. Output goes through pipes, read while the test waits.
  explicit TChild(std::vector<std::string> argv, TChildOptions options = {});
  // On a terminal of its own (standard input, output and error, the controlling terminal)
  // in `mode` (null: the system's default); what it shows is Out(). The test keeps the
  // terminal's own side open, Terminal(), so input the program left unread stays readable
  // after it ends, up to Finish.
  static TChild OnTerminal(std::vector<std::string> argv, TChildOptions options = {},
                           const termios* mode = nullptr);
  ~TChild();  // kills and reaps a child that still runs
  TChild(TChild&& other) noexcept;
  TChild& operator=(TChild&&) = delete;
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  bool Started() const { return FPid > 0 || FEnded; }
  pid_t Pid() const { return FPid; }  // -1 once it has ended
  bool Ended() const { return FEnded; }
  // Waits at most `limit` for the end, reading the output meanwhile; true when it ended.
  bool Wait(std::chrono::microseconds limit);
  // Waits at most `limit` until `seen()` holds (true) or the child ends (false).
  bool WaitFor(const std::function<bool()>& seen, std::chrono::microseconds limit);
  // Waits at most `deadline` for the end; past it kills the child and reports that on stderr.
  TChildRun Finish(std::chrono::milliseconds deadline);
  // SIGKILL to the child's process group, then reaped.
  void Kill();
  // Types `bytes` on the terminal of OnTerminal; false when they did not all go in.
  bool Write(std::string_view bytes);

  const std::string& Out() const { return FOut; }
  const std::string& Err() const { return FErr; }
  int Status() const { return FStatus; }
  int Terminal() const { return FTerminal; }

 private:
  TChild() = default;
  void Spawn(std::vector<std::string> argv, const std::string& terminalName);
  void ReadAvailable();
  bool Reap(bool block);
  void Drain();

  std::string FProgram;
  TChildOptions FOptions;
  pid_t FPid = -1;
  bool FEnded = false;
  bool FTimedOut = false;
  int FStatus = -1;
  int FOutFd = -1, FErrFd = -1, FInFd = -1;
  int FMaster = -1, FTerminal = -1;
  std::size_t FInputSent = 0;
  std::string FOut, FErr;
};

// A program run to its end, or killed at `deadline`.
TChildRun RunChild(std::vector<std::string> argv, TChildOptions options = {},
                   std::chrono::milliseconds deadline = 60s);

// Waits at most `limit` for `pid` (a child of this process) to end; its wait status in
// `status`. False when it did not end in time.
bool ReapWithin(pid_t pid, std::chrono::milliseconds limit, int* status = nullptr);

}  // namespace kv::test
