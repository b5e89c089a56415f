// TKvPop3 against the scripted server: login forms, the mailbox list, downloads, the waits
// and what each failure leaves behind.
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Pop3Fixture.h"

namespace kv::test {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

TEST(Pop3States, Defaults) {
  TKvPop3 pop;
  EXPECT_EQ(pop.TimeOutInterValue(), 60u);
  EXPECT_TRUE(pop.AutoAPOP());
  EXPECT_EQ(pop.Pop3Port(), 110);
  EXPECT_EQ(pop.SocketType(), ctNonBlocking);
  EXPECT_EQ(pop.TlsMode(), TTlsMode::None);
  EXPECT_EQ(pop.State(), Es_None);
  EXPECT_FALSE(pop.LoggedIn());
  EXPECT_EQ(pop.MailCount(), 0);
  pop.SetTimeOutInterValue(5);
  EXPECT_EQ(pop.TimeOutInterValue(), 5u);
  pop.SetTimeOutInterValue(10'000'000);  // saturates instead of wrapping
  EXPECT_EQ(pop.TimeOutInterValue(), UINT32_MAX / 1000);
}

// The whole road, with every reply split into chunks of the given size.
class Pop3Chunked : public Pop3Test, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(Pop3Chunked, LoginListDownloadLogout) {
  server->ChunkSize = GetParam();
  // A pause between small chunks, so that they arrive in reads of their own.
  if (GetParam() > 0 && GetParam() < 8) server->ChunkDelayMs = 1;
  // The listing's status line gives no count: the list is what the lines say.
  server->Replies["LIST"] = "+OK scan listing follows\r\n1 " + std::to_string(kMessage.size()) +
                            "\r\n2 30\r\n3 1200 extra\r\n.\r\n";
  ASSERT_TRUE(pop->Login()) << pop->StatusText();
  EXPECT_TRUE(pop->LoggedIn());
  EXPECT_EQ(ev.loggedIn, 1);
  EXPECT_EQ(pop->State(), ES_OperateOk);
  EXPECT_EQ(pop->StatusText(), "logged in");
  ASSERT_EQ(pop->MailCount(), 3);
  EXPECT_EQ(pop->MailList()[0], "1=" + std::to_string(kMessage.size()));
  EXPECT_EQ(pop->MailList()[1], "2=30");
  EXPECT_EQ(pop->MailList()[2], "3=1200=extra");

  pop->DownloadMail(1);
  EXPECT_EQ(ev.begins, 1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(pop->State(), ES_OperateOk);
  ASSERT_EQ(ev.downloads.size(), 1u);
  EXPECT_EQ(ev.downloads[0], kMessage);
  EXPECT_EQ(ReadFile("test.mht"), kMessage);
  EXPECT_EQ(ev.parsedSubjects, (std::vector<std::string>{"dots"}));  // the parser has it
  ASSERT_FALSE(ev.progress.empty());
  EXPECT_EQ(ev.progress.back(), 100.0f);
  EXPECT_EQ(std::count(ev.progress.begin(), ev.progress.end(), 100.0f), 1);
  EXPECT_TRUE(std::is_sorted(ev.progress.begin(), ev.progress.end()));
  EXPECT_TRUE(ev.errors.empty()) << ev.errors[0];

  // A refused RETR, split the same way, ends the download and leaves the component idle.
  server->Replies["RETR 2"] = "-ERR message 2 is gone\r\n";
  pop->DownloadMail(2);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"-ERR message 2 is gone"}));
  EXPECT_EQ(pop->State(), ES_OperateOk);

  pop->Logout();
  EXPECT_EQ(pop->State(), ES_QUIT);
  ASSERT_TRUE(PumpUntil([&] { return pop->State() == Es_None; }));
  EXPECT_FALSE(pop->LoggedIn());
  EXPECT_FALSE(pop->Connected());
  // Past the refresh, only the NOOPs of the download's waits come between LIST and RETR.
  std::vector<std::string> got = server->Commands;
  got.erase(std::remove(got.begin() + 4, got.end(), std::string("NOOP")), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"USER alice", "PASS s3cret-pw", "NOOP", "LIST", "RETR 1",
                                           "RETR 2", "QUIT"}));
}

INSTANTIATE_TEST_SUITE_P(Chunks, Pop3Chunked, ::testing::Values(0, 1, 2, 3, 7, 64),
                         [](const auto& info) { return "size" + std::to_string(info.param); });

struct TGreetingCase {
  const char* name;
  std::string greeting;
  bool autoApop;
  bool loginOk;
  std::vector<std::string> commands;  // up to and including QUIT on failure
  std::string stamp;
};

void PrintTo(const TGreetingCase& c, std::ostream* os) {
  *os << c.name;
}

class Pop3Greeting : public Pop3Test, public ::testing::WithParamInterface<TGreetingCase> {};

// RFC 1939's own APOP example: its digest is known.
const std::string kRfcStamp = "1896.697170952@dbc.mtview.ca.us";
const std::string kRfcApop = "APOP alice c4c9334bac560ecc979e58001b3e22fb";

TEST_P(Pop3Greeting, ChoosesTheLogin) {
  const TGreetingCase& c = GetParam();
  server->Greeting = [&](int) { return TReply(c.greeting); };
  server->Replies[kRfcApop] = "+OK maildrop has 2 messages\r\n";
  pop->SetPassword("tanstaaf");
  server->Replies["PASS tanstaaf"] = "+OK\r\n";
  pop->SetAutoAPOP(c.autoApop);
  EXPECT_EQ(pop->Login(), c.loginOk) << pop->StatusText();
  Settle();
  std::vector<std::string> got(
      server->Commands.begin(),
      server->Commands.begin() + std::min(server->Commands.size(), c.commands.size()));
  EXPECT_EQ(got, c.commands);
  EXPECT_EQ(pop->ApopStamp(), c.stamp);
  if (!c.loginOk) {
    // The failure quotes the greeting; no credentials went to what sent it.
    const std::string line = c.greeting.substr(0, c.greeting.find('\r'));
    EXPECT_EQ(ev.errors, (std::vector<std::string>{"服务器的问候无效: " + line}));
    EXPECT_FALSE(pop->Connected());  // closed, so the next Login can start afresh
    EXPECT_EQ(pop->State(), ES_Error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Pop3Greeting,
    ::testing::Values(
        TGreetingCase{"apop",
                      "+OK POP3 server ready <" + kRfcStamp + ">\r\n",
                      true,
                      true,
                      {kRfcApop, "NOOP", "LIST"},
                      kRfcStamp},
        TGreetingCase{"apop_off",
                      "+OK POP3 server ready <" + kRfcStamp + ">\r\n",
                      false,
                      true,
                      {"USER alice", "PASS tanstaaf", "NOOP"},
                      ""},
        TGreetingCase{"no_stamp",
                      "+OK POP3 server ready\r\n",
                      true,
                      true,
                      {"USER alice", "PASS tanstaaf", "NOOP"},
                      ""},
        TGreetingCase{
            "half_stamp", "+OK ready <no end\r\n", true, true, {"USER alice", "PASS tanstaaf"}, ""},
        TGreetingCase{"leading_blank_and_control",
                      "\r\n \t+OK ready\r\n",
                      true,
                      true,
                      {"USER alice", "PASS tanstaaf"},
                      ""},
        TGreetingCase{"rejected", "-ERR busy\r\n", true, false, {"QUIT"}, ""},
        TGreetingCase{"lower_case_ok", "+ok ready\r\n", true, false, {"QUIT"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pop3Test, GreetingTextAndStamp) {
  server->Greeting = [](int) { return TReply("+OK ready <a.b@c>\r\n"); };
  pop->SetPassword("pw");
  EXPECT_FALSE(pop->Login());
  EXPECT_EQ(pop->ApopStamp(), "a.b@c");
  Settle();
  ASSERT_FALSE(server->Commands.empty());
  const std::string& apop = server->Commands[0];
  ASSERT_EQ(apop.size(), std::string("APOP alice ").size() + 32);
  EXPECT_EQ(apop.rfind("APOP alice ", 0), 0u);
  EXPECT_EQ(apop.find_first_not_of("0123456789abcdef", 11), std::string::npos);
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"-ERR unknown command"}));
}

TEST_F(Pop3Test, UserRejectedStillSendsPassThenQuits) {
  server->Replies["USER alice"] = "-ERR no such user\r\n";
  EXPECT_FALSE(pop->Login());
  Settle();
  EXPECT_EQ(server->Commands, (std::vector<std::string>{"USER alice", "PASS s3cret-pw", "QUIT"}));
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"验证用户密码"}));
  EXPECT_FALSE(pop->Connected());
  // The same component logs in once the server agrees.
  server->Replies["USER alice"] = "+OK\r\n";
  EXPECT_TRUE(pop->Login()) << pop->StatusText();
  EXPECT_EQ(server->Connections, 2);
}

TEST_F(Pop3Test, PasswordRejectedThenRetry) {
  server->Replies["PASS s3cret-pw"] = "-ERR [AUTH] Authentication failed.\r\n";
  EXPECT_FALSE(pop->Login());
  // The code reads as a sentence, the server's words follow.
  EXPECT_EQ(ev.errors,
            (std::vector<std::string>{"用户名或密码错误（-ERR [AUTH] Authentication failed.）"}));
  Settle();
  EXPECT_TRUE(server->Received("QUIT"));
  EXPECT_FALSE(pop->Connected());
  server->Replies["PASS s3cret-pw"] = "+OK\r\n";
  EXPECT_TRUE(pop->Login());
  EXPECT_EQ(pop->MailCount(), 2);
  // The secret is in no text the component gives out.
  for (const std::string& e : ev.errors) EXPECT_EQ(e.find("s3cret"), std::string::npos);
  EXPECT_EQ(pop->StatusText().find("s3cret"), std::string::npos);
}

TEST_F(Pop3Test, LoginRefusals) {
  pop->SetPop3Host(" \t\r\n");
  EXPECT_FALSE(pop->Login());
  EXPECT_EQ(pop->StatusText(), "未指定有效的Pop3服务器");
  EXPECT_EQ(pop->State(), Es_None);

  pop->SetPop3Host("127.0.0.1");
  pop->SetSocketType(ctBlocking);
  EXPECT_FALSE(pop->Login());
  EXPECT_EQ(pop->State(), ES_Con);
  Pump(20);
  EXPECT_EQ(server->Connections, 0);
  EXPECT_TRUE(ev.errors.empty());

  // The host is trimmed before it is used.
  pop->SetSocketType(ctNonBlocking);
  pop->SetPop3Host("  127.0.0.1\t\r\n");
  ASSERT_TRUE(pop->Login()) << pop->StatusText();
  EXPECT_FALSE(pop->Login());
  EXPECT_EQ(pop->StatusText(), "正在使用中.....");
  EXPECT_TRUE(ev.errors.empty());
}

TEST_F(Pop3Test, WritesIgnoredWhileConnected) {
  ASSERT_TRUE(pop->Login());
  pop->SetPop3Host("192.0.2.1");
  pop->SetPop3Port(1);
  pop->SetSocketType(ctBlocking);
  pop->SetTlsMode(TTlsMode::Implicit);
  EXPECT_EQ(pop->Pop3Host(), "127.0.0.1");
  EXPECT_EQ(pop->Pop3Port(), server->Port());
  EXPECT_EQ(pop->SocketType(), ctNonBlocking);
  EXPECT_EQ(pop->TlsMode(), TTlsMode::None);
}

TEST_F(Pop3Test, NotLoggedInSendsNothing) {
  pop->DownloadMail(1);
  pop->ListMail(1);
  QElapsedTimer t;
  t.start();
  pop->RefreshMailList();  // nothing can go out, so there is nothing to wait for
  EXPECT_LT(t.elapsed(), 1000);
  pop->Logout();
  EXPECT_EQ(pop->State(), Es_None);
  EXPECT_EQ(server->Connections, 0);
  EXPECT_EQ(ev.begins, 0);
}

TEST_F(Pop3Test, ListMailCommandsAndRawReplies) {
  server->Replies["LIST 4"] = "+OK 4 200\r\n";
  const std::string list = "+OK 2 messages\r\n1 10\r\n2 30\r\n.\r\n";
  server->Replies["LIST"] = list;
  ASSERT_TRUE(pop->Login());
  pop->ListMail(4);
  ASSERT_TRUE(PumpUntil([&] { return !ev.simple.empty(); }));
  EXPECT_EQ(ev.simple[0].first, ES_LISTCMD);
  EXPECT_EQ(ev.simple[0].second, "+OK 4 200\r\n");
  EXPECT_EQ(pop->State(), ES_OperateOk);
  pop->ListMail(-1);
  ASSERT_TRUE(PumpUntil([&] { return ev.simple.size() == 2; }));
  EXPECT_EQ(ev.simple[1].second, list);
  Settle();
  EXPECT_EQ(server->Commands[server->Commands.size() - 2], "LIST 4");
  EXPECT_EQ(server->Commands.back(), "LIST");
  EXPECT_EQ(pop->MailCount(), 2);  // outside a refresh the list stays
}

TEST_F(Pop3Test, ListingEdgeCases) {
  // Negative: an empty list, idle again, no event.
  server->Replies["LIST"] = "-ERR mailbox locked\r\n";
  ASSERT_TRUE(pop->Login());
  EXPECT_EQ(pop->MailCount(), 0);
  EXPECT_EQ(pop->State(), ES_OperateOk);
  EXPECT_TRUE(ev.errors.empty());
  // Short entries, blank lines and a stuffed line are all kept as listed.
  server->Replies["LIST"] = "+OK\r\n1 9\r\n\r\n2 10\r\n.\r\n";
  pop->RefreshMailList();
  EXPECT_EQ(pop->MailList().Lines, (std::vector<std::string>{"1=9", "2=10"}));
}

TEST_F(Pop3Test, NoopRejectedInRefresh) {
  server->Replies["NOOP"] = "-ERR not now\r\n";
  EXPECT_TRUE(pop->Login());  // whatever the refresh achieved
  Settle();
  EXPECT_FALSE(server->Received("LIST"));
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"logged in"}));  // the unchanged status text
  EXPECT_EQ(ev.errorStates, (std::vector<TEmailState>{ES_Error}));
  // Idle again afterwards: the next operation does not wait for a time-out.
  EXPECT_EQ(pop->State(), ES_OperateOk);
  server->Replies["NOOP"] = "+OK\r\n";
  QElapsedTimer t;
  t.start();
  pop->RefreshMailList();
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_EQ(pop->MailCount(), 2);
}

TEST_F(Pop3Test, ProgressFromListedSize) {
  const std::string message = std::string(398, 'a') + "\r\n" + std::string(598, 'b') + "\r\n";
  server->Replies["LIST"] = "+OK\r\n1 1000\r\n2 0\r\n.\r\n";
  server->OnCommand = [&](const std::string& c, int) {
    if (c == "RETR 1") {
      return TReply{Send("+OK\r\n" + message.substr(0, 400)), Pause(300),
                    Send(message.substr(400) + ".\r\n")};
    }
    if (c == "RETR 2") return TReply("+OK\r\n.\r\n");
    return server->FromTable(c);
  };
  ASSERT_TRUE(pop->Login());
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ev.progress, (std::vector<float>{40.0f, 100.0f}));
  ASSERT_EQ(ev.downloads.size(), 1u);
  EXPECT_EQ(ev.downloads[0], message);
  // A listed size of 0: no division, one 100 at completion.
  ev.progress.clear();
  pop->DownloadMail(2);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ev.progress, (std::vector<float>{100.0f}));
  ASSERT_EQ(ev.downloads.size(), 2u);
  EXPECT_EQ(ev.downloads[1], "");
}

TEST_F(Pop3Test, SecondDownloadStartsAfresh) {
  server->Replies["RETR 2"] = "+OK\r\nSubject: two\r\n\r\nsecond\r\n.\r\n";
  ASSERT_TRUE(pop->Login());
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle());
  pop->DownloadMail(2);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(ev.downloads.size(), 2u);
  EXPECT_EQ(ev.downloads[1], "Subject: two\r\n\r\nsecond\r\n");
  EXPECT_EQ(ReadFile("test.mht"), ev.downloads[1]);
}

TEST_F(Pop3Test, RetrRejectedLeavesComponentIdle) {
  server->Replies["RETR 2"] = "-ERR message deleted\r\n";
  ASSERT_TRUE(pop->Login());
  pop->DownloadMail(2);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"-ERR message deleted"}));
  EXPECT_EQ(ev.errorStates, (std::vector<TEmailState>{ES_Error}));
  EXPECT_EQ(pop->State(), ES_OperateOk);
  EXPECT_TRUE(ev.downloads.empty());
  // Idle means the next download goes through at once.
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ev.downloads.size(), 1u);
}

TEST_F(Pop3Test, DownloadOfUnlistedNumberSendsNothing) {
  ASSERT_TRUE(pop->Login());
  Settle();
  const std::size_t before = server->Commands.size();
  pop->DownloadMail(7);
  Settle();
  EXPECT_EQ(server->Commands.size(), before);
  EXPECT_EQ(pop->State(), ES_OperateOk);
  EXPECT_EQ(ev.begins, 0);
}

TEST_F(Pop3Test, MailFileUnwritableKeepsTheMessage) {
  QFile::remove("test.mht");
  ASSERT_TRUE(QDir().mkpath("test.mht"));  // a directory cannot be replaced by the file
  ASSERT_TRUE(pop->Login());
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle());
  QDir().rmdir("test.mht");
  ASSERT_EQ(ev.downloads.size(), 1u);
  EXPECT_EQ(ev.downloads[0], kMessage);
  EXPECT_EQ(pop->MailStream().Data, kMessage);  // kept, as test.mht could not take it
  EXPECT_EQ(ev.parsedSubjects, (std::vector<std::string>{"dots"}));
  ASSERT_EQ(ev.errors.size(), 1u);
  EXPECT_EQ(ev.errors[0].rfind("无法保存邮件文件test.mht", 0), 0u) << ev.errors[0];
  EXPECT_EQ(pop->State(), ES_OperateOk);
  // A written file leaves no temporary file behind.
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadFile("test.mht"), kMessage);
  EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{"test.mht"});
}

// The parser refuses no message: a multipart without a boundary, which once ended in the
// parser's error, is delivered as text, without an error, and kept in test.mht.
TEST_F(Pop3Test, MessageWithoutBoundaryIsDelivered) {
  const std::string bad = "Subject: nb\r\nContent-Type: multipart/mixed\r\n\r\n--x\r\n";
  server->Replies["RETR 2"] = "+OK\r\n" + Stuffed(bad);
  std::vector<std::string> shown;
  SetDefaultErrorDisplay([&](const std::string& t) { shown.push_back(t); });
  ASSERT_TRUE(pop->Login());
  pop->DownloadMail(2);
  ASSERT_TRUE(WaitIdle());
  SetDefaultErrorDisplay(nullptr);
  EXPECT_TRUE(ev.errors.empty()) << ev.errors[0];
  EXPECT_TRUE(shown.empty()) << shown[0];
  EXPECT_EQ(ev.parsedSubjects, (std::vector<std::string>{"nb"}));
  EXPECT_EQ(ReadFile("test.mht"), bad);
  EXPECT_EQ(pop->State(), ES_OperateOk);
}

TEST_F(Pop3Test, GreetingTimeOutIsStrict) {
  pop->SetTimeOutInterValue(5);
  server->Greeting = [](int) { return TReply{}; };
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(pop->Login());
  const qint64 elapsed = t.elapsed();
  EXPECT_GT(elapsed, 5000);
  EXPECT_LT(elapsed, 8000);
  EXPECT_EQ(pop->State(), ES_TimeOut);
  EXPECT_EQ(pop->StatusText(), "连接超时");
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"连接超时"}));
  EXPECT_FALSE(pop->Connected());
  EXPECT_EQ(pop->TimeOutInterValue(), 5u);
}

TEST_F(Pop3Test, TimeOutClearsLoginSoItCanStartAgain) {
  pop->SetTimeOutInterValue(1);
  ASSERT_TRUE(pop->Login());
  bool silent = true;  // the NOOP goes unanswered
  server->OnCommand = [&](const std::string& c, int) {
    return c == "NOOP" && silent ? TReply{} : server->FromTable(c);
  };
  pop->DownloadMail(1);
  EXPECT_EQ(pop->State(), ES_TimeOut);
  EXPECT_EQ(pop->StatusText(), "连接超时");
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"连接超时"}));
  EXPECT_FALSE(pop->LoggedIn());
  EXPECT_FALSE(pop->Connected());
  silent = false;
  EXPECT_TRUE(pop->Login()) << pop->StatusText();
}

TEST_F(Pop3Test, ServerClosingClearsLogin) {
  ASSERT_TRUE(pop->Login());
  server->Push({Send("-ERR [SYS/TEMP] Server shutting down.\r\n"), Close()});
  ASSERT_TRUE(PumpUntil([&] { return !pop->Connected(); }));
  Pump(20);
  EXPECT_FALSE(pop->LoggedIn());
  EXPECT_EQ(pop->State(), Es_None);
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"服务器关闭了连接"}));
  EXPECT_TRUE(pop->Login());
}

TEST_F(Pop3Test, DestructorSendsQuit) {
  ASSERT_TRUE(pop->Login());
  pop.reset();
  ASSERT_TRUE(PumpUntil([&] { return server->Received("QUIT"); }));
  // Destroyed right after a Logout whose QUIT the server leaves unanswered: no second wait.
  pop = MakeComponent();
  ASSERT_TRUE(pop->Login());
  server->Replies["QUIT"] = TReply{};
  pop->Logout();
  QElapsedTimer t;
  t.start();
  pop.reset();
  EXPECT_LT(t.elapsed(), 1000);
}

// Every change of state raises OnStateChanged once, with the new state; the component is
// already what that state says (closed on a time-out), so a handler may act on it.
TEST_F(Pop3Test, StateChangesAreRaisedOnce) {
  std::vector<TEmailState> states;
  std::vector<bool> connected;
  pop->OnStateChanged = [&](QObject*, TEmailState s) {
    EXPECT_EQ(s, pop->State());
    states.push_back(s);
    connected.push_back(pop->Connected());
  };
  ASSERT_TRUE(pop->Login());
  EXPECT_EQ(states, (std::vector<TEmailState>{ES_Con, ES_CheckUser, ES_CheckPwd, ES_OperateOk,
                                              ES_Hello, ES_OperateOk, ES_LISTCMD, ES_OperateOk}));
  states.clear();
  pop->SetTimeOutInterValue(1);
  server->Replies["NOOP"] = TReply{};  // unanswered
  pop->RefreshMailList();
  EXPECT_EQ(states, (std::vector<TEmailState>{ES_Hello, ES_TimeOut}));
  EXPECT_FALSE(connected.back());
}

// Captures what the process writes to stderr until Text() is called.
class TStderrCapture {
 public:
  TStderrCapture() {
    FFile.open();
    std::fflush(stderr);
    FSaved = dup(STDERR_FILENO);
    dup2(FFile.handle(), STDERR_FILENO);
  }
  ~TStderrCapture() { Restore(); }
  std::string Text() {
    Restore();
    return ReadFile(FFile.fileName().toStdString());
  }

 private:
  void Restore() {
    if (FSaved < 0) return;
    std::fflush(stderr);
    dup2(FSaved, STDERR_FILENO);
    close(FSaved);
    FSaved = -1;
  }
  QTemporaryFile FFile;
  int FSaved = -1;
};

// KVMAIL_DEBUG=pop3: commands and replies on stderr, the secrets masked, the server's
// control characters filtered.
TEST_F(Pop3Test, TraceShowsTheDialogueWithoutSecrets) {
  setenv("KVMAIL_DEBUG", "mime,pop3", 1);
  pop = MakeComponent();  // the setting is read as the component is made
  unsetenv("KVMAIL_DEBUG");
  server->Greeting = [](int) { return TReply("+OK ready \x1b]0;owned\x07\r\n"); };
  std::string trace;
  {
    TStderrCapture capture;
    ASSERT_TRUE(pop->Login()) << pop->StatusText();
    pop->Logout();
    PumpUntil([&] { return !pop->Connected(); });
    trace = capture.Text();
  }
  for (const char* line :
       {"> USER alice\n", "> PASS ****\n", "< +OK logged in\n", "< +OK 2 messages (2 lines, ",
        "state ES_Con -> ES_CheckUser\n", "> QUIT\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << " in\n" << trace;
  EXPECT_EQ(trace.find("s3cret-pw"), std::string::npos) << trace;
  EXPECT_EQ(trace.find('\x1b'), std::string::npos) << trace;
  EXPECT_EQ(trace.find('\x07'), std::string::npos) << trace;

  // APOP: the digest is as good as the password to a listener.
  const std::string apop = "APOP alice c4c9334bac560ecc979e58001b3e22fb";
  server->Greeting = [](int) { return TReply("+OK <1896.697170952@dbc.mtview.ca.us>\r\n"); };
  server->Replies[apop] = "+OK\r\n";
  pop->SetPassword("tanstaaf");
  {
    TStderrCapture capture;
    ASSERT_TRUE(pop->Login()) << pop->StatusText();
    trace = capture.Text();
  }
  EXPECT_TRUE(server->Received(apop));
  EXPECT_NE(trace.find("> APOP alice ****\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("c4c9334b"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("tanstaaf"), std::string::npos) << trace;

  // AUTH: the response on the line and every later one carry the password.
  pop->Logout();
  PumpUntil([&] { return !pop->Connected(); });
  const std::string plain = SaslBase64Encode(std::string("\0alice\0s3cret-pw", 16));
  server->Replies["CAPA"] = "-ERR\r\n";
  server->Replies["AUTH PLAIN " + plain] = "+OK\r\n";
  pop->SetPassword("s3cret-pw");
  pop->SetLoginMethod(TLoginMethod::Plain);
  {
    TStderrCapture capture;
    ASSERT_TRUE(pop->Login()) << pop->StatusText();
    trace = capture.Text();
  }
  EXPECT_NE(trace.find("> AUTH PLAIN ****\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find(plain), std::string::npos) << trace;

  // Without the setting, nothing is written.
  pop = MakeComponent();
  pop->SetPassword("tanstaaf");
  {
    TStderrCapture capture;
    ASSERT_TRUE(pop->Login()) << pop->StatusText();
    trace = capture.Text();
  }
  EXPECT_EQ(trace, "");
}

// One failure, one report: OnError when it is assigned, the default error display only
// when it is not.
TEST_F(Pop3Test, RefusedConnectionIsReportedOnce) {
  std::vector<std::string> shown;
  SetDefaultErrorDisplay([&](const std::string& t) { shown.push_back(t); });
  const quint16 port = server->Port();
  server.reset();  // nothing listens there now
  pop->SetPop3Port(port);
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(pop->Login());
  EXPECT_LT(t.elapsed(), 3000);  // a refused connect ends the login, not its time-out
  EXPECT_EQ(pop->State(), ES_Error);
  EXPECT_EQ(pop->StatusText().rfind("连接失败: ", 0), 0u) << pop->StatusText();
  EXPECT_EQ(ev.errors, (std::vector<std::string>{pop->StatusText()}));
  EXPECT_TRUE(shown.empty()) << shown[0];

  // No handler, or one that throws: the default display has it, once.
  pop->OnError = nullptr;
  EXPECT_FALSE(pop->Login());
  pop->OnError = [](QObject*, const std::string&) { throw std::runtime_error("handler failed"); };
  EXPECT_FALSE(pop->Login());
  SetDefaultErrorDisplay(nullptr);
  EXPECT_EQ(shown, (std::vector<std::string>{pop->StatusText(), "handler failed"}));
  EXPECT_EQ(ev.errors.size(), 1u);
}

}  // namespace
}  // namespace kv::test
