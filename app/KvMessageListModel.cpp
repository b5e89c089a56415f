#include "KvMessageListModel.h"

#include <QDateTime>
#include <QIcon>
#include <algorithm>
#include <unordered_set>

#include "KvPlainText.h"
#include "KvRowText.h"

namespace kv {

namespace {

// Rows read from the index at once when one is asked for: about a few screens.
constexpr int kPage = 128;
// Cached rows at most; past it the cache starts again (the rows in view come back in pages).
constexpr std::size_t kMaxCached = 16384;

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

int Column(TMailColumn column) {
  return int(column);
}

QIcon MarkIcon(const char* name) {
  return QIcon::fromTheme(QString::fromLatin1(name));
}

QString SenderText(const TMailSummary& row) {
  QString name = OneLineText(row.fromName);
  return name.isEmpty() ? OneLineText(row.fromAddr) : name;
}

}  // namespace

QString FormatMailSize(std::uint64_t bytes) {
  return MailSizeText((long long)(bytes));
}

QString FormatListDate(std::int64_t utcSeconds) {
  if (utcSeconds == 0) return {};
  const QDateTime local = QDateTime::fromSecsSinceEpoch(utcSeconds).toLocalTime();
  if (local.date() == QDate::currentDate()) return local.toString(QStringLiteral("HH:mm"));
  return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

TKvMessageListModel::TKvMessageListModel(QObject* parent) : QAbstractItemModel(parent) {
  FBold.setBold(true);
}

void TKvMessageListModel::SetSource(TKvMailSource* source, TMailFolder folder) {
  FSource = source;
  FFolder = folder;
  std::vector<std::int64_t> ids;
  FError.clear();
  if (FSource && !Select(ids)) ids.clear();
  Reset(ids);
}

bool TKvMessageListModel::Select(std::vector<std::int64_t>& ids) {
  if (!FSource) return true;
  std::string error;
  if (!FSource->Select(FFolder, FQuery, FSort, ids, error)) {
    FError = FromUtf8(error);
    emit QueryFailed(FError);
    return false;
  }
  FError.clear();
  return true;
}

bool TKvMessageListModel::SetFolder(TMailFolder folder) {
  const TMailFolder before = FFolder;
  FFolder = folder;
  std::vector<std::int64_t> ids;
  if (!Select(ids)) {
    FFolder = before;
    return false;
  }
  Reset(ids);
  return true;
}

bool TKvMessageListModel::SetQuery(const QString& query) {
  const std::string before = FQuery;
  FQuery = query.trimmed().toStdString();
  std::vector<std::int64_t> ids;
  if (!Select(ids)) {
    FQuery = before;
    return false;
  }
  Reset(ids);
  return true;
}

bool TKvMessageListModel::SetThreaded(bool threaded) {
  if (threaded == FThreaded) return true;
  FThreaded = threaded;
  return Reload();
}

void TKvMessageListModel::sort(int column, Qt::SortOrder order) {
  const TChanging changing(FChanging);
  if (column < 0 || column >= Column(TMailColumn::Count)) return;
  const TMailSort before = FSort;
  FSort = {TMailColumn(column), order == Qt::AscendingOrder};
  if (FSort == before) return;
  std::vector<std::int64_t> ids;
  if (!OrderFromCache(FSort, ids) && !Select(ids)) {
    FSort = before;
    return;
  }
  emit layoutAboutToBeChanged();
  // The order changed, not the rows: the view keeps its selection by id.
  const QModelIndexList persistent = persistentIndexList();
  std::vector<std::int64_t> persistentIds;
  persistentIds.reserve(std::size_t(persistent.size()));
  for (const QModelIndex& index : persistent) persistentIds.push_back(IdAt(index));
  const int fetched = FFetched;
  Build(ids);
  FFetched = std::min(int(FTop.size()), std::max(fetched, kFetchBatch));
  QModelIndexList moved;
  moved.reserve(persistent.size());
  for (qsizetype i = 0; i < persistent.size(); ++i) {
    QModelIndex to = IndexOfId(persistentIds[std::size_t(i)], persistent[i].column());
    moved.push_back(to);
  }
  changePersistentIndexList(persistent, moved);
  emit layoutChanged();
}

bool TKvMessageListModel::Reload() {
  std::vector<std::int64_t> ids;
  if (!Select(ids)) return false;
  Apply(ids);
  return true;
}

void TKvMessageListModel::Apply(const std::vector<std::int64_t>& ids, bool rowsChanged) {
  const TChanging changing(FChanging);
  if (!FThreaded && Patch(ids)) {
    if (rowsChanged && FFetched > 0) {
      FCache.clear();
      emit dataChanged(index(0, 0), index(FFetched - 1, Column(TMailColumn::Count) - 1));
    }
    return;
  }
  const int fetched = FFetched;
  Reset(ids);
  // The rows the user had scrolled through stay at hand.
  const int keep = std::min(int(FTop.size()), fetched);
  if (keep > FFetched) {
    beginInsertRows({}, FFetched, keep - 1);
    FFetched = keep;
    endInsertRows();
  }
}

void TKvMessageListModel::Reset(const std::vector<std::int64_t>& ids) {
  const TChanging changing(FChanging);
  beginResetModel();
  FCache.clear();
  ++FGeneration;
  Build(ids);
  FFetched = std::min(int(FTop.size()), kFetchBatch);
  endResetModel();
}

void TKvMessageListModel::SetOrders(std::uint64_t generation,
                                    std::vector<std::vector<std::int64_t>> ascending) {
  if (generation != FGeneration || ascending.size() != std::size_t(TMailColumn::Count)) return;
  for (const auto& order : ascending)
    if (order.size() != FIds.size()) return;  // not the list's messages
  FOrders = std::move(ascending);
  FOrdersGeneration = generation;
}

bool TKvMessageListModel::OrderFromCache(TMailSort sort, std::vector<std::int64_t>& ids) const {
  if (!FQuery.empty() || FOrders.empty() || FOrdersGeneration != FGeneration) return false;
  const std::vector<std::int64_t>& order = FOrders[std::size_t(sort.column)];
  // Descending is the ascending order backwards, ties (by id) too, as the index orders it.
  ids.assign(order.begin(), order.end());
  if (!sort.ascending) std::reverse(ids.begin(), ids.end());
  return true;
}

void TKvMessageListModel::Build(const std::vector<std::int64_t>& ids) {
  FIds = ids;
  FNodes.clear();
  FTop.clear();
  FNodeOfId.clear();
  FNodes.reserve(ids.size());
  FNodeOfId.reserve(ids.size());
  for (std::int64_t id : ids) {
    if (FNodeOfId.count(id)) continue;
    FNodeOfId.emplace(id, int(FNodes.size()));
    FNodes.push_back(TNode{id, -1, 0, {}});
  }
  if (!FThreaded || !FSource) {
    FTop.resize(FNodes.size());
    for (std::size_t i = 0; i < FNodes.size(); ++i) {
      FTop[i] = int(i);
      FNodes[i].row = int(i);
    }
    return;
  }
  // A thread is one top row, placed where its first message stands in the index's order;
  // inside it, each message under its parent when that is found too, else under the
  // thread's earliest message; brothers by date.
  std::vector<std::int64_t> unique;
  unique.reserve(FNodes.size());
  for (const TNode& node : FNodes) unique.push_back(node.id);
  const std::vector<TMailThreadLink> links = FSource->Threads(unique);
  std::unordered_map<std::int64_t, const TMailThreadLink*> linkOf;
  linkOf.reserve(links.size());
  for (const TMailThreadLink& link : links) linkOf.emplace(link.id, &link);
  const auto dateOf = [&](int node) -> std::int64_t {
    auto it = linkOf.find(FNodes[std::size_t(node)].id);
    return it == linkOf.end() ? 0 : it->second->dateUtc;
  };
  const auto threadOf = [&](int node) -> std::int64_t {
    auto it = linkOf.find(FNodes[std::size_t(node)].id);
    return it == linkOf.end() || it->second->thread == 0 ? -FNodes[std::size_t(node)].id
                                                         : it->second->thread;
  };
  // The thread's members in the index's order, and the earliest of those without a found
  // parent as its head.
  std::unordered_map<std::int64_t, std::vector<int>> members;
  std::vector<std::int64_t> threadOrder;
  for (int n = 0; n < int(FNodes.size()); ++n) {
    const std::int64_t thread = threadOf(n);
    auto [it, added] = members.try_emplace(thread);
    if (added) threadOrder.push_back(thread);
    it->second.push_back(n);
  }
  for (std::int64_t thread : threadOrder) {
    std::vector<int>& nodes = members[thread];
    std::vector<int> roots;
    for (int n : nodes) {
      auto it = linkOf.find(FNodes[std::size_t(n)].id);
      const std::int64_t parentId = it == linkOf.end() ? 0 : it->second->parent;
      auto parent = parentId == 0 ? FNodeOfId.end() : FNodeOfId.find(parentId);
      if (parent != FNodeOfId.end() && parent->second != n && threadOf(parent->second) == thread) {
        FNodes[std::size_t(n)].parent = parent->second;
      } else {
        roots.push_back(n);
      }
    }
    const int head = *std::min_element(roots.begin(), roots.end(), [&](int a, int b) {
      return dateOf(a) != dateOf(b) ? dateOf(a) < dateOf(b) : a < b;
    });
    for (int n : roots)
      if (n != head) FNodes[std::size_t(n)].parent = head;
    // A parent chain that comes back to itself (the index's threads are loop-free, but a
    // row may have changed under us) is cut at the head.
    for (int n : nodes) {
      int steps = 0;
      for (int p = FNodes[std::size_t(n)].parent; p >= 0; p = FNodes[std::size_t(p)].parent) {
        if (++steps > int(nodes.size())) {
          FNodes[std::size_t(n)].parent = n == head ? -1 : head;
          break;
        }
      }
    }
    FNodes[std::size_t(head)].parent = -1;
    for (int n : nodes)
      if (FNodes[std::size_t(n)].parent >= 0)
        FNodes[std::size_t(FNodes[std::size_t(n)].parent)].children.push_back(n);
    for (int n : nodes) {
      std::vector<int>& children = FNodes[std::size_t(n)].children;
      std::stable_sort(children.begin(), children.end(),
                       [&](int a, int b) { return dateOf(a) < dateOf(b); });
      for (std::size_t i = 0; i < children.size(); ++i)
        FNodes[std::size_t(children[i])].row = int(i);
    }
    FNodes[std::size_t(head)].row = int(FTop.size());
    FTop.push_back(head);
  }
}

bool TKvMessageListModel::Patch(const std::vector<std::int64_t>& ids) {
  const TChanging changing(FChanging);
  std::unordered_set<std::int64_t> now(ids.begin(), ids.end());
  if (now.size() != ids.size()) return false;
  // The rows that stay must keep their order; otherwise the list is laid out anew.
  std::vector<std::int64_t> staying;
  staying.reserve(FTop.size());
  for (int n : FTop)
    if (now.count(FNodes[std::size_t(n)].id)) staying.push_back(FNodes[std::size_t(n)].id);
  std::size_t k = 0;
  for (std::int64_t id : ids) {
    if (!FNodeOfId.count(id)) continue;
    if (k >= staying.size() || staying[k] != id) return false;
    ++k;
  }
  if (k != staying.size()) return false;
  // The list's messages are the new ones from here on, also for whoever looks at them while
  // the rows below are announced.
  FIds = ids;
  ++FGeneration;
  // Rows that went, from the last, in runs.
  for (int row = int(FTop.size()) - 1; row >= 0;) {
    if (now.count(FNodes[std::size_t(FTop[std::size_t(row)])].id)) {
      --row;
      continue;
    }
    int first = row;
    while (first > 0 && !now.count(FNodes[std::size_t(FTop[std::size_t(first - 1)])].id)) --first;
    const int lastShown = std::min(row, FFetched - 1);
    const bool shown = first < FFetched;
    if (shown) beginRemoveRows({}, first, lastShown);
    for (int r = first; r <= row; ++r) {
      FNodeOfId.erase(FNodes[std::size_t(FTop[std::size_t(r)])].id);
      FCache.erase(FNodes[std::size_t(FTop[std::size_t(r)])].id);
    }
    FTop.erase(FTop.begin() + first, FTop.begin() + row + 1);
    for (std::size_t r = std::size_t(first); r < FTop.size(); ++r)
      FNodes[std::size_t(FTop[r])].row = int(r);
    if (shown) {
      FFetched -= lastShown - first + 1;
      endRemoveRows();
    }
    row = first - 1;
  }
  // Rows that came, in runs, where the new order puts them.
  for (std::size_t row = 0; row < ids.size();) {
    if (FNodeOfId.count(ids[row])) {
      ++row;
      continue;
    }
    std::size_t end = row;
    while (end < ids.size() && !FNodeOfId.count(ids[end])) ++end;
    const int first = int(row), last = int(end) - 1;
    const bool shown = first <= FFetched;
    if (shown) beginInsertRows({}, first, last);
    std::vector<int> added;
    for (std::size_t r = row; r < end; ++r) {
      FNodeOfId.emplace(ids[r], int(FNodes.size()));
      added.push_back(int(FNodes.size()));
      FNodes.push_back(TNode{ids[r], -1, 0, {}});
    }
    FTop.insert(FTop.begin() + first, added.begin(), added.end());
    for (std::size_t r = row; r < FTop.size(); ++r) FNodes[std::size_t(FTop[r])].row = int(r);
    if (shown) {
      FFetched += last - first + 1;
      endInsertRows();
    }
    row = end;
  }
  return true;
}

void TKvMessageListModel::FetchAll() {
  const TChanging changing(FChanging);
  if (FFetched >= int(FTop.size())) return;
  beginInsertRows({}, FFetched, int(FTop.size()) - 1);
  FFetched = int(FTop.size());
  endInsertRows();
}

bool TKvMessageListModel::canFetchMore(const QModelIndex& parent) const {
  return !FChanging && !parent.isValid() && FFetched < int(FTop.size());
}

void TKvMessageListModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  const TChanging changing(FChanging);
  const int more = std::min(kFetchBatch, int(FTop.size()) - FFetched);
  beginInsertRows({}, FFetched, FFetched + more - 1);
  FFetched += more;
  endInsertRows();
}

int TKvMessageListModel::NodeOf(const QModelIndex& index) const {
  if (!index.isValid()) return -1;
  const int parent = int(index.internalId()) - 1;
  if (parent < 0) {
    return index.row() < FFetched ? FTop[std::size_t(index.row())] : -1;
  }
  if (parent >= int(FNodes.size())) return -1;
  const std::vector<int>& children = FNodes[std::size_t(parent)].children;
  return index.row() < int(children.size()) ? children[std::size_t(index.row())] : -1;
}

QModelIndex TKvMessageListModel::IndexOfNode(int node, int column) const {
  if (node < 0) return {};
  const TNode& n = FNodes[std::size_t(node)];
  if (n.parent < 0 && n.row >= FFetched) return {};
  return createIndex(n.row, column, quintptr(n.parent) + 1);
}

QModelIndex TKvMessageListModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= Column(TMailColumn::Count)) return {};
  if (!parent.isValid()) {
    if (row >= FFetched) return {};
    return createIndex(row, column, quintptr(0));
  }
  if (parent.column() != 0) return {};
  const int node = NodeOf(parent);
  if (node < 0 || row >= int(FNodes[std::size_t(node)].children.size())) return {};
  return createIndex(row, column, quintptr(node) + 1);
}

QModelIndex TKvMessageListModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  const int parent = int(child.internalId()) - 1;
  return parent < 0 ? QModelIndex() : IndexOfNode(parent, 0);
}

int TKvMessageListModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return FFetched;
  if (parent.column() != 0) return 0;
  const int node = NodeOf(parent);
  return node < 0 ? 0 : int(FNodes[std::size_t(node)].children.size());
}

int TKvMessageListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() && parent.column() != 0 ? 0 : Column(TMailColumn::Count);
}

Qt::ItemFlags TKvMessageListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  return FThreaded ? flags : flags | Qt::ItemNeverHasChildren;
}

std::int64_t TKvMessageListModel::IdAt(const QModelIndex& index) const {
  const int node = NodeOf(index);
  return node < 0 ? 0 : FNodes[std::size_t(node)].id;
}

QModelIndex TKvMessageListModel::IndexOfId(std::int64_t id, int column) const {
  auto it = FNodeOfId.find(id);
  return it == FNodeOfId.end() ? QModelIndex() : IndexOfNode(it->second, column);
}

int TKvMessageListModel::NextInOrder(int node) const {
  const TNode& n = FNodes[std::size_t(node)];
  if (!n.children.empty()) return n.children.front();
  for (int at = node; at >= 0; at = FNodes[std::size_t(at)].parent) {
    const TNode& a = FNodes[std::size_t(at)];
    const std::vector<int>& brothers = a.parent < 0 ? FTop : FNodes[std::size_t(a.parent)].children;
    if (a.row + 1 < int(brothers.size())) return brothers[std::size_t(a.row) + 1];
  }
  return -1;
}

void TKvMessageListModel::LoadAround(int node) const {
  if (!FSource) return;
  if (FCache.size() > kMaxCached) FCache.clear();
  std::vector<std::int64_t> wanted;
  wanted.reserve(kPage);
  for (int n = node; n >= 0 && int(wanted.size()) < kPage; n = NextInOrder(n)) {
    const std::int64_t id = FNodes[std::size_t(n)].id;
    if (!FCache.count(id)) wanted.push_back(id);
  }
  for (TMailSummary& row : FSource->Summaries(wanted)) {
    const std::int64_t id = row.id;
    FCache.insert_or_assign(id, std::move(row));
  }
}

const TMailSummary* TKvMessageListModel::SummaryAt(const QModelIndex& index) const {
  const int node = NodeOf(index);
  if (node < 0) return nullptr;
  const std::int64_t id = FNodes[std::size_t(node)].id;
  auto it = FCache.find(id);
  if (it == FCache.end()) {
    LoadAround(node);
    it = FCache.find(id);
  }
  return it == FCache.end() ? nullptr : &it->second;
}

QVariant TKvMessageListModel::data(const QModelIndex& index, int role) const {
  if (role == IdRole) return QVariant::fromValue(qlonglong(IdAt(index)));
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::FontRole &&
      role != Qt::DecorationRole && role != Qt::TextAlignmentRole && role != UnreadRole &&
      role != FlaggedRole && role != AttachmentRole && role != FileRole &&
      role != Qt::AccessibleTextRole)
    return {};
  const TMailSummary* row = SummaryAt(index);
  if (!row) return {};
  const auto column = TMailColumn(index.column());
  switch (role) {
    case UnreadRole:
      return row->Unread();
    case FlaggedRole:
      return row->Flagged();
    case AttachmentRole:
      return row->attachments;
    case FileRole:
      return FromUtf8(row->file);
    case Qt::FontRole:
      return row->Unread() ? QVariant(FBold) : QVariant();
    case Qt::TextAlignmentRole:
      if (column == TMailColumn::Size) return int(Qt::AlignRight | Qt::AlignVCenter);
      if (column == TMailColumn::Attachment || column == TMailColumn::Flag)
        return int(Qt::AlignCenter);
      return {};
    case Qt::DecorationRole: {
      if (column == TMailColumn::Attachment && row->attachments > 0)
        return MarkIcon("mail-attachment");
      if (column == TMailColumn::Flag && row->Flagged()) return MarkIcon("starred");
      return {};
    }
    case Qt::ToolTipRole: {
      QString from = OneLineText(row->fromName);
      const QString addr = OneLineText(row->fromAddr);
      if (!addr.isEmpty()) from += from.isEmpty() ? addr : QStringLiteral(" <%1>").arg(addr);
      QString text = tr("来自：") + from + u'\n' + tr("时间：") + FormatListDate(row->dateUtc) +
                     u'\n' + tr("主题：") + OneLineText(row->subject) + u'\n' + tr("大小：") +
                     FormatMailSize(row->size);
      if (row->attachments > 0) text += u'\n' + tr("附件：%1 个").arg(row->attachments);
      const QString snippet = OneLineText(row->snippet);
      if (!snippet.isEmpty()) text += u'\n' + snippet.left(200);
      return PlainToolTip(text);
    }
    case Qt::AccessibleTextRole:
    case Qt::DisplayRole:
      switch (column) {
        case TMailColumn::Subject: {
          const QString subject = OneLineText(row->subject);
          return subject.isEmpty() ? tr("（无主题）") : subject;
        }
        case TMailColumn::From:
          return SenderText(*row);
        case TMailColumn::Date:
          return FormatListDate(row->dateUtc);
        case TMailColumn::Size:
          return FormatMailSize(row->size);
        case TMailColumn::Attachment:
          // The mark is the icon; where the theme has none, a sign that every font has.
          return row->attachments > 0 && MarkIcon("mail-attachment").isNull() ? QStringLiteral("@")
                                                                              : QString();
        case TMailColumn::Flag:
          return row->Flagged() && MarkIcon("starred").isNull() ? QStringLiteral("★") : QString();
        case TMailColumn::Count:
          break;
      }
      return {};
    default:
      return {};
  }
}

QVariant TKvMessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= Column(TMailColumn::Count))
    return {};
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (TMailColumn(section)) {
    case TMailColumn::Subject:
      return tr("主题");
    case TMailColumn::From:
      return tr("发件人");
    case TMailColumn::Date:
      return tr("日期");
    case TMailColumn::Size:
      return tr("大小");
    case TMailColumn::Attachment:
      return role == Qt::ToolTipRole ? tr("附件") : QStringLiteral("@");
    case TMailColumn::Flag:
      return role == Qt::ToolTipRole ? tr("标记") : QStringLiteral("★");
    case TMailColumn::Count:
      break;
  }
  return {};
}

void TKvMessageListModel::RowChanged(const TMailSummary& row) {
  auto it = FNodeOfId.find(row.id);
  if (it == FNodeOfId.end()) return;
  // The flag column's order goes with a flag set or cleared.
  auto old = FCache.find(row.id);
  if (old == FCache.end() || old->second.Flagged() != row.Flagged()) FOrders.clear();
  FCache.insert_or_assign(row.id, row);
  const bool trashed = row.flags.find('T') != std::string::npos;
  if (trashed != (FFolder == TMailFolder::Trash)) {
    RemoveNode(it->second);
    return;
  }
  const int node = it->second;
  const QModelIndex first = IndexOfNode(node, 0);
  if (first.isValid()) emit dataChanged(first, IndexOfNode(node, Column(TMailColumn::Count) - 1));
}

void TKvMessageListModel::Removed(const std::vector<std::int64_t>& ids) {
  for (std::int64_t id : ids) {
    auto it = FNodeOfId.find(id);
    if (it != FNodeOfId.end()) RemoveNode(it->second);
  }
}

void TKvMessageListModel::RemoveNode(int node) {
  const TChanging changing(FChanging);
  TNode& n = FNodes[std::size_t(node)];
  const std::int64_t id = n.id;
  if (!n.children.empty()) {
    // A message with replies under it: the threads are laid out again without it.
    std::vector<std::int64_t> ids = FIds;
    std::erase(ids, id);
    const int fetched = FFetched;
    Reset(ids);
    const int keep = std::min(fetched, int(FTop.size()));
    if (keep > FFetched) {
      beginInsertRows({}, FFetched, keep - 1);
      FFetched = keep;
      endInsertRows();
    }
    return;
  }
  std::vector<int>& brothers = n.parent < 0 ? FTop : FNodes[std::size_t(n.parent)].children;
  const int row = n.row;
  const bool shown = n.parent >= 0 || row < FFetched;
  if (shown) beginRemoveRows(n.parent < 0 ? QModelIndex() : IndexOfNode(n.parent, 0), row, row);
  brothers.erase(brothers.begin() + row);
  for (std::size_t r = std::size_t(row); r < brothers.size(); ++r)
    FNodes[std::size_t(brothers[r])].row = int(r);
  FNodeOfId.erase(id);
  FCache.erase(id);
  std::erase(FIds, id);
  ++FGeneration;
  if (FNodes[std::size_t(node)].parent < 0 && shown) --FFetched;
  if (shown) endRemoveRows();
}

QModelIndex TKvMessageListModel::NextUnread(const QModelIndex& from) {
  const TChanging changing(FChanging);
  if (!FSource || FTop.empty()) return {};
  std::vector<std::int64_t> unread;
  std::string error;
  const std::string query = FQuery.empty() ? "is:unread" : "(" + FQuery + ") is:unread";
  if (!FSource->Select(FFolder, query, FSort, unread, error) || unread.empty()) return {};
  const std::unordered_set<std::int64_t> wanted(unread.begin(), unread.end());
  const int start = NodeOf(from.siblingAtColumn(0));
  int n = start < 0 ? FTop.front() : NextInOrder(start);
  for (std::size_t steps = 0; steps <= FNodes.size(); ++steps) {
    if (n < 0) n = FTop.front();  // once round, from the top
    if (wanted.count(FNodes[std::size_t(n)].id)) break;
    if (n == start) return {};
    n = NextInOrder(n);
  }
  if (n < 0 || !wanted.count(FNodes[std::size_t(n)].id)) return {};
  // Its top row handed to the view first.
  int top = n;
  while (FNodes[std::size_t(top)].parent >= 0) top = FNodes[std::size_t(top)].parent;
  if (FNodes[std::size_t(top)].row >= FFetched) {
    beginInsertRows({}, FFetched, FNodes[std::size_t(top)].row);
    FFetched = FNodes[std::size_t(top)].row + 1;
    endInsertRows();
  }
  return IndexOfNode(n, 0);
}

}  // namespace kv
