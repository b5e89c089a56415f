#include "KvIndexMailSource.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "KvIndex.h"
#include "KvIndexQuery.h"

namespace kv {

namespace {

// One statement, finalized with it.
class TQuery {
 public:
  TQuery(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &FStmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~TQuery() { sqlite3_finalize(FStmt); }
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  void Bind(const std::vector<std::variant<std::int64_t, std::string>>& args) {
    int i = 1;
    for (const auto& arg : args) {
      if (const auto* n = std::get_if<std::int64_t>(&arg)) {
        sqlite3_bind_int64(FStmt, i++, *n);
      } else {
        const std::string& text = std::get<std::string>(arg);
        sqlite3_bind_text64(FStmt, i++, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
    }
  }
  bool Step() { return sqlite3_step(FStmt) == SQLITE_ROW; }
  std::int64_t Int(int column) const { return sqlite3_column_int64(FStmt, column); }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, column));
    return text ? std::string(text, std::size_t(sqlite3_column_bytes(FStmt, column)))
                : std::string();
  }

 private:
  sqlite3_stmt* FStmt = nullptr;
};

// The list's order as SQL over the index's columns; the index's own id breaks ties, so the
// order is the same each time.
std::string OrderBy(TMailSort sort) {
  const char* dir = sort.ascending ? " ASC" : " DESC";
  std::string key;
  switch (sort.column) {
    case TMailColumn::Subject:
      key = "subject COLLATE NOCASE";
      break;
    case TMailColumn::From:
      key = "CASE from_name WHEN '' THEN from_addr ELSE from_name END COLLATE NOCASE";
      break;
    case TMailColumn::Size:
      key = "size";
      break;
    case TMailColumn::Attachment:
      key = "attachment_count";
      break;
    case TMailColumn::Flag:
      key = "instr(flags, 'F') > 0";
      break;
    case TMailColumn::Date:
    case TMailColumn::Count:
      key = "date_utc";
      break;
  }
  return " ORDER BY " + key + dir + ", id" + dir;
}

class TIndexMailSource : public TKvMailSource {
 public:
  explicit TIndexMailSource(std::unique_ptr<TKvIndex> index) : FIndex(std::move(index)) {
    // The window reads a few pages at a time: a small page cache, and sorts that go to a
    // temporary file past it, keep the process small (the index's own settings suit the bulk
    // writes of a rebuild).
    sqlite3_exec(FIndex->Database(), "PRAGMA cache_size=-2048", nullptr, nullptr, nullptr);
    sqlite3_exec(FIndex->Database(), "PRAGMA temp_store=FILE", nullptr, nullptr, nullptr);
  }

  std::string Maildir() const override { return FIndex->Maildir(); }

  bool Select(TMailFolder folder, const std::string& query, TMailSort sort,
              std::vector<std::int64_t>& ids, std::string& error) override {
    try {
      // 已删除 is the query's own is:deleted, with what the user typed inside it.
      std::string text = query;
      if (folder == TMailFolder::Trash)
        text = query.empty() ? "is:deleted" : "is:deleted (" + query + ")";
      const TIndexWhere where = CompileIndexQuery(text);
      TQuery q(FIndex->Database(), "SELECT id FROM messages WHERE " + where.sql + OrderBy(sort));
      q.Bind(where.args);
      ids.clear();
      while (q.Step()) ids.push_back(q.Int(0));
      return true;
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
  }

  std::vector<TMailSummary> Summaries(std::span<const std::int64_t> ids) override {
    std::vector<TMailSummary> rows;
    if (ids.empty()) return rows;
    try {
      std::string sql =
          "SELECT id, file, subject, from_name, from_addr, date_utc, date_zone, size, "
          "attachment_count, flags, snippet FROM messages WHERE id IN (";
      for (std::size_t i = 0; i < ids.size(); ++i) sql += i ? ",?" : "?";
      sql += ")";
      TQuery q(FIndex->Database(), sql);
      std::vector<std::variant<std::int64_t, std::string>> args(ids.begin(), ids.end());
      q.Bind(args);
      std::unordered_map<std::int64_t, TMailSummary> found;
      while (q.Step()) {
        TMailSummary row;
        row.id = q.Int(0);
        row.file = q.Text(1);
        row.subject = q.Text(2);
        row.fromName = q.Text(3);
        row.fromAddr = q.Text(4);
        row.dateUtc = q.Int(5);
        row.dateZone = int(q.Int(6));
        row.size = std::uint64_t(q.Int(7));
        row.attachments = int(q.Int(8));
        row.flags = q.Text(9);
        row.snippet = q.Text(10);
        found.emplace(row.id, std::move(row));
      }
      rows.reserve(found.size());
      for (std::int64_t id : ids)
        if (auto it = found.find(id); it != found.end()) rows.push_back(std::move(it->second));
    } catch (const std::exception&) {
      // A row that cannot be read shows empty; the next page asks again.
    }
    return rows;
  }

  std::vector<TMailThreadLink> Threads(std::span<const std::int64_t> ids) override {
    std::vector<TMailThreadLink> links;
    try {
      const std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
      TQuery q(FIndex->Database(),
               "SELECT id, coalesce(thread_id, id), coalesce(parent_id, 0), date_utc "
               "FROM messages");
      while (q.Step()) {
        const std::int64_t id = q.Int(0);
        if (wanted.count(id)) links.push_back({id, q.Int(1), q.Int(2), q.Int(3)});
      }
    } catch (const std::exception&) {
      links.clear();  // flat then
    }
    return links;
  }

  std::unique_ptr<TKvMailSource> OpenAnother(std::string& error) const override {
    try {
      return std::make_unique<TIndexMailSource>(std::make_unique<TKvIndex>(FIndex->Maildir()));
    } catch (const std::exception& e) {
      error = e.what();
      return nullptr;
    }
  }

  int UnreadCount(TMailFolder folder) override {
    try {
      if (folder == TMailFolder::Inbox) return int(FIndex->UnreadCount());
      return int(FIndex->Count("is:deleted is:unread"));
    } catch (const std::exception&) {
      return 0;
    }
  }

  bool SetFlag(std::int64_t id, char flag, bool on, std::string& error) override {
    try {
      FIndex->SetFlag(id, flag, on);
      return true;
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
  }

  bool Expunge(std::size_t& removed, std::string& error) override {
    try {
      removed = FIndex->Expunge();
      return true;
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
  }

  bool Reconcile(std::string& error, bool* changed) override {
    try {
      const TIndexStats stats = FIndex->Reconcile();
      if (changed) *changed = stats.added + stats.renamed + stats.removed > 0;
      return true;
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
  }

 private:
  std::unique_ptr<TKvIndex> FIndex;
};

}  // namespace

std::unique_ptr<TKvMailSource> OpenMailSource(const std::string& maildir, std::string& error) {
  try {
    // The list shows what the index holds at once; the window reconciles it with the folder
    // on a thread of its own (TKvSourceWorker) and shows what changed.
    return std::make_unique<TIndexMailSource>(std::make_unique<TKvIndex>(maildir));
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

}  // namespace kv
