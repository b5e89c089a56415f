// Credentials that would smuggle a command in after PASS, against a real Dovecot: the
// component and kvmail-cli refuse them before connecting, and the mailbox stays as it was.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <utility>
#include <vector>

#include "DovecotEnv.h"
#include "KvEmailComponent.h"

namespace kv::itest {
namespace {

// Name and bytes of every message file.
std::vector<std::pair<std::string, std::string>> Mailbox() {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& f : MaildirFiles(Env("MAILDIR_BASIC")))
    files.emplace_back(f, ReadFile(f));
  return files;
}

// The right password with "DELE 1" behind it: sent as it is, the login succeeds and the
// server takes DELE as a command of its own.
std::string Smuggled() {
  return Env("PASS_BASIC") + "\r\nDELE 1";
}

TEST(Injection, ComponentRefusesAndTheMailboxStays) {
  TScopedTempDir dir;
  const auto before = Mailbox();
  ASSERT_FALSE(before.empty());
  for (const auto& [user, password] :
       {std::pair{Env("USER_BASIC"), Smuggled()},
        std::pair{Env("USER_BASIC") + "\nDELE 1", Env("PASS_BASIC")}}) {
    TKvPop3 pop;
    std::vector<std::string> errors;
    pop.OnError = [&](QObject*, const std::string& text) { errors.push_back(text); };
    pop.SetPop3Host(Env("POP3_HOST"));
    pop.SetPop3Port(EnvInt("POP3_PORT"));
    pop.SetUserName(user);
    pop.SetPassword(password);
    pop.SetTimeOutInterValue(10);
    EXPECT_FALSE(pop.Login());
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(errors, (std::vector<std::string>{"用户名或密码中含有换行符或空字符"}));
  }
  // The sane login afterwards sees every message, and QUIT commits nothing.
  TKvPop3 pop;
  pop.SetPop3Host(Env("POP3_HOST"));
  pop.SetPop3Port(EnvInt("POP3_PORT"));
  pop.SetUserName(Env("USER_BASIC"));
  pop.SetPassword(Env("PASS_BASIC"));
  ASSERT_TRUE(pop.Login()) << pop.StatusText();
  EXPECT_EQ(static_cast<std::size_t>(pop.MailCount()), before.size());
  EXPECT_EQ(Mailbox(), before);
}

TEST(Injection, CliRefusesAndTheMailboxStays) {
  TScopedTempDir dir;
  const auto before = Mailbox();
  const kv::test::TChildRun run =
      kv::test::RunChild({KVMAIL_CLI, "fetch", "--host", Env("POP3_HOST"), "--port",
                          Env("POP3_PORT"), "--user", Env("USER_BASIC"), "--list"},
                         CliOptions(Smuggled()), std::chrono::seconds(60));
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err, "kvmail-cli: 用户名或密码中含有换行符或空字符\n");
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(Mailbox(), before);
}

}  // namespace
}  // namespace kv::itest

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
