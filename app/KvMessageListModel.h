// The mailbox window's message list over the index: the ids of a folder's messages as the
// index orders and filters them, handed to the view a batch at a time as it scrolls
// (canFetchMore / fetchMore), the texts of a row read from the index when the row is first
// asked for, a page at a time. Flat, or as a tree of threads. Every text from a message is
// plain text: no role hands the view markup.
#pragma once

#include <QAbstractItemModel>
#include <QFont>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "KvMailSource.h"

namespace kv {

class TKvMessageListModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum TRole { IdRole = Qt::UserRole + 1, UnreadRole, FlaggedRole, AttachmentRole, FileRole };
  // Top-level rows handed to the view per fetchMore.
  static constexpr int kFetchBatch = 256;

  explicit TKvMessageListModel(QObject* parent = nullptr);

  // The index the rows come from and the folder shown; nullptr empties the list.
  void SetSource(TKvMailSource* source, TMailFolder folder = TMailFolder::Inbox);
  TKvMailSource* Source() const { return FSource; }
  // Each setter reads the ids again from the index. A query that cannot be read keeps the
  // rows as they were and leaves its sentence in Error().
  bool SetFolder(TMailFolder folder);
  bool SetQuery(const QString& query);
  bool SetThreaded(bool threaded);
  TMailFolder Folder() const { return FFolder; }
  bool Threaded() const { return FThreaded; }
  TMailSort Sort() const { return FSort; }
  const std::string& Query() const { return FQuery; }
  const QString& Error() const { return FError; }
  // Reads the ids again (new mail, another program's changes): rows that came are
  // inserted and rows that went are removed, each as such, where the order allows; a
  // tree or a reordered list is reset.
  bool Reload();
  // The same with ids read elsewhere (on another thread), for the current folder, query and
  // sort.
  // With `rowsChanged` the rows' texts are read again too (another program renamed files).
  void Apply(const std::vector<std::int64_t>& ids, bool rowsChanged = false);

  // Every top-level row handed to the view at once (the End key, a jump to the last row).
  void FetchAll();
  // All top rows the index found, fetched or not (threads, in a tree).
  int TotalCount() const { return int(FTop.size()); }
  // The messages the index found.
  int MessageCount() const { return int(FIds.size()); }
  QModelIndex IndexOfId(std::int64_t id, int column = 0) const;
  std::int64_t IdAt(const QModelIndex& index) const;
  // The row's texts (read from the index when not yet cached); nullptr for an invalid index.
  const TMailSummary* SummaryAt(const QModelIndex& index) const;
  // After the message's flags changed through the source (its file renamed): its row shows
  // `row` as the index now has it. In 收件箱 a message given T leaves the list, in 已删除
  // one that lost it.
  void RowChanged(const TMailSummary& row);
  // The messages are gone from the index (expunged): their rows leave.
  void Removed(const std::vector<std::int64_t>& ids);
  // Each column's ascending order of the folder's messages (read on another thread while
  // the list had `generation`): sorting without a query takes them instead of asking the
  // index, as long as the list's messages stay those.
  void SetOrders(std::uint64_t generation, std::vector<std::vector<std::int64_t>> ascending);
  bool HasOrders() const { return !FOrders.empty() && FOrdersGeneration == FGeneration; }
  // Counts every change of the list's messages.
  std::uint64_t Generation() const { return FGeneration; }
  // The next message after `from` (in list order, wrapping once) that is unread.
  QModelIndex NextUnread(const QModelIndex& from);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  // Sorting is the index's: the ids are read again in the new order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 signals:
  // A query the index could not read; the sentence says why.
  void QueryFailed(const QString& error);

 private:
  struct TNode {
    std::int64_t id = 0;
    int parent = -1;  // node index, -1 at the top
    int row = 0;      // among its parent's children (or the top rows)
    std::vector<int> children;
  };

  bool Select(std::vector<std::int64_t>& ids);
  // Nodes from `ids` (flat) or their threads (tree); rows are set for every node.
  void Build(const std::vector<std::int64_t>& ids);
  void Reset(const std::vector<std::int64_t>& ids);
  // Flat only: rows that left and came, each announced; false when the order changed.
  bool Patch(const std::vector<std::int64_t>& ids);
  void RemoveNode(int node);
  int NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOfNode(int node, int column) const;
  void LoadAround(int node) const;
  // In display order (top rows with their subtrees), the nodes after `node`.
  int NextInOrder(int node) const;

  // While the model announces a change, views and testers that look at it in their slots
  // fetch nothing more.
  struct TChanging {
    explicit TChanging(bool& flag) : FFlag(flag), FWas(flag) { flag = true; }
    ~TChanging() { FFlag = FWas; }
    TChanging(const TChanging&) = delete;
    TChanging& operator=(const TChanging&) = delete;
    bool& FFlag;
    bool FWas;
  };
  bool FChanging = false;

  TKvMailSource* FSource = nullptr;
  TMailFolder FFolder = TMailFolder::Inbox;
  std::string FQuery;
  TMailSort FSort;
  bool FThreaded = false;
  QString FError;

  std::vector<std::int64_t> FIds;  // as the index ordered them
  std::uint64_t FGeneration = 0;
  std::vector<std::vector<std::int64_t>> FOrders;  // by column, ascending; empty: none
  std::uint64_t FOrdersGeneration = 0;
  // The ids in `sort`'s order from FOrders; false when they do not serve.
  bool OrderFromCache(TMailSort sort, std::vector<std::int64_t>& ids) const;
  std::vector<TNode> FNodes;
  std::vector<int> FTop;  // node indices of the top rows, in order
  int FFetched = 0;       // top rows handed to the view
  std::unordered_map<std::int64_t, int> FNodeOfId;
  // Rows read from the index; dropped as a whole when it grows past a few pages of screens.
  mutable std::unordered_map<std::int64_t, TMailSummary> FCache;
  QFont FBold;
};

// "12 KB", "3.4 MB": a message's size as the list shows it.
QString FormatMailSize(std::uint64_t bytes);
// The list's date: the time alone for today, else the date and time, in the local zone.
QString FormatListDate(std::int64_t utcSeconds);

}  // namespace kv
