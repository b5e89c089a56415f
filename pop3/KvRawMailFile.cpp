#include "KvRawMailFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "KvPop3Text.h"

namespace kv {

namespace {

constexpr TKvPop3Text kSaveFailed = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "无法保存邮件文件")};
// Only the owner reads a downloaded mail.
constexpr unsigned kMailFileMode = 0600;

// $XDG_CACHE_HOME/kvmail/test.mht (else ~/.cache/kvmail), the folder made for the owner only.
// Empty when there is no such place.
std::string CacheMailFile() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return {};
  }
  mkdir(base.c_str(), 0700);
  const std::string dir = base + "/kvmail";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return dir + "/" + kDefaultRawFilePath;
}

std::string SaveFailed(const std::string& path, const std::system_error& e) {
  return kSaveFailed + path + ": " + e.code().message();
}

}  // namespace

void TRawMailFile::Restart() {
  FFile.Discard();
  FError.clear();
  FWritten = 0;
  FBegun = false;
}

void TRawMailFile::Begin(bool ok) {
  FBegun = true;
  if (ok) Open();  // nothing is opened for a -ERR
}

void TRawMailFile::Open() {
  if (FPath.empty()) return;
  try {
    FFile.Open(FPath, kMailFileMode, true);
  } catch (const std::system_error& e) {
    const int err = e.code().value();
    const bool folderClosed = err == EACCES || err == EPERM || err == EROFS;
    if (folderClosed && FPath == kDefaultRawFilePath) {
      if (const std::string cached = CacheMailFile(); !cached.empty()) {
        try {
          FFile.Open(cached, kMailFileMode, true);
          return;
        } catch (const std::system_error&) {  // the first reason is the one to give
        }
      }
    }
    FError = SaveFailed(FPath, e);
  }
}

// The bytes framed since the last call go to the file as they are, so the end of the
// download has no whole message left to write.
void TRawMailFile::Append(std::string_view body) {
  if (!FFile.IsOpen() || body.size() <= FWritten) return;
  try {
    FFile.Append(body.substr(FWritten));
    FWritten = body.size();
  } catch (const std::system_error& e) {
    // The file is gone (TNewFile removes it); the download goes on without one.
    FError = SaveFailed(FFile.Path(), e);
  }
}

std::string TRawMailFile::Commit() {
  FSaved.clear();
  if (!FFile.IsOpen()) return FError;
  try {
    FFile.Commit();
    FSaved = FFile.Path();
    return {};
  } catch (const std::system_error& e) {
    return SaveFailed(FFile.Path(), e);
  }
}

}  // namespace kv
