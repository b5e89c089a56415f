// kvmail-cli sync: the options, the password, the meter and the summary around the sync
// session (sync/KvSync.h), which fetches what the destination lacks and with --delete removes
// from the server what is safely delivered.
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KvAccounts.h"
#include "KvDestination.h"
#include "KvEmailComponent.h"
#include "KvLanguage.h"
#include "KvMailboxKey.h"
#include "KvOAuth.h"
#include "KvSecure.h"
#include "KvSync.h"
#include "KvTerminalText.h"
#include "commands.h"
#include "network.h"
#include "options.h"

namespace kv::cli {
namespace {

struct TSyncOptions : TServerOptions {
  std::string account;
  std::string maildir;
  std::string mbox;  // --mbox FILE
  std::string mda;   // --mda COMMAND
  long fetchLimit = -1;
  // From the account: filter, kill-size and delete-after-days.
  std::string filter;
  long long killSize = -1;
  int deleteAfterDays = 0;
  bool deleteOnServer = false;
  long long maxSize = -1;  // -1: no limit
  bool dryRun = false;
  bool json = false;
  bool all = false;
};

int ParseArgs(const std::vector<std::string>& args, TSyncOptions& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (const TOptionResult r = ParseServerOption(args, i, o); r != TOptionResult::NotMine) {
      if (r == TOptionResult::UsageError) return 2;
      continue;
    }
    const std::string& a = args[i];
    const bool takesValue = a == "--account" || a == "--maildir" || a == "--max-size" ||
                            a == "--mbox" || a == "--mda" || a == "--fetch-limit";
    if (takesValue && i + 1 >= args.size()) return UsageError("a value must follow " + a);
    const std::string value = takesValue ? args[++i] : std::string();
    if (a == "--account") {
      o.account = value;
    } else if (a == "--maildir") {
      if (value.empty()) return UsageError("--maildir takes a folder");
      o.maildir = value;
    } else if (a == "--mbox") {
      if (value.empty()) return UsageError("--mbox takes a file");
      o.mbox = value;
    } else if (a == "--mda") {
      if (value.empty()) return UsageError("--mda takes a command");
      o.mda = value;
    } else if (a == "--fetch-limit") {
      const auto n = ParseNumber(value, 0, LONG_MAX);
      if (!n) return UsageError("--fetch-limit takes a number of messages");
      o.fetchLimit = static_cast<long>(*n);
    } else if (a == "--max-size") {
      const auto n = ParseNumber(value, 0, LONG_MAX);
      if (!n) return UsageError("--max-size takes a number of bytes");
      o.maxSize = *n;
    } else if (a == "--delete") {
      o.deleteOnServer = true;
    } else if (a == "--dry-run") {
      o.dryRun = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--all") {
      o.all = true;
    } else if (a == "--password" || a.rfind("--password=", 0) == 0 || a == "-p") {
      return UsageError(
          "the password is never taken from the command line: set KVMAIL_PASSWORD, a "
          "password-command or the keyring, or type it when asked");
    } else {
      return UsageError("unknown option '" + a + "'");
    }
  }
  if (!o.maildir.empty() + !o.mbox.empty() + !o.mda.empty() > 1) {
    return UsageError("sync delivers to one place: give one of --maildir, --mbox and --mda");
  }
  if (!o.account.empty()) {
    if (o.serverGiven) {
      return UsageError(
          "--account takes the server from accounts.ini: leave out --host, --port, --tls, "
          "--ca-file, --user, --no-apop, --auth and --allow-plaintext");
    }
    return 0;
  }
  if (o.host.empty()) return UsageError("sync needs --account NAME or --host");
  if (o.user.empty()) return UsageError("sync needs --user");
  if (o.maildir.empty() && o.mbox.empty() && o.mda.empty()) {
    return UsageError("sync needs --maildir DIR, --mbox FILE or --mda COMMAND");
  }
  SettleServerOptions(o);
  return 0;
}

// Messages and bytes on stderr, redrawn at most ten times a second.
class TSyncMeter {
 public:
  TSyncMeter(bool enabled, std::size_t messages, std::uint64_t bytes)
      : FEnabled(enabled), FMessages(messages), FBytes(bytes) {
    FClock.start();
  }
  ~TSyncMeter() { Finish(); }
  void Update(std::size_t messages, std::uint64_t bytes, bool force) {
    if (!FEnabled || (!force && FClock.elapsed() < 100)) return;
    FClock.restart();
    const double seconds = static_cast<double>(FStart.elapsed()) / 1000.0;
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    std::fprintf(stderr, "\r%zu/%zu messages  %s of %s  %s/s   ", messages, FMessages,
                 Size(static_cast<double>(bytes)).c_str(),
                 Size(static_cast<double>(FBytes)).c_str(), Size(rate).c_str());
    std::fflush(stderr);
    FDrawn = true;
  }
  void Finish() {
    if (FDrawn) std::fputc('\n', stderr);
    FDrawn = false;
  }
  void Start() { FStart.start(); }

 private:
  static std::string Size(double bytes) {
    char text[32];
    if (bytes < 1024 * 1024) {
      std::snprintf(text, sizeof text, "%.0f KiB", bytes / 1024);
    } else {
      std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024 * 1024));
    }
    return text;
  }

  bool FEnabled;
  std::size_t FMessages;
  std::uint64_t FBytes;
  QElapsedTimer FClock;
  QElapsedTimer FStart;
  bool FDrawn = false;
};

void PrintSummary(const TSyncOptions& o, const TSyncSummary& s, const std::string& dir) {
  if (o.json) {
    std::printf(
        "{\"new\":%zu,\"bytes\":%llu,\"deleted\":%zu,\"skipped_over_size\":%zu,"
        "\"skipped_over_ceiling\":%zu,\"on_server\":%zu,\"forgotten\":%zu,"
        "\"untrusted_uid\":%zu,\"dry_run\":%s,\"failed\":[",
        s.fetched, static_cast<unsigned long long>(s.bytes), s.deleted, s.overSize, s.overCeiling,
        s.onServer, s.forgotten, s.untrusted, o.dryRun ? "true" : "false");
    for (std::size_t i = 0; i < s.failed.size(); ++i) {
      const TSyncFailure& f = s.failed[i];
      std::printf("%s{\"number\":%ld,\"uid\":", i ? "," : "", f.number);
      PrintJsonString(f.uid);
      std::printf(",\"size\":%lld,\"reason\":", static_cast<long long>(f.size));
      PrintJsonString(f.reason);
      std::printf("}");
    }
    std::printf("]}\n");
    return;
  }
  const char* would = o.dryRun ? "would be " : "";
  std::printf("%zu new message%s (%llu bytes) %sdelivered to %s", s.fetched,
              s.fetched == 1 ? "" : "s", static_cast<unsigned long long>(s.bytes), would,
              ForTerminal(dir).c_str());
  if (o.deleteOnServer) std::printf("; %zu %sdeleted on the server", s.deleted, would);
  if (s.overSize > 0) std::printf("; %zu over --max-size left on the server", s.overSize);
  if (s.overCeiling > 0)
    std::printf("; %zu over the download ceiling left on the server", s.overCeiling);
  if (!s.failed.empty()) std::printf("; %zu failed, left on the server", s.failed.size());
  std::fputc('\n', stdout);
}

}  // namespace

int RunSync(const std::vector<std::string>& args, int argc, char** argv) {
  if (IsSyncOfMany(args)) return RunSyncMany(args);
  TSyncOptions o;
  if (const int status = ParseArgs(args, o); status != 0) return status;

  QCoreApplication app(argc, argv);  // the password command and the keyring need it too
  const std::unique_ptr<QTranslator> texts = InstallOwnTranslator();
  std::string error;
  std::string accountName;
  std::string password;
  std::unique_ptr<TKvAccessTokens> tokens;  // an OAuth account's
  if (!o.account.empty()) {
    if (const int refused = RefuseUntrustedAccountsFile()) return refused;
    const std::optional<TKvAccount> account = LoadAccount(o.account, error);
    if (!account) {
      std::fprintf(stderr, "kvmail-cli: %s\n", ForTerminal(error).c_str());
      return 1;
    }
    accountName = account->name;
    o.host = account->host;
    o.port = account->EffectivePort();
    o.tls = account->tls;
    o.caFile = account->caFile;
    o.tlsOptions = {account->tlsFingerprint, account->tlsMinVersion, account->tlsCert,
                    account->tlsKey};
    o.authzid = account->authzid;
    o.user = account->user;
    o.auth = account->LoginMethod();
    if (o.maildir.empty() && o.mbox.empty() && o.mda.empty()) {
      if (const auto to = ParseDestination(account->delivery)) {
        (to->kind == TKvDestination::TKind::Mbox  ? o.mbox
         : to->kind == TKvDestination::TKind::Mda ? o.mda
                                                  : o.maildir) = to->target;
      } else {
        o.maildir = account->maildir;
      }
    }
    if (o.maildir.empty() && o.mbox.empty() && o.mda.empty()) {
      return UsageError("account '" + o.account +
                        "' names no maildir or delivery: give --maildir DIR");
    }
    o.filter = account->filter;
    o.killSize = account->killSize;
    o.deleteAfterDays = account->deleteAfterDays;
    const char* env = std::getenv("KVMAIL_PASSWORD");
    if (account->UsesOAuth() && (env == nullptr || *env == '\0')) {
      // Unattended for as long as the refresh token lives: a fresh access token each run.
      tokens = std::make_unique<TKvAccessTokens>(*account);
      std::optional<std::string> token = tokens->Get(error);
      if (!token) {
        std::fprintf(stderr, "kvmail-cli: %s\n", ForTerminal(error).c_str());
        return 1;
      }
      password = std::move(*token);
    } else {
      TKvPasswordLookup lookup;
      if (NeedsSecret(o.auth)) lookup = LookupPassword(*account);
      if (NeedsSecret(o.auth) && !lookup.password) {
        std::fprintf(stderr, "kvmail-cli: %s\n", ForTerminal(lookup.error).c_str());
        return lookup.untrusted ? 2 : 1;
      }
      if (lookup.password) password = std::move(*lookup.password);
    }
  } else if (!NeedsSecret(o.auth)) {
    // The client certificate is the credential.
  } else if (const char* env = std::getenv("KVMAIL_PASSWORD"); env != nullptr && *env != '\0') {
    password = env;
  } else if (isatty(STDIN_FILENO) != 0) {
    const std::optional<std::string> typed = ReadSecretLine("Password: ");
    if (typed) password = *typed;
  }
  if (password.empty() && NeedsSecret(o.auth)) {
    std::fputs(
        "kvmail-cli: no password: set KVMAIL_PASSWORD, use an --account with a "
        "password-command or a keyring entry, or run on a terminal to type it\n",
        stderr);
    return 2;
  }

  // Every failure is one line, as in fetch.
  int displayed = 0;  // lines from the component's own error display
  std::unique_ptr<TSyncMeter> meter;
  auto line = [&meter](const std::string& text) {
    if (meter) meter->Finish();
    std::fprintf(stderr, "kvmail-cli: %s\n", ForTerminal(text).c_str());
  };
  SetDefaultErrorDisplay([&](const std::string& text) {
    line(text);
    ++displayed;
  });
  struct TDisplayReset {
    ~TDisplayReset() { SetDefaultErrorDisplay(nullptr); }
  } displayReset;

  TSyncRequest request;
  request.delivery = {TKvDestination::TKind::Maildir, o.maildir};
  if (!o.mbox.empty()) request.delivery = {TKvDestination::TKind::Mbox, o.mbox};
  if (!o.mda.empty()) request.delivery = {TKvDestination::TKind::Mda, o.mda};
  const TKvDestination& to = request.delivery;
  const std::string destination =
      to.kind == TKvDestination::TKind::Mda ? "the command " + to.target : to.target;
  request.mailboxKey = MailboxKey(accountName, o.host, o.port, o.user);
  request.deleteOnServer = o.deleteOnServer;
  request.maxSize = o.maxSize;
  request.dryRun = o.dryRun;
  request.all = o.all;
  request.filter = o.filter;
  request.killSize = o.killSize;
  request.deleteAfterDays = o.deleteAfterDays;
  request.fetchLimit = o.fetchLimit;
  request.tokens = tokens.get();
  request.logoutTimeoutMs = o.timeout * 1000LL;

  TSyncEvents events;
  events.report = line;
  events.warning = [&line](const std::string& text) { line("warning: " + text); };
  events.notice = line;
  std::size_t plannedMessages = 0;
  events.planned = [&](std::size_t messages, std::uint64_t bytes) {
    plannedMessages = messages;
    meter = std::make_unique<TSyncMeter>(isatty(STDERR_FILENO) != 0, messages, bytes);
    if (messages == 0) return;
    meter->Start();
    meter->Update(0, 0, true);
  };
  events.progress = [&](std::size_t messages, std::uint64_t bytes) {
    if (meter) meter->Update(messages, bytes, messages == plannedMessages);
  };

  TKvPop3 pop;
  ApplyServerOptions(pop, o);
  pop.SetPassword(password);
  SecureErase(password);
  TSyncSummary summary;
  const bool ok = SyncMailbox(pop, request, events, summary);
  if (meter) meter->Finish();
  if (!summary.finished) return 1;
  PrintSummary(o, summary, destination);
  const bool clean = ok && (o.dryRun || displayed == 0);
  return clean && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace kv::cli
