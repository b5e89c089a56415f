// Maildir file names and their flags: "UNIQUE:2,FLAGS", the flags single letters in ASCII
// order. One reading and one writing of the form, for the index and for the renames that set
// a flag.
#pragma once

#include <string>
#include <string_view>

namespace kv {

struct TMaildirName {
  std::string_view unique;  // the name before ":2," (the whole name without it)
  std::string_view flags;   // as written after ":2,"; empty without the info part
  bool hasInfo = false;     // the name has ":2,"
};

// Splits a file name (not a path) at its last ":2,".
TMaildirName ParseMaildirName(std::string_view name);

// The flag letters sorted and without repeats; anything but an ASCII letter dropped.
std::string NormalizeFlags(std::string_view flags);

// `flags` (any order) with `flag` set or cleared, normalized.
std::string WithFlag(std::string_view flags, char flag, bool on);

// The name in cur/ for a message of `unique` with `flags`: "UNIQUE:2,FLAGS" (normalized).
std::string FormatMaildirName(std::string_view unique, std::string_view flags);

}  // namespace kv
