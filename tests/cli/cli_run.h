// kvmail-cli run as a process, for the tests that need no Qt.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KvChildProcess.h"

namespace kv::test {

struct TRun {
  int status = -1;
  std::string out, err;
};

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `args` (the program first) with standard input empty and `env` ("NAME=VALUE") added
// to the environment; killed (status -1) if it has not ended within a minute.
inline TRun RunCli(std::vector<std::string> args, std::vector<std::string> env = {}) {
  TChildOptions options;
  options.Env = std::move(env);
  TChildRun run = RunChild(std::move(args), std::move(options), 60s);
  return {run.Status, std::move(run.Out), std::move(run.Err)};
}

}  // namespace kv::test
