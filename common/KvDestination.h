// Where an account's mail goes, as accounts.ini and the command line write it:
// "maildir DIR", "mbox FILE" or "mda COMMAND". Plain C++.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct TKvDestination {
  enum class TKind { Maildir, Mbox, Mda } kind = TKind::Maildir;
  std::string target;  // the folder, the file or the command line
};

// nullopt for another first word or an empty target. A leading "~/" of a folder or file is
// left to the caller, which knows the home folder.
std::optional<TKvDestination> ParseDestination(std::string_view text);
// "maildir DIR", "mbox FILE", "mda COMMAND".
std::string DestinationText(const TKvDestination& destination);

}  // namespace kv
