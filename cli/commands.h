// Sub-commands of kvmail-cli. Each returns the process exit status:
// 0 success, 1 failure (one line on stderr), 2 bad usage. What both halves of the program
// use (the network half's own are in network.h); nothing here needs Qt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {
class TKvMIMEParser;

namespace cli {

int RunShow(const std::vector<std::string>& args);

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
