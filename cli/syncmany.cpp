// kvmail-cli sync for several accounts (--account A --account B, --all-accounts) and in watch
// mode (--watch [--interval DURATION]). Each account's sync is a kvmail-cli sync of its own, a
// child process: one that fails or hangs cannot stop the others, and each keeps its Maildir's
// lock and its server's session to itself. Up to four run at once.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <ctime>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KvAccounts.h"
#include "KvTerminalText.h"
#include "network.h"
#include "options.h"

extern char** environ;

namespace kv::cli {
namespace {

constexpr std::size_t kParallel = 4;
constexpr long kDefaultInterval = 5 * 60;
constexpr long kMaxBackoff = 30 * 60;

volatile sig_atomic_t gStop = 0;
int gWakeFd = -1;  // the write end of a pipe a signal writes into, to end a wait at once

void OnStopSignal(int) {
  gStop = 1;
  if (gWakeFd >= 0) {
    const char c = 1;
    (void)!write(gWakeFd, &c, 1);
  }
}

std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct TChildSync {
  std::string account;
  pid_t pid = -1;
  int out = -1, err = -1;
  std::string outText, errText;
};

// The accounts' syncs with `forwarded` options; the lines each printed, prefixed with its
// name. Returns the names of those that failed (exit status other than 0).
std::vector<std::string> RunBatch(const std::vector<std::string>& accounts,
                                  const std::vector<std::string>& forwarded) {
  std::vector<std::string> failed;
  std::vector<TChildSync> running;
  std::size_t next = 0;
  auto finish = [&](TChildSync& c, int status) {
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) failed.push_back(c.account);
    for (const auto& [text, stream] :
         {std::pair{&c.errText, stderr}, std::pair{&c.outText, stdout}}) {
      std::size_t pos = 0;
      while (pos < text->size()) {
        std::size_t end = text->find('\n', pos);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(pos, end - pos);
        pos = end + 1;
        if (stream == stderr && line.rfind("kvmail-cli: ", 0) == 0) line.erase(0, 12);
        std::fprintf(stream, "%s%s: %s\n", stream == stderr ? "kvmail-cli: " : "",
                     ForTerminal(c.account).c_str(), line.c_str());
      }
    }
    if (c.outText.empty() && !ok && WIFSIGNALED(status)) {
      std::fprintf(stderr, "kvmail-cli: %s: ended by signal %d\n", c.account.c_str(),
                   WTERMSIG(status));
    }
    std::fflush(stdout);
  };
  while (next < accounts.size() || !running.empty()) {
    while (running.size() < kParallel && next < accounts.size()) {
      TChildSync c;
      c.account = accounts[next++];
      int outPipe[2], errPipe[2];
      if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "kvmail-cli: %s: cannot start: %s\n", c.account.c_str(),
                     std::strerror(errno));
        failed.push_back(c.account);
        continue;
      }
      std::vector<std::string> args = {"kvmail-cli", "sync", "--account", c.account};
      args.insert(args.end(), forwarded.begin(), forwarded.end());
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      posix_spawnattr_t attr;
      posix_spawnattr_init(&attr);
      // A group of its own: a Ctrl-C meant for the watch lets the batch end cleanly.
      posix_spawnattr_setpgroup(&attr, 0);
      sigset_t none;
      sigemptyset(&none);
      posix_spawnattr_setsigmask(&attr, &none);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
      const int spawned =
          posix_spawn(&c.pid, "/proc/self/exe", &actions, &attr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      close(outPipe[1]);
      close(errPipe[1]);
      c.out = outPipe[0];
      c.err = errPipe[0];
      if (spawned != 0) {
        std::fprintf(stderr, "kvmail-cli: %s: cannot start: %s\n", c.account.c_str(),
                     std::strerror(spawned));
        close(c.out);
        close(c.err);
        failed.push_back(c.account);
        continue;
      }
      running.push_back(std::move(c));
    }
    // Read what the children print until one ends; each sync bounds its own waits.
    std::vector<pollfd> fds;
    for (const TChildSync& c : running) {
      fds.push_back({c.out, POLLIN, 0});
      fds.push_back({c.err, POLLIN, 0});
    }
    poll(fds.data(), fds.size(), 200);
    for (std::size_t i = 0; i < running.size(); ++i) {
      for (int k = 0; k < 2; ++k) {
        int& fd = k == 0 ? running[i].out : running[i].err;
        if (fd < 0 || (fds[2 * i + k].revents & (POLLIN | POLLHUP)) == 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
          (k == 0 ? running[i].outText : running[i].errText)
              .append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          close(fd);
          fd = -1;
        }
      }
    }
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      if (it->out < 0 && it->err < 0 && waitpid(it->pid, &status, 0) == it->pid) {
        finish(*it, status);
        it = running.erase(it);
      } else {
        ++it;
      }
    }
  }
  return failed;
}

// "90s", "5m", "1h" or a number of seconds; nullopt for anything else or nothing.
std::optional<long> ParseDuration(const std::string& text) {
  if (text.empty()) return std::nullopt;
  long unit = 1;
  std::string digits = text;
  switch (text.back()) {
    case 's':
      digits.pop_back();
      break;
    case 'm':
      unit = 60;
      digits.pop_back();
      break;
    case 'h':
      unit = 3600;
      digits.pop_back();
      break;
    default:
      break;
  }
  const std::optional<long> n = ParseNumber(digits, 1, 7 * 24 * 3600);
  if (!n || *n * unit > 7 * 24 * 3600) return std::nullopt;
  return *n * unit;
}

}  // namespace

bool IsSyncOfMany(const std::vector<std::string>& args) {
  return std::count(args.begin(), args.end(), "--account") > 1 ||
         std::find(args.begin(), args.end(), "--all-accounts") != args.end() ||
         std::find(args.begin(), args.end(), "--watch") != args.end();
}

int RunSyncMany(const std::vector<std::string>& args) {
  std::vector<std::string> accounts, forwarded;
  bool all = false, watch = false;
  long interval = kDefaultInterval;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takesValue =
        a == "--account" || a == "--interval" || a == "--max-size" || a == "--fetch-limit";
    if (takesValue && i + 1 >= args.size()) return UsageError("a value must follow " + a);
    if (a == "--account") {
      accounts.push_back(args[++i]);
    } else if (a == "--all-accounts") {
      all = true;
    } else if (a == "--watch") {
      watch = true;
    } else if (a == "--interval") {
      const std::optional<long> d = ParseDuration(args[++i]);
      if (!d) return UsageError("--interval takes a duration: 90s, 5m or 1h");
      interval = *d;
    } else if (a == "--delete" || a == "--json" || a == "--dry-run" || a == "--all") {
      forwarded.push_back(a);
    } else if (takesValue) {
      forwarded.push_back(a);
      forwarded.push_back(args[++i]);
    } else {
      return UsageError(
          "with several accounts or --watch, sync takes --account, "
          "--all-accounts, --interval, --delete, --json, --dry-run, --all, "
          "--max-size and --fetch-limit; '" +
          a + "' belongs in the account's section of accounts.ini");
    }
  }
  if (all && !accounts.empty()) return UsageError("--all-accounts takes no --account");
  if (all) {
    std::string error;
    std::vector<std::string> names;
    if (!AccountsFileTrusted(error) || !ListAccounts(names, error)) {
      std::fprintf(stderr, "kvmail-cli: %s\n", ForTerminal(error).c_str());
      return 1;
    }
    for (const std::string& name : names) {
      const std::optional<TKvAccount> account = LoadAccount(name, error);
      // Every account that has somewhere to deliver; a broken one is its own failure.
      if (!account || !account->maildir.empty() || !account->delivery.empty()) {
        accounts.push_back(name);
      }
    }
    if (accounts.empty()) {
      std::fprintf(stderr, "kvmail-cli: no account of %s has a maildir or a delivery\n",
                   AccountsFilePath().c_str());
      return 1;
    }
  }
  if (accounts.empty()) return UsageError("--watch needs --account NAME or --all-accounts");

  if (!watch) return RunBatch(accounts, forwarded).empty() ? 0 : 1;

  // Watch: a batch each interval until SIGINT or SIGTERM, which let the batch in progress end.
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "kvmail-cli: %s\n", std::strerror(errno));
    return 1;
  }
  gWakeFd = wake[1];
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::map<std::string, long> backoff;        // seconds, per failing account
  std::map<std::string, std::int64_t> dueAt;  // monotonic ms
  while (gStop == 0) {
    const std::int64_t now = NowMs();
    std::vector<std::string> due;
    for (const std::string& a : accounts) {
      if (dueAt[a] <= now) due.push_back(a);
    }
    const std::vector<std::string> failed = RunBatch(due, forwarded);
    const std::int64_t after = NowMs();
    for (const std::string& a : due) {
      if (std::find(failed.begin(), failed.end(), a) != failed.end()) {
        // 1, 2, 4 … 30 minutes while it keeps failing.
        long& b = backoff[a];
        b = b == 0 ? 60 : std::min(b * 2, kMaxBackoff);
        dueAt[a] = after + b * 1000;
        std::fprintf(stderr, "kvmail-cli: %s: next try in %ld min\n", a.c_str(), b / 60);
      } else {
        backoff.erase(a);
        dueAt[a] = after + interval * 1000;
      }
    }
    std::fflush(stderr);
    std::int64_t nextDue = INT64_MAX;
    for (const std::string& a : accounts) nextDue = std::min(nextDue, dueAt[a]);
    while (gStop == 0 && NowMs() < nextDue) {
      pollfd p{wake[0], POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<std::int64_t>(nextDue - NowMs(), 60000)));
    }
  }
  gWakeFd = -1;
  close(wake[0]);
  close(wake[1]);
  return 0;
}

}  // namespace kv::cli
