#include "KvSourceWorker.h"

#include <malloc.h>

#include <QThread>
#include <atomic>

namespace kv {

void LimitMallocArenas() {
  mallopt(M_ARENA_MAX, 2);
}

class TKvSourceWorker::TWorker : public QObject {
 public:
  explicit TWorker(std::unique_ptr<TKvMailSource> reader) : Reader(std::move(reader)) {}
  std::unique_ptr<TKvMailSource> Reader;
  std::atomic<std::uint64_t> Newest{0};
};

TKvSourceWorker::TKvSourceWorker(std::unique_ptr<TKvMailSource> reader, QObject* parent)
    : QObject(parent) {
  qRegisterMetaType<std::vector<std::int64_t>>();
  FThread = new QThread(this);
  FWorker = new TWorker(std::move(reader));
  FWorker->moveToThread(FThread);
  connect(FThread, &QThread::finished, FWorker, &QObject::deleteLater);
  FThread->start();
}

TKvSourceWorker::~TKvSourceWorker() {
  FWorker->Newest = ~std::uint64_t(0);  // what is queued is dropped
  FThread->quit();
  FThread->wait();
}

void TKvSourceWorker::Reconcile() {
  QMetaObject::invokeMethod(
      FWorker,
      [this, worker = FWorker] {
        std::string error;
        bool changed = false;
        const bool ok = worker->Reader->Reconcile(error, &changed);
        const QString text = ok ? QString() : QString::fromStdString(error);
        QMetaObject::invokeMethod(
            this, [this, changed, text] { emit Reconciled(changed, text); }, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void TKvSourceWorker::Select(TMailFolder folder, const std::string& query, TMailSort sort) {
  const std::uint64_t serial = ++FWorker->Newest;
  QMetaObject::invokeMethod(
      FWorker,
      [this, worker = FWorker, serial, folder, query, sort] {
        // A newer request is queued behind this one: it answers instead.
        if (worker->Newest.load() != serial) return;
        std::vector<std::int64_t> ids;
        std::string error;
        const bool ok = worker->Reader->Select(folder, query, sort, ids, error);
        const int unread = worker->Reader->UnreadCount(TMailFolder::Inbox);
        const QString text = ok ? QString() : QString::fromStdString(error);
        QMetaObject::invokeMethod(
            this,
            [this, ids = std::move(ids), unread, text, serial, worker] {
              if (worker->Newest.load() == serial) emit Selected(ids, unread, text);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void TKvSourceWorker::Orders(TMailFolder folder, std::uint64_t generation) {
  QMetaObject::invokeMethod(
      FWorker,
      [this, worker = FWorker, folder, generation] {
        auto orders = std::make_shared<std::vector<std::vector<std::int64_t>>>();
        for (int c = 0; c < int(TMailColumn::Count); ++c) {
          std::vector<std::int64_t> ids;
          std::string error;
          if (!worker->Reader->Select(folder, std::string(), {TMailColumn(c), true}, ids, error))
            return;
          orders->push_back(std::move(ids));
        }
        QMetaObject::invokeMethod(
            this,
            [this, folder, generation, orders] { emit OrdersRead(folder, generation, orders); },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

}  // namespace kv
