#include "KvBackgroundFetch.h"

#include <QThread>
#include <exception>

namespace kv {

namespace {

// New rows come to the list this often at most while a fetch delivers.
constexpr int kFlushMs = 200;

}  // namespace

TKvBackgroundFetch::TKvBackgroundFetch(QObject* parent) : QObject(parent) {
  FFlush = new QTimer(this);
  FFlush->setSingleShot(true);
  FFlush->setInterval(kFlushMs);
  connect(FFlush, &QTimer::timeout, this, [this] { Flush(); });
}

TKvBackgroundFetch::~TKvBackgroundFetch() {
  if (FThread) {
    FCancel->store(true);
    FThread->wait();
    delete FThread;
    FThread = nullptr;
  }
}

void TKvBackgroundFetch::Flush() {
  if (FPending.isEmpty()) return;
  const QStringList files = std::move(FPending);
  FPending.clear();
  emit Delivered(files);
}

void TKvBackgroundFetch::Cancel() {
  if (FCancel) FCancel->store(true);
}

bool TKvBackgroundFetch::Start(TKvFetchJob job) {
  if (FThread) return false;
  FCancel = std::make_shared<std::atomic<bool>>(false);
  auto cancel = FCancel;
  // The worker reaches this object only through queued calls, which Qt drops once the object
  // is gone; the destructor waits for the worker anyway.
  FThread = QThread::create([this, job = std::move(job), cancel] {
    TKvFetchEvents events;
    events.cancelled = [cancel] { return cancel->load(); };
    events.progress = [this](std::size_t done, std::size_t total) {
      QMetaObject::invokeMethod(
          this, [this, done, total] { emit Progress(done, total); }, Qt::QueuedConnection);
    };
    events.delivered = [this](const std::string& file) {
      QMetaObject::invokeMethod(
          this,
          [this, path = QString::fromStdString(file)] {
            FPending << path;
            if (!FFlush->isActive()) FFlush->start();
          },
          Qt::QueuedConnection);
    };
    TKvFetchResult result;
    try {
      result = job(events);
    } catch (const std::exception& e) {
      result.ok = false;
      result.error = e.what();
    }
    const bool cancelled = cancel->load();
    QMetaObject::invokeMethod(
        this,
        [this, result, cancelled] {
          FThread->wait();
          delete FThread;
          FThread = nullptr;
          FFlush->stop();
          Flush();
          emit Finished(result.ok, QString::fromStdString(result.error), result.fetched, cancelled);
        },
        Qt::QueuedConnection);
  });
  FThread->start();
  return true;
}

}  // namespace kv
