// Commands from the accounts file (a delivery program, a filter), run through /bin/sh -c with
// bytes on their standard input, a time limit, and none of kvmail's own variables (the password
// among them) in their environment. Plain POSIX.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace kv {

// 'text' for the shell, with every ' written as '\''.
std::string ShellQuote(std::string_view text);
// Replaces "%X" for each X in `values` by its value shell-quoted and "%%" by "%"; any other
// "%" stays as it is.
std::string ExpandCommand(std::string_view command, const std::map<char, std::string>& values);

struct TKvCommandResult {
  enum TKind { Exited, Signalled, TimedOut, NotStarted } kind = NotStarted;
  int status = -1;    // the exit status, or the signal
  std::string error;  // why it did not start
  bool Succeeded() const { return kind == Exited && status == 0; }
  // "exited with status 3", "was killed by signal 9", "did not finish within 60 s", …
  std::string Describe() const;
};

// Runs `command` with `input` on its standard input (the command may leave it unread) and its
// standard output joined to kvmail's standard error, so a program's chatter never mixes with
// the summary. Past `limit` the command's whole process group is killed.
TKvCommandResult RunShellCommand(const std::string& command, std::string_view input,
                                 std::chrono::milliseconds limit);

}  // namespace kv
