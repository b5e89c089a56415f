// Where the retriever delivers: a Maildir, an mbox file or a delivery command. Each keeps the
// record of the UIDs it confirmed, and only those count as delivered (what --delete may remove).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KvDestination.h"
#include "KvUidRecord.h"

namespace kv {

// The envelope a delivery may need: the sender (for an mbox's "From " line and %F) and the
// recipient (%T). Either may be empty.
struct TKvEnvelope {
  std::string sender;
  std::string recipient;
};

class TKvMailSink {
 public:
  virtual ~TKvMailSink() = default;

  // What the summary and errors call this destination (the folder, file or command).
  virtual std::string Describe() const = 0;
  virtual bool Contains(std::string_view uid) const = 0;
  virtual const std::set<std::string, std::less<>>& Uids() const = 0;
  // When `uid` was delivered (seconds since 1970), or nullopt when it was not.
  virtual std::optional<std::int64_t> DeliveredAt(std::string_view uid) const = 0;
  // How many runs in a row failed to take `uid`, and one more of them.
  virtual int Failures(std::string_view uid) const = 0;
  virtual int RecordFailure(std::string_view uid) = 0;

  // Delivers one message as received (CR LF line ends); returns where it went, or nullopt when
  // the UID is already delivered. Raises std::exception with the reason when it is not
  // delivered, and then nothing of it is recorded.
  virtual std::optional<std::string> Deliver(std::string_view uid, std::string_view messageBytes,
                                             const TKvEnvelope& envelope) = 0;
  // Records the server's UIDs this destination holds without a record of them; returns how many.
  virtual std::size_t Adopt(const std::vector<std::string>& serverUids) = 0;
  // Drops UIDs the server no longer has from the record.
  virtual void Forget(const std::vector<std::string>& uids) = 0;
  // Makes every delivery so far durable; call before deleting anything on the server.
  virtual void Sync() = 0;
  virtual void Close() = 0;
};

struct TKvSinkOptions {
  TKvClock clock;
  // false: each message is synced before it counts, its record line at Sync() (batches).
  bool syncEachDelivery = true;
  // Where a delivery command's UID record lives (made 0700 when missing); empty: the
  // default state folder.
  std::string stateFolder;
  std::chrono::milliseconds commandLimit{60000};
  std::chrono::milliseconds lockWait{10000};
};

// The destination `destination` names, opened for one account (its record read, its lock taken).
// Raises std::exception with the reason.
std::unique_ptr<TKvMailSink> OpenMailSink(const TKvDestination& destination, std::string accountKey,
                                          const TKvSinkOptions& options);

}  // namespace kv
