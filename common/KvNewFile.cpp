#include "KvNewFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace kv {
namespace {

constexpr std::uint64_t kWriteBackStep = 8 * 1024 * 1024;

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Moves the finished temporary file to `path`; false with errno set on failure.
bool Publish(const std::string& temp, const std::string& path, bool replace) {
  if (replace) return std::rename(temp.c_str(), path.c_str()) == 0;
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link never replaces either.
  if (link(temp.c_str(), path.c_str()) != 0) return false;
  unlink(temp.c_str());
  return true;
}

}  // namespace

void TNewFile::Open(const std::string& path, unsigned perms, bool replace) {
  Discard();
  FPath = path;
  FReplace = replace;
  FWritten = 0;
  FStarted = 0;
  const std::string folder = Folder(path);
  for (int attempt = 0; FFd < 0 && attempt < 100; ++attempt) {
    FTemp = folder + "/.kvmail-save-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    FFd = open(FTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               static_cast<mode_t>(perms));
    if (FFd < 0 && errno != EEXIST) break;
  }
  if (FFd < 0) {
    const int err = errno;
    FTemp.clear();
    throw std::system_error(err, std::generic_category(), "Cannot create file \"" + path + "\"");
  }
}

void TNewFile::Append(std::string_view data) {
  if (FFd < 0) Fail(EBADF);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(FFd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  // A large file goes to the disk while it is still being written, so that the flush of the
  // commit waits only for the last piece.
  FWritten += data.size();
  if (FWritten - FStarted >= kWriteBackStep) {
    sync_file_range(FFd, static_cast<off_t>(FStarted), static_cast<off_t>(FWritten - FStarted),
                    SYNC_FILE_RANGE_WRITE);
    FStarted = FWritten;
  }
}

// On the disk before the rename, so that a crash leaves the old file or the whole new one.
void TNewFile::Commit() {
  if (FFd < 0) Fail(EBADF);
  if (fdatasync(FFd) != 0 && errno != EINVAL) Fail(errno);
  const int fd = FFd;
  FFd = -1;
  if (close(fd) != 0 || !Publish(FTemp, FPath, FReplace)) {
    const int err = errno;
    unlink(FTemp.c_str());
    FTemp.clear();
    Fail(err);
  }
  FTemp.clear();
}

void TNewFile::Discard() noexcept {
  if (FFd < 0) return;
  close(FFd);
  FFd = -1;
  unlink(FTemp.c_str());
  FTemp.clear();
}

void TNewFile::Fail(int err) {
  Discard();
  throw std::system_error(err, std::generic_category(), "Error writing file \"" + FPath + "\"");
}

void WriteNewFile(const std::string& path, std::string_view data, unsigned perms, bool replace) {
  TNewFile file;
  file.Open(path, perms, replace);
  file.Append(data);
  file.Commit();
}

}  // namespace kv
