#include "KvSync.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <climits>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "KvEmailComponent.h"
#include "KvIndexFeed.h"
#include "KvMaildir.h"
#include "KvPop3Framing.h"

namespace kv {

namespace {

// Runs the event loop until `done` holds, looking again after every batch of events, so that
// the end of an operation is seen at once. `limitMs` bounds the wait.
template <class Pred>
void PumpUntil(Pred done, qint64 limitMs) {
  QElapsedTimer clock;
  clock.start();
  // An event at the limit, so that the last wait cannot sleep past it.
  QTimer limit;
  limit.setSingleShot(true);
  limit.start(static_cast<int>(std::min<qint64>(limitMs, INT32_MAX)));
  while (!done() && clock.elapsed() <= limitMs) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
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

// One message of the mailbox as this session sees it.
struct TServerMessage {
  long number = 0;
  std::int64_t size = -1;  // from LIST; -1 when LIST did not name it
  std::string uid;         // empty: none, or one sync must not trust
};

}  // namespace

void ApplyAccount(TKvPop3& pop, const TKvAccount& account) {
  pop.SetPop3Host(account.host);
  pop.SetPop3Port(account.EffectivePort());
  pop.SetTlsMode(account.tls);
  pop.SetTlsCaFile(account.caFile);
  pop.SetUserName(account.user);
  pop.SetLoginMethod(account.LoginMethod());
}

bool SyncMailbox(TKvPop3& pop, const TSyncRequest& request, const TSyncEvents& events,
                 TSyncSummary& summary) {
  summary = {};
  int reports = 0;
  const auto report = [&reports, &events](const std::string& text) {
    ++reports;
    if (events.report) events.report(text);
  };
  // The user's 取消 reaches the component while it waits.
  QTimer watch;
  if (events.cancelled) {
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
      if (!summary.cancelled && events.cancelled()) {
        summary.cancelled = true;
        pop.Cancel();
      }
    });
    watch.start();
  }
  const auto stopped = [&] { return summary.cancelled; };

  // The Maildir first: a second run on it, or a folder that cannot be written, stops here
  // before the server is asked anything. A dry run creates nothing.
  std::unique_ptr<TKvMaildir> maildir;
  struct stat st {};
  const bool exists = stat(request.maildir.c_str(), &st) == 0;
  try {
    if (exists || !request.dryRun) {
      // One fsync per message (its file); the renames and the record are synced once, before
      // anything is deleted and at the end.
      TKvMaildirOptions options;
      options.syncEachDelivery = false;
      maildir =
          std::make_unique<TKvMaildir>(request.maildir, request.mailboxKey, std::move(options));
    }
  } catch (const std::exception& e) {
    report(e.what());
    return false;
  }
  auto contains = [&maildir](const std::string& uid) {
    return maildir != nullptr && maildir->Contains(uid);
  };

  bool quiet = false;  // a probe whose failure is an answer, not an error
  std::string quietText;
  pop.OnError = [&](QObject*, const std::string& text) {
    if (stopped()) return;  // a cancel is said by whoever asked for it
    if (quiet) {
      quietText = text;
    } else {
      report(text);
    }
  };
  struct TUnhook {
    TKvPop3& pop;
    ~TUnhook() {
      pop.OnError = nullptr;
      pop.OnProgress = nullptr;
      pop.OnRetrieved = nullptr;
    }
  } unhook{pop};
  auto failed = [&](int reportsBefore) {
    if (reports == reportsBefore && !stopped()) report(pop.StatusText());
    return false;
  };
  auto logout = [&pop, &request] {
    pop.Logout();
    PumpUntil([&] { return !pop.Connected(); }, request.logoutTimeoutMs);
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
    return pop.State() == ES_OperateOk && reports == before && quietText.empty() && !stopped();
  };

  if (!pop.Login()) return failed(0);
  if (reports > 0 || stopped()) return false;  // the mailbox list after the login failed
  if (!run(pop.Capabilities())) return false;

  // UIDL when CAPA lists it, or when there is no CAPA to ask.
  bool haveUidl = false;
  if (pop.HasCapability("UIDL") || pop.CapabilityList().empty()) {
    quiet = pop.CapabilityList().empty();
    haveUidl = run(pop.Uidl());
    const bool probeFailed = quiet && !haveUidl;
    quiet = false;
    quietText.clear();
    if (stopped()) return false;
    if (!haveUidl && !probeFailed) return false;
    if (probeFailed && request.all) {
      // The refused probe may have left the session unusable: start a clean one.
      logout();
      if (!pop.Login()) return failed(reports);
      if (reports > 0) return false;
    }
  }
  if (!haveUidl && !request.all) {
    report(
        "the server offers no UIDL, so sync cannot tell new messages from those it fetched "
        "before; --all fetches every message (copies already in the Maildir are recognised "
        "by their content and not stored twice)");
    logout();
    return false;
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
      if (!request.dryRun) maildir->Forget(gone);
    }
  } catch (const std::exception& e) {
    report(e.what());
    logout();
    return false;
  }

  std::vector<long> plan;
  std::uint64_t planBytes = 0;
  std::map<long, const TServerMessage*> planned;
  for (const TServerMessage& m : messages) {
    if (haveUidl && (m.uid.empty() || contains(m.uid))) continue;
    if (request.maxSize >= 0 && m.size > request.maxSize) {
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
  summary.planned = plan.size();
  summary.plannedBytes = planBytes;
  summary.planMade = true;
  if (summary.untrusted > 0) {
    report(std::to_string(summary.untrusted) +
           " message(s) without a usable UID (missing, invalid or given twice) are left on "
           "the server untouched");
  }

  // In a dry run the plan is the answer.
  if (request.dryRun) {
    summary.fetched = plan.size();
    summary.bytes = planBytes;
    if (request.deleteOnServer) {
      for (const TServerMessage& m : messages) {
        const bool safe = haveUidl && !m.uid.empty() && contains(m.uid);
        if (safe || planned.count(m.number) != 0) ++summary.deleted;
      }
    }
    logout();
    return summary.untrusted == 0 && summary.overCeiling == 0 && reports == 0;
  }

  // Deliver each message as it arrives; after a failure to store one, the rest of the batch
  // is let through unstored and nothing more is asked of the server.
  if (events.planned) events.planned(plan.size(), planBytes);
  bool storeFailed = false;
  std::size_t retrieved = 0;
  std::uint64_t receivedBytes = 0;
  std::vector<long> deliveredNumbers;  // without UIDL: what --delete may remove
  // What arrives goes into the index as it is delivered, on a thread of the index's own.
  std::unique_ptr<TKvIndexFeed> index =
      maildir && request.index ? std::make_unique<TKvIndexFeed>(request.maildir) : nullptr;
  pop.OnProgress = [&](QObject*, float percent) {
    if (percent >= 100 || !events.progress || plan.empty()) return;
    const auto it = planned.find(plan[std::min(retrieved, plan.size() - 1)]);
    const std::int64_t size = it != planned.end() ? it->second->size : 0;
    const auto current = static_cast<std::uint64_t>(
        static_cast<double>(std::max<std::int64_t>(size, 0)) * percent / 100.0);
    events.progress(retrieved, receivedBytes + current);
  };
  pop.OnRetrieved = [&](QObject*, long number, const std::string& bytes) {
    ++retrieved;
    receivedBytes += bytes.size();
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
        if (events.delivered) events.delivered(file);
      }
      deliveredNumbers.push_back(number);
    } catch (const std::exception& e) {
      storeFailed = true;
      report(e.what());
    }
    if (events.progress) events.progress(retrieved, receivedBytes);
  };
  bool batchOk = true;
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
  pop.OnProgress = nullptr;
  pop.OnRetrieved = nullptr;
  if (batchOk && retrieved < plan.size() && !stopped()) {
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
  if (request.deleteOnServer && synced && !storeFailed && !stopped() &&
      pop.State() == ES_OperateOk && pop.Connected()) {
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
  if (index) {
    try {
      index->Finish();
      if (!index->Notice().empty() && events.notice) events.notice(index->Notice());
    } catch (const std::exception& e) {
      // The files are in the Maildir; the next reconcile indexes them.
      if (events.notice)
        events.notice(std::string("the index was not brought up to date: ") + e.what());
    }
  }
  return batchOk && !storeFailed && reports == 0 && !stopped();
}

}  // namespace kv
