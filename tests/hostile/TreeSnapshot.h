// Every entry under a folder with what it holds, to show that a save wrote nothing else.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace kv::hostile {

// Path relative to `root` -> "file:<bytes>", "dir" or "link:<target>".
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path rel = fs::relative(it->path(), root);
    if (it->is_symlink()) {
      out[rel.string()] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel.string()] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel.string()] = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

// Entries of `after` that are new or changed against `before`, and entries that went.
inline std::map<std::string, std::string> Changes(const std::map<std::string, std::string>& before,
                                                  const std::map<std::string, std::string>& after) {
  std::map<std::string, std::string> out;
  for (const auto& [path, what] : after) {
    const auto it = before.find(path);
    if (it == before.end() || it->second != what) out[path] = what;
  }
  for (const auto& [path, what] : before)
    if (!after.count(path)) out[path] = "<removed>";
  return out;
}

}  // namespace kv::hostile
