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
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "KvEmailComponent.h"
#include "KvIndexFeed.h"
#include "KvMailSink.h"
#include "KvMaildir.h"
#include "KvMbox.h"
#include "KvOAuth.h"
#include "KvPop3Framing.h"
#include "KvSecure.h"
#include "KvSyncPolicy.h"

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
  pop.SetTlsOptions(
      {account.tlsFingerprint, account.tlsMinVersion, account.tlsCert, account.tlsKey});
  pop.SetAuthzid(account.authzid);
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
  const auto warn = [&events](const std::string& text) {
    if (events.warning) events.warning(text);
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

  // The destination first: a second run on it, or one that cannot be written, stops here
  // before the server is asked anything. A dry run creates nothing.
  const TKvDestination& to = request.delivery;
  std::unique_ptr<TKvMailSink> sink;
  struct stat st {};
  const std::string probe =
      to.kind == TKvDestination::TKind::Mda ? DefaultStateFolder() + "/mda.kvmail-uidl" : to.target;
  const bool exists = stat(probe.c_str(), &st) == 0;
  try {
    if (exists || !request.dryRun) {
      // One fsync per message (its file); the record is synced once, before anything is
      // deleted and at the end.
      TKvSinkOptions options;
      options.syncEachDelivery = false;
      sink = OpenMailSink(to, request.mailboxKey, options);
    }
  } catch (const std::exception& e) {
    report(e.what());
    return false;
  }
  auto contains = [&sink](const std::string& uid) {
    return sink != nullptr && sink->Contains(uid);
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
      pop.OnTop = nullptr;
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

  // The list comes after UIDL, and only when something is to be fetched or deleted.
  pop.SetListOnLogin(false);
  if (request.tokens != nullptr) {
    // A refused access token is renewed once and tried again; that failure is the one told.
    quiet = true;
    const bool in = pop.Login();
    quiet = false;
    const bool refused = !in && quietText.starts_with(TokenRefusedText());
    if (!in && !refused) {
      if (!stopped()) report(quietText.empty() ? pop.StatusText() : quietText);
      return false;
    }
    quietText.clear();
    if (!in) {
      request.tokens->Refused();
      std::string error;
      std::optional<std::string> token = request.tokens->Get(error);
      if (!token) {
        report(error);
        return false;
      }
      pop.SetPassword(*token);
      SecureErase(*token);
      if (!pop.Login()) return failed(0);
    }
  } else if (!pop.Login()) {
    return failed(0);
  }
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

  // An unchanged mailbox costs its UIDL alone: LIST is asked for when a UID is new to the
  // destination, or a delivered one is due for deletion.
  bool needList = !haveUidl || request.dryRun || request.killSize >= 0;
  if (haveUidl && !needList) {
    TKvSyncPolicy due;
    due.deleteOnServer = request.deleteOnServer;
    due.deleteAfterDays = request.deleteAfterDays;
    const std::int64_t at = SystemClockSeconds();
    for (const TKvPop3::TUidEntry& e : pop.UidList()) {
      if (!IsValidUid(e.Uid)) continue;
      if (!contains(e.Uid) || DueForDeletion(sink->DeliveredAt(e.Uid), due, at)) {
        needList = true;
        break;
      }
    }
  }
  if (needList) {
    const int before = reports;
    pop.RefreshMailList();
    if (pop.ListRefused() && !stopped()) report(pop.StatusText());
    if (reports > before || !pop.Connected() || stopped()) {
      if (reports == before && !stopped()) report(pop.StatusText());
      logout();
      return false;
    }
  }

  // The session's mailbox: LIST gives numbers and sizes, UIDL the UIDs.
  std::vector<TServerMessage> messages;
  std::map<long, std::size_t> byNumber;
  if (!needList) {
    for (const TKvPop3::TUidEntry& e : pop.UidList()) {
      if (byNumber.count(e.Number) != 0) continue;
      byNumber[e.Number] = messages.size();
      messages.push_back({e.Number, -1, {}});
    }
  }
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
        // Nothing to ask for by its size: left alone, and the rest goes on.
        warn("message " + std::to_string(e.Number) + " is in UIDL but not in LIST; skipped");
        continue;
      }
      // A UID given twice could make one message stand for another: neither is touched.
      if (IsValidUid(e.Uid) && seen[e.Uid] == 1) messages[it->second].uid = e.Uid;
    }
    std::set<long> inUidl;
    for (const TKvPop3::TUidEntry& e : pop.UidList()) inUidl.insert(e.Number);
    for (const TServerMessage& m : messages) {
      if (needList && inUidl.count(m.number) == 0) {
        warn("message " + std::to_string(m.number) + " is in LIST but not in UIDL; skipped");
      }
      if (m.uid.empty()) ++summary.untrusted;
    }
  }
  summary.onServer = messages.size();

  try {
    if (haveUidl && sink) {
      std::vector<std::string> serverUids;
      for (const TKvPop3::TUidEntry& e : pop.UidList()) serverUids.push_back(e.Uid);
      sink->Adopt(serverUids);
      const std::set<std::string, std::less<>> onServer(serverUids.begin(), serverUids.end());
      std::vector<std::string> gone;
      for (const std::string& uid : sink->Uids()) {
        if (onServer.count(uid) == 0) gone.push_back(uid);
      }
      summary.forgotten = gone.size();
      if (!request.dryRun) sink->Forget(gone);
    }
  } catch (const std::exception& e) {
    report(e.what());
    logout();
    return false;
  }
  auto reportUntrusted = [&] {
    if (summary.untrusted == 0) return;
    report(std::to_string(summary.untrusted) +
           " message(s) without a usable UID (missing, invalid or given twice) are left on "
           "the server untouched");
  };
  if (!needList) {
    // Nothing new and nothing due (a poll of an unchanged mailbox): the session ends here.
    reportUntrusted();
    logout();
    try {
      if (sink) sink->Close();
    } catch (const std::exception& e) {
      report(e.what());
    }
    summary.finished = true;
    return reports == 0;
  }

  TKvSyncPolicy policy;
  policy.deleteOnServer = request.deleteOnServer;
  policy.maxSize = request.maxSize;
  policy.killSize = request.killSize;
  policy.deleteAfterDays = request.deleteAfterDays;
  policy.fetchLimit = request.fetchLimit;
  const std::int64_t now = SystemClockSeconds();
  std::vector<TKvListed> listed;
  listed.reserve(messages.size());
  for (const TServerMessage& m : messages) listed.push_back({m.number, m.uid, m.size});
  TKvSyncPlan sketch = PlanSync(listed, sink.get(), policy, haveUidl, now);
  summary.overSize = sketch.overSize;
  std::vector<long> deleteUnfetched = sketch.deleteUnfetched;
  std::vector<long> plan;
  std::uint64_t planBytes = 0;
  std::map<long, const TServerMessage*> planned;
  auto failedMessage = [&](const TServerMessage& m, const std::string& reason) {
    int runs = 0;
    try {
      if (sink && !m.uid.empty() && !request.dryRun) runs = sink->RecordFailure(m.uid);
    } catch (const std::exception&) {
      // The count is a courtesy; the failure itself is reported either way.
    }
    summary.failed.push_back({m.number, m.uid, m.size, reason});
    report(MessageFailureLine(m.number, m.uid, m.size, reason, runs));
  };
  for (const long number : sketch.fetch) {
    const TServerMessage& m = messages[byNumber[number]];
    if (Pop3Limits::AboveDownloadCeiling(m.size)) {
      // Never asked for: the rest of the mailbox goes on, and the run ends as failed.
      ++summary.overCeiling;
      report(AboveCeilingText(m.number, m.size, m.uid));
      continue;
    }
    plan.push_back(m.number);
    planned[m.number] = &m;
  }

  // The filter reads each message's header (TOP n 0) and decides before anything is fetched.
  if (!request.filter.empty() && !plan.empty()) {
    std::map<long, std::string> headers;
    pop.OnTop = [&headers](QObject*, long number, const std::string& bytes) {
      headers[number] = bytes;
    };
    const bool topped = run(pop.TopMany(plan, 0));
    pop.OnTop = nullptr;
    std::vector<long> kept;
    for (const long number : plan) {
      const TServerMessage& m = *planned[number];
      const auto h = headers.find(number);
      if (h == headers.end()) {
        if (topped) failedMessage(m, "the server sent no header for the filter");
        continue;
      }
      const TKvFilterAnswer answer = RunFilter(request.filter, h->second, m.size);
      switch (answer.verdict) {
        case TKvFilterVerdict::Deliver:
          kept.push_back(number);
          break;
        case TKvFilterVerdict::Delete:
          if (request.deleteOnServer) deleteUnfetched.push_back(number);
          break;
        case TKvFilterVerdict::Leave:
          break;
        case TKvFilterVerdict::Error:
          failedMessage(m, answer.reason);
          break;
      }
    }
    plan = kept;
    if (!topped && (!pop.Connected() || pop.State() != ES_OperateOk || stopped())) {
      logout();
      return false;
    }
  }
  for (const long number : plan) {
    planBytes += static_cast<std::uint64_t>(std::max<std::int64_t>(planned[number]->size, 0));
  }
  summary.planned = plan.size();
  summary.plannedBytes = planBytes;
  summary.planMade = true;
  reportUntrusted();

  // In a dry run the plan is the answer.
  if (request.dryRun) {
    summary.fetched = plan.size();
    summary.bytes = planBytes;
    if (request.deleteOnServer) {
      summary.deleted = sketch.deleteDelivered.size() + deleteUnfetched.size();
      if (request.deleteAfterDays <= 0) summary.deleted += plan.size();
    }
    logout();
    summary.finished = true;
    return summary.untrusted == 0 && summary.overCeiling == 0 && summary.failed.empty();
  }

  // Deliver each message as it arrives. A message that cannot be fetched or delivered stays
  // with itself: reported, left on the server, and the batch goes on.
  if (events.planned) events.planned(plan.size(), planBytes);
  std::size_t retrieved = 0;
  std::set<long> done;  // retrieved, or failed for good this run
  std::uint64_t receivedBytes = 0;
  std::vector<long> deliveredNumbers;  // without UIDL: what --delete may remove
  // What arrives goes into the index as it is delivered, on a thread of the index's own.
  std::unique_ptr<TKvIndexFeed> index =
      to.kind == TKvDestination::TKind::Maildir && sink && request.index
          ? std::make_unique<TKvIndexFeed>(to.target)
          : nullptr;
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
    done.insert(number);
    receivedBytes += bytes.size();
    const auto it = planned.find(number);
    if (it == planned.end()) return;  // not asked for
    const std::string uid = haveUidl ? it->second->uid : ContentUid(bytes);
    try {
      if (const std::optional<std::string> file = sink->Deliver(uid, bytes, {})) {
        if (index) index->Add(*file);
        ++summary.fetched;
        summary.bytes += bytes.size();
        if (events.delivered) events.delivered(*file);
      }
      deliveredNumbers.push_back(number);
    } catch (const std::exception& e) {
      TServerMessage m = *it->second;
      m.uid = uid;
      failedMessage(m, e.what());
    }
    if (events.progress) events.progress(retrieved, receivedBytes);
  };
  bool batchOk = true;
  // Batches of a few MiB as listed: the server answers a pipelined batch as fast as it can,
  // and what the disk has not taken yet waits in memory, so the batch bounds it.
  constexpr std::uint64_t kBatchBytes = 2 << 20;
  while (!plan.empty() && !stopped()) {
    std::vector<long> batch;
    std::uint64_t bytes = 0;
    for (const long number : plan) {
      if (done.count(number) != 0) continue;
      if (!batch.empty() && bytes >= kBatchBytes) break;
      batch.push_back(number);
      bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(planned[number]->size, 0));
    }
    if (batch.empty()) break;
    // A refused message is its own failure, not the session's: its words are kept for its
    // line.
    quiet = true;
    const bool ok = run(pop.DownloadMany(batch));
    quiet = false;
    const std::string reason = quietText;
    quietText.clear();
    if (ok) {
      for (const long number : batch) done.insert(number);
      continue;
    }
    if (stopped()) break;
    long refused = 0;
    for (const long number : batch) {
      if (done.count(number) == 0) {
        refused = number;
        break;
      }
    }
    if (!pop.Connected() || pop.State() != ES_OperateOk || refused == 0) {
      // The connection is gone: what was not fetched waits for the next run.
      report(reason.empty() ? pop.StatusText() : reason);
      batchOk = false;
      break;
    }
    done.insert(refused);
    failedMessage(*planned[refused], reason.empty() ? pop.StatusText() : reason);
  }
  pop.OnProgress = nullptr;
  pop.OnRetrieved = nullptr;

  // Only what is on disk leaves the server; a session that fails before QUIT deletes nothing.
  bool synced = true;
  try {
    if (sink) sink->Sync();
  } catch (const std::exception& e) {
    synced = false;
    report(e.what());
  }
  if (request.deleteOnServer && synced && !stopped() && pop.State() == ES_OperateOk &&
      pop.Connected()) {
    std::vector<long> removable = deleteUnfetched;
    if (haveUidl) {
      for (const TServerMessage& m : messages) {
        if (!m.uid.empty() && contains(m.uid) &&
            DueForDeletion(sink->DeliveredAt(m.uid), policy, now)) {
          removable.push_back(m.number);
        }
      }
      std::sort(removable.begin(), removable.end());
    } else {
      removable = deliveredNumbers;
    }
    if (!removable.empty() && run(pop.DeleteMany(removable))) summary.deleted = removable.size();
  }
  logout();
  try {
    if (sink) sink->Close();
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
  summary.finished = true;
  return batchOk && summary.failed.empty() && reports == 0 && !stopped();
}

}  // namespace kv
