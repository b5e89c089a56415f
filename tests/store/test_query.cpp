// The search language: how queries are read, the sentences for malformed ones, and the SQL they
// compile to, run on a real SQLite database with an FTS5 table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "KvQuery.h"

namespace {

// 2027-01-04 12:00 in Shanghai (UTC+8, no daylight saving), a Monday.
constexpr std::int64_t kNow = 1799035200;

class Query : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
};

std::string Read(const std::string& text) {
  kv::TParsedQuery q = kv::ParseQuery(text, {.now = kNow});
  if (!q.root) return "error: " + q.error.message;
  return kv::DescribeQuery(*q.root);
}

TEST_F(Query, HowQueriesAreRead) {
  struct {
    const char* query;
    const char* reading;
  } cases[] = {
      {"", "*"},
      {"   ", "*"},
      {"deliver", R"("deliver"*)"},
      {"deliv*", R"("deliv"*)"},
      {"季度报告", R"("季度报告")"},
      {"报", R"("报"*)"},
      {"Q4报告", R"("Q4报告")"},
      {"报告abc", R"("报告abc"*)"},
      {R"("quarterly report")", R"("quarterly report")"},
      {"from:lin", R"({sender} : "lin"*)"},
      {R"(from:"Lin Wei")", R"({sender} : "Lin Wei")"},
      {"FROM:lin@example.com", R"({sender} : "lin@example.com"*)"},
      {"to:ann cc:bob", R"(({recipients} : "ann"* AND {recipients} : "bob"*))"},
      {"subject:报告 body:x", R"(({subject} : "报告" AND {body} : "x"*))"},
      {"attachment:report.pdf file:x",
       R"(({attachments} : "report.pdf"* AND {attachments} : "x"*))"},
      {"has:attachment", "has:attachment"},
      {"is:unread is:read is:flagged", "(NOT flag:S AND flag:S AND flag:F)"},
      {"is:unflagged is:replied is:draft is:deleted",
       "(NOT flag:F AND flag:R AND flag:D AND flag:T)"},
      {"tag:unread flag:flagged", "(NOT flag:S AND flag:F)"},
      {"a b c", R"(("a"* AND "b"* AND "c"*))"},
      {"a AND b", R"(("a"* AND "b"*))"},
      {"a OR b c", R"(("a"* OR ("b"* AND "c"*)))"},
      {"(a OR b) c", R"((("a"* OR "b"*) AND "c"*))"},
      {"a -b NOT c", R"(("a"* AND NOT "b"* AND NOT "c"*))"},
      {"-(a OR b)", R"(NOT ("a"* OR "b"*))"},
      {"NOT NOT a", R"(NOT NOT "a"*)"},
      {"e-mail and or not", R"(("e-mail"* AND "and"* AND "or"* AND "not"*))"},
      {"10:30", R"("10:30"*)"},
      {"date:2026-12-24", "date[2026-12-24 00:00,2026-12-25 00:00)"},
      {"date:2026-12", "date[2026-12-01 00:00,2027-01-01 00:00)"},
      {"date:2026", "date[2026-01-01 00:00,2027-01-01 00:00)"},
      {"date:2026-2-3", "date[2026-02-03 00:00,2026-02-04 00:00)"},
      {"date:2026-12..2027-01", "date[2026-12-01 00:00,2027-02-01 00:00)"},
      {"date:..2026-12", "date[,2027-01-01 00:00)"},
      {"date:2026-12-31..", "date[2026-12-31 00:00,)"},
      {"date:7d", "date[2026-12-28 12:00,)"},
      {"date:2w", "date[2026-12-21 12:00,)"},
      {"date:3m", "date[2026-10-04 12:00,)"},
      {"date:1y", "date[2026-01-04 12:00,)"},
      {"date:12h", "date[2027-01-04 00:00,)"},
      {"date:2w..1w", "date[2026-12-21 12:00,2026-12-28 12:00)"},
      {"date:today", "date[2027-01-04 00:00,2027-01-05 00:00)"},
      {"date:Yesterday", "date[2027-01-03 00:00,2027-01-04 00:00)"},
      {"date:2024-02-29", "date[2024-02-29 00:00,2024-03-01 00:00)"},
      {"from:lin date:7d has:attachment -is:read",
       R"(({sender} : "lin"* AND date[2026-12-28 12:00,) AND has:attachment AND NOT flag:S))"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.query), c.reading) << c.query;
}

TEST_F(Query, MalformedQueriesGetOneSentenceWithThePosition) {
  struct {
    const char* query;
    std::size_t position;
    const char* message;  // empty: only the position is checked
  } cases[] = {
      {"(a OR b", 1, "搜索条件第 1 个字符处：这个“(”没有配对的“)”。"},
      {"a)", 2, "搜索条件第 2 个字符处：这个“)”没有配对的“(”。"},
      {")", 1, ""},
      {"a ()", 3, "搜索条件第 3 个字符处：括号里没有搜索条件。"},
      {"(", 1, ""},
      {"\"季度 报告", 1, "搜索条件第 1 个字符处：引号没有结束。"},
      {"报告 \"x", 4, ""},
      {"a OR", 3, "搜索条件第 3 个字符处：“OR”后面缺少搜索条件。"},
      {"OR a", 1, "搜索条件第 1 个字符处：“OR”前面缺少搜索条件。"},
      {"a AND", 3, "搜索条件第 3 个字符处：“AND”后面缺少搜索条件。"},
      {"a AND OR b", 3, ""},
      {"a NOT", 3, "搜索条件第 3 个字符处：“NOT”后面缺少搜索条件。"},
      {"a -", 3, "搜索条件第 3 个字符处：“-”后面缺少搜索条件。"},
      {"a - b", 3, ""},
      {"(a OR) b", 4, ""},
      {"foo:bar", 1,
       "搜索条件第 1 个字符处：搜索字段“foo:”未知；可用的有 from:、to:、cc:、subject:、body:、"
       "attachment:、has:、is:、date:（要找含冒号的文字，请加引号）。"},
      {"from:", 1, "搜索条件第 1 个字符处：“from:”后面缺少要找的内容。"},
      {"from: lin", 1, ""},
      {"from:\"\"", 6, "搜索条件第 6 个字符处：“from:”后面的引号里是空的。"},
      {"\"  \"", 1, "搜索条件第 1 个字符处：引号里是空的。"},
      {"!!!", 1, "搜索条件第 1 个字符处：“!!!”里没有可以查找的文字。"},
      {"*", 1, ""},
      {"has:pictures", 1, "搜索条件第 1 个字符处：“has:pictures”未知；可用的只有 has:attachment。"},
      {"is:important", 1, ""},
      {"date:2026-13", 1, ""},
      {"date:2026-02-30", 1, ""},
      {"date:2025-02-29", 1, ""},
      {"date:26-12", 1, ""},
      {"date:2026-12-24x", 1, ""},
      {"date:7x", 1, ""},
      {"date:..", 1, ""},
      {"date:1234567d", 1, ""},
      {"date:2027..2026", 1, "搜索条件第 1 个字符处：日期范围“2027..2026”的起点不早于终点。"},
      {"季度报告 date:soon", 6,
       "搜索条件第 6 个字符处：日期“soon”无法识别；可以写 2026-12-24、2026-12、2026、7d、2w、"
       "3m、1y、12h、today、yesterday，或用“..”连成范围，如 2026-12..2027-01、..2026-12、2w..。"},
  };
  for (const auto& c : cases) {
    kv::TParsedQuery q = kv::ParseQuery(c.query, {.now = kNow});
    EXPECT_FALSE(q.root) << c.query;
    EXPECT_EQ(q.error.position, c.position) << c.query;
    if (*c.message) {
      EXPECT_EQ(q.error.message, c.message) << c.query;
    }
    // One sentence, and it says where.
    EXPECT_NE(q.error.message.find("第 " + std::to_string(c.position) + " 个字符"),
              std::string::npos)
        << q.error.message;
    EXPECT_EQ(q.error.message.find("。"), q.error.message.size() - 3) << q.error.message;
    EXPECT_EQ(kv::CompileQuery(q).sql, "0");
  }
  std::string deep(200, '(');
  EXPECT_NE(kv::ParseQuery(deep + "a").error.message.find("嵌套太深"), std::string::npos);
  EXPECT_NE(kv::ParseQuery(std::string(200, '-') + "a").error.message.find("嵌套太深"),
            std::string::npos);
}

// A small index: the real schema's columns, FTS5 with SQLite's own tokenizer (the words here
// are plain ASCII, so its rule and the index's agree).
class QueryDb : public Query {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &FDb), SQLITE_OK);
    Exec(
        "CREATE TABLE messages(id INTEGER PRIMARY KEY, date_utc INTEGER NOT NULL, "
        "flags TEXT NOT NULL, attachment_count INTEGER NOT NULL)");
    Exec(
        "CREATE VIRTUAL TABLE fts USING fts5(subject, sender, recipients, body, attachments, "
        "tokenize='unicode61 remove_diacritics 2')");
    struct {
      int id;
      const char* date;
      const char* flags;
      int attachments;
      const char* subject;
      const char* sender;
      const char* recipients;
      const char* body;
      const char* names;
    } rows[] = {
        {1, "2026-12-24 10:00", "S", 0, "quarterly report", "Lin Wei lin@example.com",
         "ann@example.org", "the delivery is late", ""},
        {2, "2026-12-30 09:00", "", 1, "Re: quarterly report", "Ann Lee ann@example.org",
         "lin@example.com", "see the attached numbers", "report.pdf"},
        {3, "2027-01-03 20:00", "FS", 0, "lunch", "Bob bob@example.net", "lin@example.com",
         "deliver it by noon", ""},
        {4, "2027-01-04 08:00", "T", 1, "old report", "Lin Wei lin@example.com", "bob@example.net",
         "delete me", "old.pdf"},
        {5, "2026-11-02 12:00", "RS", 2, "Élan", "Zoë zoe@example.com", "ann@example.org",
         "naïve text", "photo.jpg\nreport-notes.txt"},
    };
    for (const auto& r : rows) {
      std::tm tm{};
      strptime(r.date, "%Y-%m-%d %H:%M", &tm);
      tm.tm_isdst = -1;
      Exec("INSERT INTO messages VALUES(" + std::to_string(r.id) + "," +
           std::to_string(std::mktime(&tm)) + ",'" + r.flags + "'," +
           std::to_string(r.attachments) + ")");
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(FDb,
                                   "INSERT INTO fts(rowid, subject, sender, recipients, "
                                   "body, attachments) VALUES(?,?,?,?,?,?)",
                                   -1, &st, nullptr),
                SQLITE_OK);
      sqlite3_bind_int(st, 1, r.id);
      const char* texts[] = {r.subject, r.sender, r.recipients, r.body, r.names};
      for (int k = 0; k < 5; ++k) sqlite3_bind_text(st, k + 2, texts[k], -1, SQLITE_STATIC);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
    }
  }
  void TearDown() override { sqlite3_close(FDb); }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  }

  // The ids the query finds, newest first, or the SQLite error.
  std::string Run(const std::string& text, bool includeDeleted = false) {
    kv::TParsedQuery q = kv::ParseQuery(text, {.now = kNow, .includeDeleted = includeDeleted});
    if (!q.root) return "error: " + q.error.message;
    kv::TSqlWhere where = kv::CompileQuery(q);
    std::string sql = "SELECT id FROM messages WHERE " + where.sql + " ORDER BY date_utc DESC";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      return std::string("sql error: ") + sqlite3_errmsg(FDb) + " in " + sql;
    if (sqlite3_bind_parameter_count(st) != static_cast<int>(where.params.size())) {
      sqlite3_finalize(st);
      return "parameter count differs: " + sql;
    }
    for (std::size_t i = 0; i < where.params.size(); ++i) {
      int n = static_cast<int>(i + 1);
      if (auto* v = std::get_if<std::int64_t>(&where.params[i]))
        sqlite3_bind_int64(st, n, *v);
      else
        sqlite3_bind_text(st, n, std::get<std::string>(where.params[i]).c_str(), -1,
                          SQLITE_TRANSIENT);
    }
    std::string ids;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (!ids.empty()) ids += ' ';
      ids += std::to_string(sqlite3_column_int(st, 0));
    }
    if (rc != SQLITE_DONE) ids = std::string("sql error: ") + sqlite3_errmsg(FDb) + " in " + sql;
    sqlite3_finalize(st);
    return ids;
  }

  sqlite3* FDb = nullptr;
};

TEST_F(QueryDb, CompiledQueriesFindTheRightMessages) {
  struct {
    const char* query;
    const char* ids;
  } cases[] = {
      {"", "3 2 1 5"},
      {"report", "2 1 5"},
      {"deliver", "3 1"},
      {"delivery", "1"},
      {"\"quarterly report\"", "2 1"},
      {"\"report quarterly\"", ""},
      {"from:lin", "1"},
      {"from:lin@example.com", "1"},
      {"to:lin", "3 2"},
      {"subject:report", "2 1"},
      {"attachment:report", "2 5"},
      {"has:attachment", "2 5"},
      {"is:unread", "2"},
      {"is:read", "3 1 5"},
      {"is:flagged", "3"},
      {"is:replied", "5"},
      {"is:deleted", "4"},
      {"report OR lunch", "3 2 1 5"},
      {"report -quarterly", "5"},
      {"report NOT from:lin", "2 5"},
      {"-report", "3"},
      {"-report -lunch", ""},
      {"NOT (report OR lunch)", ""},
      {"report is:unread", "2"},
      {"report OR is:flagged", "3 2 1 5"},
      {"(from:lin OR from:bob) -is:flagged", "1"},
      {"-(from:lin OR has:attachment)", "3"},
      {"elan zoe naive", "5"},
      {"ÉLAN", "5"},
      {"date:2026-12", "2 1"},
      {"date:2026-12-24", "1"},
      {"date:2027-01..", "3"},
      {"date:..2026-11", "5"},
      {"date:7d", "3 2"},
      {"date:2026-12..2027-01 has:attachment", "2"},
      {"report date:2026", "2 1 5"},
      {"lin -date:2026-12", "3"},
      {"report OR date:7d", "3 2 1 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.query), c.ids) << c.query;
  EXPECT_EQ(Run("report", true), "4 2 1 5");
  EXPECT_EQ(Run("", true), "4 3 2 1 5");
}

// Whatever is typed, the parser answers and a query it accepts runs as valid SQL and FTS5:
// user text never reaches the SQL, and every FTS5 string is well formed.
TEST_F(QueryDb, AnyTextParsesAndRuns) {
  const std::vector<std::string> pieces = {"a",     "report", "\"",   "(",       ")",
                                           "-",     "*",      "OR",   "AND",     "NOT",
                                           " ",     "from:",  "to:",  "is:read", "has:attachment",
                                           "date:", "2026",   "..",   "7d",      "'",
                                           ";",     "--",     "DROP", "{",       "}",
                                           ":",     "^",      "NEAR", "报告",    "季",
                                           "\\",    "\x01",   "\xff", "é",       "%",
                                           "_",     "?1",     "x\"y", "\t"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int k = rng() % 8; k >= 0; --k) text += pieces[rng() % pieces.size()];
    kv::TParsedQuery q = kv::ParseQuery(text, {.now = kNow});
    if (!q.root) {
      EXPECT_FALSE(q.error.message.empty()) << text;
      continue;
    }
    std::string result = Run(text);
    EXPECT_EQ(result.find("error"), std::string::npos) << text << " -> " << result;
  }
}

}  // namespace
