// kvmail-cli account: the accounts of accounts.ini and their passwords in the desktop keyring.
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "KvAccountSetup.h"
#include "KvAccounts.h"
#include "KvLanguage.h"
#include "KvOAuth.h"
#include "KvPop3Framing.h"
#include "KvSecure.h"
#include "KvTerminalText.h"
#include "network.h"
#include "rows.h"

namespace kv::cli {
namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "kvmail-cli: %s\n", text.c_str());
  return 1;
}

// account add NAME --address ADDR [...]: what the address leads to is shown, and saved once
// the user agrees (--yes, or "y" on the terminal). Only CAPA reaches a server before that.
int Add(const std::vector<std::string>& args, int argc, char** argv) {
  std::string name, address, maildir, clientId, clientSecret;
  bool yes = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takesValue = a == "--address" || a == "--maildir" || a == "--oauth-client-id" ||
                            a == "--oauth-client-secret";
    if (takesValue && i + 1 >= args.size()) return UsageError("a value must follow " + a);
    if (a == "--address") {
      address = args[++i];
    } else if (a == "--maildir") {
      maildir = args[++i];
    } else if (a == "--oauth-client-id") {
      clientId = args[++i];
    } else if (a == "--oauth-client-secret") {
      clientSecret = args[++i];
    } else if (a == "--yes") {
      yes = true;
    } else if (!a.empty() && a[0] == '-') {
      return UsageError("unknown option '" + a + "'");
    } else if (name.empty()) {
      name = a;
    } else {
      return UsageError("account add takes one account name");
    }
  }
  if (name.empty() || address.empty()) return UsageError("account add needs NAME and --address ADDR");
  if (!IsValidAccountName(name))
    return UsageError("'" + name + "' is not an account name (letters, digits, '.', '_', '-', '@')");
  if (const int refused = RefuseUntrustedAccountsFile()) return refused;
  std::string error;
  std::vector<std::string> names;
  if (!ListAccounts(names, error)) return Fail(error);
  if (std::find(names.begin(), names.end(), name) != names.end())
    return Fail("account '" + name + "' exists already");
  QCoreApplication app(argc, argv);  // DNS and the probes
  const std::unique_ptr<QTranslator> texts = InstallOwnTranslator();
  const TKvSetup setup = DiscoverServer(address);
  if (!setup.server) return Fail(ForTerminal(setup.error));
  TKvAccount account = SuggestedAccount(name, address, setup);
  account.maildir = maildir;
  account.oauthClientId = clientId;
  account.oauthClientSecret = clientSecret;
  std::printf("%s", Row({"server", account.host + ":" + std::to_string(account.EffectivePort()),
                         TlsModeName(account.tls), setup.server->how})
                        .c_str());
  std::printf("%s", Row({"user", account.user}).c_str());
  std::printf("%s", Row({"auth", account.auth}).c_str());
  if (const std::string note = PasswordNote(setup); !note.empty())
    std::printf("%s", Row({"note", note}).c_str());
  if (account.UsesOAuth() && account.oauthClientId.empty())
    std::printf("%s", Row({"note",
                           "give --oauth-client-id (see the README), then run "
                           "kvmail-cli account login " +
                               name})
                          .c_str());
  std::fflush(stdout);
  if (!yes) {
    if (isatty(STDIN_FILENO) == 0) return UsageError("give --yes to save the account without asking");
    std::fputs("Save this account? [y/N] ", stderr);
    std::fflush(stderr);
    const int c = std::fgetc(stdin);
    if (c != 'y' && c != 'Y') return Fail("not saved");
  }
  if (!SaveAccount(account, error)) return Fail(error);
  return 0;
}

volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void OnInterrupt(int) {
  gInterrupted = 1;
}

// account login NAME [--device] [--timeout SECONDS]: a browser sign-in (or the device grant)
// whose refresh token goes into the keyring. Nothing secret is printed.
int Login(const std::vector<std::string>& args, int argc, char** argv) {
  std::string name;
  bool device = false;
  long timeout = 300;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--device") {
      device = true;
    } else if (a == "--timeout") {
      if (i + 1 >= args.size()) return UsageError("a value must follow --timeout");
      const auto n = ParseNumber(args[++i], 1, 86400);
      if (!n) return UsageError("--timeout takes a number of seconds from 1 to 86400");
      timeout = *n;
    } else if (!a.empty() && a[0] == '-') {
      return UsageError("unknown option '" + a + "'");
    } else if (name.empty()) {
      name = a;
    } else {
      return UsageError("account login takes one account name");
    }
  }
  if (name.empty()) return UsageError("account login takes one account name");
  if (const int refused = RefuseUntrustedAccountsFile()) return refused;
  std::string error;
  const auto account = LoadAccount(name, error);
  if (!account) return Fail(error);
  const std::optional<TKvOAuthClient> client = OAuthClientFor(*account, error);
  if (!client) return Fail(error);
  QCoreApplication app(argc, argv);  // the network, the listener and the keyring
  const std::unique_ptr<QTranslator> texts = InstallOwnTranslator();
  const int timeoutMs = static_cast<int>(timeout * 1000);
  TKvOAuthResult result;
  if (device) {
    result =
        RunDeviceSignIn(*client, timeoutMs, [](const std::string& uri, const std::string& code) {
          std::printf("To sign in, open %s and enter the code %s\n", ForTerminal(uri).c_str(),
                      ForTerminal(code).c_str());
          std::fflush(stdout);
        });
  } else {
    // Ctrl-C is the terminal's 取消: the listener closes and the sign-in says so.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    const auto cancelled = [] { return gInterrupted != 0; };
    result = RunBrowserSignIn(
        *client, timeoutMs,
        [](const std::string& url) {
          if (url.empty()) {
            std::fputs("kvmail-cli: no browser could be started; open the address above by hand\n",
                       stderr);
            return;
          }
          std::printf("Opening the sign-in page in your browser; if it does not open, visit:\n%s\n",
                      ForTerminal(url).c_str());
          std::fflush(stdout);
        },
        cancelled);
  }
  if (!result.tokens) return Fail(ForTerminal(result.error));
  if (result.tokens->refresh.empty())
    return Fail("the provider gave no refresh token (does the scope ask for offline access?)");
  TKvAccessTokens tokens(*account);
  if (!tokens.Store(*result.tokens, error)) return Fail(error);
  std::printf("signed in: account %s\n", ForTerminal(account->name).c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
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
  if (args.empty())
    return UsageError(
        "account needs list, add NAME --address ADDR, login NAME, set-password NAME or "
        "delete-password NAME");
  const std::string& what = args[0];
  std::string error;
  if (what == "list") {
    if (args.size() != 1) return UsageError("account list takes no arguments");
    if (const int refused = RefuseUntrustedAccountsFile()) return refused;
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
  if (what == "login") return Login(args, argc, argv);
  if (what == "add") return Add(args, argc, argv);
  if (what != "set-password" && what != "delete-password") {
    return UsageError("unknown account command '" + what + "'");
  }
  if (args.size() != 2) return UsageError("account " + what + " takes one account name");
  if (const int refused = RefuseUntrustedAccountsFile()) return refused;
  const auto account = LoadAccount(args[1], error);
  if (!account) return Fail(error);
  QCoreApplication app(argc, argv);  // the keyring's D-Bus calls need an event loop
  const std::unique_ptr<QTranslator> texts = InstallOwnTranslator();
  if (what == "delete-password") {
    if (!DeleteKeyringPassword(*account, error)) return Fail(error);
    // A signed-in account's refresh token is as good as a password: it goes too.
    if (account->UsesOAuth() && !DeleteKeyringEntry(account->RefreshTokenKey(), error))
      return Fail(error);
    return 0;
  }
  auto password = ReadSecretLine("Password: ");
  if (!password || password->empty()) return Fail("no password given");
  // Every login would refuse it; refused now, it is never stored.
  if (!IsOneCommandLine(*password)) {
    SecureErase(*password);
    std::fprintf(stderr, "kvmail-cli: %s\n", kCredentialsBreakLine.Text().c_str());
    return 2;
  }
  if (!StoreKeyringPassword(*account, *password, error)) return Fail(error);
  return 0;
}

}  // namespace kv::cli
