/*
 * Answers whether a content type name is known by looking it up in one process-wide set of
 * upper-case names. The set is filled from the configured files on the first lookup that needs it
 * and kept until the paths are replaced. Filling, looking up and replacing all happen under the
 * same lock, so no thread sees a half-filled set.
 */
#include "KvContentTypeDb.h"

#include <fstream>
#include <mutex>
#include <unordered_set>

#include "KvEmailCommon.h"
#include "KvFileBytes.h"
#include "KvStringList.h"

namespace kv {

namespace {

struct TDb {
  std::mutex Lock;
  TContentTypeDbPaths Paths = DefaultContentTypeDbPaths();
  bool Loaded = false;
  std::unordered_set<std::string> Types;  // upper case
};

TDb& Db() {
  static TDb db;
  return db;
}

// The first `fields` white-space separated words of each line that is not a comment.
void ReadWords(const std::string& path, int fields, std::unordered_set<std::string>& into) {
  std::string text;
  try {
    text = ReadFileBytes(path);
  } catch (const std::exception&) {
    return;  // a missing list only means fewer known types
  }
  ForEachLine(text, [&](std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() == '#') return;
    // With `fields` 2 a line "a/b c/d" adds both names, with 1 only "A/B". A line with fewer words
    // than asked for ends the loop early.
    for (int k = 0; k < fields && !line.empty(); ++k) {
      std::size_t e = 0;
      while (e < line.size() && static_cast<unsigned char>(line[e]) > ' ') ++e;
      into.insert(UpperCaseAscii(line.substr(0, e)));
      line = Trim(line.substr(e));
    }
  });
}

// The caller holds db.Lock. The set is cleared here because a change of paths only resets Loaded
// and leaves the old names in place.
void LoadLocked(TDb& db) {
  if (db.Loaded) return;
  db.Types.clear();
  for (const auto& p : db.Paths.TypeLists) ReadWords(p, 1, db.Types);
  for (const auto& p : db.Paths.AliasLists) ReadWords(p, 2, db.Types);
  for (const auto& p : db.Paths.MimeTypes) ReadWords(p, 1, db.Types);
  db.Loaded = true;
}

}  // namespace

TContentTypeDbPaths DefaultContentTypeDbPaths() {
  return {{"/usr/share/mime/types"}, {"/usr/share/mime/aliases"}, {"/etc/mime.types"}};
}

void SetContentTypeDbPaths(TContentTypeDbPaths paths) {
  TDb& db = Db();
  std::lock_guard<std::mutex> g(db.Lock);
  db.Paths = std::move(paths);
  db.Loaded = false;
}

bool IsKnownContentType(std::string_view type) {
  if (type.empty()) return true;
  TDb& db = Db();
  std::lock_guard<std::mutex> g(db.Lock);
  LoadLocked(db);
  return db.Types.count(UpperCaseAscii(type)) > 0;
}

}  // namespace kv
