// The account's maildir as index and search read it from accounts.ini without Qt: the forms
// the accounts file writes, and one sentence for each way it cannot be used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "account_maildir.h"

namespace {

TEST(AccountMaildir, FormsAndFailures) {
  char pattern[] = "/tmp/kvmail-accounts-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  setenv("HOME", "/home/ann", 1);
  std::filesystem::create_directories(dir + "/kvmail");
  struct {
    const char* name;
    const char* ini;
    const char* account;
    const char* maildir;  // nullptr: an error containing `error`
    const char* error;
  } cases[] = {
      {"plain", "[work]\nhost=h\nmaildir=/var/mail/w\n", "work", "/var/mail/w", ""},
      {"quoted_with_comma", "[work]\nmaildir=\"/m/a, b\"\n", "work", "/m/a, b", ""},
      {"escaped", "[work]\nmaildir=\"/m/\\\"q\\\"\"\n", "work", "/m/\"q\"", ""},
      {"home", "[work]\nmaildir=~/Mail/work\n", "work", "/home/ann/Mail/work", ""},
      {"blanks_around", "[work]\n  maildir = /m/w  \n", "work", "/m/w", ""},
      {"other_section_only", "[home]\nmaildir=/m/h\n[work]\nhost=h\n", "work", nullptr,
       "names no maildir"},
      {"missing_account", "[home]\nmaildir=/m/h\n", "work", nullptr, "no account 'work'"},
      {"comma_unquoted", "[work]\nmaildir=/m/a,b\n", "work", nullptr, "double quotes"},
      {"utf8_path", "[work]\nmaildir=/m/邮件\n", "work", "/m/邮件", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir + "/kvmail/accounts.ini", std::ios::trunc) << c.ini;
    std::string error;
    const auto maildir = kv::cli::AccountMaildir(c.account, error);
    if (c.maildir) {
      ASSERT_TRUE(maildir.has_value()) << error;
      EXPECT_EQ(*maildir, c.maildir);
    } else {
      EXPECT_FALSE(maildir.has_value());
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  std::filesystem::remove_all(dir + "/kvmail");
  std::string error;
  EXPECT_FALSE(kv::cli::AccountMaildir("work", error).has_value());
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

}  // namespace
