#include "KvMaildirFlags.h"

#include <algorithm>

namespace kv {

TMaildirName ParseMaildirName(std::string_view name) {
  const std::size_t at = name.rfind(":2,");
  if (at == std::string_view::npos) return {name, {}, false};
  return {name.substr(0, at), name.substr(at + 3), true};
}

std::string NormalizeFlags(std::string_view flags) {
  std::string out;
  for (char c : flags)
    if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && out.find(c) == std::string::npos)
      out.push_back(c);
  std::sort(out.begin(), out.end());
  return out;
}

std::string WithFlag(std::string_view flags, char flag, bool on) {
  std::string out = NormalizeFlags(flags);
  const std::size_t at = out.find(flag);
  if (on && at == std::string::npos) out = NormalizeFlags(out + flag);
  if (!on && at != std::string::npos) out.erase(at, 1);
  return out;
}

std::string FormatMaildirName(std::string_view unique, std::string_view flags) {
  std::string out(unique);
  out += ":2,";
  out += NormalizeFlags(flags);
  return out;
}

}  // namespace kv
