// kvmail-cli keeps fetch, sync and account in a module it loads for them alone: show and
// --version run from the program by itself and map no Qt library, and without the module the
// network commands fail in one line with the usage status.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace {

namespace fs = std::filesystem;

using kv::test::TRun;

class CliWithoutNetworkModule : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvmail-nomodule-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tmp_ = pattern;
    // The program alone, in a bin/ of its own: the module, looked for relative to it, would be
    // under tmp_ (lib/kvmail/ with the usual install directories).
    fs::create_directory(tmp_ / "bin");
    cli_ = (tmp_ / "bin" / "kvmail-cli").string();
    fs::copy_file(KVMAIL_CLI, cli_);
  }
  void TearDown() override { fs::remove_all(tmp_); }

  TRun Run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return kv::test::RunCli(std::move(args), std::move(env));
  }

  fs::path tmp_;
  std::string cli_;
};

TEST_F(CliWithoutNetworkModule, ShowAndVersionNeedNeitherTheModuleNorQt) {
  const std::string message = KVMAIL_FIXTURES "/mixed_alternative_attachments.eml";
  // The built program, its module beside it: the dynamic linker's list of what it loads.
  const TRun traced = Run({KVMAIL_CLI, "show", "--json", message}, {"LD_DEBUG=files"});
  ASSERT_EQ(traced.status, 0) << traced.err;
  std::istringstream lines(traced.err);
  std::vector<std::string> loaded;
  for (std::string line; std::getline(lines, line);)
    if (const auto at = line.find("file="); at != std::string::npos)
      loaded.push_back(line.substr(at));
  ASSERT_FALSE(loaded.empty()) << "LD_DEBUG=files listed nothing: " << traced.err;
  for (const std::string& file : loaded) {
    for (const char* unwanted : {"Qt6", "keychain", "libicu", "kvmail-cli-network"})
      EXPECT_EQ(file.find(unwanted), std::string::npos) << file;
  }

  // The program alone prints the same.
  const TRun alone = Run({cli_, "show", "--json", message});
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.out, Run({KVMAIL_CLI, "show", "--json", message}).out);
  EXPECT_EQ(alone.err, "");
  const TRun version = Run({cli_, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("kvmail-cli ", 0), 0u) << version.out;
}

TEST_F(CliWithoutNetworkModule, NetworkCommandsFailInOneLine) {
  const std::string libDir = (tmp_ / "lib").string();
  const std::vector<std::vector<std::string>> commands = {
      {"fetch", "--host", "127.0.0.1", "--user", "u", "--list"},
      {"sync", "--account", "home"},
      {"account", "list"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> args = command;
    args.insert(args.begin(), cli_);
    const TRun run = Run(args, {"KVMAIL_PASSWORD=secret"});
    EXPECT_EQ(run.status, 2) << command[0];
    EXPECT_EQ(run.out, "") << command[0];
    const std::string prefix = "kvmail-cli: " + command[0] + " needs the network module: ";
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    // It names the file it looked for, found from the program's own place.
    EXPECT_NE(run.err.find(libDir), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kvmail-cli-network.so"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
}

}  // namespace
