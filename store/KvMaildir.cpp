#include "KvMaildir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <stdexcept>
#include <system_error>

namespace kv {
namespace {

constexpr const char* kRecordName = ".kvmail-uidl";
constexpr const char* kRecordTemp = ".kvmail-uidl.new";
constexpr const char* kLockName = ".kvmail-uidl.lock";
constexpr const char* kRecordHeader = "kvmail-uidl 1\n";
// tmp/ files this old are stale by the Maildir convention.
constexpr time_t kStaleTmpSeconds = 36 * 60 * 60;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

int OpenDir(int at, const std::string& name, const std::string& shown) {
  const int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowErrno("cannot open folder " + shown);
  return fd;
}

// tmp/, new/ or cur/ of the Maildir open at `at`, never through a symbolic link: one planted
// there would carry the mail to wherever it points.
int OpenSubfolder(int at, const char* name, const std::string& shown) {
  const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  struct stat st {};
  if ((errno == ELOOP || errno == ENOTDIR) && fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    throw std::runtime_error(shown +
                             " is a symbolic link; the Maildir's tmp, new and cur must "
                             "be folders of their own");
  }
  ThrowErrno("cannot open folder " + shown);
}

void FsyncOrThrow(int fd, const std::string& shown) {
  if (fsync(fd) != 0) ThrowErrno("cannot sync " + shown);
}

// Creates `name` under `at` with mode 0700 exactly when it is missing; says whether it did.
bool MakeFolder(int at, const std::string& name, const std::string& shown) {
  if (mkdirat(at, name.c_str(), 0700) != 0) {
    if (errno == EEXIST) return false;
    ThrowErrno("cannot create folder " + shown);
  }
  // The umask must not decide who reads mail.
  if (fchmodat(at, name.c_str(), 0700, 0) != 0) ThrowErrno("cannot set the mode of " + shown);
  return true;
}

void WriteAll(int fd, std::string_view bytes, const std::string& shown) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot write " + shown);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string ReadAll(int fd, const std::string& shown) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot read " + shown);
    }
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

// Calls fn(name) for every entry of the folder except "." and "..".
template <class Fn>
void ForEachEntry(int dirFd, const std::string& shown, Fn&& fn) {
  const int fd = dup(dirFd);
  if (fd < 0) ThrowErrno("cannot read folder " + shown);
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    ThrowErrno("cannot read folder " + shown);
  }
  rewinddir(d);
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    fn(name);
  }
  closedir(d);
}

bool IsHex16(std::string_view s) {
  if (s.size() != 16) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string HostForName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
  // The Maildir convention escapes "/" and ":"; "," too, since ours ends the unique part.
  std::string out;
  for (const char* p = host; *p != '\0'; ++p) {
    if (*p == '/') {
      out += "\\057";
    } else if (*p == ':') {
      out += "\\072";
    } else if (*p == ',') {
      out += "\\054";
    } else {
      out += *p;
    }
  }
  return out;
}

std::uint64_t RandomBits() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    // Time and address still make a name no other delivery uses at this moment.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    value = static_cast<std::uint64_t>(ts.tv_nsec) ^ reinterpret_cast<std::uintptr_t>(&value);
  }
  return value;
}

std::string DefaultUniqueName() {
  static std::atomic<unsigned long> counter{0};
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%lld.M%ldP%ldQ%luR%016llx.",
                static_cast<long long>(ts.tv_sec), static_cast<long>(ts.tv_nsec / 1000),
                static_cast<long>(getpid()), ++counter,
                static_cast<unsigned long long>(RandomBits()));
  return buffer + HostForName();
}

}  // namespace

bool IsValidUid(std::string_view uid) {
  if (uid.empty() || uid.size() > 70) return false;
  for (const char c : uid) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

std::string Hash16(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

std::string UidTag(std::string_view accountKey, std::string_view uid) {
  std::string joined(accountKey);
  joined.append(1, '\0').append(uid);
  return Hash16(joined);
}

std::string_view TagOfFileName(std::string_view name) {
  name = name.substr(0, name.find(':'));
  const std::size_t at = name.rfind(",U=");
  if (at == std::string_view::npos) return {};
  std::string_view tag = name.substr(at + 3);
  tag = tag.substr(0, tag.find(','));
  return IsHex16(tag) ? tag : std::string_view();
}

void TCrLfToLf::Feed(std::string_view chunk, std::string& out) {
  if (chunk.empty()) return;
  if (FHeldCr) {
    FHeldCr = false;
    if (chunk.front() != '\n') out += '\r';
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t cr = chunk.find('\r', start);
    if (cr == std::string_view::npos) {
      out.append(chunk.substr(start));
      return;
    }
    out.append(chunk.substr(start, cr - start));
    if (cr + 1 == chunk.size()) {
      FHeldCr = true;
      return;
    }
    if (chunk[cr + 1] != '\n') out += '\r';
    start = cr + 1;
  }
}

void TCrLfToLf::Finish(std::string& out) {
  if (FHeldCr) out += '\r';
  FHeldCr = false;
}

// The record in memory. Lines of the file, after the header:
//   "D ACCOUNT UID"      delivered
//   "P ACCOUNT UID TAG"  about to be renamed into new/ under a name carrying TAG
//   "F ACCOUNT UID"      forgotten
// ACCOUNT is Hash16 of the account key.
struct TKvMaildir::TRecord {
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> delivered;
  // (account, uid) -> tag of a delivery that may or may not have reached new/.
  std::map<std::pair<std::string, std::string>, std::string> pending;
  bool needsRewrite = false;
};

TKvMaildir::TKvMaildir(std::string dir, std::string accountKey, TKvMaildirOptions options)
    : FDir(std::move(dir)),
      FAccountKey(std::move(accountKey)),
      FAccountHash(Hash16(FAccountKey)),
      FOptions(std::move(options)),
      FRecord(std::make_unique<TRecord>()) {
  try {
    if (mkdir(FDir.c_str(), 0700) == 0) {
      if (chmod(FDir.c_str(), 0700) != 0) ThrowErrno("cannot set the mode of " + FDir);
      // The new folder's own entry must reach the disk before mail is put in it.
      std::string parent = FDir.substr(0, FDir.find_last_not_of('/') + 1);
      parent = parent.substr(0, parent.find_last_of('/') + 1);
      const int parentFd = OpenDir(AT_FDCWD, parent.empty() ? "." : parent, FDir + "/..");
      const int synced = fsync(parentFd);
      const int e = errno;
      close(parentFd);
      errno = e;
      if (synced != 0) ThrowErrno("cannot sync the folder holding " + FDir);
    } else if (errno != EEXIST) {
      ThrowErrno("cannot create folder " + FDir);
    }
    FDirFd = OpenDir(AT_FDCWD, FDir, FDir);
    bool created = false;
    for (const char* sub : {"tmp", "new", "cur"}) {
      created |= MakeFolder(FDirFd, sub, FDir + "/" + sub);
    }
    if (created) FsyncOrThrow(FDirFd, FDir);
    FTmpFd = OpenSubfolder(FDirFd, "tmp", FDir + "/tmp");
    FNewFd = OpenSubfolder(FDirFd, "new", FDir + "/new");
    FCurFd = OpenSubfolder(FDirFd, "cur", FDir + "/cur");

    FLockFd = openat(FDirFd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FLockFd < 0) ThrowErrno("cannot open " + FDir + "/" + kLockName);
    if (flock(FLockFd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        throw std::runtime_error(FDir + " is in use by another kvmail run");
      }
      ThrowErrno("cannot lock " + FDir + "/" + kLockName);
    }
    Load();
    Settle();
    if (FRecord->needsRewrite) Compact();
    FLogFd =
        openat(FDirFd, kRecordName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FLogFd < 0) ThrowErrno("cannot open " + RecordPath());
    struct stat st {};
    if (fstat(FLogFd, &st) != 0) ThrowErrno("cannot read " + RecordPath());
    if (st.st_size == 0) {
      Append(kRecordHeader, true);
      FsyncOrThrow(FDirFd, FDir);
    }
  } catch (...) {
    for (const int fd : {FLogFd, FLockFd, FCurFd, FNewFd, FTmpFd, FDirFd}) {
      if (fd >= 0) close(fd);
    }
    throw;
  }
}

TKvMaildir::~TKvMaildir() {
  for (const int fd : {FLogFd, FLockFd, FCurFd, FNewFd, FTmpFd, FDirFd}) {
    if (fd >= 0) close(fd);
  }
}

std::string TKvMaildir::RecordPath() const {
  return FDir + "/" + kRecordName;
}

void TKvMaildir::Load() {
  const int fd = openat(FDirFd, kRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    ThrowErrno("cannot open " + RecordPath());
  }
  std::string data;
  try {
    data = ReadAll(fd, RecordPath());
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  if (data.empty()) return;
  if (data.rfind(kRecordHeader, 0) != 0) {
    throw std::runtime_error(RecordPath() + " is not a kvmail UID record");
  }
  TRecord& r = *FRecord;
  std::size_t pos = std::strlen(kRecordHeader);
  std::size_t lineNo = 1;
  while (pos < data.size()) {
    ++lineNo;
    const std::size_t end = data.find('\n', pos);
    if (end == std::string::npos) {
      // A line cut short by an interruption: what it began was never acted on.
      r.needsRewrite = true;
      break;
    }
    const std::string_view line(data.data() + pos, end - pos);
    pos = end + 1;
    std::vector<std::string_view> f;
    for (std::size_t s = 0; s <= line.size();) {
      const std::size_t sp = std::min(line.find(' ', s), line.size());
      f.push_back(line.substr(s, sp - s));
      s = sp + 1;
    }
    const bool ok = f.size() >= 3 && f[0].size() == 1 && IsHex16(f[1]) && IsValidUid(f[2]) &&
                    ((f[0] == "P" && f.size() == 4 && IsHex16(f[3])) ||
                     ((f[0] == "D" || f[0] == "F") && f.size() == 3));
    if (!ok) {
      // Guessing here could fetch everything again or skip mail: stop instead.
      throw std::runtime_error(RecordPath() + " line " + std::to_string(lineNo) +
                               " is damaged; repair or remove it");
    }
    std::pair<std::string, std::string> id{std::string(f[1]), std::string(f[2])};
    r.pending.erase(id);
    if (f[0] == "D") {
      r.delivered[id.first].insert(id.second);
    } else if (f[0] == "F") {
      r.delivered[id.first].erase(id.second);
      r.needsRewrite = true;
    } else {
      r.delivered[id.first].erase(id.second);
      r.pending[id] = std::string(f[3]);
    }
  }
}

std::set<std::string, std::less<>> TKvMaildir::TagsInNewAndCur() const {
  std::set<std::string, std::less<>> tags;
  for (const auto& [fd, sub] : {std::pair{FNewFd, "/new"}, std::pair{FCurFd, "/cur"}}) {
    ForEachEntry(fd, FDir + sub, [&](std::string_view name) {
      const std::string_view tag = TagOfFileName(name);
      if (!tag.empty()) tags.emplace(tag);
    });
  }
  return tags;
}

void TKvMaildir::Settle() {
  TRecord& r = *FRecord;
  if (!r.pending.empty()) {
    r.needsRewrite = true;
    const std::set<std::string, std::less<>> tags = TagsInNewAndCur();
    for (const auto& [id, tag] : r.pending) {
      if (tags.count(tag) != 0) r.delivered[id.first].insert(id.second);
    }
    r.pending.clear();
  }
  // A tagged file in tmp/ is a kvmail delivery, and with the lock held none is in progress: it
  // is what a run left when it stopped before the rename. Any other file may be another
  // program's delivery in progress, and goes only when stale.
  const time_t now = time(nullptr);
  std::vector<std::string> remove;
  ForEachEntry(FTmpFd, FDir + "/tmp", [&](std::string_view name) {
    struct stat st {};
    const std::string n(name);
    if (fstatat(FTmpFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return;
    if (!TagOfFileName(name).empty() || now - st.st_mtime > kStaleTmpSeconds) remove.push_back(n);
  });
  for (const std::string& name : remove) unlinkat(FTmpFd, name.c_str(), 0);
  r.delivered[FAccountHash];  // Uids() hands out this account's set
}

void TKvMaildir::Compact() {
  std::string text = kRecordHeader;
  for (const auto& [account, uids] : FRecord->delivered) {
    for (const std::string& uid : uids)
      text.append("D ").append(account).append(" ").append(uid) += '\n';
  }
  const std::string shown = FDir + "/" + kRecordTemp;
  const int fd =
      openat(FDirFd, kRecordTemp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) ThrowErrno("cannot create " + shown);
  try {
    WriteAll(fd, text, shown);
    FsyncOrThrow(fd, shown);
  } catch (...) {
    close(fd);
    unlinkat(FDirFd, kRecordTemp, 0);
    throw;
  }
  close(fd);
  if (renameat(FDirFd, kRecordTemp, FDirFd, kRecordName) != 0) {
    ThrowErrno("cannot replace " + RecordPath());
  }
  FsyncOrThrow(FDirFd, FDir);
  FRecord->needsRewrite = false;
}

void TKvMaildir::Append(const std::string& lines, bool sync) {
  WriteAll(FLogFd, lines, RecordPath());
  if (sync) FsyncOrThrow(FLogFd, RecordPath());
  FChanged = true;
}

bool TKvMaildir::Contains(std::string_view uid) const {
  return Uids().count(uid) != 0;
}

const std::set<std::string, std::less<>>& TKvMaildir::Uids() const {
  return FRecord->delivered.find(FAccountHash)->second;
}

std::string TKvMaildir::NewUniqueName() {
  return FOptions.uniqueName ? FOptions.uniqueName() : DefaultUniqueName();
}

std::unique_ptr<TKvDelivery> TKvMaildir::Begin(std::string_view uid) {
  if (FLogFd < 0) throw std::logic_error("the Maildir " + FDir + " is closed");
  if (!IsValidUid(uid)) {
    throw std::invalid_argument(
        "the server sent a UID that POP3 does not allow (1 to 70 "
        "characters from '!' to '~')");
  }
  if (Contains(uid)) return nullptr;
  const std::string tag = UidTag(FAccountKey, uid);
  // O_EXCL and O_NOFOLLOW: a name someone planted is skipped, never written through.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = NewUniqueName() + ",U=" + tag;
    const int fd =
        openat(FTmpFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == ELOOP) continue;
      ThrowErrno("cannot create " + FDir + "/tmp/" + name);
    }
    if (fchmod(fd, 0600) != 0) {
      const int e = errno;
      close(fd);
      unlinkat(FTmpFd, name.c_str(), 0);
      errno = e;
      ThrowErrno("cannot set the mode of " + FDir + "/tmp/" + name);
    }
    return std::unique_ptr<TKvDelivery>(new TKvDelivery(*this, std::string(uid), name, fd));
  }
  throw std::runtime_error("cannot find a free file name in " + FDir + "/tmp");
}

std::optional<std::string> TKvMaildir::Deliver(std::string_view uid,
                                               std::string_view messageBytes) {
  std::unique_ptr<TKvDelivery> delivery = Begin(uid);
  if (!delivery) return std::nullopt;
  delivery->Write(messageBytes);
  return delivery->Commit();
}

std::size_t TKvMaildir::Adopt(const std::vector<std::string>& serverUids) {
  if (FLogFd < 0) throw std::logic_error("the Maildir " + FDir + " is closed");
  auto& mine = FRecord->delivered[FAccountHash];
  std::vector<const std::string*> unknown;
  for (const std::string& uid : serverUids) {
    if (IsValidUid(uid) && mine.count(uid) == 0) unknown.push_back(&uid);
  }
  if (unknown.empty()) return 0;
  const std::set<std::string, std::less<>> tags = TagsInNewAndCur();
  std::string lines;
  for (const std::string* uid : unknown) {
    if (tags.count(UidTag(FAccountKey, *uid)) != 0 && mine.insert(*uid).second) {
      lines += "D " + FAccountHash + " " + *uid + "\n";
    }
  }
  if (!lines.empty()) Append(lines, true);
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
}

void TKvMaildir::Forget(const std::vector<std::string>& uids) {
  if (FLogFd < 0) throw std::logic_error("the Maildir " + FDir + " is closed");
  auto& mine = FRecord->delivered[FAccountHash];
  std::string lines;
  for (const std::string& uid : uids) {
    if (mine.erase(uid) != 0) lines += "F " + FAccountHash + " " + uid + "\n";
  }
  if (!lines.empty()) Append(lines, true);
}

void TKvMaildir::Sync() {
  if (FLogFd < 0 || FUnsynced.empty()) return;
  FsyncOrThrow(FNewFd, FDir + "/new");
  Append(FUnsynced, true);
  FUnsynced.clear();
}

void TKvMaildir::Close() {
  if (FLogFd < 0) return;
  Sync();
  if (FChanged) Compact();
  close(FLogFd);
  FLogFd = -1;
  close(FLockFd);
  FLockFd = -1;
}

TKvDelivery::TKvDelivery(TKvMaildir& owner, std::string uid, std::string name, int fd)
    : FOwner(owner), FUid(std::move(uid)), FName(std::move(name)), FFd(fd) {}

TKvDelivery::~TKvDelivery() {
  Abort();
}

void TKvDelivery::Abort() noexcept {
  if (FFd < 0) return;
  close(FFd);
  FFd = -1;
  unlinkat(FOwner.FTmpFd, FName.c_str(), 0);
}

void TKvDelivery::Write(std::string_view chunk) {
  if (FFd < 0) throw std::logic_error("delivery of " + FUid + " is finished");
  FBuffer.clear();
  FConvert.Feed(chunk, FBuffer);
  WriteAll(FFd, FBuffer, FOwner.FDir + "/tmp/" + FName);
}

std::string TKvDelivery::Commit() {
  if (FFd < 0) throw std::logic_error("delivery of " + FUid + " is finished");
  TKvMaildir& m = FOwner;
  if (m.FLogFd < 0) throw std::logic_error("the Maildir " + m.FDir + " is closed");
  const std::string tmpPath = m.FDir + "/tmp/" + FName;
  std::string newPath = m.FDir + "/new/" + FName;
  try {
    FBuffer.clear();
    FConvert.Finish(FBuffer);
    WriteAll(FFd, FBuffer, tmpPath);
    FsyncOrThrow(FFd, tmpPath);
  } catch (...) {
    Abort();
    throw;
  }
  if (close(FFd) != 0) {
    FFd = -1;
    unlinkat(m.FTmpFd, FName.c_str(), 0);
    ThrowErrno("cannot write " + tmpPath);
  }
  FFd = -1;
  const std::string tag(TagOfFileName(FName));
  try {
    // Without an fsync in batches: a pending line lost in a power cut leaves a tagged file that
    // Adopt finds, one that outlives its rename a file Settle does not find; neither loses mail.
    m.Append("P " + m.FAccountHash + " " + FUid + " " + tag + "\n", m.FOptions.syncEachDelivery);
    // RENAME_NOREPLACE: never overwrite a message, even under a name we believe unique.
    if (renameat2(m.FTmpFd, FName.c_str(), m.FNewFd, FName.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL) ThrowErrno("cannot move " + tmpPath + " into new/");
      if (renameat(m.FTmpFd, FName.c_str(), m.FNewFd, FName.c_str()) != 0) {
        ThrowErrno("cannot move " + tmpPath + " into new/");
      }
    }
  } catch (...) {
    unlinkat(m.FTmpFd, FName.c_str(), 0);
    throw;
  }
  // In new/ now: whatever fails below, this run must not fetch it again.
  m.FRecord->delivered[m.FAccountHash].insert(FUid);
  // The delivered line only after new/ is on disk, or a crash could keep the line and lose the
  // file. The line itself needs no fsync: the pending line and the tag stand in for it.
  const std::string delivered = "D " + m.FAccountHash + " " + FUid + "\n";
  if (!m.FOptions.syncEachDelivery) {
    m.FUnsynced += delivered;
    return newPath;
  }
  FsyncOrThrow(m.FNewFd, m.FDir + "/new");
  m.Append(delivered, false);
  return newPath;
}

}  // namespace kv
