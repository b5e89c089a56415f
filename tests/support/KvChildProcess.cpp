#include "KvChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace kv::test {
namespace {

using Clock = std::chrono::steady_clock;

// The longest sleep between two looks at the child; between two calls of Idle, so that a
// scripted server in this process answers at once.
constexpr auto kSlice = 5ms;
constexpr auto kIdleSlice = 1ms;
// How long a write to a child that does not read may wait.
constexpr auto kWriteLimit = 10s;
// How long a child killed with SIGKILL may take to be reaped before the test gives up on it.
constexpr auto kReapLimit = 10s;

std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    const std::size_t eq = change.find('=');
    const std::string prefix = change.substr(0, eq) + "=";
    std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    if (eq != std::string::npos) env.push_back(change);
  }
  return env;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Reads what `fd` has now into `into`; closes it at its end (EOF, or EIO of a terminal whose
// other side is closed).
void ReadFd(int& fd, std::string& into) {
  char buffer[65536];
  while (fd >= 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0 || errno != EAGAIN) CloseFd(fd);
      return;
    }
  }
}

// A child that ends without reading all its input must not end the test with SIGPIPE: the
// signal is held back for this thread while it writes, and taken if the write raised it.
ssize_t WriteNoSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  const ssize_t n = write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE) {
    const timespec now{};
    sigtimedwait(&pipe, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

int StatusOf(int wait) {
  if (WIFEXITED(wait)) return WEXITSTATUS(wait);
  if (WIFSIGNALED(wait)) return 128 + WTERMSIG(wait);
  return -1;
}

}  // namespace

TChild::TChild(std::vector<std::string> argv, TChildOptions options)
    : FOptions(std::move(options)) {
  Spawn(std::move(argv), {});
}

TChild TChild::OnTerminal(std::vector<std::string> argv, TChildOptions options,
                          const termios* mode) {
  TChild child;
  child.FOptions = std::move(options);
  char name[256] = {};
  if (openpty(&child.FMaster, &child.FTerminal, name, mode, nullptr) != 0) {
    std::fprintf(stderr, "test child: no terminal: %s\n", std::strerror(errno));
    return child;
  }
  SetNonBlocking(child.FMaster);
  fcntl(child.FTerminal, F_SETFD, FD_CLOEXEC);
  child.Spawn(std::move(argv), name);
  return child;
}

TChild::TChild(TChild&& o) noexcept
    : FProgram(std::move(o.FProgram)),
      FOptions(std::move(o.FOptions)),
      FPid(std::exchange(o.FPid, -1)),
      FEnded(o.FEnded),
      FTimedOut(o.FTimedOut),
      FStatus(o.FStatus),
      FOutFd(std::exchange(o.FOutFd, -1)),
      FErrFd(std::exchange(o.FErrFd, -1)),
      FInFd(std::exchange(o.FInFd, -1)),
      FMaster(std::exchange(o.FMaster, -1)),
      FTerminal(std::exchange(o.FTerminal, -1)),
      FInputSent(o.FInputSent),
      FOut(std::move(o.FOut)),
      FErr(std::move(o.FErr)) {}

TChild::~TChild() {
  Kill();
  CloseFd(FOutFd);
  CloseFd(FErrFd);
  CloseFd(FInFd);
  CloseFd(FMaster);
  CloseFd(FTerminal);
}

void TChild::Spawn(std::vector<std::string> argv, const std::string& terminalName) {
  if (argv.empty()) return;
  FProgram = argv[0];
  std::vector<std::string> env = Environment(FOptions.Env);
  std::vector<char*> argp, envp;
  for (std::string& a : argv) argp.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argp.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own (a session, on a terminal), so a kill reaches what it started too.
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  if (!terminalName.empty()) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // The first terminal a session leader opens becomes its controlling terminal.
    posix_spawn_file_actions_addopen(&actions, 0, terminalName.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
  } else {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const bool input = !FOptions.Input.empty();
    if ((input && pipe2(pipes[0], O_CLOEXEC) != 0) || pipe2(pipes[1], O_CLOEXEC) != 0 ||
        pipe2(pipes[2], O_CLOEXEC) != 0) {
      std::fprintf(stderr, "test child: no pipe: %s\n", std::strerror(errno));
      for (auto& p : pipes) {
        CloseFd(p[0]);
        CloseFd(p[1]);
      }
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return;
    }
    if (input) {
      posix_spawn_file_actions_adddup2(&actions, pipes[0][0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes[2][1], 2);
  }
  if (!FOptions.WorkDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, FOptions.WorkDir.c_str());
  }
  const int error = posix_spawn(&FPid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  CloseFd(pipes[0][0]);
  CloseFd(pipes[1][1]);
  CloseFd(pipes[2][1]);
  if (terminalName.empty()) {
    FInFd = pipes[0][1];
    FOutFd = pipes[1][0];
    FErrFd = pipes[2][0];
    for (int fd : {FInFd, FOutFd, FErrFd}) {
      if (fd >= 0) SetNonBlocking(fd);
    }
  }
  if (error != 0) {
    FPid = -1;
    std::fprintf(stderr, "test child: %s did not start: %s\n", FProgram.c_str(),
                 std::strerror(error));
    CloseFd(FInFd);
    CloseFd(FOutFd);
    CloseFd(FErrFd);
  }
}

bool TChild::Write(std::string_view bytes) {
  const int fd = FMaster;
  const auto end = Clock::now() + kWriteLimit;
  while (fd >= 0 && !bytes.empty() && Clock::now() < end) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  return bytes.empty();
}

void TChild::ReadAvailable() {
  if (FMaster < 0 && FInFd >= 0) {
    // The input goes in as the child takes it; then its end tells the child there is no more.
    while (FInputSent < FOptions.Input.size()) {
      const ssize_t n = WriteNoSigpipe(FInFd, FOptions.Input.data() + FInputSent,
                                       FOptions.Input.size() - FInputSent);
      if (n < 0 && errno == EPIPE) FInputSent = FOptions.Input.size();  // it reads no more
      if (n <= 0) break;
      FInputSent += static_cast<std::size_t>(n);
    }
    if (FInputSent == FOptions.Input.size()) CloseFd(FInFd);
  }
  ReadFd(FOutFd, FOut);
  ReadFd(FErrFd, FErr);
  ReadFd(FMaster, FOut);
}

bool TChild::Reap(bool block) {
  if (FPid <= 0) return true;
  int wait = 0;
  const pid_t r = waitpid(FPid, &wait, block ? 0 : WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) return false;
  FStatus = r == FPid ? StatusOf(wait) : -1;
  FPid = -1;
  FEnded = true;
  Drain();
  return true;
}

// What the child wrote before it ended is in the pipes now. A terminal passes it on a moment
// later: with our copy of its side closed, its end shows as EIO.
void TChild::Drain() {
  ReadAvailable();
  if (FMaster < 0 || FTerminal >= 0) return;
  const auto end = Clock::now() + 5s;
  while (FMaster >= 0 && Clock::now() < end) {
    pollfd p{FMaster, POLLIN, 0};
    poll(&p, 1, 50);
    ReadFd(FMaster, FOut);
  }
}

bool TChild::WaitFor(const std::function<bool()>& seen, std::chrono::microseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    ReadAvailable();
    if (seen()) return true;
    if (Reap(false)) return seen();
    const auto now = Clock::now();
    if (now >= end) return false;
    if (FOptions.Idle) FOptions.Idle();
    std::vector<pollfd> fds;
    for (int fd : {FOutFd, FErrFd, FMaster}) {
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    const auto slice =
        std::min<Clock::duration>(end - Clock::now(), FOptions.Idle ? kIdleSlice : kSlice);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
    if (ns <= 0) continue;
    const timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ppoll(fds.data(), fds.size(), &t, nullptr);
  }
}

bool TChild::Wait(std::chrono::microseconds limit) {
  if (FEnded) return true;
  if (FPid <= 0) return false;
  WaitFor([] { return false; }, limit);
  return FEnded;
}

void TChild::Kill() {
  if (FPid <= 0) return;
  kill(-FPid, SIGKILL);
  kill(FPid, SIGKILL);
  int wait = 0;
  if (!ReapWithin(FPid, kReapLimit, &wait)) {
    std::fprintf(stderr, "test child: %s (pid %d) did not end after SIGKILL\n", FProgram.c_str(),
                 static_cast<int>(FPid));
  }
  FPid = -1;
  FEnded = true;
  FStatus = -1;
  Drain();
}

TChildRun TChild::Finish(std::chrono::milliseconds deadline) {
  if (!Wait(deadline) && FPid > 0) {
    std::fprintf(stderr, "test child: %s (pid %d) did not end within %lld ms: killed\n",
                 FProgram.c_str(), static_cast<int>(FPid),
                 static_cast<long long>(deadline.count()));
    FTimedOut = true;
    Kill();
  }
  CloseFd(FTerminal);
  Drain();
  return {FStatus, FTimedOut, FOut, FErr};
}

TChildRun RunChild(std::vector<std::string> argv, TChildOptions options,
                   std::chrono::milliseconds deadline) {
  TChild child(std::move(argv), std::move(options));
  return child.Finish(deadline);
}

bool ReapWithin(pid_t pid, std::chrono::milliseconds limit, int* status) {
  const auto end = Clock::now() + limit;
  for (;;) {
    int wait = 0;
    const pid_t r = waitpid(pid, &wait, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      if (status != nullptr) *status = wait;
      return r == pid;
    }
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace kv::test
