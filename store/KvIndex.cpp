#include "KvIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "KvIndexMessage.h"
#include "KvIndexQuery.h"
#include "KvMIMEParser.h"
#include "KvMaildir.h"
#include "KvMaildirFlags.h"
#include "KvThreads.h"
#include "KvTokenizer.h"
#include "KvUserFolders.h"

namespace kv {

namespace {

constexpr int kSchemaVersion = 1;

// A database SQLite cannot read as one: it is made anew.
class ECorrupt : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool IsCorruption(int rc) {
  rc &= 0xFF;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

[[noreturn]] void Fail(sqlite3* db, int rc, const std::string& what) {
  const std::string text = what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  if (IsCorruption(rc)) throw ECorrupt(text);
  throw std::runtime_error(text);
}

void Check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(db, rc, what);
}

// A prepared statement kept for the connection's life.
class TStmt {
 public:
  TStmt() = default;
  TStmt(sqlite3* db, const char* sql) : FDb(db) {
    Check(db, sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &FStmt, nullptr), sql);
  }
  TStmt(TStmt&& o) noexcept : FDb(o.FDb), FStmt(o.FStmt) { o.FStmt = nullptr; }
  TStmt& operator=(TStmt&& o) noexcept {
    std::swap(FDb, o.FDb);
    std::swap(FStmt, o.FStmt);
    return *this;
  }
  ~TStmt() { sqlite3_finalize(FStmt); }

  TStmt& Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(FStmt, i, v);
    return *this;
  }
  TStmt& Bind(int i, std::string_view v) {
    sqlite3_bind_text64(FStmt, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
  }
  TStmt& BindStatic(int i, std::string_view v) {
    sqlite3_bind_text64(FStmt, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
    return *this;
  }
  TStmt& BindNullable(int i, std::string_view v) {
    if (v.empty()) {
      sqlite3_bind_null(FStmt, i);
      return *this;
    }
    return Bind(i, v);
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
      const int ext = sqlite3_extended_errcode(FDb);
      sqlite3_reset(FStmt);
      Fail(FDb, ext ? ext : rc, sqlite3_sql(FStmt));
    }
    return false;
  }
  void Run() {
    Step();
    Reset();
  }
  void Reset() {
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
  }
  std::int64_t Int(int c) const { return sqlite3_column_int64(FStmt, c); }
  std::string Text(int c) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, c));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(FStmt, c)))
             : std::string();
  }
  sqlite3_stmt* Get() const { return FStmt; }

 private:
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FStmt = nullptr;
};

std::string Dirname(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void MakeFolders(const std::string& dir) {
  // Each missing level 0700: the index holds the mail's text.
  std::string at;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    at = dir.substr(0, pos);
    if (at.empty()) continue;
    if (mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot make the index folder " + at + ": " + std::strerror(errno));
  }
}

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out(real);
  std::free(real);
  return out;
}

std::int64_t MtimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The message text of a file whose name says nothing about flags in new/: none.
std::string FlagsOfRelative(std::string_view rel) {
  const std::size_t slash = rel.find('/');
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  const TMaildirName parsed = ParseMaildirName(name);
  return parsed.hasInfo ? NormalizeFlags(parsed.flags) : std::string();
}

std::string UniqueOfRelative(std::string_view rel) {
  const std::size_t slash = rel.find('/');
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  return std::string(ParseMaildirName(name).unique);
}

}  // namespace

struct TKvIndex::TFileEntry {
  std::string rel;  // "cur/NAME"
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};

struct TKvIndex::TStatements {
  TStmt insertMessage, insertFts, updateFile, deleteMessage, begin, commit, rollback;
};

// ---- Opening ------------------------------------------------------------------------

std::string TKvIndex::DefaultPath(const std::string& maildir) {
  const std::string cache = CacheFolder();
  if (cache.empty())
    throw std::runtime_error("no folder for the index: neither XDG_CACHE_HOME nor HOME is set");
  return cache + "/kvmail/index/" + Hash16(RealPath(maildir)) + ".sqlite";
}

TKvIndex::TKvIndex(std::string maildir, TIndexOptions options)
    : FMaildir(std::move(maildir)), FOptions(std::move(options)) {
  while (FMaildir.size() > 1 && FMaildir.back() == '/') FMaildir.pop_back();
  FRealMaildir = RealPath(FMaildir);
  FPath = FOptions.databasePath.empty() ? DefaultPath(FMaildir) : FOptions.databasePath;
  if (FOptions.batch == 0) FOptions.batch = 1;
  OpenDatabase();
}

TKvIndex::~TKvIndex() {
  CloseDatabase();
}

void TKvIndex::CloseDatabase() {
  FStmts.reset();
  if (FDb) sqlite3_close_v2(FDb);
  FDb = nullptr;
}

void TKvIndex::Exec(const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string text = std::string(sql) + ": " + (error ? error : sqlite3_errstr(rc));
    sqlite3_free(error);
    if (IsCorruption(sqlite3_extended_errcode(FDb))) throw ECorrupt(text);
    throw std::runtime_error(text);
  }
}

bool TKvIndex::TryOpen(std::string& why) {
  CloseDatabase();
  MakeFolders(Dirname(FPath));
  // The file is made 0600 before SQLite opens it (SQLite would take the umask).
  const int fd = open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    throw std::runtime_error("cannot open the index " + FPath + ": " + std::strerror(errno));
  fchmod(fd, 0600);
  close(fd);
  int rc =
      sqlite3_open_v2(FPath.c_str(), &FDb,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    why = sqlite3_errstr(rc);
    if (!IsCorruption(rc)) throw std::runtime_error("cannot open the index " + FPath + ": " + why);
    return false;
  }
  sqlite3_extended_result_codes(FDb, 1);
  sqlite3_busy_timeout(FDb, 5000);
  RegisterKvmailTokenizer(FDb);
  try {
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    Exec("PRAGMA cache_size=-65536");
    Exec("PRAGMA temp_store=MEMORY");
    int version = -1, tables = 0;
    {
      // One statement, one snapshot: another program may be making the schema right now, and
      // its version read before its tables were made would look like a foreign database.
      TStmt v(FDb,
              "SELECT (SELECT user_version FROM pragma_user_version),"
              " (SELECT count(*) FROM sqlite_master)");
      if (v.Step()) {
        version = static_cast<int>(v.Int(0));
        tables = static_cast<int>(v.Int(1));
      }
    }
    if (version == 0 && tables == 0) {
      CreateSchema();
      TStmt v(FDb, "PRAGMA user_version");
      if (v.Step()) version = static_cast<int>(v.Int(0));
    }
    if (version != kSchemaVersion) {
      why = "it was made by another version (" + std::to_string(version) + ")";
      return false;
    } else {
      TStmt m(FDb, "SELECT value FROM meta WHERE key='maildir'");
      if (m.Step() && m.Text(0) != FRealMaildir) {
        why = "it belongs to another Maildir (" + m.Text(0) + ")";
        return false;
      }
    }
  } catch (const ECorrupt& e) {
    why = e.what();
    return false;
  } catch (const std::runtime_error& e) {
    // A schema SQLite cannot use (a table missing or not ours) is made anew; a busy,
    // full, read-only or failing disk is not a broken database, and is said as it is.
    if ((sqlite3_errcode(FDb) & 0xFF) != SQLITE_ERROR) throw;
    why = e.what();
    return false;
  }
  FStmts = std::make_unique<TStatements>();
  FStmts->insertMessage = TStmt(
      FDb,
      "INSERT OR IGNORE INTO messages(file, uniq, size, mtime, message_id, in_reply_to, refs, "
      "date_utc, date_zone, from_name, from_addr, to_text, cc_text, subject, flags, "
      "attachment_count, attachment_names, snippet) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)");
  FStmts->insertFts =
      TStmt(FDb,
            "INSERT INTO fts(rowid, subject, sender, recipients, body, attachments) "
            "VALUES(?1,?2,?3,?4,?5,?6)");
  FStmts->updateFile = TStmt(FDb, "UPDATE OR IGNORE messages SET file=?2, flags=?3 WHERE id=?1");
  FStmts->deleteMessage = TStmt(FDb, "DELETE FROM messages WHERE id=?1");
  FStmts->begin = TStmt(FDb, "BEGIN IMMEDIATE");
  FStmts->commit = TStmt(FDb, "COMMIT");
  FStmts->rollback = TStmt(FDb, "ROLLBACK");
  return true;
}

void TKvIndex::CreateSchema() {
  Exec("BEGIN IMMEDIATE");
  // Another program may have made it while this one waited for the lock.
  {
    TStmt t(FDb, "SELECT count(*) FROM sqlite_master");
    if (t.Step() && t.Int(0) > 0) {
      t.Reset();
      Exec("COMMIT");
      return;
    }
  }
  Exec(
      "CREATE TABLE messages("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " file TEXT UNIQUE NOT NULL, uniq TEXT NOT NULL,"
      " size INTEGER NOT NULL, mtime INTEGER NOT NULL,"
      " message_id TEXT, in_reply_to TEXT, refs TEXT,"
      " thread_id INTEGER, parent_id INTEGER,"
      " date_utc INTEGER NOT NULL, date_zone INTEGER NOT NULL,"
      " from_name TEXT NOT NULL, from_addr TEXT NOT NULL,"
      " to_text TEXT NOT NULL, cc_text TEXT NOT NULL, subject TEXT NOT NULL,"
      " flags TEXT NOT NULL, attachment_count INTEGER NOT NULL,"
      " attachment_names TEXT NOT NULL, snippet TEXT NOT NULL);"
      "CREATE INDEX messages_date ON messages(date_utc);"
      "CREATE INDEX messages_thread ON messages(thread_id);"
      "CREATE INDEX messages_uniq ON messages(uniq);"
      "CREATE INDEX messages_message_id ON messages(message_id);"
      "CREATE VIRTUAL TABLE fts USING fts5(subject, sender, recipients, body, attachments,"
      " content='', tokenize='kvmail');"
      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);");
  // FTS5 writes a segment whenever its pending terms pass this size (1 MB by default); with
  // room for a whole batch it writes one per transaction and merges far less (measured in
  // docs/performance.md). Kept in the table's own configuration.
  Exec("INSERT INTO fts(fts, rank) VALUES('hashsize', 67108864)");
  TStmt meta(FDb, "INSERT INTO meta(key, value) VALUES('maildir', ?1)");
  meta.Bind(1, FRealMaildir).Run();
  Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  Exec("COMMIT");
}

void TKvIndex::OpenDatabase() {
  std::string why;
  // A cache: what cannot be read is made anew from the files.
  if (!TryOpen(why)) Remake(why);
}

// ---- Indexing -----------------------------------------------------------------------

namespace {

struct TParsed {
  bool ok = false;
  TIndexedMessage message;
};

unsigned WorkerCount(unsigned asked) {
  if (asked) return asked;
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n > 1 ? n - 1 : 1u, 1u, 6u);
}

}  // namespace

TIndexStats TKvIndex::IndexFiles(std::vector<TFileEntry> files, TIndexStats stats) {
  if (files.empty()) return stats;
  constexpr std::size_t kChunk = 32;
  const std::size_t chunks = (files.size() + kChunk - 1) / kChunk;
  const unsigned workers =
      std::min<unsigned>(WorkerCount(FOptions.workers), static_cast<unsigned>(chunks));
  const std::size_t window = std::size_t(workers) * 8;

  std::vector<std::optional<std::vector<TParsed>>> results(chunks);
  std::mutex mutex;
  std::condition_variable ready, room;
  std::size_t next = 0, written = 0;
  bool stop = false;

  // One tokenizer per thread, made here: unicode61 comes from this connection.
  std::vector<std::unique_ptr<TKvTokenizer>> tokenizers;
  for (unsigned w = 0; w < workers; ++w) tokenizers.push_back(std::make_unique<TKvTokenizer>(FDb));

  auto work = [&](unsigned w) {
    TKvMIMEParser parser;
    for (;;) {
      std::size_t chunk;
      {
        std::unique_lock lock(mutex);
        room.wait(lock, [&] { return stop || next >= chunks || next < written + window; });
        if (stop || next >= chunks) return;
        chunk = next++;
      }
      std::vector<TParsed> out(std::min(kChunk, files.size() - chunk * kChunk));
      for (std::size_t i = 0; i < out.size(); ++i) {
        const TFileEntry& f = files[chunk * kChunk + i];
        try {
          parser.LoadFromFile(FMaildir + "/" + f.rel);
          out[i].message = ReadForIndex(parser, *tokenizers[w]);
          out[i].ok = true;
        } catch (const std::exception&) {
          // Unreadable or unparsable: counted, and tried again at the next reconcile.
        }
      }
      {
        std::lock_guard lock(mutex);
        results[chunk] = std::move(out);
      }
      ready.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work, w);
  auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    room.notify_all();
    for (std::thread& t : threads) t.join();
  };

  TStatements& s = *FStmts;
  std::size_t inBatch = 0, done = 0;
  bool open = false;
  try {
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
      std::vector<TParsed> parsed;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return results[chunk].has_value(); });
        parsed = std::move(*results[chunk]);
        results[chunk].reset();
        written = chunk + 1;
      }
      room.notify_all();
      for (std::size_t i = 0; i < parsed.size(); ++i) {
        const TFileEntry& f = files[chunk * kChunk + i];
        ++done;
        if (!parsed[i].ok) {
          ++stats.skipped;
          continue;
        }
        if (!open) {
          s.begin.Run();
          open = true;
        }
        const TIndexedMessage& m = parsed[i].message;
        s.insertMessage.BindStatic(1, f.rel)
            .Bind(2, UniqueOfRelative(f.rel))
            .Bind(3, f.size)
            .Bind(4, f.mtime)
            .BindNullable(5, m.messageId)
            .BindNullable(6, m.inReplyTo)
            .BindNullable(7, m.refs)
            .Bind(8, m.dateUtc)
            .Bind(9, static_cast<std::int64_t>(m.dateZone))
            .BindStatic(10, m.fromName)
            .BindStatic(11, m.fromAddr)
            .BindStatic(12, m.toText)
            .BindStatic(13, m.ccText)
            .BindStatic(14, m.subject)
            .Bind(15, FlagsOfRelative(f.rel))
            .Bind(16, static_cast<std::int64_t>(m.attachmentCount))
            .BindStatic(17, m.attachmentNames)
            .BindStatic(18, m.snippet);
        s.insertMessage.Run();
        // Another program indexed the same file meanwhile: its row stands.
        if (sqlite3_changes(FDb) == 0) continue;
        const std::int64_t id = sqlite3_last_insert_rowid(FDb);
        s.insertFts.Bind(1, id)
            .BindStatic(2, m.ftsSubject)
            .BindStatic(3, m.ftsSender)
            .BindStatic(4, m.ftsRecipients)
            .BindStatic(5, m.ftsBody)
            .BindStatic(6, m.ftsAttachments);
        s.insertFts.Run();
        ++stats.added;
        if (++inBatch >= FOptions.batch) {
          s.commit.Run();
          open = false;
          inBatch = 0;
          if (FOptions.progress) FOptions.progress(done, files.size());
        }
      }
    }
    if (open) s.commit.Run();
    open = false;
  } catch (...) {
    if (open) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    finish();
    throw;
  }
  finish();
  if (FOptions.progress) FOptions.progress(files.size(), files.size());
  return stats;
}

// ---- Reconcile ----------------------------------------------------------------------

namespace {

struct TKnownRow {
  std::int64_t id;
  std::string file;
  std::int64_t size, mtime;
  bool seen = false;
};

void ScanFolder(const std::string& maildir, const char* sub,
                std::vector<std::pair<std::string, struct stat>>& out) {
  const std::string dir = maildir + "/" + sub;
  DIR* d = opendir(dir.c_str());
  if (!d) return;  // a Maildir without cur/ yet
  const int fd = dirfd(d);
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    out.emplace_back(std::string(sub) + "/" + e->d_name, st);
  }
  closedir(d);
}

}  // namespace

template <class F>
auto TKvIndex::Guarded(F fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const ECorrupt& e) {
    Remake(e.what());
    DoReconcile(true);
    return fn();
  }
}

void TKvIndex::Remake(const std::string& why) {
  CloseDatabase();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((FPath + suffix).c_str());
  FNotice = "the index " + FPath + " was made anew: " + why;
  std::string again;
  if (!TryOpen(again)) throw std::runtime_error("cannot make the index " + FPath + ": " + again);
}

TIndexStats TKvIndex::Reconcile(bool scanAll) {
  try {
    return DoReconcile(scanAll);
  } catch (const ECorrupt& e) {
    Remake(e.what());
    return DoReconcile(true);
  }
}

std::string TKvIndex::FolderTimes() const {
  std::string out;
  for (const char* sub : {"/new", "/cur"}) {
    struct stat st {};
    const std::int64_t ns = stat((FMaildir + sub).c_str(), &st) == 0 ? MtimeNs(st) : -1;
    if (!out.empty()) out += ' ';
    out += std::to_string(ns);
  }
  return out;
}

std::string TKvIndex::KnownFolderTimes() {
  TStmt s(FDb, "SELECT value FROM meta WHERE key='folders'");
  return s.Step() ? s.Text(0) : std::string();
}

namespace {

std::int64_t NowNs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

void TKvIndex::SetKnownFolderTimes(const std::string& times, std::int64_t listedAtNs) {
  // A folder changed within two seconds before it was listed may have changed again while it
  // was listed, within its mtime's granularity (a second on some file systems), without the
  // mtime moving: such a time is not trusted next time. So is a time ahead of the clock.
  std::string value = times;
  for (std::size_t at = 0; at < times.size();) {
    const std::size_t end = std::min(times.find(' ', at), times.size());
    const std::int64_t ns = std::stoll(times.substr(at, end - at));
    if (ns < 0 || listedAtNs - ns < 2000000000LL) value.clear();
    at = end + 1;
  }
  TStmt s(FDb, "INSERT OR REPLACE INTO meta(key, value) VALUES('folders', ?1)");
  s.Bind(1, value).Run();
}

TIndexStats TKvIndex::DoReconcile(bool scanAll) {
  // The folders' times before they are listed: a change made while listing shows next time.
  const std::int64_t listedAt = NowNs();
  const std::string times = FolderTimes();
  if (!scanAll && !times.empty() && times == KnownFolderTimes()) {
    TIndexStats idle;
    TStmt n(FDb, "SELECT count(*) FROM messages");
    idle.unchanged = n.Step() ? static_cast<std::size_t>(n.Int(0)) : 0;
    if (HasUnthreaded()) UpdateThreads();
    return idle;
  }
  std::vector<std::pair<std::string, struct stat>> onDisk;
  ScanFolder(FMaildir, "new", onDisk);
  ScanFolder(FMaildir, "cur", onDisk);

  std::vector<TKnownRow> rows;
  {
    TStmt all(FDb, "SELECT id, file, size, mtime FROM messages");
    while (all.Step()) rows.push_back({all.Int(0), all.Text(1), all.Int(2), all.Int(3)});
  }
  std::unordered_map<std::string_view, std::size_t> byFile;
  std::unordered_multimap<std::string, std::size_t> byUnique;
  byFile.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) byFile.emplace(rows[i].file, i);

  TIndexStats stats;
  std::vector<TFileEntry> toAdd;
  std::vector<std::size_t> pending;  // onDisk entries not found under their own name
  for (std::size_t i = 0; i < onDisk.size(); ++i) {
    const auto& [rel, st] = onDisk[i];
    const auto it = byFile.find(rel);
    if (it != byFile.end()) {
      TKnownRow& r = rows[it->second];
      r.seen = true;
      if (r.size == st.st_size && r.mtime == MtimeNs(st)) {
        ++stats.unchanged;
        continue;
      }
      // The same name with other contents: read again (the old row goes below).
      r.seen = false;
    }
    pending.push_back(i);
  }
  if (!pending.empty()) {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!rows[i].seen) byUnique.emplace(UniqueOfRelative(rows[i].file), i);
  }
  std::vector<std::pair<std::size_t, std::string>> renames;  // row, new file
  for (std::size_t i : pending) {
    const auto& [rel, st] = onDisk[i];
    std::optional<std::size_t> match;
    auto [b, e] = byUnique.equal_range(UniqueOfRelative(rel));
    for (auto it = b; it != e; ++it) {
      TKnownRow& r = rows[it->second];
      if (!r.seen && r.size == st.st_size && r.mtime == MtimeNs(st) && r.file != rel) {
        match = it->second;
        break;
      }
    }
    if (match) {
      rows[*match].seen = true;
      renames.emplace_back(*match, rel);
    } else {
      toAdd.push_back({rel, st.st_size, MtimeNs(st)});
    }
  }

  std::vector<std::int64_t> gone;
  for (const TKnownRow& r : rows)
    if (!r.seen) gone.push_back(r.id);
  if (!renames.empty() || !gone.empty()) {
    FStmts->begin.Run();
    try {
      // Rows of files that are gone go first, so that a file taking an old name is free to.
      for (std::int64_t id : gone) {
        FStmts->deleteMessage.Bind(1, id).Run();
        stats.removed += static_cast<std::size_t>(sqlite3_changes(FDb));
      }
      NoteOrphans(stats.removed);
      for (const auto& [row, rel] : renames) {
        FStmts->updateFile.Bind(1, rows[row].id).Bind(2, rel).Bind(3, FlagsOfRelative(rel)).Run();
        ++stats.renamed;
      }
      FStmts->commit.Run();
    } catch (...) {
      sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  // Oldest names first: ids then follow delivery order, which the threads' tie-breaks use.
  std::sort(toAdd.begin(), toAdd.end(), [](const TFileEntry& a, const TFileEntry& b) {
    return a.mtime < b.mtime || (a.mtime == b.mtime && a.rel < b.rel);
  });
  stats = IndexFiles(std::move(toAdd), stats);
  if (stats.added || stats.removed || HasUnthreaded()) UpdateThreads();
  // Only a reconcile that read everything it found vouches for the folders.
  SetKnownFolderTimes(stats.skipped ? std::string() : times, listedAt);
  // The words of deleted messages stay in the contentless full-text table (nothing can take
  // them out without their text); once there are more of them than of living messages, the
  // index is made anew from the files.
  std::int64_t living = 0;
  {
    TStmt live(FDb, "SELECT count(*) FROM messages");
    living = live.Step() ? live.Int(0) : 0;
  }
  if (const std::int64_t orphans = Orphans(); orphans > std::max(FOptions.maxOrphans, living)) {
    Remake(std::to_string(orphans) + " deleted messages' words had piled up in it");
    return DoReconcile(true);
  }
  return stats;
}

void TKvIndex::NoteOrphans(std::size_t n) {
  if (n == 0) return;
  TStmt s(FDb,
          "INSERT INTO meta(key, value) VALUES('orphans', ?1) ON CONFLICT(key) DO UPDATE SET "
          "value = CAST(value AS INTEGER) + excluded.value");
  s.Bind(1, static_cast<std::int64_t>(n)).Run();
}

std::int64_t TKvIndex::Orphans() {
  TStmt s(FDb, "SELECT CAST(value AS INTEGER) FROM meta WHERE key='orphans'");
  return s.Step() ? s.Int(0) : 0;
}

TIndexStats TKvIndex::Rebuild() {
  CloseDatabase();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((FPath + suffix).c_str());
  std::string why;
  if (!TryOpen(why)) throw std::runtime_error("cannot make the index " + FPath + ": " + why);
  return Reconcile();
}

TIndexStats TKvIndex::AddFiles(const std::vector<std::string>& paths, bool updateThreads) {
  return Guarded([&] { return DoAddFiles(paths, updateThreads); });
}

TIndexStats TKvIndex::DoAddFiles(const std::vector<std::string>& paths, bool updateThreads) {
  std::vector<TFileEntry> files;
  TStmt known(FDb, "SELECT 1 FROM messages WHERE file=?1");
  const std::string prefix = FMaildir + "/";
  const std::string realPrefix = FRealMaildir + "/";
  TIndexStats stats;
  for (std::string rel : paths) {
    if (rel.starts_with(prefix))
      rel.erase(0, prefix.size());
    else if (rel.starts_with(realPrefix))
      rel.erase(0, realPrefix.size());
    if (!(rel.starts_with("new/") || rel.starts_with("cur/")) ||
        rel.find('/', 4) != std::string::npos) {
      ++stats.skipped;
      continue;
    }
    struct stat st {};
    if (lstat((FMaildir + "/" + rel).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      ++stats.skipped;
      continue;
    }
    known.Bind(1, rel);
    const bool have = known.Step();
    known.Reset();
    if (have) {
      ++stats.unchanged;
      continue;
    }
    files.push_back({rel, st.st_size, MtimeNs(st)});
  }
  stats = IndexFiles(std::move(files), stats);
  if (stats.added && updateThreads) UpdateThreads();
  return stats;
}

// ---- Threads ------------------------------------------------------------------------

bool TKvIndex::HasUnthreaded() {
  TStmt s(FDb, "SELECT 1 FROM messages WHERE thread_id IS NULL LIMIT 1");
  return s.Step();
}

void TKvIndex::UpdateThreads() {
  struct TRow {
    std::int64_t id, thread, parent, date;
    std::string messageId, inReplyTo, refs, subject;
  };
  std::vector<TRow> rows;
  {
    TStmt all(FDb,
              "SELECT id, coalesce(thread_id,0), coalesce(parent_id,0), date_utc, "
              "coalesce(message_id,''), coalesce(in_reply_to,''), coalesce(refs,''), subject "
              "FROM messages ORDER BY id");
    while (all.Step())
      rows.push_back({all.Int(0), all.Int(1), all.Int(2), all.Int(3), all.Text(4), all.Text(5),
                      all.Text(6), all.Text(7)});
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> places(rows.size());
  std::vector<TThreadInput> input(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    input[i] = {rows[i].id,   rows[i].messageId, rows[i].inReplyTo,
                rows[i].refs, rows[i].subject,   rows[i].date};
  const std::vector<TThreadPlace> computed = ComputeThreads(input);
  for (std::size_t i = 0; i < rows.size(); ++i)
    places[i] = {computed[i].threadId, computed[i].parentId};
  TStmt update(FDb, "UPDATE messages SET thread_id=?2, parent_id=?3 WHERE id=?1");
  bool open = false;
  try {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].thread == places[i].first && rows[i].parent == places[i].second &&
          rows[i].thread != 0)
        continue;
      if (!open) {
        FStmts->begin.Run();
        open = true;
      }
      update.Bind(1, rows[i].id).Bind(2, places[i].first);
      if (places[i].second)
        update.Bind(3, places[i].second);
      else
        sqlite3_bind_null(update.Get(), 3);
      update.Run();
    }
    if (open) FStmts->commit.Run();
  } catch (...) {
    if (open) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// ---- Reading ------------------------------------------------------------------------

namespace {

constexpr const char* kRowColumns =
    "id, file, size, date_utc, date_zone, from_name, from_addr, to_text, cc_text, subject, "
    "flags, attachment_count, attachment_names, snippet, coalesce(thread_id, id), "
    "coalesce(parent_id, 0), coalesce(message_id, '')";

void BindArgs(TStmt& s, const TIndexArgs& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (const auto* n = std::get_if<std::int64_t>(&args[i]))
      s.Bind(static_cast<int>(i + 1), *n);
    else
      s.Bind(static_cast<int>(i + 1), std::string_view(std::get<std::string>(args[i])));
  }
}

TIndexRow ReadRow(const TStmt& s) {
  TIndexRow r;
  r.id = s.Int(0);
  r.file = s.Text(1);
  r.size = s.Int(2);
  r.dateUtc = s.Int(3);
  r.dateZone = static_cast<int>(s.Int(4));
  r.fromName = s.Text(5);
  r.fromAddr = s.Text(6);
  r.to = s.Text(7);
  r.cc = s.Text(8);
  r.subject = s.Text(9);
  r.flags = s.Text(10);
  r.attachmentCount = static_cast<int>(s.Int(11));
  const std::string names = s.Text(12);
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t nl = std::min(names.find('\n', at), names.size());
    r.attachmentNames.push_back(names.substr(at, nl - at));
    at = nl + 1;
  }
  r.snippet = s.Text(13);
  r.threadId = s.Int(14);
  r.parentId = s.Int(15);
  r.messageId = s.Text(16);
  return r;
}

}  // namespace

std::vector<TIndexRow> TKvIndex::Select(const std::string& where, const TIndexArgs& args,
                                        const std::string& order, std::int64_t limit,
                                        std::int64_t offset) {
  std::string sql = std::string("SELECT ") + kRowColumns + " FROM messages WHERE " + where;
  if (!order.empty()) sql += " ORDER BY " + order;
  sql += " LIMIT " + std::to_string(limit) + " OFFSET " +
         std::to_string(std::max<std::int64_t>(0, offset));
  TStmt s(FDb, sql.c_str());
  BindArgs(s, args);
  std::vector<TIndexRow> out;
  while (s.Step()) out.push_back(ReadRow(s));
  return out;
}

std::int64_t TKvIndex::Count(const std::string& query) {
  return Guarded([&] { return DoCount(query); });
}

std::int64_t TKvIndex::DoCount(const std::string& query) {
  const TIndexWhere where = CompileIndexQuery(query);
  TStmt s(FDb, ("SELECT count(*) FROM messages WHERE " + where.sql).c_str());
  BindArgs(s, where.args);
  return s.Step() ? s.Int(0) : 0;
}

std::vector<TIndexRow> TKvIndex::List(const TIndexListRequest& request) {
  return Guarded([&] { return DoList(request); });
}

std::vector<TIndexRow> TKvIndex::DoList(const TIndexListRequest& request) {
  // In date order SQLite walks the date index and stops at the limit, testing each row
  // against the full-text matches, rather than fetching and sorting every match.
  const TIndexWhere where =
      CompileIndexQuery(request.query, {.walkDateOrder = request.sort == TIndexSort::Date});
  const char* dir = request.descending ? " DESC" : " ASC";
  std::string order;
  switch (request.sort) {
    case TIndexSort::Date:
      order = std::string("date_utc") + dir;
      break;
    case TIndexSort::From:
      order =
          std::string("CASE from_name WHEN '' THEN from_addr ELSE from_name END COLLATE NOCASE") +
          dir;
      break;
    case TIndexSort::Subject:
      order = std::string("subject COLLATE NOCASE") + dir;
      break;
    case TIndexSort::Size:
      order = std::string("size") + dir;
      break;
  }
  order += std::string(", id") + dir;
  return Select(where.sql, where.args, order, request.limit, request.offset);
}

std::vector<TIndexRow> TKvIndex::Thread(std::int64_t threadId) {
  return Select("coalesce(thread_id, id) = " + std::to_string(threadId), {}, "date_utc, id", -1, 0);
}

TIndexRow TKvIndex::Row(std::int64_t id) {
  std::vector<TIndexRow> rows = Select("id = " + std::to_string(id), {}, "", 1, 0);
  return rows.empty() ? TIndexRow{} : std::move(rows.front());
}

std::int64_t TKvIndex::UnreadCount() {
  return Guarded([&] { return DoUnreadCount(); });
}

std::int64_t TKvIndex::DoUnreadCount() {
  TStmt s(FDb, "SELECT count(*) FROM messages WHERE flags NOT LIKE '%S%' AND flags NOT LIKE '%T%'");
  return s.Step() ? s.Int(0) : 0;
}

// ---- Changing flags -----------------------------------------------------------------

std::string TKvIndex::SetFlag(std::int64_t id, char flag, bool on) {
  const TIndexRow row = Row(id);
  if (row.id == 0) throw std::runtime_error("no message " + std::to_string(id) + " in the index");
  const std::string from = FMaildir + "/" + row.file;
  const std::string name =
      FormatMaildirName(UniqueOfRelative(row.file), WithFlag(FlagsOfRelative(row.file), flag, on));
  std::string rel = "cur/" + name;
  const std::string timesBefore = FolderTimes();
  const bool inStep = timesBefore == KnownFolderTimes();
  if (rel != row.file) {
    // rename() would replace a file of that name; link and unlink never do.
    const std::string to = FMaildir + "/" + rel;
    if (link(from.c_str(), to.c_str()) != 0) {
      const int e = errno;
      if (e == ENOENT) {
        FStmts->deleteMessage.Bind(1, id).Run();
        NoteOrphans(1);
        throw std::runtime_error(from + " is gone (another program moved or removed it)");
      }
      throw std::runtime_error("cannot rename " + from + ": " + std::strerror(e));
    }
    unlink(from.c_str());
  }
  FStmts->updateFile.Bind(1, id).Bind(2, rel).Bind(3, FlagsOfRelative(rel)).Run();
  // Our own rename need not make the next reconcile list the folders again.
  if (inStep) SetKnownFolderTimes(FolderTimes(), NowNs());
  return rel;
}

std::size_t TKvIndex::Expunge() {
  std::vector<std::pair<std::int64_t, std::string>> doomed;
  {
    TStmt s(FDb, "SELECT id, file FROM messages WHERE flags LIKE '%T%'");
    while (s.Step()) doomed.emplace_back(s.Int(0), s.Text(1));
  }
  std::size_t removed = 0;
  const bool inStep = FolderTimes() == KnownFolderTimes();
  FStmts->begin.Run();
  try {
    for (const auto& [id, rel] : doomed) {
      const std::string path = FMaildir + "/" + rel;
      if (unlink(path.c_str()) != 0 && errno != ENOENT) continue;
      FStmts->deleteMessage.Bind(1, id).Run();
      ++removed;
    }
    NoteOrphans(removed);
    FStmts->commit.Run();
  } catch (...) {
    sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  if (inStep) SetKnownFolderTimes(FolderTimes(), NowNs());
  return removed;
}

}  // namespace kv
