// Passwords in the desktop keyring through the Secret Service. Runs inside run_with_keyring.sh:
// a D-Bus session of its own with an unlocked gnome-keyring whose files live in a temporary home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "KvAccounts.h"
#include "KvChildProcess.h"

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

TRun Cli(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {KVMAIL_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  kv::test::TChildOptions options;
  options.Input = input;
  const kv::test::TChildRun run = kv::test::RunChild(argv, options, std::chrono::seconds(60));
  return {run.Status, run.Out, run.Err};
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

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"account", "set-password", "nosuch"},
        std::vector<std::string>{"account", "set-password", "work"}}) {
    run = Cli(args, "");  // unknown account; then no password on standard input
    EXPECT_EQ(run.status, 1) << args.back();
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_EQ(kv::ReadKeyringPassword(work, error).value_or("?"), "typed secret");

  run = Cli({"account", "delete-password", "work"}, "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(kv::ReadKeyringPassword(work, error));
}

// On a terminal the password is asked for and not echoed, and the terminal is left as it was
// with nothing discarded: a line typed as soon as the prompt shows, or before it (typed ahead
// at a terminal that does not echo), is the password, and the line after it stays unread.
TEST(Keyring, CliSetPasswordOnATerminalDoesNotEcho) {
  std::string error;
  TKvAccount work = Account("tty", "tty-user");
  ASSERT_TRUE(kv::SaveAccount(work, error)) << error;
  termios echoing{};
  cfmakeraw(&echoing);  // then the usual line mode, echo on
  cfsetspeed(&echoing, B38400);
  echoing.c_iflag = ICRNL;
  echoing.c_oflag = OPOST | ONLCR;
  echoing.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG;
  termios silent = echoing;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  const struct {
    const char* name;
    const termios& mode;
    bool typedAhead;
    std::string secret;
  } rows[] = {
      {"typed after the prompt", echoing, false, "tty secret"},
      {"typed ahead", silent, true, "early secret"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    kv::test::TChild child =
        kv::test::TChild::OnTerminal({KVMAIL_CLI, "account", "set-password", "tty"}, {}, &row.mode);
    ASSERT_TRUE(child.Started());
    const std::string typed = row.secret + "\nnext line\n";
    if (row.typedAhead) {
      ASSERT_TRUE(child.Write(typed));
    }
    ASSERT_TRUE(child.WaitFor([&] { return child.Out().find("Password: ") != std::string::npos; },
                              std::chrono::seconds(60)))
        << child.Out();
    if (!row.typedAhead) {
      ASSERT_TRUE(child.Write(typed));
    }
    ASSERT_TRUE(child.Wait(std::chrono::seconds(60))) << child.Out();
    termios after{};
    ASSERT_EQ(tcgetattr(child.Terminal(), &after), 0);
    EXPECT_EQ(after.c_lflag, row.mode.c_lflag) << "the terminal's mode was not restored";
    fcntl(child.Terminal(), F_SETFL, O_NONBLOCK);
    char left[64] = {};
    EXPECT_EQ(read(child.Terminal(), left, sizeof left - 1), 10) << left;
    EXPECT_STREQ(left, "next line\n");
    const kv::test::TChildRun run = child.Finish(std::chrono::seconds(10));
    EXPECT_EQ(run.Status, 0) << run.Out;
    EXPECT_EQ(run.Out.find(row.secret), std::string::npos) << "echoed: " << run.Out;
    EXPECT_EQ(kv::ReadKeyringPassword(work, error).value_or("?"), row.secret) << error;
  }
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
