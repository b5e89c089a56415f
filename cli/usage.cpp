// The usage text: printed by main and by the network half's usage errors, so it lives with
// what both halves link.
#include <cstdio>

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
      "       kvmail-cli index [--account NAME | --maildir DIR] [--rebuild]\n"
      "       kvmail-cli search QUERY [--account NAME | --maildir DIR] [--json] [--limit N]\n"
      "                         [--threads]\n"
      "The password for fetch and sync comes from KVMAIL_PASSWORD or is asked for on the\n"
      "terminal; with --account, from KVMAIL_PASSWORD, the account's password-command or the\n"
      "desktop keyring. For --auth oauthbearer or xoauth2 it is the access token. METHOD is\n"
      "auto (APOP when offered, else USER/PASS), user, apop, plain, scram-sha-256, oauthbearer\n"
      "or xoauth2; user, plain and the tokens need TLS or a loopback server unless\n"
      "--allow-plaintext. Accounts live in ~/.config/kvmail/accounts.ini; set-password reads\n"
      "the password from the terminal (or standard input) and keeps it in the desktop keyring.\n",
      out);
}

}  // namespace kv::cli
