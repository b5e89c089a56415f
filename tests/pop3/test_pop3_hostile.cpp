// A hostile or broken server: each scenario must end in a defined state with a status text,
// the connection closed where it cannot go on, and a later Login working.
#include <QElapsedTimer>

#include "Pop3Fixture.h"

namespace kv::test {
namespace {

const std::string kLineTooLong = "服务器的应答行过长，连接已关闭";
const std::string kMailTooLarge = "邮件数据超出所列大小过多，连接已关闭";
const std::string kClosedInDownload = "下载邮件时服务器关闭了连接";

class Pop3Hostile : public Pop3Test {
 protected:
  // After a failure: nothing open, and the same component logs in to a sane server.
  void ExpectRecovers() {
    EXPECT_FALSE(pop->Connected());
    EXPECT_FALSE(pop->LoggedIn());
    server->Greeting = nullptr;
    server->OnCommand = nullptr;
    EXPECT_TRUE(pop->Login()) << pop->StatusText();
  }
  // Replies from the table, with one command answered by `action`.
  void Answer(const std::string& command, std::function<TReply()> action) {
    server->OnCommand = [this, command, action](const std::string& c, int) {
      if (c == command) return action();
      return server->FromTable(c);
    };
  }
};

TEST_F(Pop3Hostile, OverlongSingleLineReplies) {
  struct TCase {
    const char* name;
    bool inGreeting;
    std::size_t size;
  } cases[] = {{"greeting without line end", true, 3 << 20}, {"10 MB USER reply", false, 10 << 20}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ev = {};
    const std::string flood = "+OK " + std::string(c.size, 'x');
    if (c.inGreeting) {
      server->Greeting = [&](int) { return TReply(flood); };
    } else {
      server->Greeting = nullptr;
      Answer("USER alice", [&] { return TReply(flood + "\r\n"); });
    }
    EXPECT_FALSE(pop->Login());
    EXPECT_EQ(pop->State(), ES_Error);
    EXPECT_EQ(pop->StatusText(), kLineTooLong);
    EXPECT_EQ(ev.errors, (std::vector<std::string>{kLineTooLong}));
    ExpectRecovers();
    pop->Logout();
    PumpUntil([&] { return pop->State() == Es_None; });
  }
}

TEST_F(Pop3Hostile, DownloadSizes) {
  struct TCase {
    const char* name;
    std::size_t bodySize;  // listed: 30
    bool ok;
  } cases[] = {{"smaller than listed", 10, true},
               {"larger than listed, within twice plus 1 MiB", 1000, true},
               {"past twice the listed size plus 1 MiB", (1 << 20) + 100, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ev = {};
    std::string message;
    while (message.size() < c.bodySize) message += std::string(62, 'm') + "\r\n";
    message.resize(c.bodySize - 2);
    message += "\r\n";
    server->Replies["RETR 2"] = "+OK\r\n" + Stuffed(message);
    if (!pop->LoggedIn()) {
      ASSERT_TRUE(pop->Login());
    }
    pop->DownloadMail(2);
    ASSERT_TRUE(WaitIdle());
    if (c.ok) {
      EXPECT_EQ(pop->State(), ES_OperateOk);
      ASSERT_EQ(ev.downloads.size(), 1u);
      EXPECT_EQ(ev.downloads[0], message);
      EXPECT_EQ(ev.progress.back(), 100.0f);
      EXPECT_EQ(std::count(ev.progress.begin(), ev.progress.end(), 100.0f), 1);
    } else {
      EXPECT_EQ(pop->State(), ES_Error);
      EXPECT_EQ(pop->StatusText(), kMailTooLarge);
      EXPECT_EQ(ev.errors, (std::vector<std::string>{kMailTooLarge}));
      EXPECT_TRUE(ev.downloads.empty());
      ExpectRecovers();
    }
  }
}

TEST_F(Pop3Hostile, DownloadThatStops) {
  pop->SetTimeOutInterValue(1);
  // No terminator, ever.
  server->Replies["RETR 1"] = "+OK\r\nSubject: x\r\n\r\nbody\r\n";
  ASSERT_TRUE(pop->Login());
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle(4000));
  EXPECT_EQ(pop->State(), ES_TimeOut);
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"连接超时"}));
  EXPECT_TRUE(ev.downloads.empty());
  ExpectRecovers();
}

TEST_F(Pop3Hostile, ConnectionDroppedInDownload) {
  ASSERT_TRUE(pop->Login());
  Answer("RETR 1", [] { return TReply{Send("+OK\r\n" + kMessage.substr(0, 40)), Close()}; });
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(pop->State(), ES_Error);
  EXPECT_EQ(ev.errors, (std::vector<std::string>{kClosedInDownload}));
  EXPECT_TRUE(ev.downloads.empty());
  ExpectRecovers();
}

TEST_F(Pop3Hostile, AnswerOnlyAfterTheTimeOut) {
  pop->SetTimeOutInterValue(1);
  server->Greeting = [](int) { return TReply{Pause(1500), Send("+OK late\r\n")}; };
  EXPECT_FALSE(pop->Login());
  EXPECT_EQ(pop->State(), ES_TimeOut);
  Pump(700);  // the late greeting arrives at a closed connection
  EXPECT_EQ(pop->State(), ES_TimeOut);
  ExpectRecovers();
}

TEST_F(Pop3Hostile, NulAndEightBitBytes) {
  const char raw[] = "+OK \0\xff\x80 <a\0\xfe@b>\r\n";
  const std::string greeting(raw, sizeof raw - 1);
  server->Greeting = [&](int) { return TReply(greeting); };
  pop->SetAutoAPOP(false);  // the stamp is still taken only with AutoAPOP; here it is not
  server->Replies["LIST"] = std::string("+OK\r\n1 5\0\xff\r\n.\r\n", 15);
  ASSERT_TRUE(pop->Login());
  EXPECT_EQ(pop->ApopStamp(), "");
  ASSERT_EQ(pop->MailCount(), 1);
  EXPECT_EQ(pop->MailList()[0], std::string("1=5\0\xff", 5));
  pop->Logout();
  PumpUntil([&] { return pop->State() == Es_None; });
  // With AutoAPOP the stamp keeps its odd bytes.
  pop->SetAutoAPOP(true);
  EXPECT_FALSE(pop->Login());  // the scripted server knows no such APOP
  EXPECT_EQ(pop->ApopStamp(), std::string("a\0\xfe@b", 5));
}

TEST_F(Pop3Hostile, SecondReplyPipelinedBehindTheFirst) {
  // NOOP's answer comes with the LIST reply glued behind it, before LIST was sent.
  bool first = true;
  const std::string list = "+OK 2\r\n1 10\r\n2 20\r\n.\r\n";
  Answer("NOOP", [&] {
    if (!first) return TReply("+OK\r\n");
    first = false;
    return TReply("+OK\r\n" + list);
  });
  server->Replies["LIST"] = list;
  auto original = server->OnCommand;
  server->OnCommand = [&, original](const std::string& c, int n) {
    if (c == "LIST" && !first) return TReply{};  // already answered
    return original(c, n);
  };
  ASSERT_TRUE(pop->Login());
  EXPECT_EQ(pop->MailList().Lines, (std::vector<std::string>{"1=10", "2=20"}));
  EXPECT_EQ(pop->State(), ES_OperateOk);
}

// A message line longer than any listing line may be is still mail: only the download's
// bound holds it. A listing line keeps its own bound.
TEST_F(Pop3Hostile, LongLines) {
  const std::string mail = "Subject: long\r\n\r\n" + std::string(3 << 20, 'z') + "\r\n";
  server->Replies["RETR 1"] = "+OK\r\n" + Stuffed(mail);
  server->Replies["LIST"] = "+OK\r\n1 " + std::to_string(mail.size()) + "\r\n.\r\n";
  ASSERT_TRUE(pop->Login());
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(ev.errors.empty()) << ev.errors[0];
  ASSERT_EQ(ev.downloads.size(), 1u);
  EXPECT_TRUE(ev.downloads[0] == mail);
  EXPECT_EQ(pop->State(), ES_OperateOk);

  server->Replies["LIST"] = "+OK\r\n1 " + std::string((1 << 20) + 10, '9') + "\r\n.\r\n";
  pop->RefreshMailList();
  EXPECT_EQ(pop->State(), ES_Error);
  EXPECT_EQ(ev.errors, (std::vector<std::string>{kLineTooLong}));
  server->Replies["LIST"] = "+OK\r\n.\r\n";
  ExpectRecovers();
}

TEST_F(Pop3Hostile, UnrequestedFloodWhileIdle) {
  ASSERT_TRUE(pop->Login());
  server->Push({std::string(2 << 20, 'u')});
  ASSERT_TRUE(PumpUntil([&] { return !pop->Connected(); }));
  EXPECT_EQ(pop->State(), ES_Error);
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"服务器发送了未请求的数据，连接已关闭"}));
  ExpectRecovers();
}

// An event handler may start the next operation: the component is idle when it runs.
TEST_F(Pop3Hostile, NextDownloadFromTheDownloadEvent) {
  server->Replies["RETR 2"] = "+OK\r\nSubject: 2\r\n\r\nx\r\n.\r\n";
  int count = 0;
  pop->OnDownLoadEmail = [&](QObject*, TKvMIMEParser&) {
    ev.downloads.push_back(ReadFile("test.mht"));
    if (++count == 1) pop->DownloadMail(2);
  };
  ASSERT_TRUE(pop->Login());
  QElapsedTimer t;
  t.start();
  pop->DownloadMail(1);
  ASSERT_TRUE(PumpUntil([&] { return ev.downloads.size() == 2; }));
  EXPECT_LT(t.elapsed(), 3000);
  EXPECT_EQ(ev.downloads[1], "Subject: 2\r\n\r\nx\r\n");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(pop->State(), ES_OperateOk);
}

}  // namespace
}  // namespace kv::test
