// The index's slow reads off the window's thread: a thread of its own with its own
// connection to the mailbox's index, which reconciles the index with the folder after the
// list is shown and reads a folder's ids again while a fetch writes, so that the window's
// event loop never waits for SQLite. The newest request of a kind wins; results come back
// as signals.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KvMailSource.h"

class QThread;

namespace kv {

// At most two malloc arenas for the process: the window's worker threads (this one, the
// fetch's, the index's) each got an arena of their own otherwise, and what they freed stayed
// resident, about 20 MB at the peak. Call before any thread starts.
void LimitMallocArenas();

class TKvSourceWorker : public QObject {
  Q_OBJECT

 public:
  // Takes `reader` (a source's OpenAnother) to its thread.
  TKvSourceWorker(std::unique_ptr<TKvMailSource> reader, QObject* parent);
  // Waits for the request in hand; those not begun are dropped.
  ~TKvSourceWorker() override;

  void Reconcile();
  void Select(TMailFolder folder, const std::string& query, TMailSort sort);
  // The folder's ids in each column's ascending order, for sorting without a query.
  void Orders(TMailFolder folder, std::uint64_t generation);

 signals:
  void Reconciled(bool changed, const QString& error);
  // The ids of the newest Select, and the unread count of 收件箱 with them.
  void Selected(const std::vector<std::int64_t>& ids, int unread, const QString& error);
  // The receiver may take the orders out (one copy of six columns of ids is enough).
  void OrdersRead(TMailFolder folder, std::uint64_t generation,
                  const std::shared_ptr<std::vector<std::vector<std::int64_t>>>& ascending);

 private:
  class TWorker;
  QThread* FThread = nullptr;
  TWorker* FWorker = nullptr;  // lives on FThread
};

}  // namespace kv
