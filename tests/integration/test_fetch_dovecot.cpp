// kvmail-cli fetch end to end against the test server: list lines, raw message files,
// printed messages, and the exit status and message of each failure.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "DovecotEnv.h"
#include "KvSasl.h"

namespace kv::itest {
namespace {

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs kvmail-cli with the password (if any) in the environment only, stdin closed;
// `vars` are set ("NAME=VALUE") or removed ("NAME").
TRun RunCli(const std::vector<std::string>& args, const std::string& password,
            const std::vector<std::string>& vars = {}) {
  std::vector<std::string> argv = {KVMAIL_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  kv::test::TChildRun run =
      kv::test::RunChild(argv, CliOptions(password, vars), std::chrono::seconds(180));
  return {run.Status, std::move(run.Out), std::move(run.Err)};
}

std::vector<std::string> Server(const char* mode) {
  const std::string m = mode;
  std::vector<std::string> a = {"fetch", "--host", Env("POP3_HOST"), "--tls", m};
  if (m == "tls") {
    a.insert(a.end(), {"--port", Env("POP3S_PORT"), "--ca-file", Env("CA_FILE")});
  } else {
    a.insert(a.end(), {"--port", Env("POP3_PORT"), "--ca-file", Env("CA_FILE")});
  }
  return a;
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

std::string ExpectedListText(const std::string& maildir) {
  std::string text;
  const auto files = MaildirFiles(maildir);
  for (std::size_t i = 0; i < files.size(); ++i) {
    text += std::to_string(i + 1) + "=" + std::to_string(ToWire(ReadFile(files[i])).size()) + "\n";
  }
  return text;
}

class FetchCli : public ::testing::TestWithParam<const char*> {
 protected:
  TScopedTempDir FDir;
};

TEST_P(FetchCli, ListPrintsOneEntryPerLine) {
  const TRun r =
      RunCli(With(Server(GetParam()), {"--user", Env("USER_BASIC"), "--list"}), Env("PASS_BASIC"));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, ExpectedListText(Env("MAILDIR_BASIC")));
  EXPECT_EQ(r.Err, "");  // no progress bar when stderr is no terminal
}

// -o gets the message byte for byte; stdout gets it as show prints it.
TEST_P(FetchCli, RetrWritesTheRawMessageAndPrintsIt) {
  const auto files = MaildirFiles(Env("MAILDIR_BASIC"));
  for (const int n : {2, 3, 4}) {
    SCOPED_TRACE(n);
    const TRun r = RunCli(With(Server(GetParam()), {"--user", Env("USER_BASIC"), "--retr",
                                                    std::to_string(n), "-o", "raw.eml"}),
                          Env("PASS_BASIC"));
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ReadFile("raw.eml"), ToWire(ReadFile(files[n - 1])));
    EXPECT_EQ(r.Err, "");
    const char* shown = n == 2   ? "..two dots"
                        : n == 3 ? "A lone dot line"
                                 : "测试邮件 with attachment";
    EXPECT_NE(r.Out.find(shown), std::string::npos) << r.Out;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FetchCli, ::testing::Values("none", "starttls", "tls"),
                         [](const auto& info) { return std::string(info.param); });

class FetchCliOnce : public ::testing::Test {
 protected:
  TScopedTempDir FDir;
};

TEST_F(FetchCliOnce, RetrJsonIsOneObjectWithTheDecodedHeader) {
  const TRun r =
      RunCli(With(Server("none"), {"--user", Env("USER_BASIC"), "--retr", "6", "--json"}),
             Env("PASS_BASIC"));
  ASSERT_EQ(r.Status, 0) << r.Err;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.Out), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << r.Out;
  ASSERT_TRUE(doc.isObject());
  EXPECT_EQ(doc.object().value("subject").toString().toStdString(), "中文主题");
}

// The list with each message's header over pipelined TOP: the number and size of --list,
// then the decoded date, sender and subject.
TEST_F(FetchCliOnce, ListHeadersAddsDecodedFieldsToEachEntry) {
  const TRun r = RunCli(With(Server("none"), {"--user", Env("USER_BASIC"), "--list", "--headers"}),
                        Env("PASS_BASIC"));
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  std::vector<std::vector<std::string>> rows;
  std::string entries;
  for (const QString& line : QString::fromStdString(r.Out).split('\n', Qt::SkipEmptyParts)) {
    std::vector<std::string> fields;
    for (const QString& f : line.split('\t')) fields.push_back(f.toStdString());
    ASSERT_EQ(fields.size(), 5u) << line.toStdString();
    entries += fields[0] + "=" + fields[1] + "\n";
    rows.push_back(fields);
  }
  EXPECT_EQ(entries, ExpectedListText(Env("MAILDIR_BASIC")));
  ASSERT_GE(rows.size(), 6u);
  EXPECT_EQ(rows[0][4], "Plain text");
  EXPECT_EQ(rows[3][4], "测试邮件 with attachment");
  EXPECT_EQ(rows[3][3].rfind("张三", 0), 0u);
  EXPECT_EQ(rows[5][4], "中文主题");
  EXPECT_EQ(rows[1][2].substr(0, 4), "2024");
}

TEST_F(FetchCliOnce, ApopUserLogsInWithApopByDefault) {
  std::vector<std::string> a = {
      "fetch",  "--host",         Env("POP3_HOST"), "--port", Env("POP3_APOP_PORT"),
      "--user", Env("USER_APOP"), "--list"};
  const TRun apop = RunCli(a, Env("PASS_APOP"));
  EXPECT_EQ(apop.Status, 0) << apop.Err;
  EXPECT_EQ(apop.Out, ExpectedListText(Env("MAILDIR_APOP")));
  // This user has no USER/PASS login: --no-apop must fail.
  const TRun plain = RunCli(With(a, {"--no-apop"}), Env("PASS_APOP"));
  EXPECT_EQ(plain.Status, 1);
  EXPECT_EQ(plain.Out, "");
}

TEST_F(FetchCliOnce, LargeMessageToFile) {
  const TRun r =
      RunCli(With(Server("none"), {"--user", Env("USER_BIG"), "--retr", "1", "-o", "big.eml"}),
             Env("PASS_BIG"));
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(ReadFile("big.eml") == ToWire(ReadFile(Env("BIG_FILE"))));
}

// The test CA through SSL_CERT_FILE, as OpenSSL's tools take it, without --ca-file; without
// it the certificate is refused and the reason named.
TEST_F(FetchCliOnce, TrustsTheCaOfSslCertFile) {
  const std::vector<std::string> a = {
      "fetch",  "--host",          Env("POP3_HOST"), "--tls",           "tls",
      "--port", Env("POP3S_PORT"), "--user",         Env("USER_BASIC"), "--list"};
  const std::string ca = Env("CA_FILE");
  const TRun trusted = RunCli(a, Env("PASS_BASIC"), {"SSL_CERT_FILE=" + ca, "SSL_CERT_DIR"});
  EXPECT_EQ(trusted.Status, 0) << trusted.Err;
  EXPECT_EQ(trusted.Out, ExpectedListText(Env("MAILDIR_BASIC")));
  const TRun refused = RunCli(a, Env("PASS_BASIC"), {"SSL_CERT_FILE", "SSL_CERT_DIR"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("证书颁发者未知（"), std::string::npos) << refused.Err;
}

// Each failure: its exit status, one line on stderr, nothing on stdout, and never the
// password in any output.
struct TFailureCase {
  const char* Name;
  std::vector<std::string> Extra;  // after the server options
  const char* PasswordKey;         // nullptr: no password at all
  bool WrongPassword;
  int Status;
  const char* Message;  // part of stderr
};

TEST_F(FetchCliOnce, FailuresExplainThemselves) {
  const std::vector<TFailureCase> cases = {
      {"no password", {"--list"}, nullptr, false, 2, "KVMAIL_PASSWORD"},
      {"wrong password", {"--list"}, "PASS_BASIC", true, 1, "-ERR [AUTH] Authentication failed."},
      {"not in the mailbox", {"--retr", "99"}, "PASS_BASIC", false, 1, "邮件列表中没有该邮件"},
      {"wrong CA",
       {"--tls", "tls", "--port", Env("POP3S_PORT"), "--ca-file", Env("WRONG_CA_FILE"), "--list"},
       "PASS_BASIC",
       false,
       1,
       "certificate"},
      {"refused", {"--port", "1", "--list"}, "PASS_BASIC", false, 1, "Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string password = c.PasswordKey == nullptr ? std::string()
                                 : c.WrongPassword        ? "Not-" + Env(c.PasswordKey)
                                                          : Env(c.PasswordKey);
    const TRun r = RunCli(With({"fetch", "--host", Env("POP3_HOST"), "--port", Env("POP3_PORT"),
                                "--user", Env("USER_BASIC")},
                               c.Extra),
                          password);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    // One failure, one line.
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    EXPECT_EQ(r.Out, "");
    if (!password.empty()) {
      EXPECT_EQ(r.Err.find(password), std::string::npos);
      EXPECT_EQ(r.Err.find(Env("PASS_BASIC")), std::string::npos);
    }
  }
}

// --auth through the component to the server that offers SCRAM and the bearer tokens; the
// OAuth methods take the token where the password goes.
TEST_F(FetchCliOnce, AuthMethodsLogInOrSayWhyNot) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string secret;
    int status;
    const char* message;  // part of stderr; empty: none
  };
  const std::string apopPort = Env("POP3_APOP_PORT");
  const std::string tlsPort = Env("POP3S_APOP_PORT");
  const std::vector<Case> cases = {
      {"plain", {"--auth", "plain"}, Env("PASS_BASIC"), 0, ""},
      {"scram", {"--auth", "SCRAM-SHA-256"}, Env("PASS_BASIC"), 0, ""},
      {"scram over STLS",
       {"--auth", "scram-sha-256", "--tls", "starttls"},
       Env("PASS_BASIC"),
       0,
       ""},
      {"oauthbearer", {"--auth", "oauthbearer"}, Env("TOKEN_BASIC"), 0, ""},
      {"xoauth2 over TLS",
       {"--auth", "xoauth2", "--tls", "tls", "--port", tlsPort},
       Env("TOKEN_BASIC"),
       0,
       ""},
      {"user", {"--auth", "user", "--allow-plaintext"}, Env("PASS_BASIC"), 0, ""},
      {"scram, wrong password",
       {"--auth", "scram-sha-256"},
       "Not-" + Env("PASS_BASIC"),
       1,
       "-ERR [AUTH] Authentication failed."},
      {"unknown token", {"--auth", "oauthbearer"}, "no-such-token", 1, "服务器拒绝了访问令牌"},
      {"scram where only PLAIN is offered",
       {"--auth", "scram-sha-256", "--port", Env("POP3_PORT")},
       Env("PASS_BASIC"),
       1,
       "服务器不支持该登录方式: SCRAM-SHA-256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRun r = RunCli(With(With({"fetch", "--host", Env("POP3_HOST"), "--port", apopPort,
                                     "--ca-file", Env("CA_FILE"), "--user", Env("USER_BASIC")},
                                    c.extra),
                               {"--list"}),
                          c.secret);
    EXPECT_EQ(r.Status, c.status) << r.Err;
    EXPECT_EQ(r.Out, c.status == 0 ? ExpectedListText(Env("MAILDIR_BASIC")) : "");
    if (*c.message == '\0') {
      EXPECT_EQ(r.Err, "");
    } else {
      EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
      EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    }
  }

  // The trace shows the AUTH line, never what it carries.
  setenv("KVMAIL_DEBUG", "pop3", 1);
  const TRun traced = RunCli({"fetch", "--host", Env("POP3_HOST"), "--port", apopPort, "--user",
                              Env("USER_BASIC"), "--auth", "plain", "--list"},
                             Env("PASS_BASIC"));
  unsetenv("KVMAIL_DEBUG");
  EXPECT_EQ(traced.Status, 0) << traced.Err;
  EXPECT_NE(traced.Err.find("> AUTH PLAIN ****\n"), std::string::npos) << traced.Err;
  const std::string plain = SaslBase64Encode('\0' + Env("USER_BASIC") + '\0' + Env("PASS_BASIC"));
  EXPECT_EQ(traced.Err.find(plain), std::string::npos) << traced.Err;
  EXPECT_EQ(traced.Err.find(Env("PASS_BASIC")), std::string::npos) << traced.Err;
}

// Bad usage is refused before any connection, with status 2.
TEST_F(FetchCliOnce, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"fetch", "--user", "u", "--list"},
      {"fetch", "--host", "127.0.0.1", "--list"},
      {"fetch", "--host", "127.0.0.1", "--user", "u"},
      {"fetch", "--host", "127.0.0.1", "--user", "u", "--list", "--retr", "1"},
      {"fetch", "--host", "127.0.0.1", "--user", "u", "--retr", "0"},
      {"fetch", "--host", "127.0.0.1", "--user", "u", "--retr", "x1"},
      {"fetch", "--host", "127.0.0.1", "--user", "u", "--list", "--json"},
      {"fetch", "--host", "127.0.0.1", "--user", "u", "--list", "--tls", "ssl"},
      {"fetch", "--host", "127.0.0.1", "--user", "u", "--list", "--port", "70000"},
      {"fetch", "--host", "127.0.0.1", "--user", "u", "--list", "--password", "secret"},
      {"fetch", "--host", "127.0.0.1", "--user", "u", "--list", "--port"},
      {"fetch", "--host", "127.0.0.1", "--user", "u", "--list", "--auth", "cram-md5"},
      {"fetch", "--host", "127.0.0.1", "--user", "u", "--list", "--auth"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const TRun r = RunCli(args, "x");
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find("usage:"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

}  // namespace
}  // namespace kv::itest

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
