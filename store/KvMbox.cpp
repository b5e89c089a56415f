#include "KvMbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ctime>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "KvMaildir.h"
#include "KvShellCommand.h"
#include "KvStoreFiles.h"

namespace kv {
namespace {

using store::FsyncOrThrow;
using store::ThrowErrno;
using store::WriteAll;

std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(long ms) {
  const timespec pause{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&pause, nullptr);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The address in a header value: inside <…>, else the first word holding an "@".
std::string AddressIn(std::string_view value) {
  std::string_view found;
  if (const std::size_t open = value.find('<'); open != std::string_view::npos) {
    const std::size_t close = value.find('>', open);
    if (close != std::string_view::npos) found = value.substr(open + 1, close - open - 1);
  } else {
    for (std::size_t s = 0; s < value.size();) {
      while (s < value.size() && std::isspace(static_cast<unsigned char>(value[s]))) ++s;
      std::size_t e = s;
      while (e < value.size() && !std::isspace(static_cast<unsigned char>(value[e]))) ++e;
      if (value.substr(s, e - s).find('@') != std::string_view::npos) {
        found = value.substr(s, e - s);
        break;
      }
      s = e;
    }
  }
  std::string out;
  for (const char c : found) {
    if (static_cast<unsigned char>(c) > 0x20 && c != 0x7f) out += c;
  }
  return out;
}

// "Mon Jan  4 11:00:01 2027", the date an mbox's "From " line carries (UTC).
std::string FromLineDate(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&t, &parts);
  char buffer[64];
  strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y", &parts);
  return buffer;
}

// Both locks on the open mbox `fd`, or a std::runtime_error once `waitMs` has passed.
class TMboxLock {
 public:
  TMboxLock(int fd, const std::string& file, std::int64_t waitMs)
      : FFd(fd), FLockPath(file + ".lock") {
    const std::int64_t deadline = MonotonicMs() + waitMs;
    for (;;) {
      const int lockFd =
          open(FLockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (lockFd >= 0) {
        const std::string pid = std::to_string(getpid()) + "\n";
        (void)!write(lockFd, pid.data(), pid.size());
        close(lockFd);
        FDotLocked = true;
        break;
      }
      if (errno != EEXIST) ThrowErrno("cannot create the lock " + FLockPath);
      if (MonotonicMs() >= deadline) {
        throw std::runtime_error(file + " is locked by another program (" + FLockPath + ")");
      }
      SleepMs(50);
    }
    for (;;) {
      struct flock l {};
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      if (fcntl(fd, F_SETLK, &l) == 0) break;
      if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
        const int e = errno;
        Release();
        errno = e;
        ThrowErrno("cannot lock " + file);
      }
      if (MonotonicMs() >= deadline) {
        Release();
        throw std::runtime_error(file + " is locked by another program");
      }
      SleepMs(50);
    }
  }
  ~TMboxLock() { Release(); }
  TMboxLock(const TMboxLock&) = delete;
  TMboxLock& operator=(const TMboxLock&) = delete;

 private:
  void Release() noexcept {
    struct flock l {};
    l.l_type = F_UNLCK;
    l.l_whence = SEEK_SET;
    fcntl(FFd, F_SETLK, &l);
    if (FDotLocked) unlink(FLockPath.c_str());
    FDotLocked = false;
  }
  int FFd;
  std::string FLockPath;
  bool FDotLocked = false;
};

}  // namespace

std::string DefaultStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/kvmail";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.local/state/kvmail";
}

std::string MboxrdQuote(std::string_view messageBytes) {
  std::string lf;
  lf.reserve(messageBytes.size() + 64);
  TCrLfToLf convert;
  convert.Feed(messageBytes, lf);
  convert.Finish(lf);
  std::string out;
  out.reserve(lf.size() + 64);
  for (std::size_t pos = 0; pos < lf.size();) {
    std::size_t end = lf.find('\n', pos);
    if (end == std::string::npos) end = lf.size();
    const std::string_view line(lf.data() + pos, end - pos);
    const std::size_t quotes = line.find_first_not_of('>');
    if (quotes != std::string_view::npos && line.substr(quotes).rfind("From ", 0) == 0) {
      out += '>';
    }
    out.append(line) += '\n';
    pos = end + 1;
  }
  return out;
}

std::string EnvelopeSender(std::string_view messageBytes) {
  std::string from;
  std::size_t pos = 0;
  while (pos < messageBytes.size()) {
    std::size_t end = messageBytes.find('\n', pos);
    if (end == std::string_view::npos) end = messageBytes.size();
    std::string_view line = messageBytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the end of the headers
    // Unfold: the value goes on while lines start with white space.
    std::string value(line);
    pos = end + 1;
    while (pos < messageBytes.size() && (messageBytes[pos] == ' ' || messageBytes[pos] == '\t')) {
      std::size_t next = messageBytes.find('\n', pos);
      if (next == std::string_view::npos) next = messageBytes.size();
      std::string_view more = messageBytes.substr(pos, next - pos);
      if (!more.empty() && more.back() == '\r') more.remove_suffix(1);
      value.append(more);
      pos = next + 1;
    }
    if (StartsWithNoCase(value, "Return-Path:")) {
      std::string address = AddressIn(std::string_view(value).substr(12));
      if (!address.empty()) return address;
    } else if (from.empty() && StartsWithNoCase(value, "From:")) {
      from = AddressIn(std::string_view(value).substr(5));
    }
  }
  return from;
}

TKvMbox::TKvMbox(std::string file, const std::string& accountKey, TKvMboxOptions options)
    : FFile(std::move(file)), FOptions(std::move(options)) {
  if (FFile.empty() || FFile.back() == '/') {
    throw std::runtime_error("the mbox \"" + FFile + "\" is not a file name");
  }
  const std::string folder =
      FOptions.recordFolder.empty() ? store::FolderOf(FFile) : FOptions.recordFolder;
  FRecord = std::make_unique<TKvUidRecord>(folder, "." + store::NameOf(FFile) + ".kvmail-uidl",
                                           accountKey, FOptions.clock);
}

TKvMbox::~TKvMbox() = default;

std::optional<std::string> TKvMbox::Deliver(std::string_view uid, std::string_view messageBytes,
                                            const TKvEnvelope& envelope) {
  if (!FRecord->IsOpen()) throw std::logic_error("the mbox " + FFile + " is closed");
  if (!IsValidUid(uid)) {
    throw std::invalid_argument(
        "the server sent a UID that POP3 does not allow (1 to 70 characters from '!' to '~')");
  }
  if (Contains(uid)) return std::nullopt;
  std::string sender = envelope.sender.empty() ? EnvelopeSender(messageBytes) : envelope.sender;
  for (char& c : sender) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) c = '_';
  }
  if (sender.empty()) sender = "MAILER-DAEMON";
  std::string text = "From " + sender + " " + FromLineDate(FRecord->Now()) + "\n";
  text += MboxrdQuote(messageBytes);
  text += '\n';

  const int fd = open(FFile.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) ThrowErrno("cannot open " + FFile);
  struct TClose {
    int fd;
    ~TClose() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) ThrowErrno("cannot read " + FFile);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(FFile + " is not a regular file");
  TMboxLock lock(fd, FFile, FOptions.lockWait.count());
  if (fstat(fd, &st) != 0) ThrowErrno("cannot read " + FFile);
  const off_t before = st.st_size;
  // The message before must end in a blank line, or this one's "From " would not start one.
  if (before > 0) {
    char tail[2] = {'\n', '\n'};
    const off_t from = before >= 2 ? before - 2 : 0;
    if (pread(fd, tail + (before >= 2 ? 0 : 1), static_cast<std::size_t>(before - from), from) <
        0) {
      ThrowErrno("cannot read " + FFile);
    }
    if (tail[1] != '\n') {
      text.insert(0, "\n\n");
    } else if (tail[0] != '\n') {
      text.insert(0, "\n");
    }
  }
  try {
    WriteAll(fd, text, FFile);
    FsyncOrThrow(fd, FFile);
  } catch (...) {
    // Half a message would be read as a message: cut it off again.
    if (ftruncate(fd, before) == 0) fsync(fd);
    throw;
  }
  FRecord->Delivered(uid, FOptions.syncEachDelivery);
  return FFile;
}

TKvMda::TKvMda(std::string command, std::string recordFolder, const std::string& accountKey,
               TKvMdaOptions options)
    : FCommand(std::move(command)), FOptions(std::move(options)) {
  if (FCommand.empty()) throw std::runtime_error("the delivery command is empty");
  if (recordFolder.empty()) recordFolder = DefaultStateFolder();
  // The folders up to it, as mkdir -p makes them, new ones 0700.
  for (std::size_t at = recordFolder.find('/', 1);; at = recordFolder.find('/', at + 1)) {
    const std::string part = recordFolder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      ThrowErrno("cannot create folder " + part);
    }
    if (at == std::string::npos) break;
  }
  FRecord =
      std::make_unique<TKvUidRecord>(recordFolder, "mda.kvmail-uidl", accountKey, FOptions.clock);
}

TKvMda::~TKvMda() = default;

std::optional<std::string> TKvMda::Deliver(std::string_view uid, std::string_view messageBytes,
                                           const TKvEnvelope& envelope) {
  if (!FRecord->IsOpen()) throw std::logic_error("the delivery record is closed");
  if (!IsValidUid(uid)) {
    throw std::invalid_argument(
        "the server sent a UID that POP3 does not allow (1 to 70 characters from '!' to '~')");
  }
  if (Contains(uid)) return std::nullopt;
  std::string input;
  input.reserve(messageBytes.size());
  TCrLfToLf convert;
  convert.Feed(messageBytes, input);
  convert.Finish(input);
  const std::string sender =
      envelope.sender.empty() ? EnvelopeSender(messageBytes) : envelope.sender;
  const std::string command = ExpandCommand(FCommand, {{'F', sender}, {'T', envelope.recipient}});
  const TKvCommandResult result = RunShellCommand(command, input, FOptions.limit);
  if (!result.Succeeded()) {
    throw std::runtime_error("the delivery command " + result.Describe());
  }
  FRecord->Delivered(uid, FOptions.syncEachDelivery);
  return FCommand;
}

std::unique_ptr<TKvMailSink> OpenMailSink(const TKvDestination& destination, std::string accountKey,
                                          const TKvSinkOptions& options) {
  switch (destination.kind) {
    case TKvDestination::TKind::Mbox: {
      TKvMboxOptions o;
      o.clock = options.clock;
      o.lockWait = options.lockWait;
      o.syncEachDelivery = options.syncEachDelivery;
      return std::make_unique<TKvMbox>(destination.target, accountKey, std::move(o));
    }
    case TKvDestination::TKind::Mda: {
      TKvMdaOptions o;
      o.clock = options.clock;
      o.limit = options.commandLimit;
      o.syncEachDelivery = options.syncEachDelivery;
      return std::make_unique<TKvMda>(destination.target, options.stateFolder, accountKey,
                                      std::move(o));
    }
    case TKvDestination::TKind::Maildir:
      break;
  }
  TKvMaildirOptions o;
  o.clock = options.clock;
  o.syncEachDelivery = options.syncEachDelivery;
  return std::make_unique<TKvMaildir>(destination.target, std::move(accountKey), std::move(o));
}

}  // namespace kv
