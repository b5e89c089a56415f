// kvmail-cli sync against the scripted server, for what Dovecot never does: no UIDL, UIDs
// repeated or invalid, a connection lost in the middle of a batch. The server's command log
// shows what was asked for, and in which order.
#include <gtest/gtest.h>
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
    QStringList args = {"sync",
                        "--host",
                        "127.0.0.1",
                        "--port",
                        QString::number(server.Port()),
                        "--user",
                        "u",
                        "--maildir",
                        QString::fromStdString(FMaildir),
                        "--json"};
    for (const auto& a : more) args << QString::fromStdString(a);
    return RunProgram(KVMAIL_CLI, args, {{"KVMAIL_PASSWORD", "p"}}, QString::fromStdString(FDir),
                      30000);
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
  options.Env = {"KVMAIL_PASSWORD=p"};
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

}  // namespace
}  // namespace kv::test

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
