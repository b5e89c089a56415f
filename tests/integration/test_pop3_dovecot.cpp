// TKvPop3 against a real Dovecot: logins (USER/PASS and APOP), failures and a retry,
// mailbox lists, and byte-exact downloads, over plain text, STLS and POP3S.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "DovecotEnv.h"
#include "KvEmailComponent.h"
#include "KvMIMEParser.h"

namespace kv {

const char* ModeName(TTlsMode mode) {
  switch (mode) {
    case TTlsMode::None:
      return "Plain";
    case TTlsMode::StartTls:
      return "StartTls";
    case TTlsMode::Implicit:
      return "Tls";
  }
  return "?";
}
// Readable parameters in test names and failure messages.
void PrintTo(TTlsMode mode, std::ostream* os) {
  *os << ModeName(mode);
}

}  // namespace kv

namespace kv::itest {
namespace {

// The port of an instance in a mode: STLS runs on the plain port.
int PortFor(TTlsMode mode, bool apopInstance) {
  if (mode == TTlsMode::Implicit) return EnvInt(apopInstance ? "POP3S_APOP_PORT" : "POP3S_PORT");
  return EnvInt(apopInstance ? "POP3_APOP_PORT" : "POP3_PORT");
}

// A component with its events recorded.
struct TClient {
  std::unique_ptr<TKvPop3> Pop;
  std::vector<std::string> Errors;
  std::vector<float> Progress;
  int Downloads = 0;
  int LoggedIn = 0;
  std::vector<std::string> Subjects;  // of each download, from the parser

  TClient(TTlsMode mode, bool apopInstance, const std::string& user, const std::string& password)
      : Pop(std::make_unique<TKvPop3>()) {
    Pop->SetPop3Host(Env("POP3_HOST"));
    Pop->SetPop3Port(PortFor(mode, apopInstance));
    Pop->SetTlsMode(mode);
    Pop->SetTlsCaFile(Env("CA_FILE"));
    Pop->SetUserName(user);
    Pop->SetPassword(password);
    Pop->SetTimeOutInterValue(30);
    Pop->OnError = [this](QObject*, const std::string& text) { Errors.push_back(text); };
    Pop->OnProgress = [this](QObject*, float p) { Progress.push_back(p); };
    Pop->OnUserLogedIn = [this](QObject*) { ++LoggedIn; };
    Pop->OnDownLoadEmail = [this](QObject*, TKvMIMEParser& parser) {
      ++Downloads;
      Subjects.push_back(parser.Header().GetSubjectUtf8());
    };
  }

  // DownloadMail returns once RETR is sent; the message arrives in the event loop.
  bool Download(int number, int limitMs = 120000) {
    const int before = Downloads;
    Progress.clear();
    Pop->DownloadMail(number);
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (Downloads != before || Pop->State() != ES_DownLoadEmail || clock.elapsed() > limitMs) {
        loop.quit();
      }
    });
    poll.start(5);
    loop.exec();
    return Downloads == before + 1 && Pop->State() == ES_OperateOk;
  }

  // Logout sends QUIT without waiting; the reply closes the connection.
  void LogoutAndWait() {
    Pop->Logout();
    QElapsedTimer clock;
    clock.start();
    while (Pop->Connected() && clock.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }
};

std::vector<std::string> ExpectedList(const std::vector<std::string>& files) {
  std::vector<std::string> list;
  for (std::size_t i = 0; i < files.size(); ++i) {
    list.push_back(std::to_string(i + 1) + "=" + std::to_string(ToWire(ReadFile(files[i])).size()));
  }
  return list;
}

std::vector<std::string> ListOf(const TKvPop3& pop) {
  std::vector<std::string> list;
  for (std::size_t i = 0; i < pop.MailList().Count(); ++i) list.push_back(pop.MailList()[i]);
  return list;
}

class Pop3Dovecot : public ::testing::Test {
 protected:
  TScopedTempDir FDir;  // test.mht lands here
};

// ---- Logins --------------------------------------------------------------------------

enum class TAuth { UserPass, Apop, UserPassOnApopServer };

const char* AuthName(TAuth auth) {
  switch (auth) {
    case TAuth::UserPass:
      return "UserPass";
    case TAuth::Apop:
      return "Apop";
    case TAuth::UserPassOnApopServer:
      return "UserPassOnApopServer";
  }
  return "?";
}

void PrintTo(TAuth auth, std::ostream* os) {
  *os << AuthName(auth);
}

class Pop3Login : public Pop3Dovecot,
                  public ::testing::WithParamInterface<std::tuple<TTlsMode, TAuth>> {};

// The APOP user can log in with APOP only, so its success proves the component used APOP;
// with AutoAPOP off the same server must be given USER/PASS.
TEST_P(Pop3Login, LogsInListsTheMailboxAndLogsOut) {
  const auto [mode, auth] = GetParam();
  const bool apop = auth == TAuth::Apop;
  TClient c(mode, auth != TAuth::UserPass, Env(apop ? "USER_APOP" : "USER_BASIC"),
            Env(apop ? "PASS_APOP" : "PASS_BASIC"));
  c.Pop->SetAutoAPOP(auth != TAuth::UserPassOnApopServer);

  ASSERT_TRUE(c.Pop->Login()) << c.Pop->StatusText();
  EXPECT_TRUE(c.Pop->LoggedIn());
  EXPECT_EQ(c.Pop->State(), ES_OperateOk);
  EXPECT_EQ(c.LoggedIn, 1);
  EXPECT_TRUE(c.Errors.empty()) << c.Errors.front();
  // The stamp is kept only from a greeting taken while AutoAPOP is on.
  EXPECT_EQ(c.Pop->ApopStamp().empty(), !apop);
  EXPECT_EQ(ListOf(*c.Pop),
            ExpectedList(MaildirFiles(Env(apop ? "MAILDIR_APOP" : "MAILDIR_BASIC"))));
  EXPECT_EQ(c.Pop->MailCount(), EnvInt("COUNT_BASIC"));

  c.LogoutAndWait();
  EXPECT_FALSE(c.Pop->Connected());
  EXPECT_EQ(c.Pop->State(), Es_None);
}

INSTANTIATE_TEST_SUITE_P(Modes, Pop3Login,
                         ::testing::Combine(::testing::Values(TTlsMode::None, TTlsMode::StartTls,
                                                              TTlsMode::Implicit),
                                            ::testing::Values(TAuth::UserPass, TAuth::Apop,
                                                              TAuth::UserPassOnApopServer)),
                         [](const auto& info) {
                           return std::string(ModeName(std::get<0>(info.param))) +
                                  AuthName(std::get<1>(info.param));
                         });

// A wrong password: OnError carries Dovecot's reply, the connection is given up, and the
// same component then logs in with the right one.
class Pop3WrongPassword : public Pop3Dovecot,
                          public ::testing::WithParamInterface<std::tuple<TTlsMode, bool>> {};

TEST_P(Pop3WrongPassword, ReportsTheServerTextAndTheRetrySucceeds) {
  const auto [mode, apop] = GetParam();
  const std::string wrong = "wrong-Secret-4711";
  TClient c(mode, apop, Env(apop ? "USER_APOP" : "USER_BASIC"), wrong);

  EXPECT_FALSE(c.Pop->Login());
  EXPECT_FALSE(c.Pop->LoggedIn());
  ASSERT_EQ(c.Errors.size(), 1u);
  EXPECT_EQ(c.Errors[0], "用户名或密码错误（-ERR [AUTH] Authentication failed.）");
  EXPECT_EQ(c.Pop->StatusText(), c.Errors[0]);
  EXPECT_EQ(c.LoggedIn, 0);

  c.Pop->SetPassword(Env(apop ? "PASS_APOP" : "PASS_BASIC"));
  ASSERT_TRUE(c.Pop->Login()) << c.Pop->StatusText();
  EXPECT_EQ(c.Errors.size(), 1u);
  EXPECT_EQ(c.Pop->MailCount(), EnvInt("COUNT_BASIC"));
  for (const auto& text : c.Errors) EXPECT_EQ(text.find(wrong), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, Pop3WrongPassword,
                         ::testing::Combine(::testing::Values(TTlsMode::None, TTlsMode::Implicit),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(ModeName(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "Apop" : "UserPass");
                         });

// A certificate that does not verify ends the login before any credentials are sent:
// against the wrong CA, and against the system's store (which lacks the test CA).
class Pop3BadCertificate : public Pop3Dovecot,
                           public ::testing::WithParamInterface<std::tuple<TTlsMode, const char*>> {
};

TEST_P(Pop3BadCertificate, FailsTheLoginWithTheReason) {
  const auto [mode, caKey] = GetParam();
  std::vector<std::string> shown;
  SetDefaultErrorDisplay([&](const std::string& text) { shown.push_back(text); });
  TClient c(mode, false, Env("USER_BASIC"), Env("PASS_BASIC"));
  c.Pop->SetTlsCaFile(*caKey ? Env(caKey) : std::string());

  EXPECT_FALSE(c.Pop->Login());
  SetDefaultErrorDisplay(nullptr);
  EXPECT_FALSE(c.Pop->LoggedIn());
  EXPECT_FALSE(c.Pop->Connected());
  ASSERT_EQ(c.Errors.size(), 1u);
  EXPECT_NE(c.Errors[0].find("TLS"), std::string::npos) << c.Errors[0];
  EXPECT_NE(c.Errors[0].find("certificate"), std::string::npos) << c.Errors[0];
  EXPECT_EQ(c.Pop->MailCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Pop3BadCertificate,
                         ::testing::Combine(::testing::Values(TTlsMode::StartTls,
                                                              TTlsMode::Implicit),
                                            ::testing::Values("WRONG_CA_FILE", "")),
                         [](const auto& info) {
                           return std::string(ModeName(std::get<0>(info.param))) +
                                  (*std::get<1>(info.param) ? "WrongCa" : "SystemStore");
                         });

// ---- Lists and downloads ---------------------------------------------------------------

class Pop3Transfer : public Pop3Dovecot, public ::testing::WithParamInterface<TTlsMode> {};

TEST_P(Pop3Transfer, ListsTenThousandMessages) {
  TClient c(GetParam(), false, Env("USER_MANY"), Env("PASS_MANY"));
  ASSERT_TRUE(c.Pop->Login()) << c.Pop->StatusText();
  ASSERT_EQ(c.Pop->MailCount(), EnvInt("COUNT_MANY"));
  EXPECT_EQ(ListOf(*c.Pop), ExpectedList(MaildirFiles(Env("MAILDIR_MANY"))));
}

// Lines that begin with ".", lone "." lines (also as the last line) and a bare CR arrive
// as stored; test.mht holds exactly the message.
TEST_P(Pop3Transfer, DownloadsEveryMessageByteExact) {
  TClient c(GetParam(), false, Env("USER_BASIC"), Env("PASS_BASIC"));
  ASSERT_TRUE(c.Pop->Login()) << c.Pop->StatusText();
  const auto files = MaildirFiles(Env("MAILDIR_BASIC"));
  ASSERT_EQ(c.Pop->MailCount(), static_cast<int>(files.size()));
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    ASSERT_TRUE(c.Download(static_cast<int>(i) + 1)) << c.Pop->StatusText();
    const std::string want = ToWire(ReadFile(files[i]));
    EXPECT_EQ(ReadFile("test.mht"), want);
    ASSERT_FALSE(c.Progress.empty());
    EXPECT_EQ(c.Progress.back(), 100.0f);
  }
  // Each download reached the parser (the last one's encoded word is GBK).
  ASSERT_EQ(c.Subjects.size(), files.size());
  EXPECT_EQ(c.Subjects.front(), "Plain text");
  EXPECT_EQ(c.Subjects.back(), "中文主题");
  EXPECT_TRUE(c.Errors.empty()) << c.Errors.front();
}

TEST_P(Pop3Transfer, DownloadsFiftyMegabytesByteExact) {
  TClient c(GetParam(), false, Env("USER_BIG"), Env("PASS_BIG"));
  ASSERT_TRUE(c.Pop->Login()) << c.Pop->StatusText();
  ASSERT_EQ(c.Pop->MailCount(), 1);
  ASSERT_TRUE(c.Download(1)) << c.Pop->StatusText();
  const std::string want = ToWire(ReadFile(Env("BIG_FILE")));
  const std::string got = ReadFile("test.mht");
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "test.mht differs from the stored message";
  EXPECT_EQ(c.Subjects, std::vector<std::string>{"A large message"});
  // Progress rises to 100, which is reported once, at the end.
  ASSERT_GT(c.Progress.size(), 2u);
  for (std::size_t i = 1; i < c.Progress.size(); ++i) EXPECT_LE(c.Progress[i - 1], c.Progress[i]);
  EXPECT_EQ(c.Progress.back(), 100.0f);
  EXPECT_LT(c.Progress[c.Progress.size() - 2], 100.0f);
  EXPECT_TRUE(c.Errors.empty()) << c.Errors.front();
}

INSTANTIATE_TEST_SUITE_P(Modes, Pop3Transfer,
                         ::testing::Values(TTlsMode::None, TTlsMode::StartTls, TTlsMode::Implicit),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

}  // namespace
}  // namespace kv::itest

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
