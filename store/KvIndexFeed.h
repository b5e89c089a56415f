// Files handed to the index as they are delivered and indexed on a thread of their own while
// delivery goes on, so that a sync (or the window's background fetch) does not wait for the
// index message by message; Finish() waits for the last of them. Their rows and full text
// are in at once; their threads, which take a pass over every row, are set by the next
// reconcile (or by UpdateThreads on the caller's own index).
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvIndex.h"

namespace kv {

class TKvIndexFeed {
 public:
  // Opens the Maildir's index on the feed's thread; an open that fails is raised by Finish().
  explicit TKvIndexFeed(std::string maildir, TIndexOptions options = {});
  // Finishes when Finish() was not called; a failure then is dropped (the files are in the
  // Maildir, and the next reconcile indexes them).
  ~TKvIndexFeed();
  TKvIndexFeed(const TKvIndexFeed&) = delete;
  TKvIndexFeed& operator=(const TKvIndexFeed&) = delete;

  // A file just delivered (a path inside the Maildir).
  void Add(std::string path);
  // Waits until every file handed over is indexed; raises the first failure. Notice() then
  // holds the index's notice from its open, if any.
  TIndexStats Finish();
  const std::string& Notice() const { return FNotice; }

 private:
  void Run();

  std::string FMaildir;
  TIndexOptions FOptions;
  std::mutex FMutex;
  std::condition_variable FWake;
  std::vector<std::string> FQueue;
  bool FFinishing = false;
  bool FFinished = false;
  TIndexStats FStats;
  std::exception_ptr FError;
  std::string FNotice;
  std::thread FThread;
};

}  // namespace kv
