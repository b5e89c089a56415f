// kvmail-cli account and sync --account against real files and modes: an accounts file (or a
// password-command's program) that someone else could have written is refused before anything
// in it is used; the file's words reach the terminal escaped; a password no login could send
// is never stored.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace fs = std::filesystem;
using kv::test::RunCli;
using kv::test::TRun;

namespace {

class AccountsCli : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvaccounts-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FHome = pattern;
    FConfig = FHome / "config";
    FFile = FConfig / "kvmail" / "accounts.ini";
    FMarker = FHome / "command-ran";
    fs::create_directories(FConfig / "kvmail");
    chmod(FConfig.c_str(), 0700);
    chmod((FConfig / "kvmail").c_str(), 0700);
  }
  void TearDown() override { fs::remove_all(FHome); }

  void WriteAccounts(const std::string& text) {
    std::ofstream(FFile, std::ios::trunc) << text;
    chmod(FFile.c_str(), 0600);
  }
  // An account whose password-command leaves a mark when it runs.
  void WriteAccountWithCommand(const std::string& program) {
    WriteAccounts("[a]\nhost=127.0.0.1\nport=1\nuser=u\nmaildir=" + (FHome / "Mail").string() +
                  "\npassword-command=" + program + "\n");
  }
  TRun Cli(std::vector<std::string> args, const std::string& input = "",
           const std::string& language = "zh_CN") {
    args.insert(args.begin(), KVMAIL_CLI);
    std::vector<std::string> env = {"LANGUAGE=" + language, "HOME=" + FHome.string(),
                                    "XDG_CONFIG_HOME=" + FConfig.string(),
                                    "DBUS_SESSION_BUS_ADDRESS=", "KVMAIL_PASSWORD="};
    if (input.empty()) return RunCli(args, env);
    // Standard input from a file, through the shell.
    const fs::path in = FHome / "stdin";
    std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
    std::string line = "exec";
    for (const std::string& a : args) line += " '" + a + "'";
    return RunCli({"/bin/sh", "-c", line + " < '" + in.string() + "'"}, env);
  }

  fs::path FHome, FConfig, FFile, FMarker;
};

TEST_F(AccountsCli, FileOrFolderOthersCouldWriteIsRefusedBeforeItIsUsed) {
  struct Case {
    const char* name;
    fs::path path;  // what is made unsafe
    mode_t mode;
    bool chownToNobody;
    std::string fault;
  };
  const std::string file = FFile.string();
  const Case cases[] = {
      {"file 0666", FFile, 0666, false, "it can be written by group or others (mode 0666)"},
      {"file 0620", FFile, 0620, false, "it can be written by group or others (mode 0620)"},
      {"folder 0777", FConfig / "kvmail", 0777, false,
       "its folder " + (FConfig / "kvmail").string() +
           " can be written by group or others (mode 0777)"},
      {"config folder 0770", FConfig, 0770, false,
       "its folder " + FConfig.string() + " can be written by group or others (mode 0770)"},
      {"someone else's file", FFile, 0600, true, "it belongs to user 65534, not to you"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.chownToNobody && getuid() != 0) {
      std::cout << "[ skipped  ] " << c.name << ": needs root to give the file away\n";
      continue;
    }
    WriteAccountWithCommand("touch " + FMarker.string() + "; echo pw");
    chmod(c.path.c_str(), c.mode);
    if (c.chownToNobody) {
      ASSERT_EQ(chown(c.path.c_str(), 65534, 65534), 0);
    }
    const std::string expected = "kvmail-cli: " + file + " is refused: " + c.fault + "\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"account", "list"},
                                                 {"sync", "--account", "a"},
                                                 {"account", "delete-password", "a"}}) {
      const TRun r = Cli(args);
      EXPECT_EQ(r.status, 2) << args[0] << " " << args[1] << ": " << r.err;
      EXPECT_EQ(r.err, expected) << args[0] << " " << args[1];
      EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(FMarker)) << "the password-command ran";
    chmod(c.path.c_str(), fs::is_directory(c.path) ? 0700 : 0600);
    if (c.chownToNobody) {
      ASSERT_EQ(chown(c.path.c_str(), getuid(), getgid()), 0);
    }
  }
}

TEST_F(AccountsCli, PasswordCommandProgramOthersCouldWriteIsNotRun) {
  const fs::path bin = FHome / "bin";
  fs::create_directories(bin);
  const fs::path program = bin / "get-password";
  std::ofstream(program) << "#!/bin/sh\ntouch " << FMarker.string() << "\necho pw\n";
  struct Case {
    const char* name;
    mode_t programMode, folderMode;
    std::string fault;  // empty: the program runs
  };
  const Case cases[] = {
      {"program 0777", 0777, 0700, "it can be written by group or others (mode 0777)"},
      {"folder 0777", 0755, 0777,
       "its folder " + bin.string() + " can be written by group or others (mode 0777)"},
      {"private program", 0700, 0700, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(FMarker);
    chmod(program.c_str(), c.programMode);
    chmod(bin.c_str(), c.folderMode);
    for (const std::string& command :
         {program.string() + " --for a", std::string("~/bin/get-password")}) {
      WriteAccountWithCommand(command);
      const TRun r = Cli({"sync", "--account", "a", "--timeout", "5"});
      if (c.fault.empty()) {
        EXPECT_TRUE(fs::exists(FMarker)) << command << ": " << r.err;
        EXPECT_NE(r.status, 2) << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 2) << command << ": " << r.err;
      EXPECT_EQ(r.err, "kvmail-cli: password-command of account 'a': " + program.string() +
                           " is refused: " + c.fault + "\n")
          << command;
      EXPECT_FALSE(fs::exists(FMarker)) << command;
    }
  }
}

// Whatever the file holds reaches the terminal as visible escapes, in the one row format.
TEST_F(AccountsCli, ListRowsEscapeWhatTheFileHolds) {
  WriteAccounts(
      "[a]\nhost=\"pop.example\x1b]0;owned\x07\"\nuser=\"ann\xe2\x80\xae"
      "gpj.exe\"\ntls=tls\n"
      "[b]\nhost=h\n");
  const TRun r = Cli({"account", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "a\tann\\u{202E}gpj.exe@pop.example\\x1b]0;owned\\x07:995\ttls\n"
            "b\t(" +
                FFile.string() + ", [b] user: missing)\n");
}

// Every login refuses such a password (the same sentence, in the interface language), so it
// is never stored.
TEST_F(AccountsCli, SetPasswordRefusesWhatNoLoginCouldSend) {
  WriteAccounts("[a]\nhost=127.0.0.1\nuser=u\n");
  const std::pair<std::string, std::string> sentences[] = {
      {"zh_CN", "用户名或密码中含有换行符或空字符"},
      {"en_GB", "The user name or password contains a line break or a NUL character"}};
  for (const auto& [language, sentence] : sentences) {
    for (const std::string& typed : {std::string("pass\rDELE 1\n"), std::string("pa\0ss\n", 6)}) {
      const TRun r = Cli({"account", "set-password", "a"}, typed, language);
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(r.err, "kvmail-cli: " + sentence + "\n");
    }
  }
}

}  // namespace
