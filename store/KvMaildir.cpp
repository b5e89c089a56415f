#include "KvMaildir.h"

#include "KvStoreFiles.h"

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

using store::FsyncOrThrow;
using store::IsHex16;
using store::OpenDir;
using store::ThrowErrno;
using store::WriteAll;

constexpr const char* kRecordName = ".kvmail-uidl";

// tmp/ files this old are stale by the Maildir convention.
constexpr time_t kStaleTmpSeconds = 36 * 60 * 60;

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

TKvMaildir::TKvMaildir(std::string dir, std::string accountKey, TKvMaildirOptions options)
    : FDir(std::move(dir)), FAccountKey(std::move(accountKey)), FOptions(std::move(options)) {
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

    std::set<std::string, std::less<>> tags;
    bool tagsRead = false;
    FRecord = std::make_unique<TKvUidRecord>(FDir, kRecordName, FAccountKey, FOptions.clock,
                                             [&](const std::string& tag) {
                                               if (!tagsRead) tags = TagsInNewAndCur();
                                               tagsRead = true;
                                               return tags.count(tag) != 0;
                                             });
    RemoveLeftovers();
  } catch (...) {
    FRecord.reset();
    for (const int fd : {FCurFd, FNewFd, FTmpFd, FDirFd}) {
      if (fd >= 0) close(fd);
    }
    throw;
  }
}

TKvMaildir::~TKvMaildir() {
  FRecord.reset();
  for (const int fd : {FCurFd, FNewFd, FTmpFd, FDirFd}) {
    if (fd >= 0) close(fd);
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

void TKvMaildir::RemoveLeftovers() {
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
}

bool TKvMaildir::Contains(std::string_view uid) const {
  return FRecord->Contains(uid);
}

const std::set<std::string, std::less<>>& TKvMaildir::Uids() const {
  return FRecord->Uids();
}

std::optional<std::int64_t> TKvMaildir::DeliveredAt(std::string_view uid) const {
  return FRecord->DeliveredAt(uid);
}

int TKvMaildir::Failures(std::string_view uid) const {
  return FRecord->Failures(uid);
}

int TKvMaildir::RecordFailure(std::string_view uid) {
  return FRecord->Failed(uid);
}

std::string TKvMaildir::NewUniqueName() {
  return FOptions.uniqueName ? FOptions.uniqueName() : DefaultUniqueName();
}

std::unique_ptr<TKvDelivery> TKvMaildir::Begin(std::string_view uid) {
  if (!FRecord->IsOpen()) throw std::logic_error("the Maildir " + FDir + " is closed");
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
  // In pieces: the line-end conversion then needs only a piece more memory.
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t at = 0; at < messageBytes.size(); at += kPiece) {
    delivery->Write(messageBytes.substr(at, kPiece));
  }
  return delivery->Commit();
}

std::optional<std::string> TKvMaildir::Deliver(std::string_view uid, std::string_view messageBytes,
                                               const TKvEnvelope&) {
  return Deliver(uid, messageBytes);
}

std::size_t TKvMaildir::Adopt(const std::vector<std::string>& serverUids) {
  if (!FRecord->IsOpen()) throw std::logic_error("the Maildir " + FDir + " is closed");
  std::vector<const std::string*> unknown;
  for (const std::string& uid : serverUids) {
    if (IsValidUid(uid) && !FRecord->Contains(uid)) unknown.push_back(&uid);
  }
  if (unknown.empty()) return 0;
  const std::set<std::string, std::less<>> tags = TagsInNewAndCur();
  std::vector<std::string> found;
  std::set<std::string, std::less<>> seen;
  for (const std::string* uid : unknown) {
    if (tags.count(UidTag(FAccountKey, *uid)) != 0 && seen.insert(*uid).second) {
      found.push_back(*uid);
    }
  }
  FRecord->AddDelivered(found);
  return found.size();
}

void TKvMaildir::Forget(const std::vector<std::string>& uids) {
  if (!FRecord->IsOpen()) throw std::logic_error("the Maildir " + FDir + " is closed");
  FRecord->Forget(uids);
}

void TKvMaildir::Sync() {
  FRecord->Flush([this] { FsyncOrThrow(FNewFd, FDir + "/new"); });
}

void TKvMaildir::Close() {
  FRecord->Close();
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
  if (!m.FRecord->IsOpen()) throw std::logic_error("the Maildir " + m.FDir + " is closed");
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
    m.FRecord->Pending(FUid, tag, m.FOptions.syncEachDelivery);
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
  // In new/ now: whatever fails below, this run must not fetch it again. The delivered line
  // only after new/ is on disk, or a crash could keep the line and lose the file.
  if (!m.FOptions.syncEachDelivery) {
    m.FRecord->Delivered(FUid, false);
    return newPath;
  }
  try {
    FsyncOrThrow(m.FNewFd, m.FDir + "/new");
  } catch (...) {
    m.FRecord->Delivered(FUid, false);
    throw;
  }
  m.FRecord->Delivered(FUid, false);
  m.FRecord->Flush();
  return newPath;
}

}  // namespace kv
