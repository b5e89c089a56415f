// kvmail-cli sync end to end against the test server: what lands in the Maildir, what leaves
// the server, accounts from accounts.ini, failures, and runs killed at random moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DovecotEnv.h"

namespace kv::itest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using kv::test::TChild;

struct TRun {
  int Status = -1;  // exit status; -1 killed or not finished
  std::string Out;
  std::string Err;
};

// A kvmail-cli child with the password (if any) only in its environment.
TChild Cli(const std::vector<std::string>& args, const std::string& password,
           const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> argv = {KVMAIL_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return TChild(argv, CliOptions(password, extraEnv));
}

TRun RunCli(const std::vector<std::string>& args, const std::string& password,
            const std::vector<std::string>& extraEnv = {}) {
  kv::test::TChildRun run = Cli(args, password, extraEnv).Finish(std::chrono::seconds(180));
  return {run.Status, std::move(run.Out), std::move(run.Err)};
}

std::vector<std::string> Sync(const std::string& user, const std::string& maildir,
                              std::vector<std::string> more = {}) {
  std::vector<std::string> a = {"sync",   "--host", Env("POP3_HOST"), "--port", Env("POP3_PORT"),
                                "--user", user,     "--maildir",      maildir};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// A message as a Maildir reader expects it: what the server sends, CR LF as LF.
std::string AsDelivered(const std::string& stored) {
  const std::string wire = ToWire(stored);
  std::string out;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == '\r' && i + 1 < wire.size() && wire[i + 1] == '\n') continue;
    out += wire[i];
  }
  return out;
}

// The contents of the server's mailbox, read from its files: content -> how many.
std::multiset<std::string> ServerMessages(const std::string& user) {
  std::multiset<std::string> m;
  for (const char* sub : {"/cur", "/new"}) {
    const std::string dir = Env("MAIL_ROOT") + "/" + user + sub;
    if (!fs::exists(dir)) continue;
    for (const auto& f : MaildirFiles(dir)) {
      // The server's session of a killed sync may still be expunging after the client died:
      // a file gone between the listing and the read is a message the server no longer has.
      std::string bytes;
      try {
        bytes = ReadFile(f);
      } catch (const std::runtime_error&) {
        if (!fs::exists(f)) continue;
        throw;
      }
      m.insert(AsDelivered(bytes));
    }
  }
  return m;
}

std::multiset<std::string> Delivered(const std::string& maildir) {
  std::multiset<std::string> m;
  for (const char* sub : {"/new", "/cur"}) {
    if (!fs::exists(maildir + sub)) continue;
    for (const auto& f : MaildirFiles(maildir + sub)) m.insert(ReadFile(f));
  }
  return m;
}

void Fill(const std::string& user, int count) {
  const kv::test::TChildRun run =
      kv::test::RunChild({std::string(KVMAIL_SOURCE_DIR) + "/scripts/dovecot-test", "fill",
                          Env("DOVECOT_DIR"), user, std::to_string(count)},
                         {}, std::chrono::seconds(120));
  ASSERT_EQ(run.Status, 0) << "dovecot-test fill " << user << ": " << run.Err;
}

// A number from the one-line JSON summary.
long JsonNumber(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::atol(json.c_str() + at + key.size() + 3);
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class SyncCli : public ::testing::Test {
 protected:
  TScopedTempDir FDir;
  std::string FMaildir = FDir.Path() + "/Mail";
};

// Every message once, as LF, private; a second run fetches nothing; no test.mht anywhere.
TEST_F(SyncCli, DeliversEachMessageOnceAndRerunFetchesNothing) {
  const TRun r = RunCli(Sync(Env("USER_BASIC"), FMaildir, {"--json"}), Env("PASS_BASIC"));
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");  // no meter when stderr is no terminal
  EXPECT_EQ(JsonNumber(r.Out, "new"), EnvInt("COUNT_BASIC")) << r.Out;
  std::multiset<std::string> expected;
  for (const auto& f : MaildirFiles(Env("MAILDIR_BASIC")))
    expected.insert(AsDelivered(ReadFile(f)));
  EXPECT_TRUE(Delivered(FMaildir) == expected);
  for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
    EXPECT_EQ(Mode(FMaildir + sub), 0700u) << sub;
  }
  for (const auto& f : MaildirFiles(FMaildir + "/new")) {
    EXPECT_EQ(Mode(f), 0600u) << f;
    EXPECT_NE(f.find(",U="), std::string::npos) << f;
  }
  EXPECT_TRUE(MaildirFiles(FMaildir + "/tmp").empty());
  EXPECT_FALSE(fs::exists("test.mht"));

  const TRun again = RunCli(Sync(Env("USER_BASIC"), FMaildir, {"--json"}), Env("PASS_BASIC"));
  ASSERT_EQ(again.Status, 0) << again.Err;
  EXPECT_EQ(JsonNumber(again.Out, "new"), 0) << again.Out;
  EXPECT_TRUE(Delivered(FMaildir) == expected);
}

// --dry-run changes nothing; --max-size leaves large messages on the server and out of the
// Maildir; --delete removes what was delivered, in this run or before; UIDs gone from the
// server leave the record.
TEST_F(SyncCli, DeleteRemovesOnlyWhatIsDelivered) {
  const std::string user = "syncdel";
  Fill(user, 40);
  const std::multiset<std::string> all = ServerMessages(user);
  ASSERT_EQ(all.size(), 40u);

  const TRun dry =
      RunCli(Sync(user, FMaildir, {"--dry-run", "--delete", "--json"}), Env("PASS_SYNC"));
  ASSERT_EQ(dry.Status, 0) << dry.Err;
  EXPECT_EQ(JsonNumber(dry.Out, "new"), 40) << dry.Out;
  EXPECT_EQ(JsonNumber(dry.Out, "deleted"), 40) << dry.Out;
  EXPECT_FALSE(fs::exists(FMaildir));
  EXPECT_TRUE(ServerMessages(user) == all);

  // The generated messages run from 2 to 20 KB: about half are over 11 KB.
  const std::string limit = "11264";
  const TRun part =
      RunCli(Sync(user, FMaildir, {"--max-size", limit, "--delete", "--json"}), Env("PASS_SYNC"));
  ASSERT_EQ(part.Status, 0) << part.Err;
  const long fetched = JsonNumber(part.Out, "new");
  const long over = JsonNumber(part.Out, "skipped_over_size");
  EXPECT_GT(fetched, 5) << part.Out;
  EXPECT_GT(over, 5) << part.Out;
  EXPECT_EQ(fetched + over, 40) << part.Out;
  EXPECT_EQ(JsonNumber(part.Out, "deleted"), fetched) << part.Out;
  const std::multiset<std::string> left = ServerMessages(user);
  const std::multiset<std::string> got = Delivered(FMaildir);
  EXPECT_EQ(static_cast<long>(left.size()), over);
  for (const auto& m : got) {
    EXPECT_LE(ToWire(m).size(), 11264u);
    EXPECT_EQ(left.count(m), 0u);
  }
  std::multiset<std::string> both = got;
  both.insert(left.begin(), left.end());
  EXPECT_TRUE(both == all);

  const TRun rest = RunCli(Sync(user, FMaildir, {"--delete", "--json"}), Env("PASS_SYNC"));
  ASSERT_EQ(rest.Status, 0) << rest.Err;
  EXPECT_EQ(JsonNumber(rest.Out, "new"), over) << rest.Out;
  EXPECT_EQ(JsonNumber(rest.Out, "forgotten"), fetched) << rest.Out;
  EXPECT_TRUE(ServerMessages(user).empty());
  EXPECT_TRUE(Delivered(FMaildir) == all);

  const TRun empty = RunCli(Sync(user, FMaildir, {"--json"}), Env("PASS_SYNC"));
  ASSERT_EQ(empty.Status, 0) << empty.Err;
  EXPECT_EQ(JsonNumber(empty.Out, "forgotten"), over) << empty.Out;
  EXPECT_EQ(JsonNumber(empty.Out, "on_server"), 0) << empty.Out;
}

// --account: server, TLS, CA file, user and maildir from accounts.ini, the password from the
// account's password-command.
TEST_F(SyncCli, AccountFromAccountsFile) {
  const std::string config = FDir.Path() + "/config";
  fs::create_directories(config + "/kvmail");
  {
    std::ofstream secret(FDir.Path() + "/secret");
    secret << Env("PASS_BASIC") << "\n";
    std::ofstream ini(config + "/kvmail/accounts.ini");
    ini << "[work]\nhost=" << Env("POP3_HOST") << "\nport=" << Env("POP3S_PORT")
        << "\ntls=tls\nca-file=" << Env("CA_FILE") << "\nuser=" << Env("USER_BASIC")
        << "\nauth=user\nmaildir=" << FMaildir << "\npassword-command=cat " << FDir.Path()
        << "/secret\n";
  }
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config};
  const TRun r = RunCli({"sync", "--account", "work", "--json"}, "", env);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(JsonNumber(r.Out, "new"), EnvInt("COUNT_BASIC")) << r.Out;
  EXPECT_EQ(Delivered(FMaildir).size(), static_cast<std::size_t>(EnvInt("COUNT_BASIC")));

  const TRun mixed = RunCli({"sync", "--account", "work", "--host", "x"}, "", env);
  EXPECT_EQ(mixed.Status, 2) << mixed.Err;
  const TRun unknown = RunCli({"sync", "--account", "home"}, "", env);
  EXPECT_EQ(unknown.Status, 1) << unknown.Err;
  EXPECT_NE(unknown.Err.find("no account 'home'"), std::string::npos) << unknown.Err;
}

// Each failure: its status and one line saying why; the Maildir keeps no half message.
TEST_F(SyncCli, FailuresExplainThemselves) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Password;
    int Status;
    const char* Message;
  };
  const std::vector<TCase> cases = {
      {"wrong password", Sync(Env("USER_BASIC"), FMaildir), "Not-" + Env("PASS_BASIC"), 1,
       "-ERR [AUTH] Authentication failed."},
      {"no password", Sync(Env("USER_BASIC"), FMaildir), "", 2, "KVMAIL_PASSWORD"},
      {"no maildir",
       {"sync", "--host", Env("POP3_HOST"), "--user", Env("USER_BASIC")},
       Env("PASS_BASIC"),
       2,
       "--maildir"},
      {"maildir is a file", Sync(Env("USER_BASIC"), FDir.Path() + "/file"), Env("PASS_BASIC"), 1,
       "file"},
      {"maildir in use", Sync(Env("USER_BASIC"), FMaildir + "-locked"), Env("PASS_BASIC"), 1,
       "in use"},
      {"bad size", Sync(Env("USER_BASIC"), FMaildir, {"--max-size", "-1"}), Env("PASS_BASIC"), 2,
       "--max-size"},
  };
  std::ofstream(FDir.Path() + "/file") << "x";
  fs::create_directories(FMaildir + "-locked");
  const int lock = open((FMaildir + "-locked/.kvmail-uidl.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun r = RunCli(c.Args, c.Password);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    if (c.Status == 1) {
      EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    }
    EXPECT_EQ(r.Out, "");
  }
  close(lock);
  EXPECT_TRUE(Delivered(FMaildir).empty());
}

// SIGKILL at 20 random moments of a 500-message sync, each followed by a run to the end. After
// the kill: each file in the Maildir is a whole server message, none is there twice, and with
// --delete every message gone from the server is in the Maildir. After the run that follows:
// the Maildir holds each message exactly once, and with --delete the server holds none.
class SyncKilled : public ::testing::TestWithParam<bool> {
 protected:
  TScopedTempDir FDir;
};

TEST_P(SyncKilled, NothingLostNothingTwice) {
  const bool del = GetParam();
  const std::string user = del ? "synckilldel" : "synckill";
  constexpr int kMessages = 500;
  constexpr int kKills = 20;
  std::random_device device;
  const char* seedText = std::getenv("KVMAIL_KILL_SEED");
  const unsigned seed = seedText != nullptr ? static_cast<unsigned>(std::atol(seedText)) : device();
  std::mt19937 random(seed);
  SCOPED_TRACE("KVMAIL_KILL_SEED=" + std::to_string(seed));

  std::vector<std::string> extra = {"--json"};
  if (del) extra.emplace_back("--delete");
  Fill(user, kMessages);
  const std::multiset<std::string> all = ServerMessages(user);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kMessages));

  // How long one whole run takes here: the kills fall inside that span.
  const auto t0 = Clock::now();
  {
    TChild whole = Cli(Sync(user, FDir.Path() + "/timing", extra), Env("PASS_SYNC"));
    ASSERT_TRUE(whole.Wait(std::chrono::seconds(120)));
    ASSERT_EQ(whole.Status(), 0) << whole.Err();
  }
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);

  std::string maildir;
  auto check = [&](const char* after) {
    SCOPED_TRACE(after);
    const std::multiset<std::string> got = Delivered(maildir);
    for (const auto& m : got) {
      ASSERT_EQ(all.count(m), 1u) << "a file that is no server message";
      ASSERT_EQ(got.count(m), 1u) << "a message delivered twice";
    }
    if (del) {
      const std::multiset<std::string> left = ServerMessages(user);
      for (const auto& m : all) {
        if (left.count(m) == 0) {
          ASSERT_EQ(got.count(m), 1u) << "deleted before delivered";
        }
      }
    }
  };
  int kills = 0, trials = 0;
  double delivered = 0;               // before the kill, over all kills
  std::map<std::string, int> phases;  // the last command sent before the kill
  while (kills < kKills && trials < 3 * kKills) {
    ++trials;
    maildir = FDir.Path() + "/Mail" + std::to_string(trials);
    if (del) Fill(user, kMessages);
    {
      const auto start = Clock::now();
      // With the protocol trace: its last command says where the kill fell.
      TChild child = Cli(Sync(user, maildir, extra), Env("PASS_SYNC"), {"KVMAIL_DEBUG=pop3"});
      std::uniform_int_distribution<long> when(0, span.count());
      // With --delete every other kill falls in the short stretch between the first DELE and
      // the end (QUIT included), which moments over the whole run seldom hit.
      const bool atDele = del && trials % 2 == 0;
      std::uniform_int_distribution<long> soon(0, 20000);
      if (atDele) {
        child.WaitFor([&] { return child.Err().find("> DELE ") != std::string::npos; },
                      std::chrono::seconds(120));
      }
      const bool ended =
          child.Wait(std::chrono::microseconds(atDele ? soon(random) : when(random)));
      if (ended) {
        ASSERT_EQ(child.Status(), 0) << child.Err();
        // Done before the moment: runs are quicker now than the first (the server's indexes
        // are warm), so the moments come from this run's time from now on.
        span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
      } else {
        child.Kill();
        ++kills;
        delivered += static_cast<double>(Delivered(maildir).size());
        const std::string& trace = child.Err();
        const std::size_t last = trace.rfind("kvmail pop3: > ");
        const std::string verb = last == std::string::npos ? "(none)" : trace.substr(last + 15, 4);
        ++phases[verb == "RETR" || verb == "DELE" || verb == "QUIT" ? verb : "login"];
      }
    }
    check("after the kill");
    if (HasFatalFailure()) return;
    TChild rerun = Cli(Sync(user, maildir, extra), Env("PASS_SYNC"));
    ASSERT_TRUE(rerun.Wait(std::chrono::seconds(120)));
    ASSERT_EQ(rerun.Status(), 0) << rerun.Err();
    check("after the run that followed");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Delivered(maildir) == all);
    if (del) {
      ASSERT_TRUE(ServerMessages(user).empty());
    }
  }
  EXPECT_EQ(kills, kKills);
  std::printf(
      "[ figures ] %s: %d messages, one run %.2f s, %d kills in %d trials, on average "
      "%.0f messages delivered before the kill; last command before the kill:",
      del ? "--delete" : "keep", kMessages, static_cast<double>(span.count()) / 1e6, kills, trials,
      kills > 0 ? delivered / kills : 0.0);
  for (const auto& [verb, n] : phases) std::printf(" %s %d", verb.c_str(), n);
  std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, SyncKilled, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Delete" : "Keep"; });

}  // namespace
}  // namespace kv::itest
