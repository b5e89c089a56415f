// What the mailbox window asks of a Maildir's index: the ids of a folder's messages in the
// order the list shows them (the index sorts and filters, never the view), the few columns
// of the rows in view, thread links, and the flag changes that rename the files. The window
// holds ids only; a row's texts are read when the row comes into view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kv {

// 收件箱 shows the messages without the Maildir T flag, 已删除 those with it.
enum class TMailFolder { Inbox, Trash };

// The list's columns, in their order on screen.
enum class TMailColumn { Subject, From, Date, Size, Attachment, Flag, Count };

struct TMailSort {
  TMailColumn column = TMailColumn::Date;
  bool ascending = false;  // newest first, as mail programs open
  bool operator==(const TMailSort&) const = default;
};

struct TMailSummary {
  std::int64_t id = 0;
  std::string file;  // relative to the Maildir: "cur/NAME" or "new/NAME"
  std::string subject;
  std::string fromName;
  std::string fromAddr;
  std::int64_t dateUtc = 0;  // unix seconds; 0 unknown
  int dateZone = 0;          // minutes east of UTC
  std::uint64_t size = 0;
  int attachments = 0;
  std::string flags;  // Maildir flag letters
  std::string snippet;

  bool Unread() const { return flags.find('S') == std::string::npos; }
  bool Flagged() const { return flags.find('F') != std::string::npos; }
};

// Where a message sits in its thread: `parent` 0 for a thread's first message or one whose
// parent is not indexed.
struct TMailThreadLink {
  std::int64_t id = 0;
  std::int64_t thread = 0;
  std::int64_t parent = 0;
  std::int64_t dateUtc = 0;
};

class TKvMailSource {
 public:
  virtual ~TKvMailSource() = default;

  // The Maildir the ids belong to.
  virtual std::string Maildir() const = 0;
  // The ids of the folder's messages that `query` (the search language; "" for all) finds,
  // in `sort`'s order. False with `error` one sentence for a query that cannot be read.
  virtual bool Select(TMailFolder folder, const std::string& query, TMailSort sort,
                      std::vector<std::int64_t>& ids, std::string& error) = 0;
  // The rows of `ids`, in that order; an id no longer indexed is left out.
  virtual std::vector<TMailSummary> Summaries(std::span<const std::int64_t> ids) = 0;
  virtual std::vector<TMailThreadLink> Threads(std::span<const std::int64_t> ids) = 0;
  virtual int UnreadCount(TMailFolder folder) = 0;
  // Sets or clears one Maildir flag (S read, F flagged, T deleted) by renaming the message's
  // file into cur/. False with `error` when the file cannot be renamed (gone, read-only).
  virtual bool SetFlag(std::int64_t id, char flag, bool on, std::string& error) = 0;
  // Removes the files of the messages flagged T, and their rows; `removed` counts them.
  virtual bool Expunge(std::size_t& removed, std::string& error) = 0;
  // Brings the index level with the Maildir (files delivered, renamed or removed since);
  // false with `error` when it cannot. `changed` says whether any row changed.
  virtual bool Reconcile(std::string& error, bool* changed = nullptr) = 0;
  // Another connection to the same index, for a thread of its own (reading the ids while a
  // fetch writes, reconciling while the list shows); nullptr when there is none.
  virtual std::unique_ptr<TKvMailSource> OpenAnother(std::string& error) const {
    error.clear();
    return nullptr;
  }
};

}  // namespace kv
