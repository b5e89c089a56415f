// What a sync does with each message the server lists, before anything is downloaded: fetch
// it, leave it, delete it unfetched, or delete a copy delivered before. Plain data in, plain
// data out, so each rule is tested without a server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KvMailSink.h"
#include "KvShellCommand.h"

namespace kv {

struct TKvSyncPolicy {
  bool deleteOnServer = false;  // --delete
  std::int64_t maxSize = -1;    // --max-size: larger ones are left unfetched; -1 none
  // kill-size: larger ones are deleted unfetched with --delete, else left unfetched; -1 none.
  std::int64_t killSize = -1;
  // delete-after-days: with --delete a delivered message stays this many days after its
  // delivery; 0 deletes it at once.
  int deleteAfterDays = 0;
  long fetchLimit = -1;  // --fetch-limit: at most this many fetched a run; -1 none
  std::string filter;    // filter: asked about each message to fetch, from its headers
};

struct TKvListed {
  long number = 0;
  std::string uid;         // empty: none the sync can trust
  std::int64_t size = -1;  // as listed; -1 unknown
};

struct TKvSyncPlan {
  std::vector<long> fetch;            // in the server's order (the filter still to ask)
  std::vector<long> deleteUnfetched;  // kill-size with --delete
  std::vector<long> deleteDelivered;  // delivered before, and due
  std::size_t overSize = 0;           // left by --max-size or kill-size
  std::size_t overLimit = 0;          // left for the next run by --fetch-limit
  std::size_t keptDelivered = 0;      // delivered, kept on the server by delete-after-days
};

// With `haveUidl` false nothing is known delivered: every message is a candidate, and what was
// delivered is for the caller to delete.
TKvSyncPlan PlanSync(const std::vector<TKvListed>& listed, const TKvMailSink* sink,
                     const TKvSyncPolicy& policy, bool haveUidl, std::int64_t now);

// Whether a message delivered at `deliveredAt` may be deleted from the server at `now`.
bool DueForDeletion(std::optional<std::int64_t> deliveredAt, const TKvSyncPolicy& policy,
                    std::int64_t now);

// The one line a message that could not be taken is reported in: its number, UID, listed size
// and the reason; from the third run in a row that failed it, the line says so.
std::string MessageFailureLine(long number, std::string_view uid, std::int64_t size,
                               std::string_view reason, int failedRuns);

enum class TKvFilterVerdict { Deliver, Delete, Leave, Error };
struct TKvFilterAnswer {
  TKvFilterVerdict verdict = TKvFilterVerdict::Error;
  std::string reason;  // for Error: "the filter exited with status 3", …
};

// Runs the filter with the message's headers (as TOP gave them) on its standard input and %F
// (the sender) and %S (the listed size) expanded: exit 0 deliver, 1 delete unfetched (left when
// the sync does not delete), 2 leave unfetched, anything else an error for this message alone.
TKvFilterAnswer RunFilter(const std::string& command, std::string_view headers,
                          std::int64_t listedSize,
                          std::chrono::milliseconds limit = std::chrono::seconds(60));
TKvFilterAnswer FilterVerdictOf(const TKvCommandResult& result);

}  // namespace kv
