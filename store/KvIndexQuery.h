// The search language as the index runs it: a WHERE condition over `messages` with its
// parameters. The one place the index meets the query code.
#pragma once

#include <string>
#include <vector>

namespace kv {

struct TIndexWhere {
  std::string sql;                // a condition over messages' columns
  std::vector<std::string> args;  // bound to ?1, ?2, ... in order
};

// Raises EIndexQueryError (KvIndex.h) with one sentence for a query the language does not allow.
TIndexWhere CompileIndexQuery(const std::string& query);

}  // namespace kv
