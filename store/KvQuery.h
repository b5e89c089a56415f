// The search language, parsed into a tree and compiled to an SQL condition over the index.
// Plain C++, no database.
//
//   words         deliver 季度报告     a word also finds the words it begins ("deliver" finds
//                                      "delivery"); Chinese, Japanese and Korean text is found
//                                      inside longer runs ("报告" finds "季度报告")
//   "a phrase"                         these words, in this order
//   from: to: cc: subject: body: attachment: (file:)   the same, in one part of the message
//   has:attachment
//   is:unread is:read is:flagged is:unflagged is:replied is:draft is:deleted  (tag:, flag:)
//   date:2026-12-24  date:2026-12  date:2026  date:7d 2w 3m 1y 12h  date:today  date:yesterday
//   date:2026-12..2027-01  date:..2026-12  date:2w..                ranges, either end open
//   AND  OR  NOT  -term  ( )           a space between terms means AND; AND binds before OR
//
// Messages marked deleted are left out unless the query asks for is:deleted (or the caller
// does). Nothing the user typed is ever put into the SQL text: it goes in bound parameters,
// and text for the full-text index goes as quoted FTS5 strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv {

// Where a text term looks: the columns of the index's full-text table.
enum class TQueryField { Any, Subject, Sender, Recipients, Body, Attachments };

struct TQueryNode {
  enum class TKind {
    All,            // an empty query: every message
    And,            // two or more children
    Or,             // two or more children
    Not,            // one child
    Text,           // field, text, prefix
    Flag,           // flag: a Maildir flag letter the message has
    HasAttachment,  //
    Date,           // from <= date < to, either end open; a message of unknown date never
  };                // matches
  TKind kind = TKind::All;
  std::vector<TQueryNode> children;
  TQueryField field = TQueryField::Any;
  std::string text;     // the words as typed, UTF-8, without quotes
  bool prefix = false;  // the last word may begin a longer one
  char flag = 0;
  std::optional<std::int64_t> from, to;  // Unix seconds
};

struct TQueryOptions {
  // "Now" for relative dates, Unix seconds; 0 means the clock. Tests fix it.
  std::int64_t now = 0;
  // Messages marked deleted (flag T) are found too.
  bool includeDeleted = false;
};

struct TQueryError {
  std::size_t position = 0;  // in characters, from 1
  std::string message;       // one sentence, the position included
};

using TSqlParam = std::variant<std::int64_t, std::string>;

// A condition for `SELECT … FROM messages WHERE <sql>`; its "?" take `params` in order.
struct TSqlWhere {
  std::string sql;
  std::vector<TSqlParam> params;
};

struct TParsedQuery {
  std::optional<TQueryNode> root;  // empty when the text is malformed
  TQueryError error;
  bool includeDeleted = false;  // asked by the query or the options
};

// Never raises for any text (allocation failure aside).
TParsedQuery ParseQuery(std::string_view text, const TQueryOptions& options = {});

// The condition for a parsed query. Full-text terms that meet under AND, OR and NOT are asked
// of the full-text table as one FTS5 expression.
TSqlWhere CompileQuery(const TParsedQuery& query);

// The FTS5 text of one Text node: a quoted string (with `""` for `"`), `*` for a prefix,
// a column filter for a field: `{sender} : "lin"*`.
std::string FtsPhrase(const TQueryNode& text);

// The tree as one line, for tests and for telling users how a query was read.
std::string DescribeQuery(const TQueryNode& node);

}  // namespace kv
