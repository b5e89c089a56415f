// 收取 in the background: a fetch of one mailbox runs on a thread of its own, with its own
// POP3 connection and its own event loop, so the window never waits for the server. What it
// reports comes to the window's thread as signals: progress, the messages as they are stored
// (gathered, a few times a second) and the end, with one error at most.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class QThread;

namespace kv {

// What a fetch job is told and may tell, on its own thread.
struct TKvFetchEvents {
  std::function<void(std::size_t done, std::size_t total)> progress;
  // A message stored in the Maildir (and indexed): its path.
  std::function<void(const std::string& file)> delivered;
  // The user pressed 取消; the job ends as soon as it can.
  std::function<bool()> cancelled;
};

struct TKvFetchResult {
  bool ok = false;
  std::string error;  // one sentence when !ok (empty for a cancel)
  std::size_t fetched = 0;
};

using TKvFetchJob = std::function<TKvFetchResult(TKvFetchEvents& events)>;

class TKvBackgroundFetch : public QObject {
  Q_OBJECT

 public:
  explicit TKvBackgroundFetch(QObject* parent = nullptr);
  // Cancels a job still running and waits for its end.
  ~TKvBackgroundFetch() override;

  // False when a job runs already.
  bool Start(TKvFetchJob job);
  void Cancel();
  bool Running() const { return FThread != nullptr; }

 signals:
  void Progress(qulonglong done, qulonglong total);
  void Delivered(const QStringList& files);
  void Finished(bool ok, const QString& error, qulonglong fetched, bool cancelled);

 private:
  void Flush();

  QThread* FThread = nullptr;
  std::shared_ptr<std::atomic<bool>> FCancel;
  QStringList FPending;
  QTimer* FFlush = nullptr;
};

}  // namespace kv
