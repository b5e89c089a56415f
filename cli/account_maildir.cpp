#include "account_maildir.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "KvEmailCommon.h"

namespace kv::cli {

namespace {

// A value as the INI format writes it: in double quotes with backslash escapes, or bare; a
// comma outside quotes would make it a list, which no path is.
std::optional<std::string> IniValue(std::string_view raw, std::string& why) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < raw.size()) {
      const char e = raw[++i];
      if (e == 'n')
        out.push_back('\n');
      else if (e == 't')
        out.push_back('\t');
      else if (e == 'x' || e == 'a' || e == 'b' || e == 'f' || e == 'r' || e == 'v' || e == '0') {
        why = "an escape this reader does not take (write the path plainly)";
        return std::nullopt;
      } else
        out.push_back(e);
    } else if (c == ',' && !quoted) {
      why = "a value with a comma must be in double quotes";
      return std::nullopt;
    } else if (c == ';' && !quoted) {
      break;  // a comment
    } else {
      out.push_back(c);
    }
  }
  return std::string(Trim(out));
}

}  // namespace

std::string PlainAccountsFilePath() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return std::string(config) + "/kvmail/accounts.ini";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/kvmail/accounts.ini";
}

std::optional<std::string> AccountMaildir(const std::string& name, std::string& error) {
  const std::string path = PlainAccountsFilePath();
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  std::string line;
  bool inSection = false, found = false;
  std::optional<std::string> maildir;
  while (std::getline(in, line)) {
    std::string_view l = Trim(line);
    if (l.empty() || l.front() == ';' || l.front() == '#') continue;
    if (l.front() == '[') {
      inSection = l == "[" + name + "]";
      found = found || inSection;
      continue;
    }
    if (!inSection) continue;
    const std::size_t eq = l.find('=');
    if (eq == std::string_view::npos || Trim(l.substr(0, eq)) != "maildir") continue;
    std::string why;
    maildir = IniValue(Trim(l.substr(eq + 1)), why);
    if (!maildir) {
      error = path;
      error += ", [" + name + "] maildir: ";
      error += why;
      return std::nullopt;
    }
  }
  if (!found) {
    error = "no account '" + name + "' in " + path;
    return std::nullopt;
  }
  if (!maildir || maildir->empty()) {
    error = "account '" + name + "' names no maildir: give --maildir DIR";
    return std::nullopt;
  }
  if (maildir->starts_with("~/")) {
    const char* home = std::getenv("HOME");
    *maildir = std::string(home ? home : "") + maildir->substr(1);
  }
  return maildir;
}

}  // namespace kv::cli
