// The system's list of known content types: the freedesktop shared-mime-info list
// (types and aliases) and /etc/mime.types. Loaded once, looked up ignoring ASCII case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct TContentTypeDbPaths {
  std::vector<std::string> TypeLists;   // one type per line ("types")
  std::vector<std::string> AliasLists;  // "alias type" per line ("aliases")
  std::vector<std::string> MimeTypes;   // "type ext ext..." per line, "#" comments
};

TContentTypeDbPaths DefaultContentTypeDbPaths();
// Replaces the paths and drops what was loaded (for tests); missing files count as empty.
void SetContentTypeDbPaths(TContentTypeDbPaths paths);
// Whether the database knows `type` (already trimmed). The empty name counts as known.
bool IsKnownContentType(std::string_view type);

}  // namespace kv
