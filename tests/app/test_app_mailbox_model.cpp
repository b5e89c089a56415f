// The mailbox window's message list model under QAbstractItemModelTester: rows handed out
// in batches, sorting and filtering asked of the index, threads as a tree, rows that come and
// go announced as such, and message texts that stay plain text.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFont>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "KvFakeMailSource.h"
#include "KvMessageListModel.h"

using kv::TKvMessageListModel;
using kv::TMailColumn;
using kv::test::TFakeMailSource;

namespace {

struct TFixture {
  TFakeMailSource source;
  TKvMessageListModel model;
  std::unique_ptr<QAbstractItemModelTester> tester;

  explicit TFixture(int count, bool threaded = false) {
    for (int id = 1; id <= count; ++id) source.Add(id, id % 3 == 0 ? "" : "S");
    model.SetThreaded(threaded);
    tester = std::make_unique<QAbstractItemModelTester>(
        &model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.SetSource(&source);
  }
  std::int64_t IdAtRow(int row, const QModelIndex& parent = {}) const {
    return model.IdAt(model.index(row, 0, parent));
  }
};

}  // namespace

class TTestMailboxModel : public QObject {
  Q_OBJECT

 private slots:
  void rowsComeInBatchesAndTextsAPageAtATime() {
    TFixture f(1000);
    QCOMPARE(f.model.TotalCount(), 1000);
    QCOMPARE(f.model.rowCount(), TKvMessageListModel::kFetchBatch);
    QVERIFY(f.model.canFetchMore({}));
    f.model.fetchMore({});
    QCOMPARE(f.model.rowCount(), 2 * TKvMessageListModel::kFetchBatch);
    // Newest first, as the index ordered them.
    QCOMPARE(f.IdAtRow(0), 1000);
    QCOMPARE(f.IdAtRow(1), 999);
    // One row asked for reads a page around it, not the whole list.
    QCOMPARE(f.model.data(f.model.index(0, 0)).toString(), QStringLiteral("Subject 1000"));
    const int calls = f.source.SummaryCalls;
    QVERIFY(calls >= 1);
    QVERIFY(f.source.SummaryRows <= std::size_t(calls) * 128);
    QVERIFY(f.model.data(f.model.index(5, 0)).isValid());
    QCOMPARE(f.source.SummaryCalls, calls);
    f.model.FetchAll();
    QCOMPARE(f.model.rowCount(), 1000);
    QVERIFY(!f.model.canFetchMore({}));
    QCOMPARE(f.IdAtRow(999), 1);
  }

  void columnsAndMarks() {
    TFixture f(0);
    auto& m = f.source.Add(1, "F");
    m.row.attachments = 2;
    m.row.size = 3 * 1024 * 1024 + 400 * 1024;
    f.source.Add(2, "S").row.size = 12 * 1024 + 300;
    f.model.Reload();
    const QModelIndex unread = f.model.IndexOfId(1);
    const QModelIndex read = f.model.IndexOfId(2);
    QVERIFY(f.model.data(unread, Qt::FontRole).value<QFont>().bold());
    QVERIFY(!f.model.data(read, Qt::FontRole).isValid());
    QCOMPARE(f.model.data(unread.siblingAtColumn(int(TMailColumn::Size))).toString(),
             QStringLiteral("3.4 MB"));
    QCOMPARE(f.model.data(read.siblingAtColumn(int(TMailColumn::Size))).toString(),
             QStringLiteral("12.3 KB"));
    QCOMPARE(f.model.data(unread, TKvMessageListModel::AttachmentRole).toInt(), 2);
    QVERIFY(f.model.data(unread, TKvMessageListModel::FlaggedRole).toBool());
    QVERIFY(!f.model.data(read, TKvMessageListModel::FlaggedRole).toBool());
    QCOMPARE(f.model.headerData(int(TMailColumn::Subject), Qt::Horizontal).toString(),
             QStringLiteral("主题"));
    QCOMPARE(f.model.headerData(int(TMailColumn::From), Qt::Horizontal).toString(),
             QStringLiteral("发件人"));
  }

  void hostileTextsArePlainInRowsAndToolTips() {
    TFixture f(0);
    auto& m =
        f.source.Add(1, "S", "<b>bold</b> <img src=x onerror=alert(1)>\xE2\x80\xAEgpj.exe\n2");
    m.row.fromName = "<i>Eve</i>";
    m.row.snippet = "<script>alert(1)</script> &amp;";
    f.model.Reload();
    const QModelIndex row = f.model.IndexOfId(1);
    // As it stands, without the bidi override and the line break.
    QCOMPARE(f.model.data(row).toString(),
             QStringLiteral("<b>bold</b> <img src=x onerror=alert(1)>gpj.exe 2"));
    QCOMPARE(f.model.data(row.siblingAtColumn(int(TMailColumn::From))).toString(),
             QStringLiteral("<i>Eve</i>"));
    const QString tip = f.model.data(row, Qt::ToolTipRole).toString();
    // Qt renders a tool tip that looks like markup: every "<" of the message is escaped.
    QVERIFY(tip.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")));
    QVERIFY(tip.contains(QStringLiteral("&lt;script&gt;")));
    QVERIFY(tip.contains(QStringLiteral("&amp;amp;")));
    QVERIFY(!tip.contains(QStringLiteral("<b>")));
    QVERIFY(!tip.contains(QStringLiteral("<i>")));
  }

  void sortingIsTheIndexs() {
    TFixture f(300);
    f.source.Find(7)->row.subject = "AAA first";
    f.model.sort(int(TMailColumn::Subject), Qt::AscendingOrder);
    QCOMPARE(f.IdAtRow(0), 7);
    QCOMPARE(f.model.Sort().column, TMailColumn::Subject);
    f.model.sort(int(TMailColumn::Size), Qt::DescendingOrder);
    QCOMPARE(f.IdAtRow(0), 300);
    f.model.sort(int(TMailColumn::Date), Qt::AscendingOrder);
    QCOMPARE(f.IdAtRow(0), 1);
  }

  void ordersReadAheadServeSortsUntilTheMessagesChange() {
    TFixture f(50);
    f.source.Find(7)->row.subject = "AAA first";
    const auto order = [&](TMailColumn column) {
      std::vector<std::int64_t> ids;
      std::string error;
      f.source.Select(kv::TMailFolder::Inbox, {}, {column, true}, ids, error);
      return ids;
    };
    std::vector<std::vector<std::int64_t>> orders;
    for (int c = 0; c < int(TMailColumn::Count); ++c) orders.push_back(order(TMailColumn(c)));
    // Orders read while the list was another are not taken.
    f.model.SetOrders(f.model.Generation() + 1, orders);
    QVERIFY(!f.model.HasOrders());
    f.model.SetOrders(f.model.Generation(), orders);
    QVERIFY(f.model.HasOrders());
    const int calls = f.source.SelectCalls;
    f.model.sort(int(TMailColumn::Subject), Qt::AscendingOrder);
    QCOMPARE(f.IdAtRow(0), 7);
    f.model.sort(int(TMailColumn::Subject), Qt::DescendingOrder);
    QCOMPARE(f.IdAtRow(49), 7);
    QCOMPARE(f.source.SelectCalls, calls);
    // New mail: the index is asked again.
    f.source.Add(51);
    QVERIFY(f.model.Reload());
    QVERIFY(!f.model.HasOrders());
    f.model.sort(int(TMailColumn::Size), Qt::DescendingOrder);
    QCOMPARE(f.IdAtRow(0), 51);
  }

  void queriesFilterAndAMalformedOneKeepsTheRows() {
    TFixture f(50);
    QSignalSpy failed(&f.model, &TKvMessageListModel::QueryFailed);
    QVERIFY(f.model.SetQuery(QStringLiteral("Subject 4")));
    QCOMPARE(f.model.TotalCount(), 11);  // 4 and 40..49
    QVERIFY(!f.model.SetQuery(QStringLiteral("(Subject")));
    QCOMPARE(f.model.TotalCount(), 11);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(f.model.Error(), QStringLiteral("括号不成对"));
    QVERIFY(f.model.SetQuery(QString()));
    QCOMPARE(f.model.TotalCount(), 50);
    QVERIFY(f.model.Error().isEmpty());
  }

  void newMailIsInsertedNotReset() {
    TFixture f(100);
    QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
    // Whoever counts the messages when the rows are announced sees the new list.
    int countSeen = 0;
    connect(&f.model, &QAbstractItemModel::rowsInserted, this,
            [&] { countSeen = f.model.MessageCount(); });
    f.source.Add(101);
    f.source.Add(102);
    f.source.Messages.erase(f.source.Messages.begin() + 49);  // id 50
    QVERIFY(f.model.Reload());
    QCOMPARE(reset.count(), 0);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 1);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(f.IdAtRow(0), 102);
    QCOMPARE(f.model.TotalCount(), 101);
    QCOMPARE(countSeen, 101);
    QVERIFY(!f.model.IndexOfId(50).isValid());
  }

  void flagsChangeRowsAndTrashMovesThem() {
    TFixture f(10);
    QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
    std::string error;
    QVERIFY(f.source.SetFlag(9, 'S', true, error));
    f.model.RowChanged(f.source.Find(9)->row);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!f.model.data(f.model.IndexOfId(9), TKvMessageListModel::UnreadRole).toBool());
    QVERIFY(f.source.SetFlag(9, 'T', true, error));
    f.model.RowChanged(f.source.Find(9)->row);
    QVERIFY(!f.model.IndexOfId(9).isValid());
    QCOMPARE(f.model.TotalCount(), 9);
    QVERIFY(f.model.SetFolder(kv::TMailFolder::Trash));
    QCOMPARE(f.model.TotalCount(), 1);
    QCOMPARE(f.IdAtRow(0), 9);
  }

  void nextUnreadWrapsAndSkipsRead() {
    TFixture f(10);  // 3, 6 and 9 unread; rows newest first: 10, 9, 8, ...
    QModelIndex at = f.model.NextUnread({});
    QCOMPARE(f.model.IdAt(at), 9);
    at = f.model.NextUnread(at);
    QCOMPARE(f.model.IdAt(at), 6);
    at = f.model.NextUnread(f.model.IndexOfId(3));
    QCOMPARE(f.model.IdAt(at), 9);  // round from the top
  }

  void threadsAsATree() {
    // 1 <- 2 <- 4, 1 <- 3; 5 alone; 6's parent 99 is not indexed: under 5's thread head.
    TFixture f(0, true);
    f.source.Add(1);
    f.source.Add(2).parent = 1;
    f.source.Add(3).parent = 1;
    f.source.Add(4).parent = 2;
    for (std::int64_t id : {2, 3, 4}) f.source.Find(id)->thread = 1;
    f.source.Add(5);
    auto& six = f.source.Add(6);
    six.thread = 5;
    six.parent = 99;
    QVERIFY(f.model.Reload());
    QCOMPARE(f.model.rowCount(), 2);
    // The thread with the newest message first.
    QCOMPARE(f.IdAtRow(0), 5);
    QCOMPARE(f.IdAtRow(1), 1);
    const QModelIndex one = f.model.index(1, 0);
    QCOMPARE(f.model.rowCount(one), 2);
    QCOMPARE(f.IdAtRow(0, one), 2);
    QCOMPARE(f.IdAtRow(1, one), 3);
    QCOMPARE(f.IdAtRow(0, f.model.index(0, 0, one)), 4);
    QCOMPARE(f.IdAtRow(0, f.model.index(0, 0)), 6);
    QCOMPARE(f.model.parent(f.model.IndexOfId(4)), f.model.IndexOfId(2));
    // A leaf leaves as a row; a message with replies lays the threads out again.
    QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
    const auto expunge = [&f](std::int64_t id) {
      std::erase_if(f.source.Messages, [id](const auto& m) { return m.row.id == id; });
      f.model.Removed({id});
    };
    expunge(4);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(f.model.rowCount(f.model.IndexOfId(2)), 0);
    expunge(1);
    QCOMPARE(reset.count(), 1);
    QVERIFY(!f.model.IndexOfId(1).isValid());
    QVERIFY(f.model.IndexOfId(2).isValid());
    // Flat again: every message a row.
    QVERIFY(f.model.SetThreaded(false));
    QCOMPARE(f.model.rowCount(), 4);
  }
};

QTEST_MAIN(TTestMailboxModel)
#include "test_app_mailbox_model.moc"
