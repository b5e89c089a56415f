// The search language as the index runs it: a WHERE condition over `messages` with its
// parameters. The one place the index meets the query code.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kv {

struct TIndexWhere {
  std::string sql;  // a condition over messages' columns; its "?" take `args` in order
  std::vector<std::variant<std::int64_t, std::string>> args;
};

struct TIndexQueryOptions {
  bool walkDateOrder = false;  // for a list in date order (see TCompileOptions)
};

// Raises EIndexQueryError (KvIndex.h) with one sentence for a query the language does not allow.
TIndexWhere CompileIndexQuery(const std::string& query, const TIndexQueryOptions& options = {});

}  // namespace kv
