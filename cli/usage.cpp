// The usage text: printed by main and by the network half's usage errors, so it lives with
// what both halves link.
#include <cstdio>
#include <string_view>

#include "commands.h"

namespace kv::cli {

namespace {

struct TCommandUsage {
  std::string_view name;
  // Its lines of the usage, the first after "usage: " and the others indented to match.
  const char* synopsis;
  // What `kvmail-cli COMMAND --help` adds below them.
  const char* details;
};

constexpr TCommandUsage kCommands[] = {
    {"show", "kvmail-cli show [--json] [--save-attachments DIR] FILE\n",
     "Prints a message file's header, body and attachments, as the window shows them; with\n"
     "--json as one JSON object. --save-attachments writes every attachment into DIR under a\n"
     "safe, unique name.\n"},
    {"fetch",
     "kvmail-cli fetch --host HOST [--port N] [--tls none|starttls|tls] [--ca-file FILE]\n"
     "                        --user NAME [--no-apop] [--auth METHOD] [--allow-plaintext]\n"
     "                        [--timeout SECONDS]\n"
     "                        (--list [--headers] | --retr N [-o FILE] [--json])\n",
     "Lists a POP3 mailbox or downloads one message from it. --list --headers adds each\n"
     "message's date, sender and subject: number, size, date, from and subject, separated by\n"
     "tabs. --retr N prints message N as show does; -o FILE keeps its raw bytes in FILE.\n"},
    {"sync",
     "kvmail-cli sync (--account NAME | --host HOST [--port N] [--tls none|starttls|tls]\n"
     "                        [--ca-file FILE] --user NAME [--no-apop] [--auth METHOD]\n"
     "                        [--allow-plaintext]) [--maildir DIR]\n"
     "                        [--delete] [--max-size BYTES] [--dry-run] [--json] [--all]\n"
     "                        [--timeout SECONDS]\n",
     "Downloads, in one session, every message whose UID the Maildir DIR has not\n"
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
     "Progress goes to stderr when it is a terminal.\n"},
    {"account", "kvmail-cli account (list | set-password NAME | delete-password NAME)\n",
     "list prints each account of accounts.ini: name, user@host:port and TLS mode, separated\n"
     "by tabs. set-password reads the password from the terminal (or standard input) and\n"
     "keeps it in the desktop keyring; delete-password removes it. accounts.ini and its\n"
     "folders must be yours and writable by you alone, or they are refused.\n"},
    {"index", "kvmail-cli index [--account NAME | --maildir DIR] [--rebuild]\n",
     "Builds or brings up to date the local index of a Maildir (in\n"
     "$XDG_CACHE_HOME/kvmail/index/); files added, removed or renamed by other programs are\n"
     "found from their names, sizes and times. --rebuild reads every file again.\n"},
    {"search",
     "kvmail-cli search QUERY [--account NAME | --maildir DIR] [--json] [--limit N]\n"
     "                         [--threads]\n",
     "Prints the messages a query finds, newest first: date, from, subject, flags and the\n"
     "file (which show takes), separated by tabs. The query: words (a word also finds the\n"
     "words it begins; Chinese, Japanese and Korean words inside longer text), \"phrases\",\n"
     "from: to: subject: attachment:, has:attachment, is:unread, is:flagged,\n"
     "date:2026-12..2027-01, date:7d, AND, OR, NOT, -word and parentheses.\n"
     "  --json      one JSON array; each message adds thread, snippet and attachments\n"
     "  --limit N   at most N messages\n"
     "  --threads   each thread with a match whole, replies indented under their parent\n"},
};

constexpr const char kNotes[] =
    "The password for fetch and sync comes from KVMAIL_PASSWORD or is asked for on the\n"
    "terminal; with --account, from KVMAIL_PASSWORD, the account's password-command or the\n"
    "desktop keyring. For --auth oauthbearer or xoauth2 it is the access token. METHOD is\n"
    "auto (APOP when offered, else USER/PASS), user, apop, plain, scram-sha-256, oauthbearer\n"
    "or xoauth2; user, plain and the tokens need TLS or a loopback server unless\n"
    "--allow-plaintext. Accounts live in ~/.config/kvmail/accounts.ini; set-password reads\n"
    "the password from the terminal (or standard input) and keeps it in the desktop keyring.\n";

}  // namespace

void PrintUsage(bool toStderr) {
  std::FILE* out = toStderr ? stderr : stdout;
  bool first = true;
  for (const TCommandUsage& command : kCommands) {
    std::fputs(first ? "usage: " : "       ", out);
    std::fputs(command.synopsis, out);
    first = false;
  }
  std::fputs(kNotes, out);
}

void PrintHelp() {
  PrintUsage(false);
  for (const TCommandUsage& c : kCommands) std::printf("\n%s", c.details);
  std::fputs(
      "Exit status: 0 success, 1 failure, 2 bad usage or no password. After a command,\n"
      "--help shows that command's usage alone.\n"
      "\n"
      "  -h, --help     show this help and exit\n"
      "  -V, --version  show the version and exit\n",
      stdout);
}

bool PrintCommandUsage(std::string_view command) {
  for (const TCommandUsage& c : kCommands) {
    if (c.name != command) continue;
    std::printf("usage: %s\n%s", c.synopsis, c.details);
    if (c.name == "fetch" || c.name == "sync") std::printf("\n%s", kNotes);
    std::puts("Exit status: 0 success, 1 failure, 2 bad usage or no password.");
    return true;
  }
  return false;
}

}  // namespace kv::cli
