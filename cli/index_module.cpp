// kvmail-cli's index module: index and search, with the store and SQLite, which show does not
// need at its start (module.h).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "module.h"

int KvCliIndexMain(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
  if (command == "index") return kv::cli::RunIndex(args);
  if (command == "search") return kv::cli::RunSearch(args);
  std::fprintf(stderr, "kvmail-cli: unknown command '%s'\n", command.c_str());
  kv::cli::PrintUsage(true);
  return 2;
}
