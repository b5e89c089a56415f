#include "KvUidRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "KvMaildir.h"
#include "KvStoreFiles.h"

namespace kv {
namespace {

using store::FsyncOrThrow;
using store::IsHex16;
using store::ThrowErrno;
using store::WriteAll;

constexpr const char* kRecordHeader = "kvmail-uidl 1\n";

bool ParseCount(std::string_view text, std::int64_t& out) {
  if (text.empty() || text.size() > 18) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

}  // namespace

std::int64_t SystemClockSeconds() {
  return static_cast<std::int64_t>(time(nullptr));
}

TKvUidRecord::TKvUidRecord(std::string folder, std::string name, const std::string& accountKey,
                           TKvClock clock, const std::function<bool(const std::string&)>& reached)
    : FFolder(std::move(folder)),
      FName(std::move(name)),
      FPath(FFolder + "/" + FName),
      FAccountHash(Hash16(accountKey)),
      FClock(clock ? std::move(clock) : TKvClock(SystemClockSeconds)) {
  try {
    FDirFd = store::OpenDir(AT_FDCWD, FFolder, FFolder);
    const std::string lockName = FName + ".lock";
    FLockFd = openat(FDirFd, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FLockFd < 0) ThrowErrno("cannot open " + FPath + ".lock");
    if (flock(FLockFd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        throw std::runtime_error(FFolder + " is in use by another kvmail run");
      }
      ThrowErrno("cannot lock " + FPath + ".lock");
    }
    Load(reached);
    FDelivered[FAccountHash];
    for (const auto& [uid, entry] : FDelivered[FAccountHash]) FUids.insert(uid);
    if (FNeedsRewrite) Compact();
    FLogFd =
        openat(FDirFd, FName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FLogFd < 0) ThrowErrno("cannot open " + FPath);
    struct stat st {};
    if (fstat(FLogFd, &st) != 0) ThrowErrno("cannot read " + FPath);
    if (st.st_size == 0) {
      Append(kRecordHeader, true);
      FsyncOrThrow(FDirFd, FFolder);
    }
  } catch (...) {
    for (const int fd : {FLogFd, FLockFd, FDirFd}) {
      if (fd >= 0) close(fd);
    }
    throw;
  }
}

TKvUidRecord::~TKvUidRecord() {
  for (const int fd : {FLogFd, FLockFd, FDirFd}) {
    if (fd >= 0) close(fd);
  }
}

void TKvUidRecord::Load(const std::function<bool(const std::string&)>& reached) {
  const int fd = openat(FDirFd, FName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    ThrowErrno("cannot open " + FPath);
  }
  std::string data;
  try {
    data = store::ReadAll(fd, FPath);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  if (data.empty()) return;
  if (data.rfind(kRecordHeader, 0) != 0) {
    throw std::runtime_error(FPath + " is not a kvmail UID record");
  }
  const std::int64_t now = FClock();
  std::map<std::pair<std::string, std::string>, std::string> pending;
  std::size_t pos = std::strlen(kRecordHeader);
  std::size_t lineNo = 1;
  while (pos < data.size()) {
    ++lineNo;
    const std::size_t end = data.find('\n', pos);
    if (end == std::string::npos) {
      // A line cut short by an interruption: what it began was never acted on.
      FNeedsRewrite = true;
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
    std::int64_t number = 0;
    const bool ok =
        f.size() >= 3 && f[0].size() == 1 && IsHex16(f[1]) && IsValidUid(f[2]) &&
        ((f[0] == "P" && f.size() == 4 && IsHex16(f[3])) || (f[0] == "F" && f.size() == 3) ||
         (f[0] == "D" && (f.size() == 3 || (f.size() == 4 && ParseCount(f[3], number)))) ||
         (f[0] == "X" && f.size() == 4 && ParseCount(f[3], number)));
    if (!ok) {
      // Guessing here could fetch everything again or skip mail: stop instead.
      throw std::runtime_error(FPath + " line " + std::to_string(lineNo) +
                               " is damaged; repair or remove it");
    }
    const std::string account(f[1]), uid(f[2]);
    pending.erase({account, uid});
    if (f[0] == "D") {
      if (f.size() == 3) {
        // Kept from now on, so the days a policy counts start at the first run that knows.
        number = now;
        FNeedsRewrite = true;
      }
      FDelivered[account][uid].time = number;
      FFailures[account].erase(uid);
    } else if (f[0] == "F") {
      FDelivered[account].erase(uid);
      FFailures[account].erase(uid);
      FNeedsRewrite = true;
    } else if (f[0] == "X") {
      FFailures[account][uid] = static_cast<int>(std::min<std::int64_t>(number, 1000000));
    } else {
      FDelivered[account].erase(uid);
      pending[{account, uid}] = std::string(f[3]);
    }
  }
  if (!pending.empty()) {
    FNeedsRewrite = true;
    for (const auto& [id, tag] : pending) {
      if (reached && reached(tag)) FDelivered[id.first][id.second].time = now;
    }
  }
}

void TKvUidRecord::Compact() {
  std::string text = kRecordHeader;
  for (const auto& [account, uids] : FDelivered) {
    for (const auto& [uid, entry] : uids) {
      text.append("D ").append(account).append(" ").append(uid).append(" ");
      text.append(std::to_string(entry.time)) += '\n';
    }
  }
  for (const auto& [account, uids] : FFailures) {
    for (const auto& [uid, count] : uids) {
      text.append("X ").append(account).append(" ").append(uid).append(" ");
      text.append(std::to_string(count)) += '\n';
    }
  }
  const std::string tempName = FName + ".new";
  const std::string shown = FFolder + "/" + tempName;
  const int fd =
      openat(FDirFd, tempName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) ThrowErrno("cannot create " + shown);
  try {
    WriteAll(fd, text, shown);
    FsyncOrThrow(fd, shown);
  } catch (...) {
    close(fd);
    unlinkat(FDirFd, tempName.c_str(), 0);
    throw;
  }
  close(fd);
  if (renameat(FDirFd, tempName.c_str(), FDirFd, FName.c_str()) != 0) {
    ThrowErrno("cannot replace " + FPath);
  }
  FsyncOrThrow(FDirFd, FFolder);
  FNeedsRewrite = false;
}

void TKvUidRecord::Append(const std::string& lines, bool sync) {
  WriteAll(FLogFd, lines, FPath);
  if (sync) FsyncOrThrow(FLogFd, FPath);
  FChanged = true;
}

std::string TKvUidRecord::DeliveredLine(std::string_view uid, std::int64_t time) const {
  return "D " + FAccountHash + " " + std::string(uid) + " " + std::to_string(time) + "\n";
}

bool TKvUidRecord::Contains(std::string_view uid) const {
  return FUids.count(uid) != 0;
}

const std::set<std::string, std::less<>>& TKvUidRecord::Uids() const {
  return FUids;
}

std::optional<std::int64_t> TKvUidRecord::DeliveredAt(std::string_view uid) const {
  const auto& mine = FDelivered.find(FAccountHash)->second;
  const auto it = mine.find(uid);
  if (it == mine.end()) return std::nullopt;
  return it->second.time;
}

int TKvUidRecord::Failures(std::string_view uid) const {
  const auto account = FFailures.find(FAccountHash);
  if (account == FFailures.end()) return 0;
  const auto it = account->second.find(uid);
  return it == account->second.end() ? 0 : it->second;
}

void TKvUidRecord::Pending(std::string_view uid, std::string_view tag, bool sync) {
  if (FLogFd < 0) throw std::logic_error("the record " + FPath + " is closed");
  Append("P " + FAccountHash + " " + std::string(uid) + " " + std::string(tag) + "\n", sync);
}

void TKvUidRecord::Delivered(std::string_view uid, bool sync) {
  if (FLogFd < 0) throw std::logic_error("the record " + FPath + " is closed");
  const std::int64_t now = FClock();
  FDelivered[FAccountHash][std::string(uid)].time = now;
  FUids.emplace(uid);
  if (auto it = FFailures.find(FAccountHash); it != FFailures.end()) {
    if (auto f = it->second.find(uid); f != it->second.end()) it->second.erase(f);
  }
  if (sync) {
    Append(DeliveredLine(uid, now), true);
  } else {
    FUnsynced += DeliveredLine(uid, now);
  }
}

void TKvUidRecord::AddDelivered(const std::vector<std::string>& uids) {
  if (FLogFd < 0) throw std::logic_error("the record " + FPath + " is closed");
  const std::int64_t now = FClock();
  std::string lines;
  for (const std::string& uid : uids) {
    if (!FUids.insert(uid).second) continue;
    FDelivered[FAccountHash][uid].time = now;
    lines += DeliveredLine(uid, now);
  }
  if (!lines.empty()) Append(lines, true);
}

void TKvUidRecord::Forget(const std::vector<std::string>& uids) {
  if (FLogFd < 0) throw std::logic_error("the record " + FPath + " is closed");
  auto& mine = FDelivered[FAccountHash];
  std::string lines;
  for (const std::string& uid : uids) {
    if (mine.erase(uid) != 0) {
      FUids.erase(uid);
      FFailures[FAccountHash].erase(uid);
      lines += "F " + FAccountHash + " " + uid + "\n";
    }
  }
  if (!lines.empty()) Append(lines, true);
}

int TKvUidRecord::Failed(std::string_view uid) {
  if (FLogFd < 0) throw std::logic_error("the record " + FPath + " is closed");
  int& count = FFailures[FAccountHash][std::string(uid)];
  ++count;
  Append("X " + FAccountHash + " " + std::string(uid) + " " + std::to_string(count) + "\n", true);
  return count;
}

void TKvUidRecord::Flush(const std::function<void()>& beforeWrite) {
  if (FLogFd < 0 || FUnsynced.empty()) return;
  if (beforeWrite) beforeWrite();
  Append(FUnsynced, true);
  FUnsynced.clear();
}

void TKvUidRecord::Close() {
  if (FLogFd < 0) return;
  Flush();
  if (FChanged) Compact();
  close(FLogFd);
  FLogFd = -1;
  close(FLockFd);
  FLockFd = -1;
}

}  // namespace kv
