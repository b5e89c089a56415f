// Delivery to an mbox file (mboxrd) and through a delivery command, each with its UID record.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "KvMailSink.h"
#include "KvUidRecord.h"

namespace kv {

// mboxrd quoting of one message, CR LF or LF line ends in, LF out: a line that is "From "
// after any number of '>' gets one more '>', and the text ends with a line end. No "From "
// separator line and no blank line after: the mbox adds those.
std::string MboxrdQuote(std::string_view messageBytes);

// The sender from a message's headers: the address of Return-Path, else of From, else empty.
// Never contains white space or control characters.
std::string EnvelopeSender(std::string_view messageBytes);

// $XDG_STATE_HOME/kvmail, else ~/.local/state/kvmail: where a delivery command's record lives.
std::string DefaultStateFolder();

struct TKvMboxOptions {
  TKvClock clock;
  // How long a message waits for a lock another program holds before it fails.
  std::chrono::milliseconds lockWait{10000};
  // Where the UID record lives; empty: beside the mbox, as ".NAME.kvmail-uidl".
  std::string recordFolder;
  // false: the record's lines are synced by Sync(), once a batch (the messages themselves are
  // always synced before they count); after a power cut a message may come twice, never lost.
  bool syncEachDelivery = true;
};

// A destination whose record of delivered UIDs is a file of its own (an mbox, a command): the
// record answers what was delivered, when, and what failed.
class TKvRecordedSink : public TKvMailSink {
 public:
  bool Contains(std::string_view uid) const override { return FRecord->Contains(uid); }
  const std::set<std::string, std::less<>>& Uids() const override { return FRecord->Uids(); }
  std::optional<std::int64_t> DeliveredAt(std::string_view uid) const override {
    return FRecord->DeliveredAt(uid);
  }
  int Failures(std::string_view uid) const override { return FRecord->Failures(uid); }
  int RecordFailure(std::string_view uid) override { return FRecord->Failed(uid); }
  std::size_t Adopt(const std::vector<std::string>&) override { return 0; }
  void Forget(const std::vector<std::string>& uids) override { FRecord->Forget(uids); }
  void Sync() override { FRecord->Flush(); }
  void Close() override { FRecord->Close(); }

 protected:
  std::unique_ptr<TKvUidRecord> FRecord;
};

// An mbox FILE (created 0600 when missing). Each message is appended under both locks mail
// programs take on an mbox — fcntl on the file and the dot-lock FILE.lock — preceded by a
// "From SENDER DATE" line and followed by a blank line, and synced before it counts; a write
// that fails is cut off again, so the file never keeps half a message.
class TKvMbox final : public TKvRecordedSink {
 public:
  TKvMbox(std::string file, const std::string& accountKey, TKvMboxOptions options = {});
  ~TKvMbox() override;

  std::string Describe() const override { return FFile; }
  std::optional<std::string> Deliver(std::string_view uid, std::string_view messageBytes,
                                     const TKvEnvelope& envelope) override;

 private:
  std::string FFile;
  TKvMboxOptions FOptions;
};

struct TKvMdaOptions {
  TKvClock clock;
  std::chrono::milliseconds limit{60000};
  bool syncEachDelivery = true;  // as for the mbox
};

// A delivery command: each message, LF line ends, on the standard input of
// /bin/sh -c COMMAND, with %F (sender) and %T (recipient) expanded shell-quoted; delivered when
// it exits 0 within the limit. The record is RECORDFOLDER/mda.kvmail-uidl (empty:
// DefaultStateFolder()), its folders made 0700 as needed.
class TKvMda final : public TKvRecordedSink {
 public:
  TKvMda(std::string command, std::string recordFolder, const std::string& accountKey,
         TKvMdaOptions options = {});
  ~TKvMda() override;

  std::string Describe() const override { return FCommand; }
  std::optional<std::string> Deliver(std::string_view uid, std::string_view messageBytes,
                                     const TKvEnvelope& envelope) override;

 private:
  std::string FCommand;
  TKvMdaOptions FOptions;
};

}  // namespace kv
