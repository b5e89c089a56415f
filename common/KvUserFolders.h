// The user's folders as the XDG base directory rules name them: plain POSIX, one place for
// the window, the command line and the store.
#pragma once

#include <string>

namespace kv {

// $HOME when it is an absolute path, else the home folder of the password database; "" when
// neither names one.
std::string HomeFolder();
// `path` with a leading "~/" standing for HomeFolder().
std::string WithHomeFolder(const std::string& path);

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string ConfigFolder();
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache; "" when there is no home folder.
std::string CacheFolder();

}  // namespace kv
