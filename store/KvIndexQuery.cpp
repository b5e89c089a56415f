#include "KvIndexQuery.h"

#include "KvIndex.h"

#if __has_include("KvQuery.h")
#include "KvQuery.h"

namespace kv {

TIndexWhere CompileIndexQuery(const std::string& query) {
  const TParsedQuery parsed = ParseQuery(query);
  if (!parsed.root) throw EIndexQueryError(parsed.error.message);
  TSqlWhere where = CompileQuery(parsed);
  TIndexWhere out;
  out.sql = std::move(where.sql);
  for (TSqlParam& p : where.params) {
    if (const auto* n = std::get_if<std::int64_t>(&p))
      out.args.emplace_back(*n);
    else
      out.args.emplace_back(std::move(std::get<std::string>(p)));
  }
  return out;
}

}  // namespace kv

#else

namespace kv {

namespace {

std::string FtsString(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

// Until the query language is in: every word of the query must be found, a word also finding
// the words it begins; deleted messages are left out.
TIndexWhere CompileIndexQuery(const std::string& query) {
  TIndexWhere where;
  where.sql = "flags NOT LIKE '%T%'";
  std::size_t at = 0;
  while (at < query.size()) {
    const std::size_t start = query.find_first_not_of(" \t\r\n", at);
    if (start == std::string::npos) break;
    const std::size_t end = std::min(query.find_first_of(" \t\r\n", start), query.size());
    where.args.emplace_back(FtsString(std::string_view(query).substr(start, end - start)) + "*");
    where.sql += " AND id IN (SELECT rowid FROM fts WHERE fts MATCH ?)";
    at = end;
  }
  return where;
}

}  // namespace kv

#endif
