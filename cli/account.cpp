// kvmail-cli account: the accounts of accounts.ini and their passwords in the desktop keyring.
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "KvAccounts.h"
#include "KvLanguage.h"
#include "KvPop3Framing.h"
#include "KvSecure.h"
#include "network.h"
#include "rows.h"

namespace kv::cli {
namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "kvmail-cli: %s\n", text.c_str());
  return 1;
}

// A file or program others could have changed is refused as bad usage is: the user must fix it.
int Refuse(const std::string& text) {
  std::fprintf(stderr, "kvmail-cli: %s\n", Field(text).c_str());
  return 2;
}

int Usage(const std::string& text) {
  std::fprintf(stderr, "kvmail-cli: %s\n", text.c_str());
  PrintUsage(true);
  return 2;
}

}  // namespace

std::optional<std::string> ReadSecretLine(const char* prompt) {
  std::string line;
  line.reserve(256);  // no regrowth, which would leave copies of the secret behind
  int c;
  if (!isatty(STDIN_FILENO)) {
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) return std::nullopt;
  } else {
    termios old{};
    if (tcgetattr(STDIN_FILENO, &old) != 0) return std::nullopt;
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Echo goes off before the prompt shows, so nothing typed after it is echoed; neither
    // change discards input, so a line typed or pasted early is read, and what follows it
    // stays for the shell.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) return std::nullopt;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &old);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int RunAccount(const std::vector<std::string>& args, int argc, char** argv) {
  if (args.empty()) return Usage("account needs list, set-password NAME or delete-password NAME");
  const std::string& what = args[0];
  std::string error;
  if (what == "list") {
    if (args.size() != 1) return Usage("account list takes no arguments");
    if (!AccountsFileTrusted(error)) return Refuse(error);
    std::vector<std::string> names;
    if (!ListAccounts(names, error)) return Fail(error);
    // The file's words are another program's or another hand's: through the row writer.
    for (const std::string& name : names) {
      const auto account = LoadAccount(name, error);
      const std::string row = account ? Row({name,
                                             account->user + "@" + account->host + ":" +
                                                 std::to_string(account->EffectivePort()),
                                             TlsModeName(account->tls)})
                                      : Row({name, "(" + error + ")"});
      std::fputs(row.c_str(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (what != "set-password" && what != "delete-password") {
    return Usage("unknown account command '" + what + "'");
  }
  if (args.size() != 2) return Usage("account " + what + " takes one account name");
  if (!AccountsFileTrusted(error)) return Refuse(error);
  const auto account = LoadAccount(args[1], error);
  if (!account) return Fail(error);
  QCoreApplication app(argc, argv);  // the keyring's D-Bus calls need an event loop
  const std::unique_ptr<QTranslator> texts = InstallOwnTranslator();
  if (what == "delete-password") {
    if (!DeleteKeyringPassword(*account, error)) return Fail(error);
    return 0;
  }
  auto password = ReadSecretLine("Password: ");
  if (!password || password->empty()) return Fail("no password given");
  // Every login would refuse it; refused now, it is never stored.
  if (!IsOneCommandLine(*password)) {
    SecureErase(*password);
    return Refuse(kCredentialsBreakLine.Text());
  }
  if (!StoreKeyringPassword(*account, *password, error)) return Fail(error);
  return 0;
}

}  // namespace kv::cli
