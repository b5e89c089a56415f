// kvmail-cli: show, index, search, --help and --version here; fetch, sync and account in
// the network module, loaded only for them (module.h).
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

void PrintHelp() {
  PrintUsage(false);
  std::fputs(
      "\n"
      "show prints a message file's header, body and attachments; fetch lists a POP3\n"
      "mailbox or downloads one message from it. --list --headers adds each message's date,\n"
      "sender and subject: number, size, date, from and subject, separated by tabs.\n"
      "\n"
      "sync downloads, in one session, every message whose UID the Maildir DIR has not\n"
      "recorded for this account and server, and delivers each into DIR/new (line ends as LF,\n"
      "files 0600, folders 0700); the UIDs are kept in DIR/.kvmail-uidl. It can be stopped at\n"
      "any moment: the next run neither loses nor repeats a message. What it delivers goes\n"
      "into the Maildir's local index (see index) in the same run.\n"
      "  --account NAME   server, user, TLS, CA file, login and maildir from accounts.ini\n"
      "  --maildir DIR    where the mail goes (default: the account's maildir)\n"
      "  --delete         delete on the server every message already delivered to DIR;\n"
      "                   the server removes them when the session ends with QUIT\n"
      "  --max-size BYTES leave larger messages on the server\n"
      "  --dry-run        say what would be fetched and deleted; change nothing\n"
      "  --json           print the summary as one JSON object: new, bytes, deleted,\n"
      "                   skipped_over_size, on_server, forgotten, untrusted_uid, dry_run\n"
      "  --all            for a server without UIDL: fetch every message (copies already in\n"
      "                   DIR are recognised by their content); without it sync refuses\n"
      "Progress goes to stderr when it is a terminal. Exit status: 0 success, 1 failure,\n"
      "2 bad usage or no password.\n"
      "\n"
      "index builds or brings up to date the local index of a Maildir (in\n"
      "$XDG_CACHE_HOME/kvmail/index/); files added, removed or renamed by other programs are\n"
      "found from their names, sizes and times. --rebuild reads every file again.\n"
      "search prints the messages a query finds, newest first: date, from, subject, flags\n"
      "and the file (which show takes), separated by tabs. The query: words (a word also\n"
      "finds the words it begins; Chinese, Japanese and Korean words inside longer text),\n"
      "\"phrases\", from: to: subject: attachment:, has:attachment, is:unread, is:flagged,\n"
      "date:2026-12..2027-01, date:7d, AND, OR, NOT, -word and parentheses.\n"
      "  --json      one JSON array; each message adds thread, snippet and attachments\n"
      "  --limit N   at most N messages\n"
      "  --threads   each thread with a match whole, replies indented under their parent\n"
      "\n"
      "  -h, --help     show this help and exit\n"
      "  -V, --version  show the version and exit\n",
      stdout);
}

// Loads the network module beside the program and runs the command there. The module is
// found from the program's own file, so a build tree and an install each find their own;
// when it cannot be loaded, one line and the usage status.
int RunNetworkCommand(const std::string& command, int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "kvmail-cli: %s needs the network module: /proc/self/exe: %s\n",
                 command.c_str(), ec.message().c_str());
    return 2;
  }
  const std::string path = (self.parent_path() / KVMAIL_CLI_MODULE).lexically_normal().string();
  // Lazy binding, as the program's own libraries have; the module is linked with every
  // symbol defined, so none can be missing later. Never unloaded: Qt's objects live to exit.
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  void* entry = module ? dlsym(module, kNetworkEntry) : nullptr;
  if (!entry) {
    const char* why = dlerror();
    std::fprintf(stderr, "kvmail-cli: %s needs the network module: %s\n", command.c_str(),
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
  try {
    if (command == "show") return kv::cli::RunShow(args);
    if (command == "index") return kv::cli::RunIndex(args);
    if (command == "search") return kv::cli::RunSearch(args);
    if (command == "fetch" || command == "account" || command == "sync")
      return kv::cli::RunNetworkCommand(command, argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvmail-cli: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "kvmail-cli: unknown command '%s'\n", command.c_str());
  kv::cli::PrintUsage(true);
  return 2;
}
