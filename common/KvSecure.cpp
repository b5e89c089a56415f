#include "KvSecure.h"

#include <sys/resource.h>

#include <cstring>

namespace kv {

void DisableCoreDumps() {
  // The limit, not PR_SET_DUMPABLE: that would also make /proc/<pid> root-owned and stop the
  // user's own tools (ps -o, memory readings, a debugger) from looking at the process.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);  // cannot fail for a limit that only goes down
}

void SecureErase(std::string& secret) {
  // Bytes past size() (left by an earlier, longer value) are part of the buffer too; growing
  // to the capacity makes them addressable without a new allocation.
  secret.resize(secret.capacity());
  ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace kv
