// The raw copy of one download ("test.mht"): a new file opened when the reply's "+OK" comes,
// fed the framed bytes as they arrive and put in place once the message is complete. Plain
// C++, so that it can be tested without a socket.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "KvNewFile.h"

namespace kv {

// Where a download is saved unless the owner says otherwise (TKvPop3::RawFilePath).
inline constexpr char kDefaultRawFilePath[] = "test.mht";

// Always a new file of mode 0600, never one written through a link someone planted, under a
// temporary name until Commit; a download that does not complete leaves the last file as it
// was. The default name goes to $XDG_CACHE_HOME/kvmail (else ~/.cache/kvmail) when the current
// folder takes no file; a path the owner chose is that path or an error. A failure is kept
// rather than thrown: the download goes on, and the failure is told once the message is in.
class TRawMailFile {
 public:
  // Empty: nothing is saved.
  const std::string& Path() const { return FPath; }
  void SetPath(std::string path) { FPath = std::move(path); }
  // The file the last committed download went to; empty when none was written.
  const std::string& Saved() const { return FSaved; }

  // A download starts: a file still open is discarded and its failure forgotten.
  void Restart();
  // The reply's status line has come; a positive one (`ok`) opens the file.
  void Begin(bool ok);
  bool Begun() const { return FBegun; }
  // `body` is the message as framed so far; the part of it not written yet goes to the file.
  void Append(std::string_view body);
  // Flushes the file and renames it into place. Empty when it is there or none was wanted,
  // else why it is not.
  std::string Commit();
  // The download ended short: the temporary file goes, the last file stays as it was.
  void Discard() noexcept { FFile.Discard(); }
  bool IsOpen() const { return FFile.IsOpen(); }

 private:
  void Open();

  std::string FPath = kDefaultRawFilePath;
  std::string FSaved;
  TNewFile FFile;
  std::string FError;        // why the download is not being saved
  std::size_t FWritten = 0;  // bytes of the framed body in the file
  bool FBegun = false;       // the status line came and the file was opened (or refused)
};

}  // namespace kv
