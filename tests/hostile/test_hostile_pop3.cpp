// The POP3 component against a server that misbehaves, one row per scenario: every one must
// end in a defined state with a clear status text, raise OnError once where the user must
// know, keep memory within the row's bound, close a connection that cannot go on, keep the
// password out of every text, and leave the component able to log in again.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KvEmailComponent.h"
#include "KvPop3TestServer.h"
#include "ProcMemory.h"

namespace kv::hostile {
namespace {

using namespace kv::test;
using namespace std::string_literals;

constexpr std::uint64_t MiB = 1024 * 1024;

// Texts the component gives; a change of wording should fail here, not pass silently.
const std::string kLineTooLong = "服务器的应答行过长，连接已关闭";
const std::string kMailTooLarge = "邮件数据超出所列大小过多，连接已关闭";
const std::string kClosedInDownload = "下载邮件时服务器关闭了连接";
const std::string kConnectTimeOut = "连接超时";
const std::string kWaitTimeOut = "等待超时";
const std::string kStlsExtraBytes = "STLS应答之后收到了多余的数据，连接已关闭";
const std::string kPassword = "pw-never-shown";

const std::string kMessage =
    "From: a@example.org\r\nTo: b@example.org\r\nSubject: hostile\r\n\r\n"
    ".dot\r\n..two\r\n.\r\nend\r\n";

const std::string kLongLineMail = "Subject: x\r\n\r\n" + std::string(10 * MiB, 'y') + "\r\n";

const std::string kOddMessage =
    "Subject: \xff\xfe\r\n\r\nnul\0here\r\n\x80\x81\xc3\r\nbare\rcr\r\n.\0dot\r\n"s;

class HostileTest;

enum class TAct {
  FailedLogin,  // Login returns false
  Login,        // Login returns true; nothing else
  Download,     // Login, then DownloadMail(1) to its end
  Batch,        // Login, then DownloadMany of every listed message to its end
};

struct THostileCase {
  const char* name = "";
  // The misbehaviour: the server's script, the component's settings.
  std::function<void(HostileTest&)> setup{};
  TAct act = TAct::Login;
  TEmailState state = ES_OperateOk;  // where the scenario ends
  std::string error{};  // the one OnError text (or a part of it, see errorPart); "": none
  std::uint64_t bound = 16 * MiB;      // the scenario's peak memory growth stays below
  std::optional<std::string> mail{};   // what OnDownLoadEmail delivered; nullopt: no event
  bool closed = false;                 // the connection is closed on both ends
  std::vector<std::string> notSent{};  // commands the server must not have received
  bool errorPart = false;
  // Checks of this row alone; they run after the scenario and before the login after it.
  std::function<void(HostileTest&)> more{};
};

void PrintTo(const THostileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileTest : public ::testing::TestWithParam<THostileCase> {
 public:
  void SetUp() override {
    server = std::make_unique<TPop3TestServer>();
    GoodServer();
    pop = std::make_unique<TKvPop3>();
    pop->SetPop3Host("127.0.0.1");
    pop->SetPop3Port(server->Port());
    pop->SetUserName("alice");
    pop->SetPassword(kPassword);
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
    pop->OnRetrieved = [this](QObject*, long, const std::string& bytes) {
      retrieved.push_back(bytes);
    };
  }

  void TearDown() override {
    // The scenario's outcome, for the record (docs/robustness.md).
    std::printf("[ outcome  ] first OnError: %s%s%s\n",
                firstError.empty() ? "none" : firstErrorState.c_str(),
                firstError.empty() ? "" : ", ", firstError.c_str());
    // The whole test, the login after the scenario included, within the row's bound too.
    ExpectPeakBelow(*whole, std::max<std::uint64_t>(GetParam().bound, 16 * MiB));
    for (const std::string& e : errors) EXPECT_EQ(e.find(kPassword), std::string::npos);
    EXPECT_EQ(pop->StatusText().find(kPassword), std::string::npos);
  }

  // A server that does everything right, for the login after the scenario.
  void GoodServer() {
    server->Greeting = nullptr;
    server->OnCommand = nullptr;
    server->ImplicitTls = false;
    server->Replies = {
        {"USER alice", "+OK\r\n"},
        {"PASS " + kPassword, "+OK logged in\r\n"},
        {"NOOP", "+OK\r\n"},
        {"STLS", {Send("+OK begin TLS\r\n"), StartTls()}},
        {"LIST", "+OK\r\n1 " + std::to_string(kMessage.size()) + "\r\n.\r\n"},
        {"RETR 1", "+OK\r\n" + Stuffed(kMessage)},
        {"QUIT", "+OK bye\r\n"},
    };
  }

  // A trusted certificate for the login after a TLS scenario.
  void TrustedTls() {
    GoodServer();
    server->ImplicitTls = pop->TlsMode() == TTlsMode::Implicit;
    server->CertFile = TestCerts().certFile;
    server->KeyFile = TestCerts().keyFile;
    pop->SetTlsCaFile(TestCerts().caFile);
  }

  // The peak rose less than `bound` bytes; the figure is printed for the record.
  void ExpectPeakBelow(const TPeakMemory& peak, std::uint64_t bound) {
    const std::uint64_t growth = peak.GrowthBytes();
    std::printf("[ memory   ] peak growth %.1f MiB (bound %.0f MiB)\n", growth / double(MiB),
                bound / double(MiB));
    EXPECT_LT(growth, bound);
  }

  // The same component logs in afresh and downloads a message byte for byte.
  void ExpectRecovers() {
    if (pop->TlsMode() == TTlsMode::None) GoodServer();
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

  std::unique_ptr<TPop3TestServer> server;
  std::unique_ptr<TKvPop3> pop;
  std::unique_ptr<TPeakMemory> whole;
  std::vector<std::string> errors;
  std::string firstError, firstErrorState;
  std::vector<float> progress;
  std::vector<std::string> downloads;
  std::vector<std::string> retrieved;  // by a batch
  qint64 elapsedMs = 0;                // of the scenario's Login and download
};

TEST_P(HostileTest, EndsCleanlyAndRecovers) {
  const THostileCase& c = GetParam();
  c.setup(*this);
  if (IsSkipped()) return;
  QElapsedTimer clock;
  clock.start();
  TPeakMemory peak;
  if (c.act == TAct::FailedLogin) {
    EXPECT_FALSE(pop->Login());
  } else {
    ASSERT_TRUE(pop->Login()) << pop->StatusText();
    if (c.act == TAct::Download) {
      pop->DownloadMail(1);
      PumpUntil([this] { return pop->State() != ES_DownLoadEmail; }, 10000);
    }
    if (c.act == TAct::Batch) {
      std::vector<long> numbers;
      for (int n = 1; n <= pop->MailCount(); ++n) numbers.push_back(n);
      // A batch writes no test.mht: what it delivers is what OnRetrieved gets.
      auto onDownload = std::exchange(pop->OnDownLoadEmail, nullptr);
      ASSERT_TRUE(pop->DownloadMany(numbers)) << pop->StatusText();
      PumpUntil([this] { return pop->State() != ES_DownLoadEmail; }, 10000);
      pop->OnDownLoadEmail = std::move(onDownload);
    }
  }
  elapsedMs = clock.elapsed();
  ExpectPeakBelow(peak, c.bound);

  EXPECT_EQ(EmailStateName(pop->State()), std::string(EmailStateName(c.state)));
  if (c.error.empty()) {
    EXPECT_TRUE(errors.empty()) << errors[0];
  } else {
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors.back());
    EXPECT_EQ(pop->StatusText(), errors[0]);
    if (c.errorPart)
      EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    else
      EXPECT_EQ(errors[0], c.error);
  }
  if (c.mail) {
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0], *c.mail);
    // Progress never passes 100, and 100 comes once, at the end.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100.0f);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100.0f), 1);
    for (float v : progress) EXPECT_LE(v, 100.0f);
  } else {
    EXPECT_TRUE(downloads.empty());
  }
  if (c.closed) {
    EXPECT_FALSE(pop->Connected());
    EXPECT_FALSE(pop->LoggedIn());
    EXPECT_TRUE(PumpUntil([this] { return !server->PeerOpen(); }, 3000));
  }
  for (const std::string& command : c.notSent) EXPECT_FALSE(server->Received(command)) << command;
  if (c.more) c.more(*this);
  if (c.act != TAct::FailedLogin && pop->Connected()) pop->Logout();
  ExpectRecovers();
}

// Rows whose scenario only differs in the reply of one command.
std::function<void(HostileTest&)> Answer(std::string command, TReply reply) {
  return [command, reply](HostileTest& t) { t.server->Replies[command] = reply; };
}

std::function<void(HostileTest&)> ListedAs(std::string size) {
  return Answer("LIST", "+OK\r\n1 " + size + "\r\n.\r\n");
}

// A login that waits for an answer that comes after the time-out; it changes nothing then.
std::function<void(HostileTest&)> Late(bool greeting) {
  return [greeting](HostileTest& t) {
    t.pop->SetTimeOutInterValue(1);
    const TReply late = {Pause(1600), Send("+OK late\r\n")};
    if (greeting)
      t.server->Greeting = [late](int) { return late; };
    else
      t.server->Replies["PASS " + kPassword] = late;
  };
}

void LateAnswerChangesNothing(HostileTest& t) {
  EXPECT_GE(t.elapsedMs, 1000);
  EXPECT_LT(t.elapsedMs, 1500);
  Pump(800);
  EXPECT_EQ(t.pop->State(), ES_TimeOut);
  EXPECT_EQ(t.errors.size(), 1u);
}

// A TLS login the component must refuse: the certificate does not verify.
std::function<void(HostileTest&)> Untrusted(TTlsMode mode, bool otherHost) {
  return [mode, otherHost](HostileTest& t) {
    if (!TestCerts().ok) GTEST_SKIP() << "openssl could not make test certificates";
    t.server->ImplicitTls = mode == TTlsMode::Implicit;
    t.server->CertFile = otherHost ? TestCerts().otherCertFile : TestCerts().selfCertFile;
    t.server->KeyFile = otherHost ? TestCerts().otherKeyFile : TestCerts().selfKeyFile;
    t.pop->SetTlsMode(mode);
    t.pop->SetTlsCaFile(otherHost ? TestCerts().caFile : std::string());
  };
}

const std::vector<std::string> kNoCredentials = {"USER alice", "PASS " + kPassword};

// The login ends before any credentials go out, with the reason in words and then Qt's.
THostileCase UntrustedRow(const char* name, TTlsMode mode, bool otherHost) {
  return {.name = name,
          .setup = Untrusted(mode, otherHost),
          .act = TAct::FailedLogin,
          .state = ES_Error,
          .error = otherHost ? "TLS 连接失败: 证书与服务器名称不符（The host name did not match"
                             : "TLS 连接失败: 证书颁发者未知（The certificate is self-signed",
          .closed = true,
          .notSent = kNoCredentials,
          .errorPart = true,
          .more = [](HostileTest& t) { t.TrustedTls(); }};
}

const THostileCase kCases[] = {
    {.name = "GreetingThatNeverEnds",
     .setup =
         [](HostileTest& t) {
           t.server->Greeting = [](int) { return TReply{Repeat("+OK no line end ", 64 * MiB)}; };
         },
     .act = TAct::FailedLogin,
     .state = ES_Error,
     .error = kLineTooLong,
     .bound = 8 * MiB,
     .closed = true,
     .notSent = {"USER alice"},
     .more = [](HostileTest& t) { EXPECT_LT(t.server->BytesSent(), 64 * MiB); }},  // stopped
    {.name = "StatusLineOf10MB",
     .setup = Answer("USER alice", {Send("+OK "), Repeat("x", 10 * MiB), Send("\r\n")}),
     .act = TAct::FailedLogin,
     .state = ES_Error,
     .error = kLineTooLong,
     .bound = 8 * MiB,
     .closed = true,
     .notSent = {"PASS " + kPassword}},
    // A long line is no reason to refuse a mail: only the download's bound holds it.
    {.name = "MessageLineOf10MB",
     .setup =
         [](HostileTest& t) {
           t.server->Replies["LIST"] =
               "+OK\r\n1 " + std::to_string(kLongLineMail.size()) + "\r\n.\r\n";
           t.server->Replies["RETR 1"] = {Send("+OK\r\nSubject: x\r\n\r\n"), Repeat("y", 10 * MiB),
                                          Send("\r\n.\r\n")};
         },
     .act = TAct::Download,
     .state = ES_OperateOk,
     .bound = 40 * MiB,  // held as any 10 MB mail is: the buffer, then the parser's copy
     .mail = kLongLineMail},
    // The same line in the middle of a batch: framed as in a single RETR, and the messages
    // after it come too.
    {.name = "BatchMessageLineOf10MB",
     .setup =
         [](HostileTest& t) {
           t.server->Replies["LIST"] = "+OK\r\n1 " + std::to_string(kMessage.size()) + "\r\n2 " +
                                       std::to_string(kLongLineMail.size()) + "\r\n3 " +
                                       std::to_string(kMessage.size()) + "\r\n.\r\n";
           t.server->Replies["RETR 2"] = {Send("+OK\r\nSubject: x\r\n\r\n"), Repeat("y", 10 * MiB),
                                          Send("\r\n.\r\n")};
           t.server->Replies["RETR 3"] = "+OK\r\n" + Stuffed(kMessage);
         },
     .act = TAct::Batch,
     .state = ES_OperateOk,
     .bound = 40 * MiB,  // the framed buffer, then the bytes handed on and the test's copy
     .more =
         [](HostileTest& t) {
           ASSERT_EQ(t.retrieved.size(), 3u);
           EXPECT_EQ(t.retrieved[0], kMessage);
           EXPECT_TRUE(t.retrieved[1] == kLongLineMail);
           EXPECT_EQ(t.retrieved[2], kMessage);
         }},
    // A listing line keeps its own bound: the refresh after the login ends there.
    {.name = "ListLineOverItsBound",
     .setup = ListedAs(std::string((1 << 20) + 10, '9')),
     .act = TAct::Login,
     .state = ES_Error,
     .error = kLineTooLong,
     .closed = true},
    {.name = "ListOfFiveMillionEntries",
     .setup =
         [](HostileTest& t) {
           t.server->Replies["LIST"] = {Send("+OK 5000000 messages\r\n"), ListLines(5'000'000, 250),
                                        Send(".\r\n")};
           t.server->Replies["RETR 5000000"] = "+OK\r\n" + Stuffed(kMessage);
           t.pop->SetTimeOutInterValue(60);
         },
     .act = TAct::Login,
     .state = ES_OperateOk,
     .error = "",
     // Within the entry limit, so kept whole: about 100 bytes an entry while it is built
     // (the reply's bytes, then one string each).
     .bound = 600 * MiB,
     .more =
         [](HostileTest& t) {
           ASSERT_EQ(t.pop->MailCount(), 5'000'000);
           EXPECT_EQ(t.pop->MailList()[0], "1=250");
           EXPECT_EQ(t.pop->MailList()[4'999'999], "5000000=250");
           t.pop->DownloadMail(5000000);
           ASSERT_TRUE(PumpUntil([&] { return !t.downloads.empty(); }));
           EXPECT_EQ(t.downloads[0], kMessage);
           EXPECT_TRUE(t.errors.empty());
         }},
    {.name = "RetrFarLargerThanListed",
     .setup =
         [](HostileTest& t) {
           ListedAs("100")(t);
           t.server->Replies["RETR 1"] = {Send("+OK\r\n"), Repeat("0123456789abcdef\r\n", 64 * MiB),
                                          Send(".\r\n")};
         },
     .act = TAct::Download,
     .state = ES_Error,
     .error = kMailTooLarge,
     .closed = true,
     .more = [](HostileTest& t) { EXPECT_LT(t.server->BytesSent(), 64 * MiB); }},
    // The download ends at the terminator, whatever the list said.
    // Just past twice the listed size and the slack.
    {.name = "RetrJustPastTheSlack",
     .setup =
         [](HostileTest& t) {
           ListedAs("30")(t);
           std::string body;
           while (body.size() < (1 << 20) + 100) body += std::string(62, 'm') + "\r\n";
           t.server->Replies["RETR 1"] = "+OK\r\n" + Stuffed(body);
         },
     .act = TAct::Download,
     .state = ES_Error,
     .error = kMailTooLarge,
     .closed = true},
    {.name = "RetrLargerThanListed",
     .setup = ListedAs("10"),
     .act = TAct::Download,
     .state = ES_OperateOk,
     .mail = kMessage},
    {.name = "RetrSmallerThanListed",
     .setup = ListedAs("100000"),
     .act = TAct::Download,
     .state = ES_OperateOk,
     .mail = kMessage},
    {.name = "RetrListedAsZero",
     .setup = ListedAs("0"),
     .act = TAct::Download,
     .state = ES_OperateOk,
     .mail = kMessage},
    {.name = "RetrWithoutTerminator",
     .setup =
         [](HostileTest& t) {
           const std::string body = Stuffed(kMessage);
           t.server->Replies["RETR 1"] =
               "+OK\r\n" + body.substr(0, body.size() - 3);  // then silence
           t.pop->SetTimeOutInterValue(1);
         },
     .act = TAct::Download,
     .state = ES_TimeOut,
     .error = kConnectTimeOut,
     .closed = true},
    {.name = "ConnectionDroppedInsideRetr",
     .setup = Answer("RETR 1", {Send("+OK\r\n" + kMessage.substr(0, 30)), Close()}),
     .act = TAct::Download,
     .state = ES_Error,
     .error = kClosedInDownload,
     .closed = true},
    {.name = "GreetingOnlyAfterTheTimeOut",
     .setup = Late(true),
     .act = TAct::FailedLogin,
     .state = ES_TimeOut,
     .error = kConnectTimeOut,
     .closed = true,
     .more = LateAnswerChangesNothing},
    {.name = "PassReplyOnlyAfterTheTimeOut",
     .setup = Late(false),
     .act = TAct::FailedLogin,
     .state = ES_TimeOut,
     .error = kWaitTimeOut,
     .closed = true,
     .more = LateAnswerChangesNothing},
    {.name = "OneBytePerSecond",
     .setup =
         [](HostileTest& t) {
           t.pop->SetTimeOutInterValue(2);
           t.server->Greeting = [](int) { return TReply{Trickle("+OK ready\r\n", 1, 1000)}; };
         },
     .act = TAct::FailedLogin,
     .state = ES_TimeOut,
     .error = kConnectTimeOut,
     .closed = true,
     .more =
         [](HostileTest& t) {
           // The wait counts from its start, not from the last byte: a trickle cannot hold it open.
           EXPECT_GE(t.elapsedMs, 2000);
           EXPECT_LT(t.elapsedMs, 2600);
         }},
    {.name = "NulAnd8BitBytesInReplies",
     .setup =
         [](HostileTest& t) {
           t.server->Greeting = [](int) { return TReply("+OK \xe9t\xe9\0 ready\r\n"s); };
           t.server->Replies["USER alice"] = "+OK \0\x80\r\n"s;
           t.server->Replies["LIST"] =
               "+OK \xff\r\n1 " + std::to_string(kOddMessage.size()) + "\r\n.\r\n";
           t.server->Replies["RETR 1"] = "+OK \0\xff\r\n"s + Stuffed(kOddMessage);
         },
     .act = TAct::Download,
     .state = ES_OperateOk,
     .mail = kOddMessage},
    // The positive indicator is "+OK": a greeting of "+ok" is refused, the failure quotes it,
    // and the login ends cleanly without giving the credentials away.
    {.name = "LowerCaseOkGreeting",
     .setup =
         [](HostileTest& t) { t.server->Greeting = [](int) { return TReply("+ok ready\r\n"); }; },
     .act = TAct::FailedLogin,
     .state = ES_Error,
     .error = "服务器的问候无效: +ok ready",
     .closed = true,
     .notSent = kNoCredentials,
     .more = [](HostileTest& t) { EXPECT_TRUE(t.server->Received("QUIT")); }},
    // The download's status line is compared ignoring case, as it always was.
    {.name = "LowerCaseOkRetr",
     .setup = Answer("RETR 1", "+ok\r\n" + Stuffed(kMessage)),
     .act = TAct::Download,
     .state = ES_OperateOk,
     .mail = kMessage},
    // The PASS reply arrives with the USER reply, and the LIST reply with the NOOP reply:
    // kept bytes go to the next reply.
    {.name = "SecondReplyPipelinedBehindTheFirst",
     .setup =
         [](HostileTest& t) {
           t.server->Replies["USER alice"] = "+OK\r\n+OK logged in\r\n";
           t.server->Replies["PASS " + kPassword] = TReply{};
           auto listSeen = std::make_shared<bool>(false);
           TPop3TestServer* server = t.server.get();
           server->OnCommand = [server, listSeen](const std::string& command, int) -> TReply {
             if (command == "NOOP" && !*listSeen)
               return "+OK\r\n+OK\r\n1 " + std::to_string(kMessage.size()) + "\r\n.\r\n";
             if (command == "LIST") {
               *listSeen = true;
               return {};
             }
             return server->FromTable(command);
           };
         },
     .act = TAct::Download,
     .state = ES_OperateOk,
     .mail = kMessage,
     .more =
         [](HostileTest& t) {
           EXPECT_EQ(t.pop->MailList().Lines,
                     std::vector<std::string>{"1=" + std::to_string(kMessage.size())});
         }},
    {.name = "BytesAfterStlsAnswer",
     .setup =
         [](HostileTest& t) {
           if (!TestCerts().ok) GTEST_SKIP() << "openssl could not make test certificates";
           t.pop->SetTlsMode(TTlsMode::StartTls);
           t.pop->SetTlsCaFile(TestCerts().caFile);
           t.server->Replies["STLS"] = "+OK begin TLS\r\n+OK injected\r\n";
         },
     .act = TAct::FailedLogin,
     .state = ES_Error,
     .error = kStlsExtraBytes,
     .closed = true,
     .notSent = kNoCredentials,
     .more = [](HostileTest& t) { t.TrustedTls(); }},
    UntrustedRow("OtherHostNameImplicitTls", TTlsMode::Implicit, true),
    UntrustedRow("OtherHostNameStls", TTlsMode::StartTls, true),
    UntrustedRow("SelfSignedWithoutCaImplicitTls", TTlsMode::Implicit, false),
    UntrustedRow("SelfSignedWithoutCaStls", TTlsMode::StartTls, false),
};

INSTANTIATE_TEST_SUITE_P(Scenarios, HostileTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::hostile
