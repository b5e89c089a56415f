// The Maildir of an account in accounts.ini, read without Qt: index and search run in the
// program itself, which starts without Qt (module.h). Only the section's `maildir` key is
// read, as the accounts file writes it; anything else about accounts is KvAccounts' (pop3/).
#pragma once

#include <optional>
#include <string>

namespace kv::cli {

// $XDG_CONFIG_HOME (or ~/.config) + "/kvmail/accounts.ini".
std::string PlainAccountsFilePath();

// The account's maildir ("~/" the home folder), or nullopt with one sentence in `error`.
std::optional<std::string> AccountMaildir(const std::string& name, std::string& error);

}  // namespace kv::cli
