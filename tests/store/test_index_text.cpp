// The index's text rules on their own: the full-text tokenizer through a real FTS5 table, the
// Maildir name form, and the text of HTML.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "KvHtmlText.h"
#include "KvMaildirFlags.h"
#include "KvTokenizer.h"

namespace {

struct TDbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using TDb = std::unique_ptr<sqlite3, TDbCloser>;

TDb OpenWithTokenizer() {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  kv::RegisterKvmailTokenizer(db);
  EXPECT_EQ(sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(x, tokenize='kvmail')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  return TDb(db);
}

void Insert(sqlite3* db, std::int64_t rowid, const std::string& text) {
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t(rowid, x) VALUES(?1, ?2)", -1, &s, nullptr),
            SQLITE_OK);
  sqlite3_bind_int64(s, 1, rowid);
  sqlite3_bind_text(s, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(s);
}

bool Matches(sqlite3* db, std::int64_t rowid, const std::string& query) {
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(
      sqlite3_prepare_v2(db, "SELECT 1 FROM t WHERE t MATCH ?1 AND rowid = ?2", -1, &s, nullptr),
      SQLITE_OK);
  sqlite3_bind_text(s, 1, query.data(), static_cast<int>(query.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, rowid);
  const int rc = sqlite3_step(s);
  EXPECT_TRUE(rc == SQLITE_ROW || rc == SQLITE_DONE) << query << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(s);
  return rc == SQLITE_ROW;
}

struct TMatchCase {
  const char* name;
  const char* document;
  const char* query;  // an FTS5 query, as the query code writes them
  bool found;
};

const TMatchCase kMatchCases[] = {
    {"chinese_word_inside_longer", "请看附件里的季度报告。", "\"报告\"", true},
    {"chinese_phrase_whole", "请看附件里的季度报告。", "\"季度报告\"", true},
    {"chinese_across_a_line_break", "季度\n报告", "\"季度报告\"", true},
    {"chinese_characters_apart", "度过报告", "\"度报\"", false},
    {"chinese_lone_character_inside", "季度报告", "\"度\"", true},
    {"chinese_other_word", "请看附件里的季度报告。", "\"年度\"", false},
    {"chinese_lone_character", "报", "\"报\"", true},
    {"chinese_prefix", "季度报告", "\"季度报\"*", true},
    {"japanese_kana", "ありがとうございます", "\"ござい\"", true},
    {"korean_hangul", "회의 일정 안내", "\"일정\"", true},
    {"chinese_next_to_latin", "Q3报告已发送", "\"q3\" AND \"报告\"", true},
    {"case_folded", "Quarterly REPORT", "\"report\" AND \"quarterly\"", true},
    {"accent_in_document", "Ärger im Büro", "\"arger\" AND \"buro\"", true},
    {"accent_in_query", "arger im buro", "\"Ärger\"", true},
    {"prefix_finds_longer_word", "the delivery failed", "\"deliver\"*", true},
    {"no_prefix_no_longer_word", "the delivery failed", "\"deliver\"", false},
    {"prefix_of_accented_word", "résumé attached", "\"resu\"*", true},
    {"column_filter_form", "lin@example.com", "\"lin\"*", true},
    {"punctuation_splits_words", "foo.bar-baz", "\"bar\"", true},
    {"long_word_cut_both_sides",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaa1",
     "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaa1\"",
     true},
};

class TokenizerMatch : public testing::TestWithParam<TMatchCase> {};

// Each document goes in twice: as text, tokenized by SQLite's call, and pretokenized as the
// indexer's workers give it. Both must answer alike.
TEST_P(TokenizerMatch, DocumentAsTextAndPretokenized) {
  const TMatchCase& c = GetParam();
  TDb db = OpenWithTokenizer();
  Insert(db.get(), 1, c.document);
  kv::TKvTokenizer tokenizer(db.get());
  Insert(db.get(), 2, tokenizer.Pretokenize(c.document));
  EXPECT_EQ(Matches(db.get(), 1, c.query), c.found) << c.document << " / " << c.query;
  EXPECT_EQ(Matches(db.get(), 2, c.query), c.found) << "pretokenized: " << c.document;
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenizerMatch, testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tokenizer, TokensOfMixedText) {
  TDb db = OpenWithTokenizer();
  kv::TKvTokenizer tokenizer(db.get());
  std::string tokens = tokenizer.Pretokenize("Re: 季度报告 Ünïcode x 我");
  ASSERT_TRUE(tokens.starts_with(kv::kPretokenizedMark));
  tokens.erase(0, kv::kPretokenizedMark.size());
  std::vector<std::string> list;
  for (std::size_t at = 0; at < tokens.size();) {
    const std::size_t e = tokens.find(kv::kTokenEnd, at);
    list.push_back(tokens.substr(at, e - at));
    at = e + 1;
  }
  EXPECT_EQ(list, (std::vector<std::string>{"re", "季", "度", "报", "告", "unicode", "x", "我"}));
}

TEST(Tokenizer, InvalidUtf8IsNoCrash) {
  TDb db = OpenWithTokenizer();
  const std::string junk = "abc\xff\xfe\xe5\xad d\xe5";
  Insert(db.get(), 1, junk);
  EXPECT_TRUE(Matches(db.get(), 1, "\"abc\""));
}

TEST(MaildirFlags, ParseAndFormat) {
  struct {
    const char* name;
    const char* unique;
    const char* flags;
    bool info;
  } cases[] = {
      {"123.M1P2.host,U=ab:2,FS", "123.M1P2.host,U=ab", "FS", true},
      {"123.host", "123.host", "", false},
      {"a:2,", "a", "", true},
      {"a:2,b:2,S", "a:2,b", "S", true},  // the last info part counts
  };
  for (const auto& c : cases) {
    const kv::TMaildirName n = kv::ParseMaildirName(c.name);
    EXPECT_EQ(n.unique, c.unique) << c.name;
    EXPECT_EQ(n.flags, c.flags) << c.name;
    EXPECT_EQ(n.hasInfo, c.info) << c.name;
  }
  EXPECT_EQ(kv::NormalizeFlags("TSFSa,1"), "FSTa");
  EXPECT_EQ(kv::WithFlag("S", 'F', true), "FS");
  EXPECT_EQ(kv::WithFlag("FS", 'F', false), "S");
  EXPECT_EQ(kv::WithFlag("FS", 'T', false), "FS");
  EXPECT_EQ(kv::FormatMaildirName("u", "TS"), "u:2,ST");
}

TEST(HtmlText, MarkupDroppedTextKept) {
  struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>Hello <b>World</b></p>", "Hello World\n"},
      {"<head><title>T</title><style>p{}</style></head><body>x</body>", "x"},
      {"a<script>var q = '<b>';</script>b", "ab"},
      {"<!-- hidden -->seen", "seen"},
      {"&lt;tag&gt; &amp; &#x4F60;&#22909; &nbsp;&bogus;", "<tag> & 你好  &bogus;"},
      {"1 < 2", "1 < 2"},
      {"<head>no end to the head, all text", "no end to the head, all text"},
      {"line<br>next", "line\nnext"},
  };
  for (const auto& c : cases) EXPECT_EQ(kv::HtmlToText(c.html, 1000), c.text) << c.html;
  // The limit never cuts a character in two.
  EXPECT_EQ(kv::HtmlToText("ab季度", 4), "ab");
}

}  // namespace
