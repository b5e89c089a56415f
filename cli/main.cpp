// kvmail-cli: show, --help and --version here; fetch, sync and account in the network
// module, index and search in the index module, each loaded only for its commands (module.h).
#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "KvSecure.h"
#include "KvVersion.h"
#include "commands.h"
#include "module.h"

namespace kv::cli {

namespace {

// `COMMAND ... --help` (or -h) before any "--": the command's usage is asked for.
bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

struct TModule {
  const char* Name;  // for the message when it cannot be loaded
  const char* Path;  // from the program's directory
  const char* Entry;
};
constexpr TModule kNetwork{"network", KVMAIL_CLI_MODULE, kNetworkEntry};
constexpr TModule kIndex{"index", KVMAIL_CLI_INDEX_MODULE, kIndexEntry};

// Loads a module beside the program and runs the command there. The module is found from
// the program's own file, so a build tree and an install each find their own; when it
// cannot be loaded, one line and the usage status.
int RunModuleCommand(const TModule& m, const std::string& command, int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "kvmail-cli: %s needs the %s module: /proc/self/exe: %s\n",
                 command.c_str(), m.Name, ec.message().c_str());
    return 2;
  }
  const std::string path = (self.parent_path() / m.Path).lexically_normal().string();
  // Lazy binding, as the program's own libraries have; the module is linked with every
  // symbol defined, so none can be missing later. Never unloaded: Qt's objects live to exit.
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  void* entry = module ? dlsym(module, m.Entry) : nullptr;
  if (!entry) {
    const char* why = dlerror();
    std::fprintf(stderr, "kvmail-cli: %s needs the %s module: %s\n", command.c_str(), m.Name,
                 why ? why : path.c_str());
    return 2;
  }
  return reinterpret_cast<decltype(&KvCliNetworkMain)>(entry)(argc, argv);
}

}  // namespace
}  // namespace kv::cli

int main(int argc, char** argv) {
  kv::DisableCoreDumps();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    kv::cli::PrintUsage(true);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    kv::cli::PrintHelp();
    return 0;
  }
  if (args[0] == "--version" || args[0] == "-V") {
    std::printf("kvmail-cli %s\n", kv::kVersion);
    return 0;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  // Answered here, so a command's help needs neither the network module nor a display.
  if (kv::cli::AsksForHelp(args) && kv::cli::PrintCommandUsage(command)) return 0;
  try {
    if (command == "show") return kv::cli::RunShow(args);
    if (command == "index" || command == "search")
      return kv::cli::RunModuleCommand(kv::cli::kIndex, command, argc, argv);
    if (command == "fetch" || command == "account" || command == "sync")
      return kv::cli::RunModuleCommand(kv::cli::kNetwork, command, argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvmail-cli: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "kvmail-cli: unknown command '%s'\n", command.c_str());
  kv::cli::PrintUsage(true);
  return 2;
}
