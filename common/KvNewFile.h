// Files put in place whole: written under a temporary name in the target's folder, created
// with O_EXCL|O_NOFOLLOW so that nothing planted there is written through, flushed to the
// disk and then renamed to the target. A link at the target is replaced, never followed, and
// a reader sees the old file or the new one, never half of one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// A new file written as its bytes come: Open makes the temporary file, Append adds to it,
// Commit puts it in place. Until Commit the target is as it was; a failure, Discard or the
// destructor removes the temporary file. Every failure throws std::system_error whose text
// names the target, and leaves nothing behind.
class TNewFile {
 public:
  TNewFile() = default;
  ~TNewFile() { Discard(); }
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  // A new regular file with mode `perms` less the umask, to become `path`. With `replace`
  // false, Commit fails with EEXIST when anything has that name. A file still open is
  // discarded first.
  void Open(const std::string& path, unsigned perms, bool replace);
  void Append(std::string_view data);
  void Commit();
  void Discard() noexcept;

  bool IsOpen() const { return FFd >= 0; }
  // The target of the file open or last committed.
  const std::string& Path() const { return FPath; }

 private:
  [[noreturn]] void Fail(int err);

  int FFd = -1;
  bool FReplace = true;
  std::uint64_t FWritten = 0;  // bytes appended
  std::uint64_t FStarted = 0;  // of them, those whose write-back has been started
  std::string FPath;
  std::string FTemp;
};

// `data` as a new file at `path`, in one go (TNewFile's rules).
void WriteNewFile(const std::string& path, std::string_view data, unsigned perms, bool replace);

}  // namespace kv
