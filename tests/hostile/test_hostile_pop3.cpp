// The POP3 component against a server that misbehaves: every scenario must end in a
// defined state with a clear status text, raise OnError where the user must know, keep
// memory bounded, close a connection that cannot go on, and leave the component able to
// log in again.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "HostileServer.h"
#include "KvEmailComponent.h"
#include "ProcMemory.h"

namespace kv::hostile {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Texts the component gives; a change of wording should fail here, not pass silently.
const std::string kLineTooLong = "服务器的应答行过长，连接已关闭";
const std::string kMailTooLarge = "邮件数据超出所列大小过多，连接已关闭";
const std::string kClosedInDownload = "下载邮件时服务器关闭了连接";
const std::string kConnectTimeOut = "连接超时";
const std::string kWaitTimeOut = "等待超时";
const std::string kStlsExtraBytes = "STLS应答之后收到了多余的数据，连接已关闭";

const std::string kMessage =
    "From: a@example.org\r\nTo: b@example.org\r\nSubject: hostile\r\n\r\n"
    ".dot\r\n..two\r\n.\r\nend\r\n";

std::string Stuffed(const std::string& message) {
  std::string out;
  bool lineStart = true;
  for (char c : message) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  return out + ".\r\n";
}

TReply Text(std::string bytes) {
  return {Send(std::move(bytes))};
}

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<THostileServer>();
    GoodServer();
    pop = std::make_unique<TKvPop3>();
    pop->SetPop3Host("127.0.0.1");
    pop->SetPop3Port(server->Port());
    pop->SetUserName("alice");
    pop->SetPassword("pw-never-shown");
    pop->SetTimeOutInterValue(5);
    whole = std::make_unique<TPeakMemory>();
    pop->OnError = [this](QObject*, const std::string& text) {
      if (errors.empty() && firstError.empty()) {
        firstError = text;
        firstErrorState = EmailStateName(pop->State());
      }
      errors.push_back(text);
    };
    pop->OnProgress = [this](QObject*, float v) { progress.push_back(v); };
    // The completed download is in "test.mht" when the event comes; the parser has the bytes.
    pop->OnDownLoadEmail = [this](QObject*, TKvMIMEParser&) {
      std::ifstream in("test.mht", std::ios::binary);
      downloads.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
  }

  void TearDown() override {
    // The scenario's outcome, for the record (docs/robustness.md).
    std::printf("[ outcome  ] first OnError: %s%s%s\n",
                firstError.empty() ? "none" : firstErrorState.c_str(),
                firstError.empty() ? "" : ", ", firstError.c_str());
    // Every scenario, the login after it included, within one bound.
    ExpectPeakBelow(*whole, wholeBound);
    for (const std::string& e : errors) EXPECT_EQ(e.find("pw-never-shown"), std::string::npos);
    EXPECT_EQ(pop->StatusText().find("pw-never-shown"), std::string::npos);
  }

  // A server that does everything right, for the login after the scenario.
  void GoodServer() {
    server->Greeting = nullptr;
    server->OnCommand = nullptr;
    server->Replies = {
        {"USER alice", Text("+OK\r\n")},
        {"PASS pw-never-shown", Text("+OK logged in\r\n")},
        {"NOOP", Text("+OK\r\n")},
        {"STLS", {Send("+OK begin TLS\r\n"), StartTls()}},
        {"LIST", Text("+OK\r\n1 " + std::to_string(kMessage.size()) + "\r\n.\r\n")},
        {"RETR 1", Text("+OK\r\n" + Stuffed(kMessage))},
        {"QUIT", Text("+OK bye\r\n")},
    };
  }

  // Logs in (the mailbox list has `entries`), downloads message `n` and waits for the end.
  void LoginAndDownload(int n = 1, int ms = 10000) {
    ASSERT_TRUE(pop->Login()) << pop->StatusText();
    pop->DownloadMail(n);
    PumpUntil([this] { return pop->State() != ES_DownLoadEmail; }, ms);
  }

  // The scenario is over: the connection is closed on both ends.
  void ExpectClosed() {
    EXPECT_FALSE(pop->Connected());
    EXPECT_TRUE(PumpUntil([this] { return !server->PeerOpen(); }, 3000));
  }

  // The peak rose less than `bound` bytes; the figure is printed for the record.
  void ExpectPeakBelow(const TPeakMemory& peak, std::uint64_t bound) {
    const std::uint64_t growth = peak.GrowthBytes();
    std::printf("[ memory   ] peak growth %.1f MiB (bound %.0f MiB)\n", growth / double(MiB),
                bound / double(MiB));
    EXPECT_LT(growth, bound);
  }

  void ExpectOneError(const std::string& text) {
    EXPECT_EQ(pop->StatusText(), text);
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors.back());
    EXPECT_EQ(errors[0], text);
  }

  // The same component logs in afresh and downloads a message byte for byte.
  void ExpectRecovers() {
    GoodServer();
    EXPECT_TRUE(PumpUntil([this] { return !pop->Connected(); }));  // a QUIT still answered
    errors.clear();
    downloads.clear();
    const int before = server->Connections;
    ASSERT_TRUE(pop->Login()) << pop->StatusText();
    EXPECT_EQ(server->Connections, before + 1);
    EXPECT_EQ(pop->MailCount(), 1);
    pop->DownloadMail(1);
    ASSERT_TRUE(PumpUntil([this] { return !downloads.empty(); }));
    EXPECT_EQ(downloads[0], kMessage);
    EXPECT_TRUE(errors.empty());
    pop->Logout();
    EXPECT_TRUE(PumpUntil([this] { return !pop->Connected(); }));
  }

  std::unique_ptr<THostileServer> server;
  std::unique_ptr<TKvPop3> pop;
  std::unique_ptr<TPeakMemory> whole;
  std::uint64_t wholeBound = 16 * MiB;
  std::vector<std::string> errors;
  std::string firstError, firstErrorState;
  std::vector<float> progress;
  std::vector<std::string> downloads;
};

TEST_F(HostileTest, GreetingThatNeverEnds) {
  server->Greeting = [](int) { return TReply{Repeat("+OK no line end ", 64 * MiB)}; };
  TPeakMemory peak;
  EXPECT_FALSE(pop->Login());
  ExpectPeakBelow(peak, 8 * MiB);
  EXPECT_EQ(pop->State(), ES_Error);
  ExpectOneError(kLineTooLong);
  ExpectClosed();
  EXPECT_LT(server->BytesSent(), 64 * MiB);  // the component stopped reading
  EXPECT_FALSE(server->Received("USER alice"));
  ExpectRecovers();
}

TEST_F(HostileTest, StatusLineOf10MB) {
  server->Replies["USER alice"] = {Send("+OK "), Repeat("x", 10 * MiB), Send("\r\n")};
  TPeakMemory peak;
  EXPECT_FALSE(pop->Login());
  ExpectPeakBelow(peak, 8 * MiB);
  EXPECT_EQ(pop->State(), ES_Error);
  ExpectOneError(kLineTooLong);
  ExpectClosed();
  EXPECT_FALSE(server->Received("PASS pw-never-shown"));
  ExpectRecovers();
}

TEST_F(HostileTest, MessageLineOf10MB) {
  server->Replies["RETR 1"] = {Send("+OK\r\nSubject: x\r\n\r\n"), Repeat("y", 10 * MiB),
                               Send("\r\n.\r\n")};
  TPeakMemory peak;
  LoginAndDownload();
  ExpectPeakBelow(peak, 16 * MiB);
  EXPECT_EQ(pop->State(), ES_Error);
  ExpectOneError(kLineTooLong);
  EXPECT_TRUE(downloads.empty());
  ExpectClosed();
  ExpectRecovers();
}

TEST_F(HostileTest, ListOfFiveMillionEntries) {
  constexpr std::uint64_t kEntries = 5'000'000;
  server->Replies["LIST"] = {Send("+OK 5000000 messages\r\n"), ListLines(kEntries, 250),
                             Send(".\r\n")};
  server->Replies["RETR 5000000"] = Text("+OK\r\n" + Stuffed(kMessage));
  pop->SetTimeOutInterValue(60);
  wholeBound = 600 * MiB;
  TPeakMemory peak;
  ASSERT_TRUE(pop->Login()) << pop->StatusText();
  // The list is within the limit, so it is kept whole: about 100 bytes an entry while it is
  // built (the reply's bytes, then one string each).
  ExpectPeakBelow(peak, 600 * MiB);
  ASSERT_EQ(pop->MailCount(), static_cast<int>(kEntries));
  EXPECT_EQ(pop->MailList()[0], "1=250");
  EXPECT_EQ(pop->MailList()[kEntries - 1], "5000000=250");
  EXPECT_EQ(pop->State(), ES_OperateOk);
  pop->DownloadMail(5000000);
  ASSERT_TRUE(PumpUntil([this] { return !downloads.empty(); }));
  EXPECT_EQ(downloads[0], kMessage);
  EXPECT_TRUE(errors.empty());
  pop->Logout();
  ExpectRecovers();
}

TEST_F(HostileTest, RetrFarLargerThanListed) {
  // Listed as 100 bytes; the server sends 64 MiB of lines.
  server->Replies["LIST"] = Text("+OK\r\n1 100\r\n.\r\n");
  server->Replies["RETR 1"] = {Send("+OK\r\n"), Repeat("0123456789abcdef\r\n", 64 * MiB),
                               Send(".\r\n")};
  TPeakMemory peak;
  LoginAndDownload();
  ExpectPeakBelow(peak, 16 * MiB);
  EXPECT_EQ(pop->State(), ES_Error);
  ExpectOneError(kMailTooLarge);
  EXPECT_TRUE(downloads.empty());
  ExpectClosed();
  EXPECT_LT(server->BytesSent(), 64 * MiB);
  ExpectRecovers();
}

TEST_F(HostileTest, RetrSomewhatLargerOrSmallerThanListed) {
  // The download ends at the terminator, whatever the list said.
  for (const std::string listed : {"10", "100000", "0"}) {
    SCOPED_TRACE("listed " + listed);
    errors.clear();
    downloads.clear();
    progress.clear();
    server->Replies["LIST"] = Text("+OK\r\n1 " + listed + "\r\n.\r\n");
    LoginAndDownload();
    EXPECT_EQ(pop->State(), ES_OperateOk);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0], kMessage);
    EXPECT_TRUE(errors.empty());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100.0f);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100.0f), 1);
    for (float v : progress) EXPECT_LE(v, 100.0f);
    pop->Logout();
    PumpUntil([this] { return !pop->Connected(); });
  }
}

TEST_F(HostileTest, RetrWithoutTerminator) {
  const std::string body = Stuffed(kMessage);
  server->Replies["RETR 1"] = Text("+OK\r\n" + body.substr(0, body.size() - 3));  // then silence
  pop->SetTimeOutInterValue(1);
  LoginAndDownload(1, 5000);
  EXPECT_EQ(pop->State(), ES_TimeOut);
  ExpectOneError(kConnectTimeOut);
  EXPECT_TRUE(downloads.empty());
  ExpectClosed();
  ExpectRecovers();
}

TEST_F(HostileTest, ConnectionDroppedInsideRetr) {
  server->Replies["RETR 1"] = {Send("+OK\r\n" + kMessage.substr(0, 30)), Drop()};
  LoginAndDownload();
  EXPECT_EQ(pop->State(), ES_Error);
  ExpectOneError(kClosedInDownload);
  EXPECT_TRUE(downloads.empty());
  ExpectClosed();
  EXPECT_FALSE(pop->LoggedIn());
  ExpectRecovers();
}

TEST_F(HostileTest, AnswersOnlyAfterTheTimeOut) {
  pop->SetTimeOutInterValue(1);
  struct TRow {
    const char* name;
    bool greeting;  // else the PASS reply is late
    std::string text;
  };
  for (const TRow& row :
       {TRow{"greeting", true, kConnectTimeOut}, TRow{"PASS reply", false, kWaitTimeOut}}) {
    SCOPED_TRACE(row.name);
    errors.clear();
    GoodServer();
    const TReply late = {Pause(1600), Send("+OK late\r\n")};
    if (row.greeting)
      server->Greeting = [late](int) { return late; };
    else
      server->Replies["PASS pw-never-shown"] = late;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(pop->Login());
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_LT(t.elapsed(), 1500);
    EXPECT_EQ(pop->State(), ES_TimeOut);
    ExpectOneError(row.text);
    ExpectClosed();
    Pump(800);  // the late answer goes nowhere
    EXPECT_EQ(pop->State(), ES_TimeOut);
    EXPECT_EQ(errors.size(), 1u);
  }
  ExpectRecovers();
}

TEST_F(HostileTest, OneBytePerSecond) {
  pop->SetTimeOutInterValue(2);
  server->Greeting = [](int) { return TReply{Trickle("+OK ready\r\n", 1000)}; };
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(pop->Login());
  // The wait counts from its start, not from the last byte: a trickle cannot hold it open.
  EXPECT_GE(t.elapsed(), 2000);
  EXPECT_LT(t.elapsed(), 2600);
  EXPECT_EQ(pop->State(), ES_TimeOut);
  ExpectOneError(kConnectTimeOut);
  ExpectClosed();
  ExpectRecovers();
}

TEST_F(HostileTest, NulAnd8BitBytesInReplies) {
  using namespace std::string_literals;
  const std::string message =
      "Subject: \xff\xfe\r\n\r\nnul\0here\r\n\x80\x81\xc3\r\nbare\rcr\r\n.\0dot\r\n"s;
  server->Greeting = [](int) { return Text("+OK \xe9t\xe9\0 ready\r\n"s); };
  server->Replies["USER alice"] = Text("+OK \0\x80\r\n"s);
  server->Replies["LIST"] = Text("+OK \xff\r\n1 " + std::to_string(message.size()) + "\r\n.\r\n");
  server->Replies["RETR 1"] = Text("+OK \0\xff\r\n"s + Stuffed(message));
  LoginAndDownload();
  EXPECT_EQ(pop->State(), ES_OperateOk);
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0], message);
  EXPECT_TRUE(errors.empty());
  pop->Logout();
  ExpectRecovers();
}

TEST_F(HostileTest, LowerCaseOk) {
  // RFC 1939's indicator is "+OK": a greeting of "+ok" is not taken as positive, and the
  // login ends cleanly with the server's words.
  server->Greeting = [](int) { return Text("+ok ready\r\n"); };
  EXPECT_FALSE(pop->Login());
  EXPECT_EQ(pop->State(), ES_Error);
  ASSERT_EQ(errors.size(), 1u);
  ExpectClosed();
  EXPECT_TRUE(server->Received("QUIT"));
  ExpectRecovers();
  // The download's status line is compared ignoring case, as it always was.
  server->Replies["RETR 1"] = Text("+ok\r\n" + Stuffed(kMessage));
  downloads.clear();
  LoginAndDownload();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0], kMessage);
}

TEST_F(HostileTest, SecondReplyPipelinedBehindTheFirst) {
  // The PASS reply arrives with the USER reply, and the LIST reply with the NOOP reply.
  server->Replies["USER alice"] = Text("+OK\r\n+OK logged in\r\n");
  server->Replies["PASS pw-never-shown"] = {Pause(0)};
  bool listSeen = false;
  server->OnCommand = [&](const std::string& command, int) -> TReply {
    if (command == "NOOP" && !listSeen)
      return Text("+OK\r\n+OK\r\n1 " + std::to_string(kMessage.size()) + "\r\n.\r\n");
    if (command == "LIST") {
      listSeen = true;
      return {Pause(0)};
    }
    return {};
  };
  LoginAndDownload();
  EXPECT_EQ(pop->MailCount(), 1);
  EXPECT_EQ(pop->State(), ES_OperateOk);
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0], kMessage);
  EXPECT_TRUE(errors.empty());
  pop->Logout();
  ExpectRecovers();
}

TEST_F(HostileTest, BytesAfterStlsAnswer) {
  pop->SetTlsMode(TTlsMode::StartTls);
  pop->SetTlsCaFile(kv::test::TestCerts().caFile);
  server->Replies["STLS"] = Text("+OK begin TLS\r\n+OK injected\r\n");
  EXPECT_FALSE(pop->Login());
  EXPECT_EQ(pop->State(), ES_Error);
  ExpectOneError(kStlsExtraBytes);
  ExpectClosed();
  EXPECT_FALSE(server->Received("USER alice"));
  ASSERT_TRUE(kv::test::TestCerts().ok);
  server->CertFile = kv::test::TestCerts().certFile;
  server->KeyFile = kv::test::TestCerts().keyFile;
  ExpectRecovers();
}

struct TTlsRow {
  const char* name;
  std::string kv::test::TTestCerts::*cert;
  std::string kv::test::TTestCerts::*key;
  bool withCa;
  const char* reason;  // part of Qt's text for the verification error
};

void PrintTo(const TTlsRow& row, std::ostream* os) {
  *os << row.name;
}

class HostileTlsTest : public HostileTest, public ::testing::WithParamInterface<TTlsRow> {};

TEST_P(HostileTlsTest, CertificateRefused) {
  const TTlsRow& row = GetParam();
  ASSERT_TRUE(kv::test::TestCerts().ok);
  for (TTlsMode mode : {TTlsMode::Implicit, TTlsMode::StartTls}) {
    SCOPED_TRACE(mode == TTlsMode::Implicit ? "implicit TLS" : "STLS");
    GoodServer();
    errors.clear();
    server->Commands.clear();
    server->ImplicitTls = mode == TTlsMode::Implicit;
    server->CertFile = kv::test::TestCerts().*row.cert;
    server->KeyFile = kv::test::TestCerts().*row.key;
    pop->SetTlsMode(mode);
    pop->SetTlsCaFile(row.withCa ? kv::test::TestCerts().caFile : std::string());
    EXPECT_FALSE(pop->Login());
    EXPECT_EQ(pop->State(), ES_Error);
    EXPECT_NE(pop->StatusText().find(row.reason), std::string::npos) << pop->StatusText();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], pop->StatusText());
    ExpectClosed();
    EXPECT_FALSE(server->Received("USER alice"));
    EXPECT_FALSE(server->Received("PASS pw-never-shown"));
    // The same component with a certificate it can trust.
    GoodServer();
    server->ImplicitTls = mode == TTlsMode::Implicit;
    server->CertFile = kv::test::TestCerts().certFile;
    server->KeyFile = kv::test::TestCerts().keyFile;
    pop->SetTlsCaFile(kv::test::TestCerts().caFile);
    ExpectRecovers();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tls, HostileTlsTest,
    ::testing::Values(TTlsRow{"OtherHostName", &kv::test::TTestCerts::otherCertFile,
                              &kv::test::TTestCerts::otherKeyFile, true, "host name did not match"},
                      TTlsRow{"SelfSignedWithoutCa", &kv::test::TTestCerts::selfCertFile,
                              &kv::test::TTestCerts::selfKeyFile, false, "self-signed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::hostile
