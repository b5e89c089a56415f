// A hostile or broken server: each scenario must end in a defined state with a status text,
// the connection closed where it cannot go on, and a later Login working. The scenarios of a
// single login or download are rows of the hostile table (tests/hostile/test_hostile_pop3.cpp);
// these need more than one operation, or the server speaking while the component is idle.
#include <QElapsedTimer>

#include "Pop3Fixture.h"

namespace kv::test {
namespace {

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
};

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
