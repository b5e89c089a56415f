// The local index of a Maildir: one SQLite database (WAL, FTS5) under
// $XDG_CACHE_HOME/kvmail/index/, a cache of what the files say. Flags live in the file names,
// so the database can be deleted at any time and nothing is lost; a missing, foreign-version
// or corrupt one is built again with one line of notice. Plain C++, no Qt.
//
// Two programs may use one index at once: they wait for each other (busy time-out), one
// writes at a time. Writes go in transactions of thousands of messages, so a kill leaves the
// last committed batch and the next reconcile goes on from there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace kv {

using TIndexArgs = std::vector<std::variant<std::int64_t, std::string>>;

// A query the language does not allow: the text is one sentence for the user.
class EIndexQueryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TIndexOptions {
  // The database file; empty: the usual place, from the Maildir's real path.
  std::string databasePath;
  // Worker threads that read and parse files; 0: from the number of processors (at most 6).
  unsigned workers = 0;
  // Messages per transaction.
  std::size_t batch = 5000;
  // The index is made anew when more deleted messages than this, and than living ones, have
  // left their words in the full-text table.
  std::int64_t maxOrphans = 5000;
  // Called after each committed batch with the messages done so far and the total.
  std::function<void(std::size_t done, std::size_t total)> progress;
};

// What a reconcile or an add did.
struct TIndexStats {
  std::size_t added = 0;      // files read and indexed
  std::size_t renamed = 0;    // rows moved to a file of other flags or folder
  std::size_t removed = 0;    // rows whose file is gone
  std::size_t unchanged = 0;  // files seen and not read
  std::size_t skipped = 0;    // files that could not be read or parsed
};

enum class TIndexSort { Date, From, Subject, Size };

struct TIndexRow {
  std::int64_t id = 0;
  std::string file;  // relative to the Maildir: "cur/NAME" or "new/NAME"
  std::int64_t size = 0;
  std::int64_t dateUtc = 0;  // unix seconds, 0 unknown
  int dateZone = 0;          // minutes east of UTC
  std::string fromName, fromAddr;
  std::string to, cc;
  std::string subject;
  std::string flags;  // sorted Maildir letters
  int attachmentCount = 0;
  std::vector<std::string> attachmentNames;
  std::string snippet;
  std::int64_t threadId = 0;
  std::int64_t parentId = 0;  // 0 for a thread's top
  std::string messageId;
};

struct TIndexListRequest {
  std::string query;  // the search language; empty: every message but the deleted
  TIndexSort sort = TIndexSort::Date;
  bool descending = true;
  std::int64_t offset = 0;
  std::int64_t limit = -1;  // -1: all
};

class TKvIndex {
 public:
  // Opens (or makes) the index of `maildir`. A database that cannot be used as it is, is
  // deleted and made anew; Notice() then holds the one line to show. Raises
  // std::runtime_error when even a new database cannot be made (no cache folder, disk full).
  explicit TKvIndex(std::string maildir, TIndexOptions options = {});
  ~TKvIndex();
  TKvIndex(const TKvIndex&) = delete;
  TKvIndex& operator=(const TKvIndex&) = delete;

  // The database file for a Maildir in the usual place; raises std::runtime_error when the
  // user has no cache folder.
  static std::string DefaultPath(const std::string& maildir);

  const std::string& Maildir() const { return FMaildir; }
  const std::string& DatabasePath() const { return FPath; }
  // The line saying why the database was made anew at open, or empty.
  const std::string& Notice() const { return FNotice; }

  // Brings the index in step with new/ and cur/: files added, removed, or renamed with other
  // flags since, found from names, sizes and mtimes; only new or changed files are read.
  // When neither folder has changed since the last reconcile (their own mtimes) nothing is
  // listed at all, unless `scanAll`.
  TIndexStats Reconcile(bool scanAll = false);
  // Deletes the database's contents and indexes every file again.
  TIndexStats Rebuild();
  // Indexes files just delivered (paths inside the Maildir, absolute or relative to it);
  // files already indexed are left as they are. `updateThreads` false leaves the new rows
  // without their thread until UpdateThreads() (a caller adding many small sets).
  TIndexStats AddFiles(const std::vector<std::string>& paths, bool updateThreads = true);

  // Rows of a query, sorted; raises EIndexQueryError for a query the language does not allow.
  std::int64_t Count(const std::string& query);
  std::vector<TIndexRow> List(const TIndexListRequest& request);
  // The rows of the thread (by thread id), oldest first.
  std::vector<TIndexRow> Thread(std::int64_t threadId);
  // The row of a message, by id; nullopt-like: id 0 when there is none.
  TIndexRow Row(std::int64_t id);
  // Messages without S and without T.
  std::int64_t UnreadCount();

  // Sets or clears one Maildir flag (S read, F flagged, T deleted, R replied, ...) of a
  // message by renaming its file: a message in new/ moves to cur/ with ":2,FLAGS". The row
  // follows. Returns the new file (relative); raises std::runtime_error when the file is gone
  // (the row is dropped then) or cannot be renamed.
  std::string SetFlag(std::int64_t id, char flag, bool on);
  // Removes the files of the messages flagged T (and their rows); returns how many.
  std::size_t Expunge();

  // Threads recomputed for every row (after adds; the index methods call it themselves).
  // Rows added without their thread get it at the next reconcile.
  void UpdateThreads();
  bool HasUnthreaded();

  // The connection, for the query code's tests and tools. The tokenizer is registered on it.
  sqlite3* Database() const { return FDb; }

 private:
  struct TFileEntry;
  struct TStatements;

  void OpenDatabase();
  // Runs `fn`; when SQLite finds the database corrupt on the way, makes it anew from the
  // files (one line in Notice()) and runs `fn` once more.
  template <class F>
  auto Guarded(F fn) -> decltype(fn());
  void Remake(const std::string& why);
  TIndexStats DoReconcile(bool scanAll);
  // The mtimes of new/ and cur/ as "NEW CUR" (nanoseconds), and the last reconcile's.
  std::string FolderTimes() const;
  std::string KnownFolderTimes();
  void SetKnownFolderTimes(const std::string& times, std::int64_t listedAtNs);
  // Deleted messages whose words are still in the full-text table.
  void NoteOrphans(std::size_t n);
  std::int64_t Orphans();
  TIndexStats DoAddFiles(const std::vector<std::string>& paths, bool updateThreads);
  std::int64_t DoCount(const std::string& query);
  std::vector<TIndexRow> DoList(const TIndexListRequest& request);
  std::int64_t DoUnreadCount();
  bool TryOpen(std::string& why);
  void CreateSchema();
  void CloseDatabase();
  void Exec(const char* sql);
  TIndexStats IndexFiles(std::vector<TFileEntry> files, TIndexStats stats);
  std::vector<TIndexRow> Select(const std::string& where, const TIndexArgs& args,
                                const std::string& order, std::int64_t limit, std::int64_t offset);

  std::string FMaildir;  // as given, without a trailing slash
  std::string FRealMaildir;
  TIndexOptions FOptions;
  std::string FPath;
  std::string FNotice;
  sqlite3* FDb = nullptr;
  std::unique_ptr<TStatements> FStmts;
};

}  // namespace kv
