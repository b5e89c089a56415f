#include "KvNewFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace kv {
namespace {

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

[[noreturn]] void Throw(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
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

void WriteNewFile(const std::string& path, std::string_view data, unsigned perms, bool replace) {
  const std::string folder = Folder(path);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = folder + "/.kvmail-save-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
              static_cast<mode_t>(perms));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) Throw(errno, "Cannot create file \"" + path + "\"");
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      close(fd);
      unlink(temp.c_str());
      Throw(err, "Error writing file \"" + path + "\"");
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 || !Publish(temp, path, replace)) {
    const int err = errno;
    unlink(temp.c_str());
    Throw(err, "Error writing file \"" + path + "\"");
  }
}

}  // namespace kv
