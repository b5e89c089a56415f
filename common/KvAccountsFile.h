// Where the accounts file lies and whether it may be trusted: plain POSIX, so that the parts
// of the program that read it without Qt judge it as the accounts module does.
#pragma once

#include <string>

#include "KvUserFolders.h"

namespace kv {

// ConfigFolder() + "/kvmail/accounts.ini".
std::string AccountsFilePath();

// "PATH is refused: FAULT" when `file` or a folder above it, up to and including `top` (up to
// "/" when the file is not under `top`), is not to be trusted the way ssh judges its own
// files: owned by someone other than the user (for the file, root is also allowed where
// `rootToo`; folders may always be root's), or writable by group or others. "" when nothing
// is at fault; a path that is not there is no fault.
std::string UntrustedPathFault(const std::string& file, bool rootToo, const std::string& top);

// Whether the accounts file may be trusted: false with `error` (one sentence naming the file
// and the fault) when it is not the user's own, or when it or a folder above it up to the
// configuration folder can be written by group or others. A file that is not there yet is
// trusted when its folders are. Everything that reads or writes the file refuses it with this
// sentence.
bool AccountsFileTrusted(std::string& error);

}  // namespace kv
