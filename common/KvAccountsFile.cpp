#include "KvAccountsFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace kv {

namespace {

// `path` absolute, without "." and ".." steps and without a trailing "/".
std::string CleanAbsolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// What ssh refuses in a file it takes orders from: an owner other than the user (or root,
// where `rootToo`), or a write bit for group or others. "" when `path` is fine or missing;
// else the fault, with `subject` ("it", "its folder F") as its subject.
std::string OwnerOrModeFault(const std::string& path, bool rootToo, const std::string& subject) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  if (st.st_uid != getuid() && !(rootToo && st.st_uid == 0))
    return subject + " belongs to user " + std::to_string(st.st_uid) + ", not to you";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return subject + " can be written by group or others (mode " + ModeText(st.st_mode) + ")";
  return {};
}

}  // namespace

std::string AccountsFilePath() {
  return ConfigFolder() + "/kvmail/accounts.ini";
}

std::string UntrustedPathFault(const std::string& file, bool rootToo, const std::string& top) {
  const std::string absolute = CleanAbsolute(file);
  std::string fault = OwnerOrModeFault(absolute, rootToo, "it");
  const std::string stop = top.empty() ? std::string() : CleanAbsolute(top);
  const bool under = !stop.empty() && absolute.starts_with(stop + '/');
  for (std::string folder = Parent(absolute); fault.empty(); folder = Parent(folder)) {
    // Folders may be root's, as /home and the parents of ~/.config often are.
    fault = OwnerOrModeFault(folder, true, "its folder " + folder);
    if ((under && folder == stop) || folder == "/" || folder.empty()) break;
  }
  return fault.empty() ? fault : file + " is refused: " + fault;
}

bool AccountsFileTrusted(std::string& error) {
  const std::string fault = UntrustedPathFault(AccountsFilePath(), false, ConfigFolder());
  if (fault.empty()) return true;
  error = fault;
  return false;
}

}  // namespace kv
