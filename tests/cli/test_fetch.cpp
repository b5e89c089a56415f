// kvmail-cli fetch against the scripted server: what a hostile server or hostile credentials
// can make it send, write and print.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KvPop3TestServer.h"

namespace kv::test {
namespace {

const std::string kMessage = "From: a@example.org\r\nSubject: hello\r\n\r\nbody\r\n";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

using TRun = TProgramRun;

class FetchCli : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Replies = {
        {"USER alice", "+OK\r\n"},
        {"PASS pw", "+OK\r\n"},
        {"NOOP", "+OK\r\n"},
        {"LIST", "+OK\r\n1 " + std::to_string(kMessage.size()) + "\r\n.\r\n"},
        {"RETR 1", "+OK\r\n" + Stuffed(kMessage)},
    };
  }

  // Runs the tool in `dir` with the password in the environment only, while this process
  // serves it.
  TRun Run(std::vector<std::string> extra, const std::string& password = "pw",
           const std::string& user = "alice") {
    QStringList args = {"fetch",
                        "--host",
                        "127.0.0.1",
                        "--port",
                        QString::number(server.Port()),
                        "--user",
                        QString::fromStdString(user),
                        "--timeout",
                        "5"};
    for (const std::string& a : extra) args << QString::fromStdString(a);
    return RunProgram(KVMAIL_CLI, args, {{"KVMAIL_PASSWORD", QString::fromStdString(password)}},
                      dir.path());
  }
  std::string At(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

  TPop3TestServer server;
  QTemporaryDir dir;
};

std::size_t Lines(const std::string& s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// A password or user name that would add a command: exit 2 with the reason, before any
// connection.
TEST_F(FetchCli, CredentialsThatBreakTheCommandLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"alice", "pw\r\nDELE 1"}, {"alice", "pw\nDELE 1"}, {"alice\r\nDELE 1", "pw"}};
  for (const auto& [user, password] : cases) {
    SCOPED_TRACE(user + "/" + password);
    const TRun r = Run({"--list"}, password, user);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "kvmail-cli: 用户名或密码中含有换行符或空字符\n");
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_EQ(server.Connections, 0);
}

// -o: that file only, mode 0600, a link there replaced and not followed; without -o, the
// component's "test.mht".
TEST_F(FetchCli, RawFile) {
  QTemporaryDir other;
  const std::string victim = other.path().toStdString() + "/victim";
  std::ofstream(victim) << "keep me";
  ASSERT_EQ(symlink(victim.c_str(), At("raw.eml").c_str()), 0);
  TRun r = Run({"--retr", "1", "-o", "raw.eml"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadAll(At("raw.eml")), kMessage);
  EXPECT_TRUE(S_ISREG(ModeOf(At("raw.eml"))));
  EXPECT_EQ(ModeOf(At("raw.eml")) & 07777, 0600u);
  EXPECT_EQ(ReadAll(victim), "keep me");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"raw.eml"});

  r = Run({"--retr", "1"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadAll(At("test.mht")), kMessage);
  EXPECT_EQ(ModeOf(At("test.mht")) & 07777, 0600u);

  // A file that cannot be written is one failure.
  r = Run({"--retr", "1", "-o", "no/such/folder/raw.eml"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("no/such/folder/raw.eml"), std::string::npos) << r.Err;
  EXPECT_EQ(Lines(r.Err), 1u) << r.Err;
}

// Whatever the server says reaches the terminal without its escape sequences: list lines,
// -ERR reasons, a bad greeting.
TEST_F(FetchCli, ServerTextIsFiltered) {
  const std::string hostile =
      "\x1b]0;owned\x07\x1b[2J\xc2\x9b"
      "31m";
  server.Replies["LIST"] = "+OK\r\n1 10\r\n2 " + hostile + "\r\n.\r\n";
  TRun r = Run({"--list"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.find('\x1b'), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find('\x07'), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("\xc2\x9b"), std::string::npos) << r.Out;
  EXPECT_EQ(Lines(r.Out), 2u) << r.Out;
  EXPECT_EQ(r.Out.rfind("1=10\n2=", 0), 0u) << r.Out;

  server.Replies["PASS pw"] = "-ERR " + hostile + " denied\r\n";
  r = Run({"--list"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("denied"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find('\x1b'), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("\xc2\x9b"), std::string::npos) << r.Err;
  EXPECT_EQ(Lines(r.Err), 1u) << r.Err;

  server.Greeting = [&](int) { return TReply("HTTP/1.1 400 " + hostile + "\r\n+OK\r\n"); };
  server.Commands.clear();
  r = Run({"--list"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("服务器的问候无效: HTTP/1.1 400"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find('\x1b'), std::string::npos) << r.Err;
  EXPECT_EQ(Lines(r.Err), 1u) << r.Err;
  EXPECT_EQ(server.Commands, std::vector<std::string>{"QUIT"});
}

// What --retr does with a message a server lists or sends out of the ordinary.
TEST_F(FetchCli, RetrOfUnusualMessages) {
  const std::string longMail = "Subject: long\r\n\r\n" + std::string(10 << 20, 'z') + "\r\n";
  struct TCase {
    const char* name;
    std::string listed;  // the size LIST gives message 1
    TReply retr;
    int status;
    std::string file;  // what -o holds afterwards; "" for none
    std::string err;
  };
  const TCase cases[] = {
      // A long line is mail: only the download's bound holds it.
      {"10 MB line", std::to_string(longMail.size()), "+OK\r\n" + Stuffed(longMail), 0, longMail,
       ""},
      // Above the ceiling: refused before RETR goes out.
      {"listed above 2 GiB", "3000000000", "+OK\r\n" + Stuffed(kMessage), 1, "",
       "kvmail-cli: 邮件 1（3000000000 字节）超过 2 GiB 的下载上限，已跳过\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.Replies["LIST"] = "+OK\r\n1 " + c.listed + "\r\n.\r\n";
    server.Replies["RETR 1"] = c.retr;
    server.Commands.clear();
    QFile::remove(QString::fromStdString(At("raw.eml")));
    const TRun r = Run({"--retr", "1", "-o", "raw.eml"});
    EXPECT_EQ(r.Status, c.status) << r.Err;
    EXPECT_EQ(r.Err, c.err);
    EXPECT_TRUE(ReadAll(At("raw.eml")) == c.file);
    EXPECT_EQ(server.Received("RETR 1"), c.status == 0);
  }
}

// A refused LIST is a failure with the server's words, not an empty mailbox.
TEST_F(FetchCli, RefusedListFails) {
  server.Replies["LIST"] = "-ERR mailbox locked\r\n";
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--list"}, std::vector<std::string>{"--retr", "1"}}) {
    SCOPED_TRACE(extra[0]);
    const TRun r = Run(extra);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "kvmail-cli: -ERR mailbox locked\n");
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_FALSE(server.Received("RETR 1"));
}

}  // namespace
}  // namespace kv::test

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
