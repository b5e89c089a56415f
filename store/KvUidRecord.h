// The record of the UIDs delivered from each account, kept beside the mail it describes. One
// kvmail run at a time holds it (a lock file beside it). Lines after the header:
//   "D ACCOUNT UID TIME"  delivered at TIME (seconds since 1970; records written before the
//                         time was kept have "D ACCOUNT UID", read as delivered when first read)
//   "P ACCOUNT UID TAG"   about to be delivered under TAG; the store settles it at the next open
//   "F ACCOUNT UID"       forgotten
//   "X ACCOUNT UID N"     the last N runs failed to take it (cleared by a delivery)
// ACCOUNT is Hash16 of the account key.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Seconds since 1970; tests inject their own.
using TKvClock = std::function<std::int64_t()>;
std::int64_t SystemClockSeconds();

class TKvUidRecord {
 public:
  // Opens FOLDER/NAME for one account (created when missing), takes the lock FOLDER/NAME.lock
  // and reads it. For each pending line, `reached(tag)` says whether that delivery arrived.
  // Errors raise std::system_error or std::runtime_error naming the file.
  TKvUidRecord(std::string folder, std::string name, const std::string& accountKey,
               TKvClock clock = {},
               const std::function<bool(const std::string& tag)>& reached = {});
  ~TKvUidRecord();
  TKvUidRecord(const TKvUidRecord&) = delete;
  TKvUidRecord& operator=(const TKvUidRecord&) = delete;

  const std::string& Path() const { return FPath; }
  bool IsOpen() const { return FLogFd >= 0; }
  bool Contains(std::string_view uid) const;
  const std::set<std::string, std::less<>>& Uids() const;
  std::optional<std::int64_t> DeliveredAt(std::string_view uid) const;
  // How many runs in a row failed to take `uid`.
  int Failures(std::string_view uid) const;
  std::int64_t Now() const { return FClock(); }

  void Pending(std::string_view uid, std::string_view tag, bool sync);
  // Counts `uid` delivered now. With `sync` false the line waits for Flush().
  void Delivered(std::string_view uid, bool sync);
  // Delivered lines for several UIDs at once, synced.
  void AddDelivered(const std::vector<std::string>& uids);
  void Forget(const std::vector<std::string>& uids);
  // One more failed run for `uid`; returns the count now.
  int Failed(std::string_view uid);
  // Writes and syncs the delivered lines waiting; `beforeWrite` runs first when there are any.
  void Flush(const std::function<void()>& beforeWrite = {});
  // Flushes, rewrites the record without its history and releases the lock.
  void Close();

 private:
  struct TEntry {
    std::int64_t time = 0;
  };
  void Load(const std::function<bool(const std::string&)>& reached);
  void Compact();
  void Append(const std::string& lines, bool sync);
  std::string DeliveredLine(std::string_view uid, std::int64_t time) const;

  std::string FFolder, FName, FPath, FAccountHash;
  TKvClock FClock;
  int FDirFd = -1, FLockFd = -1, FLogFd = -1;
  std::map<std::string, std::map<std::string, TEntry, std::less<>>, std::less<>> FDelivered;
  std::map<std::string, std::map<std::string, int, std::less<>>, std::less<>> FFailures;
  std::set<std::string, std::less<>> FUids;  // this account's, for Uids()
  bool FNeedsRewrite = false;
  bool FChanged = false;
  std::string FUnsynced;
};

}  // namespace kv
