#include "KvIndexFeed.h"

#include <chrono>

namespace kv {

namespace {

// Files gathered into one transaction: few enough that new mail is searchable soon, enough
// that FTS5 writes few small segments.
constexpr std::size_t kGather = 500;
constexpr auto kGatherTime = std::chrono::milliseconds(250);

void AddStats(TIndexStats& to, const TIndexStats& s) {
  to.added += s.added;
  to.renamed += s.renamed;
  to.removed += s.removed;
  to.unchanged += s.unchanged;
  to.skipped += s.skipped;
}

}  // namespace

TKvIndexFeed::TKvIndexFeed(std::string maildir, TIndexOptions options)
    : FMaildir(std::move(maildir)), FOptions(std::move(options)) {
  FThread = std::thread([this] { Run(); });
}

TKvIndexFeed::~TKvIndexFeed() {
  try {
    Finish();
  } catch (...) {
  }
}

void TKvIndexFeed::Add(std::string path) {
  {
    std::lock_guard lock(FMutex);
    FQueue.push_back(std::move(path));
  }
  FWake.notify_one();
}

TIndexStats TKvIndexFeed::Finish() {
  {
    std::lock_guard lock(FMutex);
    if (FFinished) return FStats;
    FFinishing = true;
  }
  FWake.notify_one();
  if (FThread.joinable()) FThread.join();
  FFinished = true;
  if (FError) std::rethrow_exception(FError);
  return FStats;
}

void TKvIndexFeed::Run() {
  try {
    TKvIndex index(FMaildir, FOptions);
    {
      std::lock_guard lock(FMutex);
      FNotice = index.Notice();
    }
    for (;;) {
      std::vector<std::string> batch;
      {
        std::unique_lock lock(FMutex);
        FWake.wait(lock, [&] { return FFinishing || !FQueue.empty(); });
        // Gather a while unless the end has come.
        FWake.wait_for(lock, kGatherTime, [&] { return FFinishing || FQueue.size() >= kGather; });
        batch.swap(FQueue);
        if (batch.empty() && FFinishing) break;
      }
      const TIndexStats s = index.AddFiles(batch, false);
      std::lock_guard lock(FMutex);
      AddStats(FStats, s);
    }
  } catch (...) {
    FError = std::current_exception();
  }
}

}  // namespace kv
