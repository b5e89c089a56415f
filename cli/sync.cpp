// kvmail-cli sync: the messages of a POP3 mailbox that a Maildir lacks, fetched in one session
// and delivered one by one (tmp/, fsync, rename into new/, UID recorded), and with --delete
// removed from the server once they are safely on disk.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KvAccounts.h"
#include "KvLanguage.h"
#include "KvEmailComponent.h"
#include "KvIndexFeed.h"
#include "KvMaildir.h"
#include "KvPop3Framing.h"
#include "KvSecure.h"
#include "KvTerminalText.h"
#include "commands.h"
#include "network.h"
#include "options.h"

namespace kv::cli {
namespace {

struct TSyncOptions : TServerOptions {
  std::string account;
  std::string maildir;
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
    const bool takesValue = a == "--account" || a == "--maildir" || a == "--max-size";
    if (takesValue && i + 1 >= args.size()) return UsageError("a value must follow " + a);
    const std::string value = takesValue ? args[++i] : std::string();
    if (a == "--account") {
      o.account = value;
    } else if (a == "--maildir") {
      if (value.empty()) return UsageError("--maildir takes a folder");
      o.maildir = value;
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
  if (o.maildir.empty()) return UsageError("sync needs --maildir DIR");
  SettleServerOptions(o);
  return 0;
}

// The UID given to a message of a server without UIDL: its content, so that a copy already
// delivered is known again. 65 characters, inside POP3's 70.
std::string ContentUid(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string uid = "#";
  for (unsigned int i = 0; i < length; ++i) {
    uid += kHex[digest[i] >> 4];
    uid += kHex[digest[i] & 15];
  }
  return uid;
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

// One message of the mailbox as this session sees it.
struct TServerMessage {
  long number = 0;
  std::int64_t size = -1;  // from LIST; -1 when LIST did not name it
  std::string uid;         // empty: none, or one sync must not trust
};

struct TSummary {
  std::size_t onServer = 0;
  std::size_t fetched = 0;
  std::uint64_t bytes = 0;
  std::size_t deleted = 0;
  std::size_t overSize = 0;
  std::size_t overCeiling = 0;  // listed above the download ceiling: an error, left on the server
  std::size_t untrusted = 0;    // no UID, an invalid one or one given twice
  std::size_t forgotten = 0;
};

void PrintSummary(const TSyncOptions& o, const TSummary& s, const std::string& dir) {
  if (o.json) {
    std::printf(
        "{\"new\":%zu,\"bytes\":%llu,\"deleted\":%zu,\"skipped_over_size\":%zu,"
        "\"skipped_over_ceiling\":%zu,\"on_server\":%zu,\"forgotten\":%zu,"
        "\"untrusted_uid\":%zu,\"dry_run\":%s}\n",
        s.fetched, static_cast<unsigned long long>(s.bytes), s.deleted, s.overSize, s.overCeiling,
        s.onServer, s.forgotten, s.untrusted, o.dryRun ? "true" : "false");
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
  std::fputc('\n', stdout);
}

}  // namespace

int RunSync(const std::vector<std::string>& args, int argc, char** argv) {
  TSyncOptions o;
  if (const int status = ParseArgs(args, o); status != 0) return status;

  QCoreApplication app(argc, argv);  // the password command and the keyring need it too
  const std::unique_ptr<QTranslator> texts = InstallOwnTranslator();
  std::string error;
  std::string accountName;
  std::string password;
  if (!o.account.empty()) {
    // A file others could have changed is the user's to fix: refused as bad usage is.
    if (!AccountsFileTrusted(error)) {
      std::fprintf(stderr, "kvmail-cli: %s\n", ForTerminal(error).c_str());
      return 2;
    }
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
    o.user = account->user;
    o.auth = account->LoginMethod();
    if (o.maildir.empty()) o.maildir = account->maildir;
    if (o.maildir.empty()) {
      return UsageError("account '" + o.account + "' names no maildir: give --maildir DIR");
    }
    TKvPasswordLookup lookup = LookupPassword(*account);
    if (!lookup.password) {
      std::fprintf(stderr, "kvmail-cli: %s\n", ForTerminal(lookup.error).c_str());
      return lookup.untrusted ? 2 : 1;
    }
    password = std::move(*lookup.password);
  } else if (const char* env = std::getenv("KVMAIL_PASSWORD"); env != nullptr && *env != '\0') {
    password = env;
  } else if (isatty(STDIN_FILENO) != 0) {
    const std::optional<std::string> typed = ReadSecretLine("Password: ");
    if (typed) password = *typed;
  }
  if (password.empty()) {
    std::fputs(
        "kvmail-cli: no password: set KVMAIL_PASSWORD, use an --account with a "
        "password-command or a keyring entry, or run on a terminal to type it\n",
        stderr);
    return 2;
  }

  // Every failure is one line, as in fetch.
  int reports = 0;
  std::unique_ptr<TSyncMeter> meter;
  auto report = [&reports, &meter](const std::string& text) {
    if (meter) meter->Finish();
    std::fprintf(stderr, "kvmail-cli: %s\n", ForTerminal(text).c_str());
    ++reports;
  };
  SetDefaultErrorDisplay(report);
  struct TDisplayReset {
    ~TDisplayReset() { SetDefaultErrorDisplay(nullptr); }
  } displayReset;

  // The Maildir first: a second run on it, or a folder that cannot be written, stops here
  // before the server is asked anything. A dry run creates nothing.
  std::unique_ptr<TKvMaildir> maildir;
  struct stat st {};
  const bool exists = stat(o.maildir.c_str(), &st) == 0;
  try {
    if (exists || !o.dryRun) {
      // One fsync per message (its file); the renames and the record are synced once, before
      // anything is deleted and at the end.
      TKvMaildirOptions options;
      options.syncEachDelivery = false;
      maildir = std::make_unique<TKvMaildir>(
          o.maildir, MailboxKey(accountName, o.host, o.port, o.user), std::move(options));
    }
  } catch (const std::exception& e) {
    report(e.what());
    return 1;
  }
  auto contains = [&maildir](const std::string& uid) {
    return maildir != nullptr && maildir->Contains(uid);
  };

  TKvPop3 pop;
  ApplyServerOptions(pop, o);
  pop.SetPassword(password);
  SecureErase(password);
  bool quiet = false;  // a probe whose failure is an answer, not an error
  std::string quietText;
  pop.OnError = [&](QObject*, const std::string& text) {
    if (quiet) {
      quietText = text;
    } else {
      report(text);
    }
  };
  auto failed = [&](int reportsBefore) {
    if (reports == reportsBefore) report(pop.StatusText());
    return 1;
  };
  auto logout = [&pop, &o] {
    pop.Logout();
    PumpUntil([&] { return !pop.Connected(); }, o.timeout * 1000LL);
  };
  // Runs an operation of the retriever to its end; true when it succeeded.
  auto run = [&](bool started) {
    const int before = reports;
    if (!started) {
      if (!quiet) failed(before);
      return false;
    }
    PumpUntil(
        [&] {
          const TEmailState s = pop.State();
          return s == ES_OperateOk || s == ES_Error || s == ES_TimeOut || s == Es_None ||
                 !pop.Connected();
        },
        INT32_MAX);
    return pop.State() == ES_OperateOk && reports == before && quietText.empty();
  };

  if (!pop.Login()) return failed(0);
  if (reports > 0) return 1;  // the mailbox list after the login failed
  if (!run(pop.Capabilities())) return 1;

  // UIDL when CAPA lists it, or when there is no CAPA to ask.
  bool haveUidl = false;
  if (pop.HasCapability("UIDL") || pop.CapabilityList().empty()) {
    quiet = pop.CapabilityList().empty();
    haveUidl = run(pop.Uidl());
    const bool probeFailed = quiet && !haveUidl;
    quiet = false;
    quietText.clear();
    if (!haveUidl && !probeFailed) return 1;
    if (probeFailed && o.all) {
      // The refused probe may have left the session unusable: start a clean one.
      logout();
      if (!pop.Login()) return failed(reports);
      if (reports > 0) return 1;
    }
  }
  if (!haveUidl && !o.all) {
    report(
        "the server offers no UIDL, so sync cannot tell new messages from those it fetched "
        "before; --all fetches every message (copies already in the Maildir are recognised "
        "by their content and not stored twice)");
    logout();
    return 1;
  }

  // The session's mailbox: LIST gives numbers and sizes, UIDL the UIDs.
  std::vector<TServerMessage> messages;
  std::map<long, std::size_t> byNumber;
  for (std::size_t i = 0; i < pop.MailList().Count(); ++i) {
    const std::string& line = pop.MailList()[i];
    const std::size_t eq = line.find('=');
    long number = 0;
    std::int64_t size = -1;
    if (eq == std::string::npos) continue;
    const char* first = line.data();
    if (std::from_chars(first, first + eq, number).ec != std::errc() || number < 1) continue;
    if (std::from_chars(first + eq + 1, first + line.size(), size).ec != std::errc()) size = -1;
    if (byNumber.count(number) != 0) continue;
    byNumber[number] = messages.size();
    messages.push_back({number, size, {}});
  }
  TSummary summary;
  if (haveUidl) {
    std::map<std::string, int> seen;
    for (const TKvPop3::TUidEntry& e : pop.UidList()) ++seen[e.Uid];
    for (const TKvPop3::TUidEntry& e : pop.UidList()) {
      auto it = byNumber.find(e.Number);
      if (it == byNumber.end()) {
        byNumber[e.Number] = messages.size();
        messages.push_back({e.Number, -1, {}});
        it = byNumber.find(e.Number);
      }
      // A UID given twice could make one message stand for another: neither is touched.
      if (IsValidUid(e.Uid) && seen[e.Uid] == 1) messages[it->second].uid = e.Uid;
    }
    for (const TServerMessage& m : messages) {
      if (m.uid.empty()) ++summary.untrusted;
    }
  }
  summary.onServer = messages.size();

  try {
    if (haveUidl && maildir) {
      std::vector<std::string> serverUids;
      for (const TKvPop3::TUidEntry& e : pop.UidList()) serverUids.push_back(e.Uid);
      maildir->Adopt(serverUids);
      const std::set<std::string, std::less<>> onServer(serverUids.begin(), serverUids.end());
      std::vector<std::string> gone;
      for (const std::string& uid : maildir->Uids()) {
        if (onServer.count(uid) == 0) gone.push_back(uid);
      }
      summary.forgotten = gone.size();
      if (!o.dryRun) maildir->Forget(gone);
    }
  } catch (const std::exception& e) {
    report(e.what());
    logout();
    return 1;
  }

  std::vector<long> plan;
  std::uint64_t planBytes = 0;
  std::map<long, const TServerMessage*> planned;
  for (const TServerMessage& m : messages) {
    if (haveUidl && (m.uid.empty() || contains(m.uid))) continue;
    if (o.maxSize >= 0 && m.size > o.maxSize) {
      ++summary.overSize;
      continue;
    }
    if (Pop3Limits::AboveDownloadCeiling(m.size)) {
      // Never asked for: the rest of the mailbox goes on, and the run ends as failed.
      ++summary.overCeiling;
      report(AboveCeilingText(m.number, m.size, m.uid));
      continue;
    }
    plan.push_back(m.number);
    planned[m.number] = &m;
    planBytes += static_cast<std::uint64_t>(std::max<std::int64_t>(m.size, 0));
  }
  if (summary.untrusted > 0) {
    report(std::to_string(summary.untrusted) +
           " message(s) without a usable UID (missing, invalid or given twice) are left on "
           "the server untouched");
  }

  // In a dry run the plan is the answer.
  if (o.dryRun) {
    summary.fetched = plan.size();
    summary.bytes = planBytes;
    if (o.deleteOnServer) {
      for (const TServerMessage& m : messages) {
        const bool safe = haveUidl && !m.uid.empty() && contains(m.uid);
        if (safe || planned.count(m.number) != 0) ++summary.deleted;
      }
    }
    logout();
    PrintSummary(o, summary, o.maildir);
    return summary.untrusted > 0 || summary.overCeiling > 0 ? 1 : 0;
  }

  // Deliver each message as it arrives; after a failure to store one, the rest of the batch
  // is let through unstored and nothing more is asked of the server.
  meter = std::make_unique<TSyncMeter>(isatty(STDERR_FILENO) != 0, plan.size(), planBytes);
  bool storeFailed = false;
  std::size_t retrieved = 0;
  std::uint64_t receivedBytes = 0;
  std::uint64_t currentBytes = 0;
  std::vector<long> deliveredNumbers;  // without UIDL: what --delete may remove
  // What arrives goes into the index as it is delivered, on a thread of the index's own.
  std::unique_ptr<TKvIndexFeed> index = maildir && !o.dryRun ? StartIndexFeed(o.maildir) : nullptr;
  pop.OnProgress = [&](QObject*, float percent) {
    if (percent >= 100 || meter == nullptr) return;
    const auto it = planned.find(plan[std::min(retrieved, plan.size() - 1)]);
    const std::int64_t size = it != planned.end() ? it->second->size : 0;
    currentBytes = static_cast<std::uint64_t>(static_cast<double>(std::max<std::int64_t>(size, 0)) *
                                              percent / 100.0);
    meter->Update(retrieved, receivedBytes + currentBytes, false);
  };
  pop.OnRetrieved = [&](QObject*, long number, const std::string& bytes) {
    ++retrieved;
    receivedBytes += bytes.size();
    currentBytes = 0;
    if (storeFailed) return;
    try {
      const auto it = planned.find(number);
      if (it == planned.end()) return;  // not asked for
      const std::string uid = haveUidl ? it->second->uid : ContentUid(bytes);
      if (std::unique_ptr<TKvDelivery> delivery = maildir->Begin(uid)) {
        // In pieces: the line-end conversion then needs only a piece more memory.
        constexpr std::size_t kPiece = 1 << 20;
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
          delivery->Write(std::string_view(bytes).substr(at, kPiece));
        }
        const std::string file = delivery->Commit();
        if (index) index->Add(file);
        ++summary.fetched;
        summary.bytes += bytes.size();
      }
      deliveredNumbers.push_back(number);
    } catch (const std::exception& e) {
      storeFailed = true;
      report(e.what());
    }
    meter->Update(retrieved, receivedBytes, retrieved == plan.size());
  };
  bool batchOk = true;
  if (!plan.empty()) {
    meter->Start();
    meter->Update(0, 0, true);
    // Batches of a few MiB as listed: the server answers a pipelined batch as fast as it can,
    // and what the disk has not taken yet waits in memory, so the batch bounds it.
    constexpr std::uint64_t kBatchBytes = 2 << 20;
    for (std::size_t from = 0; batchOk && !storeFailed && from < plan.size();) {
      std::vector<long> batch;
      std::uint64_t bytes = 0;
      for (; from < plan.size() && (batch.empty() || bytes < kBatchBytes); ++from) {
        batch.push_back(plan[from]);
        bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(planned[plan[from]]->size, 0));
      }
      batchOk = run(pop.DownloadMany(batch));
    }
    meter->Finish();
  }
  pop.OnProgress = nullptr;
  pop.OnRetrieved = nullptr;
  if (batchOk && retrieved < plan.size()) {
    report("the server sent " + std::to_string(retrieved) + " of " + std::to_string(plan.size()) +
           " messages");
    batchOk = false;
  }

  // Only what is on disk leaves the server; a session that fails before QUIT deletes nothing.
  bool synced = true;
  try {
    maildir->Sync();
  } catch (const std::exception& e) {
    synced = false;
    report(e.what());
  }
  if (o.deleteOnServer && synced && !storeFailed && pop.State() == ES_OperateOk &&
      pop.Connected()) {
    std::vector<long> removable;
    if (haveUidl) {
      for (const TServerMessage& m : messages) {
        if (!m.uid.empty() && contains(m.uid)) removable.push_back(m.number);
      }
    } else {
      removable = deliveredNumbers;
    }
    if (!removable.empty() && run(pop.DeleteMany(removable))) summary.deleted = removable.size();
  }
  logout();
  try {
    if (maildir) maildir->Close();
  } catch (const std::exception& e) {
    report(e.what());
  }
  FinishIndexFeed(index);
  PrintSummary(o, summary, o.maildir);
  const bool complete = batchOk && !storeFailed && reports == 0;
  return complete && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace kv::cli
