// Passwords in the desktop keyring through the Secret Service. Runs inside run_with_keyring.sh:
// a D-Bus session of its own with an unlocked gnome-keyring whose files live in a temporary home.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "KvAccounts.h"

using kv::TKvAccount;

namespace {

TKvAccount Account(const char* name, const char* user) {
  TKvAccount a;
  a.name = name;
  a.host = "127.0.0.1";
  a.user = user;
  return a;
}

TEST(Keyring, StoreReadDeleteKeepsAccountsApart) {
  const TKvAccount work = Account("work", "ann");
  const TKvAccount home = Account("home", "ann");
  std::string error;
  ASSERT_TRUE(kv::StoreKeyringPassword(work, "w-secret \xe5\xaf\x86", error)) << error;
  ASSERT_TRUE(kv::StoreKeyringPassword(home, "h-secret", error)) << error;
  ASSERT_TRUE(kv::StoreKeyringPassword(work, "w-secret-2", error)) << error;  // replaces

  EXPECT_EQ(kv::ReadKeyringPassword(work, error).value_or("?"), "w-secret-2") << error;
  const auto r = kv::LookupPassword(home);
  EXPECT_EQ(r.password.value_or("?"), "h-secret") << r.error;
  EXPECT_EQ(r.source, kv::TKvPasswordSource::Keyring);

  // A password-command, when the account has one, comes before the keyring.
  TKvAccount withCommand = home;
  withCommand.passwordCommand = "echo from-command";
  EXPECT_EQ(kv::LookupPassword(withCommand).password.value_or("?"), "from-command");

  ASSERT_TRUE(kv::DeleteKeyringPassword(work, error)) << error;
  EXPECT_FALSE(kv::ReadKeyringPassword(work, error));
  EXPECT_EQ(error, "") << "a missing entry is no error";
  EXPECT_TRUE(kv::DeleteKeyringPassword(work, error)) << "deleting twice: " << error;
  const auto gone = kv::LookupPassword(work);
  EXPECT_FALSE(gone.password);
  EXPECT_NE(gone.error.find("kvmail-cli account set-password work"), std::string::npos)
      << gone.error;
  EXPECT_EQ(kv::ReadKeyringPassword(home, error).value_or("?"), "h-secret");
}

struct TRun {
  int status;
  std::string out, err;
};

TRun Cli(const QStringList& args, const QByteArray& input) {
  QProcess p;
  p.start(QStringLiteral(KVMAIL_CLI), args);
  p.write(input);
  p.closeWriteChannel();
  p.waitForFinished(60000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

TEST(Keyring, CliSetPasswordReadsStandardInputAndStores) {
  std::string error;
  TKvAccount work = Account("work", "cli-user");
  ASSERT_TRUE(kv::SaveAccount(work, error)) << error;

  TRun run = Cli({"account", "set-password", "work"}, "typed secret\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(kv::ReadKeyringPassword(work, error).value_or("?"), "typed secret") << error;

  run = Cli({"account", "list"}, "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "work\tcli-user@127.0.0.1:110\tnone\n");

  for (const QStringList& args : {QStringList{"account", "set-password", "nosuch"},
                                  QStringList{"account", "set-password", "work"}}) {
    run = Cli(args, "");  // unknown account; then no password on standard input
    EXPECT_EQ(run.status, 1) << args.join(' ').toStdString();
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_EQ(kv::ReadKeyringPassword(work, error).value_or("?"), "typed secret");

  run = Cli({"account", "delete-password", "work"}, "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(kv::ReadKeyringPassword(work, error));
}

// On a terminal the password is asked for and not echoed.
TEST(Keyring, CliSetPasswordOnATerminalDoesNotEcho) {
  std::string error;
  TKvAccount work = Account("tty", "tty-user");
  ASSERT_TRUE(kv::SaveAccount(work, error)) << error;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(KVMAIL_CLI, KVMAIL_CLI, "account", "set-password", "tty", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  // Reads what the terminal shows until `until` appears or the program ends (bounded wait).
  const auto readUntil = [&](const std::string& until) {
    for (int i = 0; i < 300 && screen.find(until) == std::string::npos; ++i) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return;
      screen.append(buffer, static_cast<std::size_t>(n));
    }
  };
  readUntil("Password: ");
  ASSERT_NE(screen.find("Password: "), std::string::npos) << screen;
  ASSERT_EQ(write(master, "tty secret\n", 11), 11);
  readUntil("\x01");  // to the end
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_EQ(screen.find("tty secret"), std::string::npos) << "echoed: " << screen;
  EXPECT_EQ(kv::ReadKeyringPassword(work, error).value_or("?"), "tty secret") << error;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::fputs("test_keyring runs inside run_with_keyring.sh\n", stderr);
    return 2;
  }
  unsetenv("KVMAIL_PASSWORD");
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
