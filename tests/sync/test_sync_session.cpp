// The sync session run in-process, as the mailbox window runs it: its hooks, its summary, and
// nothing printed (each program reports in its own way).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <string>
#include <vector>

#include "KvEmailComponent.h"
#include "KvPop3TestServer.h"
#include "KvSync.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

std::string Message(int n) {
  return "Subject: message " + std::to_string(n) + "\r\n\r\nbody " + std::to_string(n) + "\r\n";
}

class SyncSession : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvsyncsession.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
    server.Replies["USER u"] = "+OK\r\n";
    server.Replies["PASS p"] = "+OK\r\n";
    server.Replies["NOOP"] = "+OK\r\n";
    std::string list = "+OK\r\n";
    for (int n = 1; n <= 4; ++n) {
      list += std::to_string(n) + " " + std::to_string(Message(n).size()) + "\r\n";
      server.Replies["RETR " + std::to_string(n)] = "+OK\r\n" + Stuffed(Message(n));
    }
    server.Replies["LIST"] = list + ".\r\n";
    server.Replies["CAPA"] = "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n";
    server.Replies["UIDL"] = "+OK\r\n1 u-1\r\n2 u-2\r\n3 u-3\r\n4 u-4\r\n.\r\n";
    pop.SetPop3Host("127.0.0.1");
    pop.SetPop3Port(server.Port());
    pop.SetTlsMode(TTlsMode::None);
    pop.SetUserName("u");
    pop.SetLoginMethod(TLoginMethod::UserPass);
    pop.SetPassword("p");
    request.delivery = {TKvDestination::TKind::Maildir, FDir + "/Mail"};
    request.mailboxKey = "test";
    request.index = false;  // the index is the index tests' concern
    events.report = [this](const std::string& text) { reports.push_back(text); };
    events.delivered = [this](const std::string& file) { delivered.push_back(file); };
  }
  void TearDown() override { fs::remove_all(FDir); }

  bool Run() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = SyncMailbox(pop, request, events, summary);
    printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return ok;
  }
  bool Sent(const std::string& command) const {
    for (const std::string& c : server.Commands) {
      if (c == command) return true;
    }
    return false;
  }

  std::string FDir;
  TPop3TestServer server;
  TKvPop3 pop;
  TSyncRequest request;
  TSyncEvents events;
  TSyncSummary summary;
  std::vector<std::string> reports, delivered;
  std::string printed;
};

// A refused RETR is that message's own failure: the others are delivered (each file told to
// the hook, in new/), the failure is one report and one entry of the summary, QUIT is sent.
TEST_F(SyncSession, RefusedMessageStaysWithItselfAndTheRestIsDelivered) {
  server.Replies["RETR 2"] = "-ERR message locked\r\n";
  EXPECT_FALSE(Run());
  EXPECT_TRUE(summary.finished);
  EXPECT_EQ(summary.fetched, 3u);
  ASSERT_EQ(delivered.size(), 3u);
  for (const std::string& file : delivered) {
    EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fs::path(file).parent_path().filename(), "new") << file;
  }
  ASSERT_EQ(summary.failed.size(), 1u);
  EXPECT_EQ(summary.failed[0].number, 2);
  EXPECT_EQ(summary.failed[0].uid, "u-2");
  EXPECT_NE(summary.failed[0].reason.find("-ERR message locked"), std::string::npos);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("message 2 (UID u-2"), std::string::npos) << reports[0];
  ASSERT_FALSE(server.Commands.empty());
  EXPECT_EQ(server.Commands.back(), "QUIT");
  EXPECT_EQ(printed, "");
}

// A cancel while the server is slow ends the session at once, with no report and nothing
// deleted; what came before it stays delivered.
TEST_F(SyncSession, CancelEndsTheSessionWithoutAReport) {
  request.deleteOnServer = true;
  server.Replies["RETR 3"] = TReply{Pause(20000), Send("+OK\r\n" + Stuffed(Message(3)))};
  events.cancelled = [this] { return delivered.size() >= 2; };
  EXPECT_FALSE(Run());
  EXPECT_TRUE(summary.cancelled);
  EXPECT_TRUE(reports.empty()) << reports.front();
  EXPECT_EQ(delivered.size(), 2u);
  EXPECT_FALSE(Sent("DELE 1"));
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace kv::test

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
