// Cancel: a login, a list or a download ended by the user at once, against a server that
// has stopped answering; nothing reported, nothing left behind for the next login.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include "Pop3Fixture.h"

namespace kv::test {
namespace {

class Pop3Cancel : public Pop3Test {
 protected:
  void SetUp() override {
    Pop3Test::SetUp();
    pop->SetTimeOutInterValue(60);  // a cancel that did not work would wait this long
    pop->OnStateChanged = [this](QObject*, TEmailState s) { states.push_back(s); };
  }
  // Runs Login with Cancel called from inside its wait `afterMs` later; the time from the
  // cancel to Login's return goes to `sinceCancel`.
  bool LoginCancelledAfter(int afterMs, qint64& sinceCancel) {
    QObject context;
    QElapsedTimer clock;
    bool accepted = false;
    QTimer::singleShot(afterMs, &context, [&] {
      clock.start();
      accepted = pop->Cancel();
    });
    const bool ok = pop->Login();
    sinceCancel = clock.isValid() ? clock.elapsed() : -1;
    EXPECT_TRUE(accepted);
    return ok;
  }
  void ExpectCancelled() {
    EXPECT_EQ(pop->State(), ES_Error);
    EXPECT_EQ(pop->StatusText(), "已取消");
    EXPECT_TRUE(pop->Cancelled());
    EXPECT_FALSE(pop->Connected());
    EXPECT_FALSE(pop->LoggedIn());
    EXPECT_TRUE(ev.errors.empty()) << ev.errors[0];
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ES_Error);
    // The server sees its connection go.
    EXPECT_TRUE(PumpUntil([this] { return !server->PeerOpen(); }, 2000));
  }

  std::vector<TEmailState> states;
};

// Each wait of a login ends within a second of the cancel, whichever command went unanswered.
TEST_F(Pop3Cancel, EveryWaitOfTheLogin) {
  struct TCase {
    const char* name;
    const char* silentCommand;  // nullptr: no greeting
    TEmailState waitingIn;
  } cases[] = {
      {"greeting", nullptr, ES_Con},
      {"USER", "USER alice", ES_CheckUser},
      {"PASS", "PASS s3cret-pw", ES_CheckPwd},
      {"NOOP of the list", "NOOP", ES_Hello},
      {"LIST", "LIST", ES_LISTCMD},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ev = {};
    states.clear();
    SetUp();
    if (c.silentCommand == nullptr)
      server->Greeting = [](int) { return TReply{}; };
    else
      server->Replies[c.silentCommand] = TReply{};
    TEmailState stateAtCancel = Es_None;
    pop->OnStateChanged = [&](QObject*, TEmailState s) {
      if (s == ES_Error) stateAtCancel = states.empty() ? Es_None : states.back();
      states.push_back(s);
    };
    qint64 sinceCancel = -1;
    EXPECT_FALSE(LoginCancelledAfter(300, sinceCancel));
    EXPECT_GE(sinceCancel, 0);
    EXPECT_LT(sinceCancel, 1000);
    EXPECT_EQ(stateAtCancel, c.waitingIn);
    ExpectCancelled();
  }
}

// A download cut off half way: the partial bytes are gone, "test.mht" keeps the last
// message, no event follows, and the next login and download start clean.
TEST_F(Pop3Cancel, DownloadKeepsTheOldMailFile) {
  {
    QFile old("test.mht");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the message before");
  }
  const std::string message = "Subject: long\r\n\r\n" + std::string(4000, 'x') + "\r\n";
  server->Replies["LIST"] = "+OK\r\n1 " + std::to_string(message.size()) + "\r\n.\r\n";
  server->Replies["RETR 1"] = TReply{Send("+OK\r\n" + message.substr(0, 1000))};  // then silence
  ASSERT_TRUE(pop->Login());
  pop->DownloadMail(1);
  ASSERT_TRUE(PumpUntil([this] { return !ev.progress.empty(); }));
  EXPECT_TRUE(pop->Cancel());
  ExpectCancelled();
  EXPECT_TRUE(pop->MailStream().Data.empty());
  Pump(100);
  EXPECT_TRUE(ev.downloads.empty());
  EXPECT_EQ(ReadFile("test.mht"), "the message before");
  EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{"test.mht"});

  server->Replies["RETR 1"] = "+OK\r\n" + Stuffed(message);
  ASSERT_TRUE(pop->Login()) << pop->StatusText();
  EXPECT_FALSE(pop->Cancelled());
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(ev.downloads.size(), 1u);
  EXPECT_EQ(ev.downloads[0], message);
  EXPECT_TRUE(ev.errors.empty());
}

// Nothing runs: Cancel does nothing. After a cancel, failures are reported again.
TEST_F(Pop3Cancel, OnlyWhileAnOperationRuns) {
  EXPECT_FALSE(pop->Cancel());
  EXPECT_EQ(pop->State(), Es_None);
  ASSERT_TRUE(pop->Login());
  EXPECT_FALSE(pop->Cancel());  // idle and logged in: the session stays
  EXPECT_TRUE(pop->Connected());
  EXPECT_EQ(pop->State(), ES_OperateOk);
  pop->Logout();
  Settle();

  server->Replies["PASS s3cret-pw"] = TReply{};
  qint64 sinceCancel = -1;
  EXPECT_FALSE(LoginCancelledAfter(200, sinceCancel));
  ExpectCancelled();
  server->Replies["PASS s3cret-pw"] = "-ERR [AUTH] Authentication failed.\r\n";
  EXPECT_FALSE(pop->Login());
  EXPECT_FALSE(pop->Cancelled());
  EXPECT_EQ(ev.errors.size(), 1u);
}

}  // namespace
}  // namespace kv::test
