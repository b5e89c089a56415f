// The network module's entry: main loads the module and calls it for fetch, sync and account.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "module.h"
#include "network.h"

int KvCliNetworkMain(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
  if (command == "fetch") return kv::cli::RunFetch(args, argc, argv);
  if (command == "account") return kv::cli::RunAccount(args, argc, argv);
  if (command == "sync") return kv::cli::RunSync(args, argc, argv);
  std::fprintf(stderr, "kvmail-cli: unknown command '%s'\n", command.c_str());
  kv::cli::PrintUsage(true);
  return 2;
}
