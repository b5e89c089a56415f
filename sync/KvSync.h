// The sync of a POP3 mailbox into a Maildir, one session: the Maildir opened and settled, the
// server's list and UIDs read, the messages the Maildir lacks fetched (pipelined batches) and
// delivered one by one (tmp/, fsync, rename into new/, UID recorded) and handed to the index
// as they come, and with `deleteOnServer` removed from the server once they are safely on disk.
// kvmail-cli sync and the mailbox window's 收取 both run it; each reports in its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "KvAccounts.h"

namespace kv {

class TKvPop3;

struct TSyncRequest {
  std::string maildir;
  // The mailbox the UID record keys on: MailboxKey(account, host, port, user).
  std::string mailboxKey;
  bool deleteOnServer = false;
  long long maxSize = -1;  // -1: no limit
  bool dryRun = false;
  // Without UIDL: every message, copies already delivered known by their content.
  bool all = false;
  // Deliveries go into the Maildir's index as they come.
  bool index = true;
  // How long a logout may take, in milliseconds.
  std::int64_t logoutTimeoutMs = 60000;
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
  bool cancelled = false;
  bool planMade = false;  // the session got as far as its plan (the figures above hold)
};

struct TSyncEvents {
  // Each failure, once, as one sentence. The run ends as failed after any.
  std::function<void(const std::string& text)> report;
  // The plan is made: how many messages and bytes will come (before the first).
  std::function<void(std::size_t messages, std::uint64_t bytes)> planned;
  // Messages retrieved so far and bytes received (the one coming counted by its progress).
  std::function<void(std::size_t messages, std::uint64_t bytes)> progress;
  // A message delivered into new/: its path.
  std::function<void(const std::string& file)> delivered;
  // Looked at while the session waits; true ends it (the component's Cancel), with no report.
  std::function<bool()> cancelled;
  // A line about the index (made anew at open, say), not a failure.
  std::function<void(const std::string& text)> notice;
};

// The component set up for the account: server, port, security, CA file, user and login
// method (everything but the password).
void ApplyAccount(TKvPop3& pop, const TKvAccount& account);

// Runs the whole session on `pop` (server, login and password set). True when everything
// planned was delivered (and deleted as asked) with no failure reported; a dry run plans and
// delivers nothing. Needs a QCoreApplication on the calling thread's side: the component's
// waits run that thread's event loop.
bool SyncMailbox(TKvPop3& pop, const TSyncRequest& request, const TSyncEvents& events,
                 TSyncSummary& summary);

}  // namespace kv
