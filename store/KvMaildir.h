// The retriever's local store: delivery into a Maildir and the record of the UIDs delivered
// from each account. Plain C++ (POSIX), no Qt.
//
// Delivery writes tmp/NAME, fsyncs it, writes a "pending" line to the record and fsyncs it,
// renames the file into new/, fsyncs new/ and then writes a "delivered" line. The file name
// carries a tag (hash of account key and UID), so a pending line left by an interruption is
// settled at the next open by looking for its tag in new/ and cur/: found means delivered,
// not found means the rename never happened. Nothing is lost and nothing delivered twice.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KvMailSink.h"
#include "KvMailboxKey.h"
#include "KvUidRecord.h"

namespace kv {

// A UID as POP3 allows it: 1 to 70 characters from 0x21 to 0x7E.
bool IsValidUid(std::string_view uid);

// 16 lowercase hexadecimal digits of the 64-bit FNV-1a hash of `bytes`.
std::string Hash16(std::string_view bytes);
// The tag a delivered file carries in its name: Hash16(accountKey + '\0' + uid).
std::string UidTag(std::string_view accountKey, std::string_view uid);
// The tag in a Maildir file name (",U=" + 16 hex digits before the ":" part), or empty.
std::string_view TagOfFileName(std::string_view name);

// CR LF -> LF over a stream of chunks; every other byte, a lone CR included, passes unchanged.
// A CR at the end of a chunk is held until the next byte shows what it is.
class TCrLfToLf {
 public:
  // Appends the converted bytes of `chunk` to `out`.
  void Feed(std::string_view chunk, std::string& out);
  // Appends a CR still held back; call once after the last chunk.
  void Finish(std::string& out);

 private:
  bool FHeldCr = false;
};

struct TKvMaildirOptions {
  // Makes the unique part of a file name (before ",U="); empty: time.MusecPpidQnRrandom.host.
  // Tests set it to make names predictable.
  std::function<std::string()> uniqueName;
  // false: Commit syncs the message file only, and Sync() (or Close()) makes the renames into
  // new/ and their record lines durable together, two fsyncs for a whole batch instead of two
  // more per message. Contains() counts such deliveries at once, so a caller that acts on them
  // elsewhere (deletes the server's copy) calls Sync() first. A killed process loses nothing
  // either way; after a power cut a delivery not yet synced may be fetched again, never lost.
  bool syncEachDelivery = true;
  // The delivery times the record keeps; empty: the system clock.
  TKvClock clock;
};

class TKvMaildir;

// One message on its way into new/. Destroyed without Commit, it removes its file from tmp/.
class TKvDelivery {
 public:
  TKvDelivery(const TKvDelivery&) = delete;
  TKvDelivery& operator=(const TKvDelivery&) = delete;
  ~TKvDelivery();

  void Write(std::string_view chunk);  // raises std::system_error naming the file
  // Moves the message into new/ and records its UID; returns the path in new/.
  std::string Commit();

 private:
  friend class TKvMaildir;
  TKvDelivery(TKvMaildir& owner, std::string uid, std::string name, int fd);
  void Abort() noexcept;

  TKvMaildir& FOwner;
  std::string FUid;
  std::string FName;  // in tmp/, and later in new/
  int FFd;
  TCrLfToLf FConvert;
  std::string FBuffer;
};

// A Maildir together with its UID record DIR/.kvmail-uidl, opened for one account. The record
// holds the UIDs of every account that delivers here; one kvmail run at a time holds it (the
// lock is DIR/.kvmail-uidl.lock). Errors raise std::system_error or std::runtime_error, with
// the file named in the text.
class TKvMaildir final : public TKvMailSink {
 public:
  // Creates DIR, DIR/tmp, DIR/new and DIR/cur as needed (0700), takes the lock, reads the
  // record and settles what an interruption left: pending lines against the tags in new/ and
  // cur/, files of unfinished deliveries in tmp/ (and any tmp/ file older than 36 hours).
  TKvMaildir(std::string dir, std::string accountKey, TKvMaildirOptions options = {});
  ~TKvMaildir() override;
  TKvMaildir(const TKvMaildir&) = delete;
  TKvMaildir& operator=(const TKvMaildir&) = delete;

  const std::string& Dir() const { return FDir; }
  std::string Describe() const override { return FDir; }
  bool Contains(std::string_view uid) const override;
  const std::set<std::string, std::less<>>& Uids() const override;
  std::optional<std::int64_t> DeliveredAt(std::string_view uid) const override;
  int Failures(std::string_view uid) const override;
  int RecordFailure(std::string_view uid) override;

  // Starts a delivery; nullptr when the UID is already delivered. Raises std::invalid_argument
  // for an invalid UID.
  std::unique_ptr<TKvDelivery> Begin(std::string_view uid);
  // The whole message at once: the path in new/, or nullopt when the UID is already delivered.
  std::optional<std::string> Deliver(std::string_view uid, std::string_view messageBytes);
  std::optional<std::string> Deliver(std::string_view uid, std::string_view messageBytes,
                                     const TKvEnvelope& envelope) override;

  // Records each of the server's UIDs that the record lacks but whose tagged file is in new/ or
  // cur/ (a record lost, or restored from an older backup); returns how many. Call it with the
  // server's UID list before deciding what to fetch.
  std::size_t Adopt(const std::vector<std::string>& serverUids) override;
  // Drops UIDs the server no longer has from the record (the files stay).
  void Forget(const std::vector<std::string>& uids) override;
  // Makes every delivery committed so far durable: new/ and then the record synced.
  void Sync() override;
  // Syncs, rewrites the record without its history (temporary file, fsync, rename) and
  // releases the lock. The destructor releases the lock without rewriting.
  void Close() override;

 private:
  friend class TKvDelivery;

  std::set<std::string, std::less<>> TagsInNewAndCur() const;
  void RemoveLeftovers();
  std::string NewUniqueName();

  std::string FDir;
  std::string FAccountKey;
  TKvMaildirOptions FOptions;
  int FDirFd = -1, FTmpFd = -1, FNewFd = -1, FCurFd = -1;
  std::unique_ptr<TKvUidRecord> FRecord;
};

}  // namespace kv
