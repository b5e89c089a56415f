#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "KvSecure.h"
#include "KvVersion.h"
#include "commands.h"

namespace kv::cli {

void PrintUsage(bool toStderr) {
  std::FILE* out = toStderr ? stderr : stdout;
  std::fputs(
      "usage: kvmail-cli show [--json] [--save-attachments DIR] FILE\n"
      "       kvmail-cli fetch --host HOST [--port N] [--tls none|starttls|tls] [--ca-file FILE]\n"
      "                        --user NAME [--no-apop] [--auth METHOD] [--allow-plaintext]\n"
      "                        [--timeout SECONDS]\n"
      "                        (--list [--headers] | --retr N [-o FILE] [--json])\n"
      "       kvmail-cli account (list | set-password NAME | delete-password NAME)\n"
      "The password for fetch comes from KVMAIL_PASSWORD or is asked for on the terminal;\n"
      "for --auth oauthbearer or xoauth2 it is the access token. METHOD is auto (APOP when\n"
      "offered, else USER/PASS), user, apop, plain, scram-sha-256, oauthbearer or xoauth2;\n"
      "user, plain and the tokens need TLS or a loopback server unless --allow-plaintext.\n"
      "Accounts live in ~/.config/kvmail/accounts.ini; set-password reads the password from the\n"
      "terminal (or standard input) and keeps it in the desktop keyring.\n",
      out);
}

namespace {

void PrintHelp() {
  PrintUsage(false);
  std::fputs(
      "\n"
      "show prints a message file's header, body and attachments; fetch lists a POP3\n"
      "mailbox or downloads one message from it. --list --headers adds each message's date,\n"
      "sender and subject: number, size, date, from and subject, separated by tabs.\n"
      "\n"
      "  -h, --help     show this help and exit\n"
      "  -V, --version  show the version and exit\n",
      stdout);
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
    if (command == "fetch") return kv::cli::RunFetch(args, argc, argv);
    if (command == "account") return kv::cli::RunAccount(args, argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvmail-cli: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "kvmail-cli: unknown command '%s'\n", command.c_str());
  kv::cli::PrintUsage(true);
  return 2;
}
