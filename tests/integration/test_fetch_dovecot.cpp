// kvmail-cli fetch end to end against the test server: list lines, raw message files,
// printed messages, and the exit status and message of each failure.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <string>
#include <vector>

#include "DovecotEnv.h"

namespace kv::itest {
namespace {

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs kvmail-cli with the password (if any) in the environment only, stdin closed.
TRun RunCli(const std::vector<std::string>& args, const std::string& password) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("KVMAIL_PASSWORD");
  if (!password.empty()) env.insert("KVMAIL_PASSWORD", QString::fromStdString(password));
  p.setProcessEnvironment(env);
  p.setStandardInputFile(QProcess::nullDevice());
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  p.start(KVMAIL_CLI, list);
  TRun run;
  if (!p.waitForFinished(180000)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << "kvmail-cli did not finish";
    return run;
  }
  run.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.Out = p.readAllStandardOutput().toStdString();
  run.Err = p.readAllStandardError().toStdString();
  return run;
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
