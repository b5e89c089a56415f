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
      "       kvmail-cli sync (--account NAME | --host HOST [--port N] [--tls none|starttls|tls]\n"
      "                        [--ca-file FILE] --user NAME [--no-apop] [--auth METHOD]\n"
      "                        [--allow-plaintext]) [--maildir DIR]\n"
      "                        [--delete] [--max-size BYTES] [--dry-run] [--json] [--all]\n"
      "                        [--timeout SECONDS]\n"
      "       kvmail-cli account (list | set-password NAME | delete-password NAME)\n"
      "The password for fetch and sync comes from KVMAIL_PASSWORD or is asked for on the\n"
      "terminal; with --account, from KVMAIL_PASSWORD, the account's password-command or the\n"
      "desktop keyring. For --auth oauthbearer or xoauth2 it is the access token. METHOD is\n"
      "auto (APOP when offered, else USER/PASS), user, apop, plain, scram-sha-256, oauthbearer\n"
      "or xoauth2; user, plain and the tokens need TLS or a loopback server unless\n"
      "--allow-plaintext. Accounts live in ~/.config/kvmail/accounts.ini; set-password reads\n"
      "the password from the terminal (or standard input) and keeps it in the desktop keyring.\n",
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
      "sync downloads, in one session, every message whose UID the Maildir DIR has not\n"
      "recorded for this account and server, and delivers each into DIR/new (line ends as LF,\n"
      "files 0600, folders 0700); the UIDs are kept in DIR/.kvmail-uidl. It can be stopped at\n"
      "any moment: the next run neither loses nor repeats a message.\n"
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
    if (command == "sync") return kv::cli::RunSync(args, argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvmail-cli: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "kvmail-cli: unknown command '%s'\n", command.c_str());
  kv::cli::PrintUsage(true);
  return 2;
}
