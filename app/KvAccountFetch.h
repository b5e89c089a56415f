// 收取 for an account: the sync that kvmail-cli sync runs, in the window's background fetch,
// never deleting on the server.
#pragma once

#include <string>

#include "KvAccounts.h"
#include "KvBackgroundFetch.h"

namespace kv {

// The fetch of `account` into `maildir`, to run on a thread of its own (the password is looked
// up there: a password command or the keyring may take a while).
TKvFetchJob MakeAccountFetch(const TKvAccount& account, const std::string& maildir,
                             std::string& error);

}  // namespace kv
