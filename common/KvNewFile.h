// Files put in place whole: written under a temporary name in the target's folder, created
// with O_EXCL|O_NOFOLLOW so that nothing planted there is written through, then renamed to
// the target. A link at the target is replaced, never followed, and a reader sees the old
// file or the new one, never half of one.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Writes `data` to `path` as a new regular file with mode `perms` less the umask. With
// `replace` false, fails with EEXIST when anything has that name. A failure throws
// std::system_error whose text names the path; no temporary file is left behind.
void WriteNewFile(const std::string& path, std::string_view data, unsigned perms, bool replace);

}  // namespace kv
