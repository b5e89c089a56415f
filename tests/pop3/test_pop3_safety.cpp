// What a hostile user, server or local account could do through the component: break a
// command line with the credentials or a command, plant a link where the download goes,
// hide a refused list, pass something else off as a POP3 greeting.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "KvPop3Framing.h"
#include "Pop3Fixture.h"

namespace kv::test {
namespace {

using namespace std::string_literals;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// A CR, LF or NUL anywhere in the user name or password: refused before any connection, one
// OnError, nothing sent. The window's boxes (pasted text) come through the same properties.
TEST_F(Pop3Test, CredentialsThatBreakTheCommandLine) {
  struct TCase {
    std::string user, password;
  };
  const TCase cases[] = {
      {"alice", "pass\r\nDELE 1"}, {"alice", "pass\nDELE 1"}, {"alice", "pass\0DELE 1"s},
      {"alice\r\nDELE 1", "pw"},   {"alice\n", "pw"},         {"al\0ice"s, "pw"},
  };
  for (bool apop : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.user + "/" + c.password + (apop ? " apop" : ""));
      server->Greeting = [apop](int) {
        return TReply(apop ? "+OK <1.2@host>\r\n" : "+OK ready\r\n");
      };
      ev = {};
      pop->SetUserName(c.user);
      pop->SetPassword(c.password);
      EXPECT_FALSE(pop->Login());
      Settle();
      EXPECT_EQ(pop->StatusText(), kCredentialsBreakLine);
      EXPECT_EQ(ev.errors, (std::vector<std::string>{kCredentialsBreakLine}));
      EXPECT_EQ(pop->Password(), c.password);  // the owner's value, left as it was
    }
  }
  EXPECT_EQ(server->Connections, 0);
  EXPECT_TRUE(server->Commands.empty());
  // The same component logs in once the credentials are sane.
  server->Greeting = nullptr;
  pop->SetUserName("alice");
  pop->SetPassword("s3cret-pw");
  EXPECT_TRUE(pop->Login()) << pop->StatusText();
  EXPECT_EQ(pop->Password(), "s3cret-pw");  // kept after a login that wiped its command lines
}

// SendCommand sends one line or nothing; the connection stays usable.
TEST_F(Pop3Test, SendCommandRefusesLineBreaks) {
  ASSERT_TRUE(pop->Login());
  Settle();
  const std::size_t before = server->Commands.size();
  for (const std::string& text : {"NOOP\r\nDELE 1"s, "NOOP\nDELE 1"s, "NOOP\0DELE 1"s}) {
    ev = {};
    pop->SendCommand(text);
    Settle();
    EXPECT_EQ(ev.errors, (std::vector<std::string>{"命令中含有换行符或空字符，未发送"}));
  }
  EXPECT_EQ(server->Commands.size(), before);
  EXPECT_TRUE(pop->Connected());
  pop->RefreshMailList();
  EXPECT_EQ(pop->State(), ES_OperateOk);
  EXPECT_EQ(pop->MailCount(), 2);
}

// test.mht is a new file of mode 0600: a link planted there is replaced, and what it pointed
// to is untouched.
TEST_F(Pop3Test, MailFileReplacesAPlantedLink) {
  QFile::remove("test.mht");
  QTemporaryDir other;
  const std::string victim = other.path().toStdString() + "/victim";
  { std::ofstream(victim) << "keep me"; }
  ASSERT_EQ(symlink(victim.c_str(), "test.mht"), 0);
  const mode_t old = umask(0);  // the mode is the file's own, not the umask's doing
  ASSERT_TRUE(pop->Login());
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle());
  umask(old);
  EXPECT_TRUE(ev.errors.empty()) << ev.errors[0];
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_TRUE(S_ISREG(ModeOf("test.mht")));
  EXPECT_EQ(ModeOf("test.mht") & 07777, 0600u);
  EXPECT_EQ(ReadFile("test.mht"), kMessage);
  EXPECT_EQ(pop->RawFileSaved(), "test.mht");
}

// RawFilePath: another file, or none; a folder that takes no file sends the default one to
// the cache folder without a word.
TEST_F(Pop3Test, MailFilePlace) {
  QFile::remove("test.mht");
  QTemporaryDir dir;
  const std::string chosen = dir.path().toStdString() + "/raw.eml";
  pop->SetRawFilePath(chosen);
  ASSERT_TRUE(pop->Login());
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadFile(chosen), kMessage);
  EXPECT_EQ(ModeOf(chosen) & 07777, 0600u);
  EXPECT_FALSE(QFile::exists("test.mht"));

  pop->SetRawFilePath("");
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ev.parsedSubjects.size(), 2u);
  EXPECT_EQ(pop->RawFileSaved(), "");
  EXPECT_FALSE(QFile::exists("test.mht"));
  EXPECT_TRUE(ev.errors.empty()) << ev.errors[0];

  // Root writes into any folder of mode 0500; sysfs refuses new files even to root.
  const std::string cache = dir.path().toStdString() + "/cache";
  std::string closed = dir.path().toStdString() + "/closed";
  if (geteuid() == 0) {
    closed = "/sys";
    if (access("/sys", W_OK) == 0 && mkdir("/sys/kvmail-probe", 0700) == 0) {
      rmdir("/sys/kvmail-probe");
      GTEST_SKIP() << "no folder here refuses root a new file";
    }
  } else {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(closed)));
    chmod(closed.c_str(), 0500);
  }
  const QString here = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(closed)));
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  pop->SetRawFilePath(kDefaultRawFilePath);
  pop->DownloadMail(1);
  const bool idle = WaitIdle();
  unsetenv("XDG_CACHE_HOME");
  QDir::setCurrent(here);
  if (geteuid() != 0) chmod(closed.c_str(), 0700);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(ev.errors.empty()) << ev.errors[0];
  EXPECT_EQ(pop->RawFileSaved(), cache + "/kvmail/test.mht");
  EXPECT_EQ(ReadFile(cache + "/kvmail/test.mht"), kMessage);
  EXPECT_EQ(ModeOf(cache + "/kvmail") & 07777, 0700u);
  EXPECT_EQ(ModeOf(cache + "/kvmail/test.mht") & 07777, 0600u);
}

// A refused LIST still shows as an empty mailbox without an error event, but the owner can
// tell it from one.
TEST_F(Pop3Test, RefusedListIsKnown) {
  server->Replies["LIST"] = "-ERR mailbox locked\r\n";
  ASSERT_TRUE(pop->Login());
  EXPECT_TRUE(pop->ListRefused());
  EXPECT_EQ(pop->StatusText(), "-ERR mailbox locked");
  EXPECT_EQ(pop->MailCount(), 0);
  EXPECT_TRUE(ev.errors.empty());
  EXPECT_EQ(pop->State(), ES_OperateOk);
  server->Replies["LIST"] = "+OK\r\n.\r\n";
  pop->RefreshMailList();
  EXPECT_FALSE(pop->ListRefused());  // an empty mailbox
}

// Something that is not a POP3 greeting: the failure quotes its first line, filtered and
// cut, and neither the user name nor the password goes out.
TEST_F(Pop3Test, BadGreetingIsNamed) {
  struct TCase {
    std::string greeting, error;
  };
  const TCase cases[] = {
      {"HTTP/1.1 400 Bad Request\r\n+OK ready\r\n", "服务器的问候无效: HTTP/1.1 400 Bad Request"},
      {"SSH-2.0-x \x1b]0;owned\x07 \xc2\x9b"
       "2J\r\n",
       "服务器的问候无效: SSH-2.0-x \uFFFD]0;owned\uFFFD \uFFFD2J"},
      {std::string(300, 'x') + "\r\n", "服务器的问候无效: " + std::string(200, 'x') + "…"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.error);
    ev = {};
    server->Greeting = [&](int) { return TReply(c.greeting); };
    EXPECT_FALSE(pop->Login());
    Settle();
    EXPECT_EQ(ev.errors, (std::vector<std::string>{c.error}));
    EXPECT_FALSE(pop->Connected());
  }
  EXPECT_FALSE(server->Received("USER alice"));
  EXPECT_FALSE(server->Received("PASS s3cret-pw"));
}

}  // namespace
}  // namespace kv::test
