/*
 * Looks a trace name up in an environment variable, read afresh on each call.
 */
#include "KvDebugNames.h"

#include <algorithm>
#include <cstdlib>

#include "KvEmailCommon.h"

namespace kv {

bool DebugNameWanted(std::string_view name) {
  const char* env = std::getenv("KVMAIL_DEBUG");
  if (env == nullptr) return false;
  const std::string_view names(env);
  std::size_t pos = 0;
  while (pos < names.size()) {
    const std::size_t end = std::min(names.find_first_of(", ", pos), names.size());
    // In "pop3, window" the empty piece between comma and blank fails end > pos.
    if (end > pos && SameText(names.substr(pos, end - pos), name)) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace kv
