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
class TKvIndexFeed;

namespace cli {

int RunShow(const std::vector<std::string>& args);
// The local index of a Maildir (index.cpp): built, or searched with the query language.
int RunIndex(const std::vector<std::string>& args);
int RunSearch(const std::vector<std::string>& args);
// What sync delivers, into the Maildir's index as it arrives. A failure is one line on
// stderr and no failure of sync: the mail is safe in the Maildir, and the next index or
// search reads it.
std::unique_ptr<TKvIndexFeed> StartIndexFeed(const std::string& maildir);
void FinishIndexFeed(std::unique_ptr<TKvIndexFeed>& feed);

struct TPrintOptions {
  bool json = false;
  std::string saveDir;  // empty: save nothing
};
// Prints a parsed message as `show` does (text or JSON); shared by show and fetch. Text
// parts are consumed by the display walk, hence the mutable parser.
int PrintMessage(TKvMIMEParser& parser, const TPrintOptions& options);

void PrintUsage(bool toStderr);
// --help: the usage, what each command does, the exit status and the information options.
void PrintHelp();
// `kvmail-cli COMMAND --help`: that command's usage and what it does, on stdout; false for a
// command that does not exist.
bool PrintCommandUsage(std::string_view command);

}  // namespace cli
}  // namespace kv
