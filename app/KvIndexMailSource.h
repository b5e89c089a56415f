// The mailbox window's rows from the Maildir's own index (store/).
#pragma once

#include <memory>
#include <string>

#include "KvMailSource.h"

namespace kv {

// Opens the index of the Maildir (made when there is none); nullptr with `error` one sentence
// when it cannot. Reconcile brings it level with the folder.
std::unique_ptr<TKvMailSource> OpenMailSource(const std::string& maildir, std::string& error);

}  // namespace kv
