// kvmail-cli sync adds what it delivers to the Maildir's index in the same run, and search
// finds it there, with file paths that show takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DovecotEnv.h"
#include "KvIndex.h"

extern char** environ;

namespace kv::itest {
namespace {

namespace fs = std::filesystem;

struct TRun {
  int status = -1;
  std::string out, err;
};

// kvmail-cli with the cache in `cache`, output in files of the current folder; bounded.
TRun Cli(std::vector<std::string> args, const std::string& cache,
         const std::string& password = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (!v.starts_with("XDG_CACHE_HOME=") && !v.starts_with("KVMAIL_PASSWORD="))
      env.emplace_back(v);
  }
  env.push_back("XDG_CACHE_HOME=" + cache);
  if (!password.empty()) env.push_back("KVMAIL_PASSWORD=" + password);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), KVMAIL_CLI);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  TRun r;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "kvmail-cli did not finish";
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile("out");
  r.err = ReadFile("err");
  return r;
}

TEST(SyncIndex, SyncAddsWhatItDeliversAndSearchFindsIt) {
  TScopedTempDir dir;
  const std::string maildir = dir.Path() + "/Mail", cache = dir.Path() + "/cache";
  const TRun sync = Cli({"sync", "--host", Env("POP3_HOST"), "--port", Env("POP3_PORT"), "--user",
                         Env("USER_BASIC"), "--maildir", maildir},
                        cache, Env("PASS_BASIC"));
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(sync.err, "");

  // The index as sync left it, before anything reconciles it.
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  std::set<std::string> indexed, onDisk;
  {
    kv::TKvIndex index(maildir);
    EXPECT_EQ(index.Notice(), "");
    for (const kv::TIndexRow& r : index.List({})) indexed.insert(r.file);
    EXPECT_EQ(index.Count(""), EnvInt("COUNT_BASIC"));
  }
  unsetenv("XDG_CACHE_HOME");
  for (const auto& f : MaildirFiles(maildir + "/new"))
    onDisk.insert("new/" + fs::path(f).filename().string());
  EXPECT_EQ(static_cast<int>(onDisk.size()), EnvInt("COUNT_BASIC"));
  EXPECT_EQ(indexed, onDisk);

  // search (an empty query: every message) prints each as a row whose last column show takes.
  const TRun search = Cli({"search", "", "--maildir", maildir}, cache);
  ASSERT_EQ(search.status, 0) << search.err;
  std::istringstream rows(search.out);
  std::string line, firstFile;
  int count = 0;
  while (std::getline(rows, line)) {
    ++count;
    if (firstFile.empty()) firstFile = line.substr(line.rfind('\t') + 1);
  }
  EXPECT_EQ(count, EnvInt("COUNT_BASIC"));
  const TRun show = Cli({"show", firstFile}, cache);
  EXPECT_EQ(show.status, 0) << firstFile << ": " << show.err;
}

}  // namespace
}  // namespace kv::itest
