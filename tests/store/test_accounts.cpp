// The accounts file and the password order (environment, password-command, keyring) without a
// keyring: D-Bus is cut off, so a keyring look-up fails fast and says why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "KvAccounts.h"

namespace fs = std::filesystem;
using kv::TKvAccount;

namespace {

std::string ConfigHome() {
  return std::getenv("XDG_CONFIG_HOME");
}

void WriteIni(const std::string& text) {
  fs::create_directories(ConfigHome() + "/kvmail");
  std::ofstream(kv::AccountsFilePath(), std::ios::trunc) << text;
  // QSettings keeps files it has read and rereads one only when its size or time changed:
  // rows of one size written within the same millisecond would be read as the first.
  static time_t stamp = time(nullptr) - 100000;
  const timeval times[2] = {{++stamp, 0}, {stamp, 0}};
  utimes(kv::AccountsFilePath().c_str(), times);
}

class AccountsTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(ConfigHome() + "/kvmail");
    unsetenv("KVMAIL_PASSWORD");
  }
};

TEST_F(AccountsTest, FileRoundTripUnderXdgConfigHome) {
  EXPECT_EQ(kv::AccountsFilePath(), ConfigHome() + "/kvmail/accounts.ini");
  TKvAccount work;
  work.name = "work";
  work.host = "pop.example.test";
  work.port = 1995;
  work.tls = kv::TTlsMode::Implicit;
  work.caFile = "/etc/ssl/ca, \"corp\".pem";
  work.user = "ann@example.test";
  work.auth = "scram-sha-256";
  work.maildir = "/home/ann/Mail/\xe5\xb7\xa5\xe4\xbd\x9c";
  work.passwordCommand = "pass show \"mail/work\"; echo ',=#' \\ ; true";
  TKvAccount window;
  window.name = "default";
  window.host = "127.0.0.1";
  window.user = "bob";
  std::string error;
  ASSERT_TRUE(kv::SaveAccount(work, error)) << error;
  ASSERT_TRUE(kv::SaveAccount(window, error)) << error;
  work.port = 995;  // a second save replaces the section
  ASSERT_TRUE(kv::SaveAccount(work, error)) << error;

  std::vector<std::string> names;
  ASSERT_TRUE(kv::ListAccounts(names, error)) << error;
  EXPECT_EQ(names, (std::vector<std::string>{"default", "work"}));
  const auto loaded = kv::LoadAccount("work", error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(loaded->host, work.host);
  EXPECT_EQ(loaded->port, 995);
  EXPECT_EQ(loaded->tls, kv::TTlsMode::Implicit);
  EXPECT_EQ(loaded->caFile, work.caFile);
  EXPECT_EQ(loaded->user, work.user);
  EXPECT_EQ(loaded->LoginMethod(), kv::TLoginMethod::ScramSha256);
  EXPECT_EQ(loaded->maildir, work.maildir);
  EXPECT_EQ(loaded->passwordCommand, work.passwordCommand);
  const auto plain = kv::LoadAccount("default", error);
  ASSERT_TRUE(plain) << error;
  EXPECT_EQ(plain->EffectivePort(), 110);
  EXPECT_EQ(plain->tls, kv::TTlsMode::None);
  EXPECT_EQ(plain->LoginMethod(), kv::TLoginMethod::Auto);

  struct stat st {};
  ASSERT_EQ(stat(kv::AccountsFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((ConfigHome() + "/kvmail").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The window stores only its login: a hand-written section keeps its other keys as written.
TEST_F(AccountsTest, SavingTheLoginKeepsTheRestOfTheSection) {
  WriteIni(
      "[default]\nhost=old.example.test\nport=2110\nuser=ann\nca-file=/old.pem\n"
      "maildir=~/Mail\npassword-command=pass show mail\nauth=user\n");
  TKvAccount login;
  login.name = "default";
  login.host = "pop.example.test";
  login.user = "bob";
  std::string error;
  ASSERT_TRUE(kv::SaveAccountLogin(login, error)) << error;
  std::ifstream in(kv::AccountsFilePath());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("maildir=~/Mail"), std::string::npos) << text.str();
  const auto loaded = kv::LoadAccount("default", error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(loaded->host, "pop.example.test");
  EXPECT_EQ(loaded->user, "bob");
  EXPECT_EQ(loaded->port, 0);       // the usual port again
  EXPECT_EQ(loaded->caFile, "");    // none chosen now
  EXPECT_EQ(loaded->auth, "user");  // kept
  EXPECT_EQ(loaded->passwordCommand, "pass show mail");
}

TEST_F(AccountsTest, HandWrittenFileErrorsNameSectionAndKey) {
  struct Case {
    const char* name;
    const char* section;
    const char* expected;
  };
  const Case cases[] = {
      {"no host", "user=a\n", "[a] host: missing"},
      {"no user", "host=h\n", "[a] user: missing"},
      {"port out of range", "host=h\nuser=u\nport=70000\n", "[a] port:"},
      {"unknown tls", "host=h\nuser=u\ntls=ssl\n", "[a] tls: takes none, starttls or tls"},
      {"unknown auth", "host=h\nuser=u\nauth=cram-md5\n", "[a] auth: takes auto, user, apop,"},
      {"unquoted comma", "host=h\nuser=u\npassword-command=pass show a, b\n",
       "[a] password-command: a value with a comma must be in double quotes"},
      {"a password", "host=h\nuser=u\npassword=secret\n", "[a] password: passwords do not belong"},
  };
  std::string error;
  for (const Case& c : cases) {
    WriteIni(std::string("[a]\n") + c.section);
    EXPECT_FALSE(kv::LoadAccount("a", error)) << c.name;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(kv::AccountsFilePath()), std::string::npos) << c.name << ": " << error;
  }
  WriteIni(
      "[a]\nhost=h\nuser=u\nauth=XOAuth2\nmaildir=~/Mail\n"
      "password-command=\"pass show a, b; true\"\n");
  const auto quoted = kv::LoadAccount("a", error);
  ASSERT_TRUE(quoted) << error;
  EXPECT_EQ(quoted->auth, "xoauth2");
  EXPECT_EQ(quoted->maildir, fs::path(getenv("HOME")) / "Mail");
  EXPECT_EQ(quoted->passwordCommand, "pass show a, b; true");
  EXPECT_FALSE(kv::LoadAccount("b", error));
  EXPECT_NE(error.find("no account 'b'"), std::string::npos) << error;
  for (const char* bad : {"general", "General", "a b", "a/b", ""}) {
    EXPECT_FALSE(kv::IsValidAccountName(bad)) << bad;
  }
}

TEST_F(AccountsTest, PasswordOrderEnvironmentThenCommandThenKeyring) {
  TKvAccount a;
  a.name = "a";
  a.host = "127.0.0.1";
  a.user = "u";
  a.passwordCommand = "printf 'from-command\\nsecond line\\n'";

  setenv("KVMAIL_PASSWORD", "from-env", 1);
  auto r = kv::LookupPassword(a);
  EXPECT_EQ(r.password.value_or(""), "from-env");
  EXPECT_EQ(r.source, kv::TKvPasswordSource::Environment);

  setenv("KVMAIL_PASSWORD", "", 1);  // empty counts as unset
  r = kv::LookupPassword(a);
  EXPECT_EQ(r.password.value_or(""), "from-command");
  EXPECT_EQ(r.source, kv::TKvPasswordSource::Command);
  unsetenv("KVMAIL_PASSWORD");

  a.passwordCommand.clear();
  r = kv::LookupPassword(a, {.commandTimeoutMs = 30000, .keyringTimeoutMs = 10000});
  EXPECT_FALSE(r.password);
  EXPECT_NE(r.error.find("no password for account 'a': desktop keyring"), std::string::npos)
      << r.error;
}

// A failing command is the answer: the keyring is not asked behind the user's back.
TEST_F(AccountsTest, FailingPasswordCommandsSayWhy) {
  struct Case {
    const char* command;
    const char* expected;
  };
  const Case cases[] = {
      {"echo 'gpg: decryption failed' >&2; exit 3", "exited with status 3: gpg: decryption failed"},
      {"true", "printed no password"},
      {"kill -9 $$", "was killed by a signal"},
      {"read x && echo \"got$x\"", "exited with status 1"},  // standard input is empty
  };
  for (const Case& c : cases) {
    TKvAccount a;
    a.name = "a";
    a.passwordCommand = c.command;
    const auto r = kv::LookupPassword(a);
    EXPECT_FALSE(r.password) << c.command << " gave " << r.password.value_or("");
    EXPECT_EQ(r.source, kv::TKvPasswordSource::None) << c.command;
    EXPECT_NE(r.error.find(std::string("password-command of account 'a' ") + c.expected),
              std::string::npos)
        << c.command << ": " << r.error;
  }
}

TEST_F(AccountsTest, PasswordCommandTimeOutStopsTheWholeCommand) {
  QTemporaryDir dir;
  const std::string pidFile = dir.filePath("pid").toStdString();
  std::string error;
  QElapsedTimer clock;
  clock.start();
  const auto pw = kv::RunPasswordCommand("sleep 60 & echo $! > " + pidFile + "; wait", 500, error);
  EXPECT_FALSE(pw);
  EXPECT_NE(error.find("did not finish within"), std::string::npos) << error;
  EXPECT_LT(clock.elapsed(), 20000) << "the time-out did not stop the wait";
  pid_t sleeper = 0;
  std::ifstream(pidFile) >> sleeper;
  ASSERT_GT(sleeper, 0);
  // The command's children go too. Killed, the orphan is a zombie until whoever adopted it
  // reaps it, which on a busy machine may take a while: a zombie counts as gone.
  const auto ended = [sleeper] {
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(sleeper) + "/stat"), stat);
    const std::size_t paren = stat.rfind(')');
    return kill(sleeper, 0) != 0 ||
           (paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0);
  };
  QElapsedTimer wait;
  wait.start();
  bool gone = ended();
  while (!gone && wait.elapsed() < 10000) {
    QThread::msleep(10);
    gone = ended();
  }
  EXPECT_TRUE(gone) << "the command's child " << sleeper << " outlived the time-out";
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit().constData(), 1);
  // No session bus: the keyring must fail at once, never reach a real one.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
