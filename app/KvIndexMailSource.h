// The mailbox window's rows from the Maildir's own index (store/).
#pragma once

#include <memory>
#include <string>

#include "KvMailSource.h"

namespace kv {

// Opens (and brings level with the folder) the index of the Maildir; nullptr with `error`
// one sentence when it cannot.
std::unique_ptr<TKvMailSource> OpenMailSource(const std::string& maildir, std::string& error);

}  // namespace kv
