// kvmail-cli sync against the scripted server, for what Dovecot never does: no UIDL, UIDs
// repeated or invalid, a connection lost in the middle of a batch. The server's command log
// shows what was asked for, and in which order.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KvChildProcess.h"
#include "KvPop3TestServer.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

using TRun = TProgramRun;

std::string Message(int n) {
  return "Subject: message " + std::to_string(n) + "\r\n\r\n.dot line\r\nbody " +
         std::to_string(n) + "\r\n";
}
std::string AsLf(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

class SyncScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvsync.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
    FMaildir = FDir + "/Mail";
    server.Replies["USER u"] = "+OK\r\n";
    server.Replies["PASS p"] = "+OK\r\n";
    server.Replies["NOOP"] = "+OK\r\n";
    std::string list = "+OK\r\n";
    for (int n = 1; n <= 4; ++n) {
      list += std::to_string(n) + " " + std::to_string(Message(n).size()) + "\r\n";
      server.Replies["RETR " + std::to_string(n)] = "+OK\r\n" + Stuffed(Message(n));
      server.Replies["DELE " + std::to_string(n)] = "+OK\r\n";
    }
    server.Replies["LIST"] = list + ".\r\n";
    server.Replies["CAPA"] = "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n";
    server.Replies["UIDL"] = "+OK\r\n1 u-1\r\n2 u-2\r\n3 u-3\r\n4 u-4\r\n.\r\n";
  }
  void TearDown() override { fs::remove_all(FDir); }

  TRun Sync(std::vector<std::string> more = {}) {
    server.Commands.clear();
    QStringList args = {"sync",   "--host", "127.0.0.1", "--port", QString::number(server.Port()),
                        "--user", "u",      "--json"};
    if (FDestination.empty()) FDestination = {"--maildir", FMaildir};
    for (const auto& a : FDestination) args << QString::fromStdString(a);
    for (const auto& a : more) args << QString::fromStdString(a);
    // The index the sync writes goes to the test's folder.
    return RunProgram(
        KVMAIL_CLI, args,
        {{"KVMAIL_PASSWORD", "p"}, {"XDG_CACHE_HOME", QString::fromStdString(FDir + "/cache")}},
        QString::fromStdString(FDir), 60000);
  }
  // With an account of its own accounts.ini (XDG_CONFIG_HOME under the test's folder) that
  // points at this server and holds `keys`.
  TRun SyncAccount(const std::string& keys, std::vector<std::string> more = {}) {
    server.Commands.clear();
    const std::string config = FDir + "/config/kvmail";
    fs::create_directories(config);
    fs::permissions(FDir + "/config", fs::perms::owner_all);
    fs::permissions(config, fs::perms::owner_all);
    std::ofstream(config + "/accounts.ini") << "[t]\nhost=127.0.0.1\nport=" << server.Port()
                                            << "\nuser=u\nauth=user\nmaildir=" << FMaildir << "\n"
                                            << keys;
    fs::permissions(config + "/accounts.ini", fs::perms::owner_read | fs::perms::owner_write);
    QStringList args = {"sync", "--account", "t", "--json"};
    for (const auto& a : more) args << QString::fromStdString(a);
    return RunProgram(
        KVMAIL_CLI, args,
        {{"KVMAIL_PASSWORD", "p"},
         {"XDG_CONFIG_HOME", QString::fromStdString(FDir + "/config")},
         {"XDG_CACHE_HOME", QString::fromStdString(FDir + "/cache")}},
        QString::fromStdString(FDir), 60000);
  }

  std::multiset<std::string> Delivered() const {
    std::multiset<std::string> m;
    if (!fs::exists(FMaildir + "/new")) return m;
    for (const auto& e : fs::directory_iterator(FMaildir + "/new")) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      m.insert(s.str());
    }
    return m;
  }
  std::multiset<std::string> Expected(std::initializer_list<int> numbers) const {
    std::multiset<std::string> m;
    for (const int n : numbers) m.insert(AsLf(Message(n)));
    return m;
  }
  // The commands of the last run that begin with `verb`.
  std::vector<std::string> Sent(const std::string& verb) const {
    std::vector<std::string> out;
    for (const auto& c : server.Commands) {
      if (c.rfind(verb, 0) == 0) out.push_back(c);
    }
    return out;
  }
  // Each DELE after the RETR of its message.
  void ExpectDeleAfterRetr() const {
    for (std::size_t i = 0; i < server.Commands.size(); ++i) {
      const std::string& c = server.Commands[i];
      if (c.rfind("DELE ", 0) != 0) continue;
      const std::string retr = "RETR " + c.substr(5);
      const auto at = std::find(server.Commands.begin(), server.Commands.end(), retr);
      // A message delivered by an earlier run is not fetched again.
      if (at != server.Commands.end()) {
        EXPECT_LT(at - server.Commands.begin(), static_cast<long>(i)) << c;
      }
    }
  }

  TPop3TestServer server;
  std::string FDir, FMaildir;
  std::vector<std::string> FDestination;  // empty: --maildir FMaildir
};

// Without UIDL sync cannot tell old from new: it refuses, fetching and deleting nothing.
TEST_F(SyncScripted, WithoutUidlRefuses) {
  struct TCase {
    const char* Name;
    TReply Capa, Uidl;
  };
  const TCase cases[] = {
      {"CAPA without UIDL", "+OK\r\nTOP\r\n.\r\n", "+OK\r\n1 u-1\r\n.\r\n"},
      {"no CAPA, UIDL refused", "-ERR what?\r\n", "-ERR what?\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    server.Replies["CAPA"] = c.Capa;
    server.Replies["UIDL"] = c.Uidl;
    const TRun r = Sync({"--delete"});
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_NE(r.Err.find("--all"), std::string::npos) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    EXPECT_TRUE(Sent("RETR").empty());
    EXPECT_TRUE(Sent("DELE").empty());
    EXPECT_TRUE(Delivered().empty());
  }
}

// --all: every message, each stored once even over two runs, since its content names it.
TEST_F(SyncScripted, AllWithoutUidlStoresEachContentOnce) {
  server.Replies["CAPA"] = "-ERR what?\r\n";
  server.Replies["UIDL"] = "-ERR what?\r\n";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const TRun r = Sync({"--all", "--delete"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_NE(r.Out.find(run == 1 ? "\"new\":4" : "\"new\":0"), std::string::npos) << r.Out;
    EXPECT_EQ(Sent("RETR").size(), 4u);
    EXPECT_EQ(Sent("DELE").size(), 4u);
    ExpectDeleAfterRetr();
    EXPECT_TRUE(Delivered() == Expected({1, 2, 3, 4}));
  }
}

// A UID given twice could make one message pass for another, an invalid one cannot be
// recorded: such messages are neither fetched nor deleted, and the run says so.
TEST_F(SyncScripted, RepeatedOrInvalidUidsAreLeftAlone) {
  server.Replies["UIDL"] =
      "+OK\r\n1 same\r\n2 same\r\n3 " + std::string(71, 'x') + "\r\n4 u-4\r\n.\r\n";
  const TRun r = Sync({"--delete"});
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find("3 message(s) without a usable UID"), std::string::npos) << r.Err;
  EXPECT_EQ(Sent("RETR"), std::vector<std::string>{"RETR 4"});
  EXPECT_EQ(Sent("DELE"), std::vector<std::string>{"DELE 4"});
  EXPECT_TRUE(Delivered() == Expected({4}));
  EXPECT_NE(r.Out.find("\"untrusted_uid\":3"), std::string::npos) << r.Out;
}

// The server goes away in the middle of a batch: what arrived is kept, nothing is deleted,
// and the next run fetches only the rest, then deletes all.
TEST_F(SyncScripted, LostConnectionKeepsWhatArrivedAndDeletesNothing) {
  server.Replies["RETR 2"] = TReply{Send("+OK\r\n" + Stuffed(Message(2))), Close()};
  const TRun cut = Sync({"--delete"});
  EXPECT_EQ(cut.Status, 1) << cut.Err;
  EXPECT_TRUE(Sent("DELE").empty());
  EXPECT_TRUE(Delivered() == Expected({1, 2}));

  server.Replies["RETR 2"] = "+OK\r\n" + Stuffed(Message(2));
  const TRun rest = Sync({"--delete"});
  ASSERT_EQ(rest.Status, 0) << rest.Err;
  EXPECT_EQ(Sent("RETR"), (std::vector<std::string>{"RETR 3", "RETR 4"}));
  EXPECT_EQ(Sent("DELE").size(), 4u);
  ExpectDeleAfterRetr();
  EXPECT_EQ(server.Commands.back(), "QUIT");
  EXPECT_TRUE(Delivered() == Expected({1, 2, 3, 4}));
}

// A 10 MB line in the middle of a batch is mail like any other: stored byte for byte, and
// the messages after it come too.
TEST_F(SyncScripted, LongLineInTheMiddleOfABatch) {
  const std::string longMail = "Subject: long\r\n\r\n" + std::string(10 << 20, 'z') + "\r\n";
  std::string list = "+OK\r\n";
  for (int n = 1; n <= 4; ++n) {
    const std::size_t size = n == 2 ? longMail.size() : Message(n).size();
    list += std::to_string(n) + " " + std::to_string(size) + "\r\n";
  }
  server.Replies["LIST"] = list + ".\r\n";
  server.Replies["RETR 2"] = "+OK\r\n" + Stuffed(longMail);
  const TRun r = Sync();
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Sent("RETR").size(), 4u);
  std::multiset<std::string> expected = Expected({1, 3, 4});
  expected.insert(AsLf(longMail));
  EXPECT_TRUE(Delivered() == expected);
}

// A message listed above the 2 GiB ceiling is never asked for: the run names it, delivers
// and deletes the rest, and ends as failed.
TEST_F(SyncScripted, ListedAboveTheCeilingIsSkipped) {
  std::string list = "+OK\r\n1 3000000000\r\n";
  for (int n = 2; n <= 4; ++n)
    list += std::to_string(n) + " " + std::to_string(Message(n).size()) + "\r\n";
  server.Replies["LIST"] = list + ".\r\n";
  const TRun r = Sync({"--delete"});
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_EQ(r.Err, "kvmail-cli: 邮件 1（UID u-1，3000000000 字节）超过 2 GiB 的下载上限，已跳过\n");
  EXPECT_EQ(Sent("RETR"), (std::vector<std::string>{"RETR 2", "RETR 3", "RETR 4"}));
  EXPECT_EQ(Sent("DELE"), (std::vector<std::string>{"DELE 2", "DELE 3", "DELE 4"}));
  EXPECT_EQ(server.Commands.back(), "QUIT");
  EXPECT_TRUE(Delivered() == Expected({2, 3, 4}));
  EXPECT_NE(r.Out.find("\"skipped_over_ceiling\":1"), std::string::npos) << r.Out;
}

// On a terminal the meter counts messages and bytes on stderr, and ends with its line.
TEST_F(SyncScripted, MeterOnATerminal) {
  TChildOptions options;
  options.Env = {"KVMAIL_PASSWORD=p", "XDG_CACHE_HOME=" + FDir + "/cache"};
  options.Idle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
  TChild child =
      TChild::OnTerminal({KVMAIL_CLI, "sync", "--host", "127.0.0.1", "--port",
                          std::to_string(server.Port()), "--user", "u", "--maildir", FMaildir},
                         std::move(options));
  const TChildRun run = child.Finish(std::chrono::seconds(30));
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_NE(run.Out.find("\r4/4 messages"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("4 new messages"), std::string::npos) << run.Out;
}

// A refused RETR in the middle of a batch is that message's failure alone: one line with its
// number, UID and size, the others delivered and deleted, QUIT sent, exit 1 with the message
// in --json; it is asked for again next run, and the third failed run in a row says so.
TEST_F(SyncScripted, RefusedRetrStaysWithItsMessage) {
  server.Replies["RETR 2"] = "-ERR message locked\r\n";
  const std::string line = "kvmail-cli: message 2 (UID u-2, " + std::to_string(Message(2).size()) +
                           " bytes): -ERR message locked";
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const TRun r = Sync({"--delete"});
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_EQ(r.Err, line + (run == 3 ? "；已连续 3 次失败\n" : "\n"));
    EXPECT_EQ(Sent("RETR 2").size(), 1u);
    EXPECT_TRUE(Sent("DELE 2").empty());
    EXPECT_EQ(server.Commands.back(), "QUIT");
    EXPECT_NE(r.Out.find("\"failed\":[{\"number\":2,\"uid\":\"u-2\""), std::string::npos) << r.Out;
    if (run == 1) {
      EXPECT_EQ(Sent("DELE"), (std::vector<std::string>{"DELE 1", "DELE 3", "DELE 4"}));
      ExpectDeleAfterRetr();
    }
    server.Replies["LIST"] = "+OK\r\n2 " + std::to_string(Message(2).size()) + "\r\n.\r\n";
    server.Replies["UIDL"] = "+OK\r\n2 u-2\r\n.\r\n";
  }
  EXPECT_TRUE(Delivered() == Expected({1, 3, 4}));
  server.Replies["RETR 2"] = "+OK\r\n" + Stuffed(Message(2));
  const TRun healed = Sync();
  EXPECT_EQ(healed.Status, 0) << healed.Err;
  EXPECT_TRUE(Delivered() == Expected({1, 2, 3, 4}));
}

// A delivery command that fails once leaves that message for the next run; only what it took
// (exit 0) is deleted. Its standard output never reaches the summary.
TEST_F(SyncScripted, DeliveryCommandThatFailsOnce) {
  const std::string out = FDir + "/delivered";
  const std::string marker = FDir + "/failed-once";
  FDestination = {"--mda", "grep -q 'message 2' <&0 > /dev/null 2>&1 && [ ! -e " + marker +
                               " ] && touch " + marker + " && exit 75; echo chatter; true"};
  // The command reads its input once: keep a copy for the check.
  FDestination[1] = "tee -a " + out + " | { " + FDestination[1] + "; }";
  const TRun first = Sync({"--delete"});
  EXPECT_EQ(first.Status, 1) << first.Err;
  EXPECT_NE(first.Err.find("message 2 (UID u-2"), std::string::npos) << first.Err;
  EXPECT_NE(first.Err.find("the delivery command exited with status 75"), std::string::npos)
      << first.Err;
  EXPECT_EQ(first.Out.find("chatter"), std::string::npos) << first.Out;
  EXPECT_EQ(Sent("DELE"), (std::vector<std::string>{"DELE 1", "DELE 3", "DELE 4"}));
  const TRun second = Sync({"--delete"});
  EXPECT_EQ(second.Status, 0) << second.Err;
  EXPECT_EQ(Sent("RETR"), (std::vector<std::string>{"RETR 2"}));
  EXPECT_NE(second.Out.find("\"new\":1"), std::string::npos) << second.Out;
}

// mbox delivery: each message after a "From " line, quoted mboxrd-style; a lock another
// program holds for a moment is waited for.
TEST_F(SyncScripted, MboxWaitsForAnotherProgramsLock) {
  const std::string mbox = FDir + "/inbox";
  FDestination = {"--mbox", mbox};
  server.Replies["RETR 3"] = "+OK\r\n" + Stuffed("Subject: 3\r\n\r\nFrom me\r\n");
  std::ofstream(mbox + ".lock") << "1\n";
  TChild unlock({"/bin/sh", "-c", "sleep 1; rm -f '" + mbox + ".lock'"});
  const TRun r = Sync();
  EXPECT_EQ(r.Status, 0) << r.Err;
  std::ifstream in(mbox, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string got = text.str();
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n') > 0, true);
  std::size_t froms = 0;
  for (std::size_t at = got.find("From "); at != std::string::npos;
       at = got.find("\nFrom ", at + 1))
    ++froms;
  EXPECT_EQ(froms, 4u) << got;
  EXPECT_NE(got.find("\n>From me\n"), std::string::npos) << got;
  const std::string last = "\n" + AsLf(Message(4)) + "\n";
  EXPECT_EQ(got.substr(got.size() - std::min(got.size(), last.size())), last) << got;
  EXPECT_EQ(unlock.Finish(std::chrono::seconds(10)).Status, 0);
}

// The account's filter answers from the header alone: 1 deletes without downloading (with
// --delete), 2 leaves it, 3 is that message's failure; --fetch-limit takes the first ones.
TEST_F(SyncScripted, FilterAndFetchLimitDecideBeforeDownload) {
  server.Replies["CAPA"] = "+OK\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n";
  for (int n = 1; n <= 4; ++n) {
    server.Replies["TOP " + std::to_string(n) + " 0"] =
        "+OK\r\nSubject: message " + std::to_string(n) + "\r\n\r\n.\r\n";
  }
  const TRun r = SyncAccount(
      "filter=\"h=$(cat); [ %S -gt 0 ] || exit 9; case $h in *'message 1'*) exit 1;; "
      "*'message 2'*) exit 3;; esac; exit 0\"\n",
      {"--delete"});
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find("message 2 (UID u-2"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("the filter exited with status 3"), std::string::npos) << r.Err;
  EXPECT_EQ(Sent("RETR"), (std::vector<std::string>{"RETR 3", "RETR 4"}));
  EXPECT_EQ(Sent("DELE"), (std::vector<std::string>{"DELE 1", "DELE 3", "DELE 4"}));
  EXPECT_TRUE(Delivered() == Expected({3, 4}));

  fs::remove_all(FMaildir);
  const TRun limited = SyncAccount("", {"--fetch-limit", "2"});
  EXPECT_EQ(limited.Status, 0) << limited.Err;
  EXPECT_EQ(Sent("RETR"), (std::vector<std::string>{"RETR 1", "RETR 2"}));
}

// delete-after-days keeps delivered mail on the server until its days have passed, counted
// from the delivery time the record keeps (set back here, as time passing would).
TEST_F(SyncScripted, DeleteAfterDaysWaitsForTheDeliveryToAge) {
  const TRun first = SyncAccount("delete-after-days=3\n", {"--delete"});
  EXPECT_EQ(first.Status, 0) << first.Err;
  EXPECT_TRUE(Sent("DELE").empty());
  // Message 1 delivered four days ago.
  const std::string record = FMaildir + "/.kvmail-uidl";
  std::ifstream in(record);
  std::string text, line;
  while (std::getline(in, line)) {
    if (line.rfind("D ", 0) == 0 && line.find(" u-1 ") != std::string::npos) {
      const std::size_t at = line.rfind(' ');
      line = line.substr(0, at + 1) + std::to_string(std::stoll(line.substr(at + 1)) - 4 * 86400);
    }
    text += line + "\n";
  }
  in.close();
  std::ofstream(record, std::ios::trunc) << text;
  const TRun second = SyncAccount("delete-after-days=3\n", {"--delete"});
  EXPECT_EQ(second.Status, 0) << second.Err;
  EXPECT_EQ(Sent("DELE"), (std::vector<std::string>{"DELE 1"}));
  EXPECT_TRUE(Sent("RETR").empty());
}

// A UIDL entry without a LIST entry (or the reverse) is skipped with a warning; the rest come.
TEST_F(SyncScripted, UidlAndListDisagreeingAreSkippedWithAWarning) {
  server.Replies["UIDL"] = "+OK\r\n1 u-1\r\n2 u-2\r\n3 u-3\r\n9 u-9\r\n.\r\n";
  const TRun r = Sync();
  EXPECT_NE(r.Err.find("warning: message 9 is in UIDL but not in LIST; skipped"), std::string::npos)
      << r.Err;
  EXPECT_NE(r.Err.find("warning: message 4 is in LIST but not in UIDL; skipped"), std::string::npos)
      << r.Err;
  EXPECT_EQ(Sent("RETR"), (std::vector<std::string>{"RETR 1", "RETR 2", "RETR 3"}));
  EXPECT_TRUE(Delivered() == Expected({1, 2, 3}));
}

// accounts.ini for the tests of several accounts: [t] on this server into FMaildir, [down] on
// a port nobody listens on, [nomail] with nowhere to deliver.
TChildOptions ManyAccounts(const std::string& dir, int port, const std::string& maildir) {
  const std::string config = dir + "/config/kvmail";
  fs::create_directories(config);
  fs::permissions(dir + "/config", fs::perms::owner_all);
  fs::permissions(config, fs::perms::owner_all);
  std::ofstream(config + "/accounts.ini")
      << "[t]\nhost=127.0.0.1\nport=" << port << "\nuser=u\nauth=user\nmaildir=" << maildir
      << "\n[down]\nhost=127.0.0.1\nport=1\nuser=u\nauth=user\nmaildir=" << dir
      << "/Down\n[nomail]\nhost=127.0.0.1\nport=1\nuser=u\n";
  fs::permissions(config + "/accounts.ini", fs::perms::owner_read | fs::perms::owner_write);
  TChildOptions options;
  options.Env = {"KVMAIL_PASSWORD=p", "XDG_CONFIG_HOME=" + dir + "/config"};
  options.Idle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
  return options;
}

// One summary line per account, and one that fails does not stop the other; --all-accounts
// takes every account that has somewhere to deliver.
TEST_F(SyncScripted, SeveralAccountsOneFailing) {
  for (const std::vector<std::string>& pick :
       {std::vector<std::string>{"--account", "t", "--account", "down"},
        std::vector<std::string>{"--all-accounts"}}) {
    SCOPED_TRACE(pick[0]);
    fs::remove_all(FMaildir);
    std::vector<std::string> argv = {KVMAIL_CLI, "sync"};
    argv.insert(argv.end(), pick.begin(), pick.end());
    TChild child(argv, ManyAccounts(FDir, server.Port(), FMaildir));
    const TChildRun r = child.Finish(std::chrono::seconds(60));
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_NE(r.Out.find("t: 4 new messages"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("down: "), std::string::npos) << r.Out;
    EXPECT_NE(r.Err.find("kvmail-cli: down: "), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("nomail"), std::string::npos) << r.Err;
    EXPECT_TRUE(Delivered() == Expected({1, 2, 3, 4}));
  }
}

// --watch polls until SIGTERM: mail that arrives between polls comes at the next one, each
// message once, and the signal ends the watch cleanly.
TEST_F(SyncScripted, WatchFetchesWhatArrivesUntilStopped) {
  TChild child({KVMAIL_CLI, "sync", "--watch", "--account", "t", "--interval", "1s"},
               ManyAccounts(FDir, server.Port(), FMaildir));
  ASSERT_TRUE(child.WaitFor([&] { return Delivered().size() == 4; }, std::chrono::seconds(30)))
      << child.Err();
  std::string list = "+OK\r\n", uidl = "+OK\r\n";
  for (int n = 1; n <= 5; ++n) {
    list += std::to_string(n) + " " + std::to_string(Message(n).size()) + "\r\n";
    uidl += std::to_string(n) + " u-" + std::to_string(n) + "\r\n";
  }
  server.Replies["LIST"] = list + ".\r\n";
  server.Replies["UIDL"] = uidl + ".\r\n";
  server.Replies["RETR 5"] = "+OK\r\n" + Stuffed(Message(5));
  ASSERT_TRUE(child.WaitFor([&] { return Delivered().size() == 5; }, std::chrono::seconds(30)))
      << child.Err();
  kill(child.Pid(), SIGTERM);
  const TChildRun r = child.Finish(std::chrono::seconds(30));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Delivered() == Expected({1, 2, 3, 4, 5}));
  EXPECT_EQ(std::count(server.Commands.begin(), server.Commands.end(), "RETR 1"), 1);
}

// A run that finds nothing new costs the UIDL alone: no LIST, no RETR.
TEST_F(SyncScripted, UnchangedMailboxAsksForNoList) {
  ASSERT_EQ(Sync().Status, 0);
  EXPECT_EQ(Sent("LIST").size(), 1u);
  const TRun again = Sync({"--delete"});
  EXPECT_EQ(again.Status, 0) << again.Err;
  // Delivered mail due for deletion needs the list again, once.
  EXPECT_EQ(Sent("LIST").size(), 1u);
  const TRun quiet = Sync();
  EXPECT_EQ(quiet.Status, 0) << quiet.Err;
  std::vector<std::string> verbs;
  for (const std::string& c : server.Commands) verbs.push_back(c.substr(0, c.find(' ')));
  EXPECT_EQ(verbs, (std::vector<std::string>{"USER", "PASS", "CAPA", "UIDL", "QUIT"}));
}

// SIGTERM in the middle of a batch ends the watch only after the batch: every message
// delivered once, QUIT sent, and the next run finds nothing new.
TEST_F(SyncScripted, WatchStoppedMidBatchLosesAndRepeatsNothing) {
  server.Replies["RETR 2"] = TReply{Trickle("+OK\r\n" + Stuffed(Message(2)), 8, 100)};
  TChild child({KVMAIL_CLI, "sync", "--watch", "--account", "t", "--interval", "1h"},
               ManyAccounts(FDir, server.Port(), FMaildir));
  ASSERT_TRUE(child.WaitFor([&] { return server.Received("RETR 2"); }, std::chrono::seconds(30)))
      << child.Err();
  kill(child.Pid(), SIGTERM);
  const TChildRun r = child.Finish(std::chrono::seconds(60));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(server.Commands.back(), "QUIT");
  EXPECT_TRUE(Delivered() == Expected({1, 2, 3, 4}));
  server.Replies["RETR 2"] = "+OK\r\n" + Stuffed(Message(2));
  const TRun again = SyncAccount("");  // the same account, so the same record
  EXPECT_EQ(again.Status, 0) << again.Err;
  EXPECT_TRUE(Sent("RETR").empty());
  EXPECT_TRUE(Delivered() == Expected({1, 2, 3, 4}));
}

}  // namespace
}  // namespace kv::test

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
