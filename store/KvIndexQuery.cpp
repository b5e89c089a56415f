#include "KvIndexQuery.h"

#include "KvIndex.h"

#include "KvQuery.h"

namespace kv {

TIndexWhere CompileIndexQuery(const std::string& query, const TIndexQueryOptions& options) {
  const TParsedQuery parsed = ParseQuery(query);
  if (!parsed.root) throw EIndexQueryError(parsed.error.message);
  TSqlWhere where = CompileQuery(parsed, {.walkDateOrder = options.walkDateOrder});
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
