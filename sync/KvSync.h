// The sync of a POP3 mailbox into its delivery (a Maildir, an mbox or a delivery program), one
// session: the destination opened and settled, the login (an OAuth token renewed once when the
// server refuses it), the server's UIDs read and its list when something is new or due, the
// plan under the account's policies (size limits, filter, delete-after-days, fetch limit), the
// messages fetched in pipelined batches and delivered one by one, handed to the index as they
// come, a message that cannot be had left with its own failure, and with `deleteOnServer` what
// is safely delivered removed from the server before QUIT.
// kvmail-cli sync and the mailbox window's 收取 both run it; each reports in its own way: the
// session prints nothing, it tells through its events and its summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KvAccounts.h"
#include "KvDestination.h"

namespace kv {

class TKvPop3;
class TKvAccessTokens;

struct TSyncRequest {
  TKvDestination delivery;
  // The mailbox the UID record keys on: MailboxKey(account, host, port, user).
  std::string mailboxKey;
  bool deleteOnServer = false;
  long long maxSize = -1;  // -1: no limit
  bool dryRun = false;
  // Without UIDL: every message, copies already delivered known by their content.
  bool all = false;
  // The account's policies.
  std::string filter;
  long long killSize = -1;  // -1: none
  int deleteAfterDays = 0;
  long fetchLimit = -1;  // -1: no limit
  // Deliveries into a Maildir go into its index as they come.
  bool index = true;
  // An OAuth account's tokens: the password set on the component is the access token, and a
  // refused one is renewed once. Not owned; null for any other login.
  TKvAccessTokens* tokens = nullptr;
  // How long a logout may take, in milliseconds.
  std::int64_t logoutTimeoutMs = 60000;
};

// A message fetched or delivered in vain: left on the server, retried on the next run.
struct TSyncFailure {
  long number = 0;
  std::string uid;
  std::int64_t size = -1;
  std::string reason;
};

struct TSyncSummary {
  std::size_t onServer = 0;
  std::size_t planned = 0;
  std::uint64_t plannedBytes = 0;
  std::size_t fetched = 0;
  std::uint64_t bytes = 0;
  std::size_t deleted = 0;
  std::size_t overSize = 0;
  std::size_t overCeiling = 0;  // listed above the download ceiling: an error, left on the server
  std::size_t untrusted = 0;    // no UID, an invalid one or one given twice
  std::size_t forgotten = 0;
  std::vector<TSyncFailure> failed;
  bool cancelled = false;
  bool planMade = false;  // the session got as far as its plan
  // The session ran to its end (an unchanged mailbox, a dry run's plan, or the fetch): the
  // figures above are the run's answer.
  bool finished = false;
};

struct TSyncEvents {
  // Each failure, once, as one sentence (a message's own failure as its one line).
  std::function<void(const std::string& text)> report;
  // Something skipped that does not fail the run (a UIDL entry without a LIST entry).
  std::function<void(const std::string& text)> warning;
  // The plan is made: how many messages and bytes will come (before the first).
  std::function<void(std::size_t messages, std::uint64_t bytes)> planned;
  // Messages retrieved so far and bytes received (the one coming counted by its progress).
  std::function<void(std::size_t messages, std::uint64_t bytes)> progress;
  // A message delivered: its file in the Maildir (or what the delivery names it).
  std::function<void(const std::string& file)> delivered;
  // Looked at while the session waits; true ends it (the component's Cancel), with no report.
  std::function<bool()> cancelled;
  // A line about the index (made anew at open, say), not a failure.
  std::function<void(const std::string& text)> notice;
};

// The component set up for the account: server, port, security, CA file and TLS options,
// user, authorization identity and login method (everything but the password).
void ApplyAccount(TKvPop3& pop, const TKvAccount& account);

// Runs the whole session on `pop` (server, login and password set). True when everything
// planned was delivered (and deleted as asked) with no failure reported; a dry run plans and
// delivers nothing, and is true when no message stood in its way. Needs a QCoreApplication on
// the calling thread's side: the component's waits run that thread's event loop.
bool SyncMailbox(TKvPop3& pop, const TSyncRequest& request, const TSyncEvents& events,
                 TSyncSummary& summary);

}  // namespace kv
