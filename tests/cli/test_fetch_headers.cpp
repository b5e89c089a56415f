// kvmail-cli fetch --list --headers against the scripted server: one row per message with
// the decoded date, sender and subject, nothing in a field that could drive the terminal or
// break the row, only TOP after the login, and a refused TOP reported once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "KvPop3TestServer.h"

namespace kv::test {
namespace {

using TRun = TProgramRun;

// The tool runs while this process's event loop serves it.
TRun RunFetch(const TPop3TestServer& server, const std::vector<std::string>& more) {
  QStringList args{"fetch",  "--host", "127.0.0.1", "--port", QString::number(server.Port()),
                   "--user", "u",      "--timeout", "10"};
  for (const auto& a : more) args << QString::fromStdString(a);
  return RunProgram(KVMAIL_CLI, args, {{"KVMAIL_PASSWORD", "pw"}, {"TZ", "UTC"}}, {}, 30000);
}

const std::string kPlain =
    "From: alice@example.com\r\nSubject: Plain text\r\n"
    "Date: Tue, 02 Jan 2024 10:15:00 +0100\r\n\r\n";
// An escape sequence, a tab and a line end inside encoded words, and a date nobody can read.
const std::string kHostile =
    "From: =?UTF-8?Q?Mallory=1B]0;owned=07?= <m@example.com>\r\n"
    "Subject: =?UTF-8?Q?a=1B[31mred=09b=0Ac?=\r\nDate: someday\r\n\r\n";
const std::string kChinese =
    "From: =?UTF-8?B?5byg5LiJ?= <zhang@example.com>\r\nSubject: =?GBK?B?1tDOxNb3zOI=?=\r\n\r\n";

class FetchHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Replies = {
        {"USER u", "+OK\r\n"},
        {"PASS pw", "+OK\r\n"},
        {"NOOP", "+OK\r\n"},
        {"LIST", "+OK\r\n1 120\r\n2 300\r\n3 90\r\n.\r\n"},
        {"CAPA", "+OK\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n"},
        {"TOP 1 0", "+OK\r\n" + kPlain + ".\r\n"},
        {"TOP 2 0", "+OK\r\n" + kHostile + ".\r\n"},
        {"TOP 3 0", "+OK\r\n" + kChinese + ".\r\n"},
    };
  }
  TPop3TestServer server;
};

TEST_F(FetchHeaders, OneFilteredRowPerMessage) {
  const TRun r = RunFetch(server, {"--list", "--headers"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out,
            "1\t120\t2024-01-02 09:15:00\talice@example.com\tPlain text\n"
            "2\t300\tsomeday\tMallory\\x1b]0;owned\\x07 <m@example.com>\t"
            "a\\x1b[31mred\\tb\\nc\n"
            "3\t90\t\t张三 <zhang@example.com>\t中文主题\n");
  const std::vector<std::string> after(server.Commands.begin() + 4, server.Commands.end());
  EXPECT_EQ(after, (std::vector<std::string>{"CAPA", "TOP 1 0", "TOP 2 0", "TOP 3 0", "QUIT"}));
}

// The server's size column and a subject's bidi override go through the same row writer as
// every field: escaped as show escapes them, in --list and --list --headers alike.
TEST_F(FetchHeaders, EveryColumnIsEscapedAsShowDoes) {
  server.Replies["LIST"] = "+OK\r\n1 79\x1b]0;TITLE\x07\r\n2 300\r\n.\r\n";
  server.Replies["TOP 2 0"] =
      "+OK\r\nFrom: a@example.com\r\nSubject: =?UTF-8?B?"
      "4oCuZ25wLmV4ZQ=="
      "?=\r\n\r\n.\r\n";
  const TRun headers = RunFetch(server, {"--list", "--headers"});
  EXPECT_EQ(headers.Status, 0) << headers.Err;
  EXPECT_EQ(headers.Out,
            "1\t79\\x1b]0;TITLE\\x07\t2024-01-02 09:15:00\talice@example.com\tPlain text\n"
            "2\t300\t\ta@example.com\t\\u{202E}gnp.exe\n");
  const TRun list = RunFetch(server, {"--list"});
  EXPECT_EQ(list.Status, 0) << list.Err;
  EXPECT_EQ(list.Out, "1=79\\x1b]0;TITLE\\x07\n2=300\n");
}

TEST_F(FetchHeaders, RefusedTopFailsWithOneLine) {
  server.Replies["TOP 2 0"] = "-ERR message 2 is gone\r\n";
  const TRun r = RunFetch(server, {"--list", "--headers"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "kvmail-cli: -ERR message 2 is gone\n");
  // The rows of what was already asked for still come.
  EXPECT_EQ(r.Out.substr(0, 2), "1\t");
  EXPECT_NE(r.Out.find("\n3\t90\t"), std::string::npos);
}

TEST_F(FetchHeaders, HeadersOnlyWithList) {
  const TRun r = RunFetch(server, {"--retr", "1", "--headers"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("--headers goes with --list"), std::string::npos);
  EXPECT_TRUE(server.Commands.empty());
}

}  // namespace
}  // namespace kv::test

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
