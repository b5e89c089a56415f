#include "KvShellCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <ctime>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

extern char** environ;

namespace kv {
namespace {

std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// kvmail's own variables carry the password (KVMAIL_PASSWORD): a command from the accounts file
// has no business with them.
std::vector<std::string> CommandEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "KVMAIL_", 7) != 0) out.emplace_back(*e);
  }
  return out;
}

}  // namespace

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string ExpandCommand(std::string_view command, const std::map<char, std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%' || i + 1 == command.size()) {
      out += command[i];
      continue;
    }
    const char key = command[i + 1];
    if (key == '%') {
      out += '%';
      ++i;
    } else if (const auto it = values.find(key); it != values.end()) {
      out += ShellQuote(it->second);
      ++i;
    } else {
      out += '%';
    }
  }
  return out;
}

std::string TKvCommandResult::Describe() const {
  switch (kind) {
    case Exited:
      return "exited with status " + std::to_string(status);
    case Signalled:
      return "was killed by signal " + std::to_string(status);
    case TimedOut:
      return "did not finish within " + std::to_string(status) + " s";
    case NotStarted:
      break;
  }
  return "could not be started: " + error;
}

TKvCommandResult RunShellCommand(const std::string& command, std::string_view input,
                                 std::chrono::milliseconds limit) {
  TKvCommandResult result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so a time-out ends what the shell started too; signals as on a fresh
  // start, whatever this process ignores or blocks.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> env = CommandEnvironment();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string shell = "/bin/sh", dashC = "-c", text = command;
  char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(pipeFds[0]);
  if (spawned != 0) {
    close(pipeFds[1]);
    result.error = std::strerror(spawned);
    return result;
  }

  const std::int64_t deadline = MonotonicMs() + limit.count();
  auto remaining = [&deadline] {
    return static_cast<int>(std::max<std::int64_t>(0, deadline - MonotonicMs()));
  };
  // A command that stops reading must not end this process with SIGPIPE: block it for the
  // writes and take back any it raised before unblocking.
  sigset_t pipeSet, oldMask;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
  fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
  bool timedOut = false;
  while (!input.empty()) {
    pollfd p{pipeFds[1], POLLOUT, 0};
    const int ready = poll(&p, 1, remaining());
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timedOut = true;
      break;
    }
    const ssize_t n = write(pipeFds[1], input.data(), input.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;  // EPIPE: the command read what it wanted
    }
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  close(pipeFds[1]);
  const timespec zero{0, 0};
  while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);

  if (timedOut) kill(-pid, SIGKILL);
  // A pidfd says when the command ends without polling by the clock.
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      result.error = std::strerror(errno);
      if (pidFd >= 0) close(pidFd);
      return result;
    }
    if (!timedOut && remaining() == 0) {
      timedOut = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
    }
    if (pidFd >= 0) {
      pollfd p{pidFd, POLLIN, 0};
      poll(&p, 1, timedOut ? 1000 : std::max(1, remaining()));
    } else {
      const timespec pause{0, 2 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  if (pidFd >= 0) close(pidFd);
  if (timedOut) {
    kill(-pid, SIGKILL);  // what the shell left behind
    result.kind = TKvCommandResult::TimedOut;
    result.status = static_cast<int>((limit.count() + 999) / 1000);
  } else if (WIFEXITED(status)) {
    result.kind = TKvCommandResult::Exited;
    result.status = WEXITSTATUS(status);
  } else {
    result.kind = TKvCommandResult::Signalled;
    result.status = WTERMSIG(status);
  }
  return result;
}

}  // namespace kv
