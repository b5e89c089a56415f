// Sub-commands of kvmail-cli. Each returns the process exit status:
// 0 success, 1 failure (one line on stderr), 2 bad usage. What both halves of the program
// use (the network half's own are in network.h); nothing here needs Qt.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv {
class TKvMIMEParser;

namespace cli {

int RunShow(const std::vector<std::string>& args);
// The local index of a Maildir (index.cpp): built, or searched with the query language.
int RunIndex(const std::vector<std::string>& args);
int RunSearch(const std::vector<std::string>& args);
struct TPrintOptions {
  bool json = false;
  std::string saveDir;  // empty: save nothing
};
// Prints a parsed message as `show` does (text or JSON); shared by show and fetch. Text
// parts are consumed by the display walk, hence the mutable parser.
int PrintMessage(TKvMIMEParser& parser, const TPrintOptions& options);

// `text` as a JSON string literal on stdout, as show writes its strings (invalid UTF-8 as
// U+FFFD).
void PrintJsonString(std::string_view text);

void PrintUsage(bool toStderr);
// "kvmail-cli: TEXT" and the usage on stderr; returns the exit status 2.
int UsageError(const std::string& text);
// 0 when the accounts file may be trusted (AccountsFileTrusted); else its refusal on stderr
// and 2: a file others could have changed is the user's to fix, refused as bad usage is.
int RefuseUntrustedAccountsFile();
// --help: the usage, what each command does, the exit status and the information options.
void PrintHelp();
// `kvmail-cli COMMAND --help`: that command's usage and what it does, on stdout; false for a
// command that does not exist.
bool PrintCommandUsage(std::string_view command);

}  // namespace cli
}  // namespace kv
