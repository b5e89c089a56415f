// The mailbox rows gain their subjects after the login: TOP n 0 in the background for the
// rows in view only, never before the list is in, after the user's download rather than
// before it, with nothing in the status bar or in a box, and no more once TOP is refused.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <map>
#include <memory>

#include "KvEmailCommon.h"
#include "KvHeaderLabel.h"
#include "KvMailWebView.h"
#include "KvMailboxSubjects.h"
#include "KvPlatform.h"
#include "KvPop3TestServer.h"
#include "KvStatusBar.h"
#include "KvWindowText.h"
#include "TestSupport.h"
#include "Unit4.h"

namespace {

void PrepareBeforeApplication() {
  kv::PrepareWebEngine();
}
Q_CONSTRUCTOR_FUNCTION(PrepareBeforeApplication)

const char kDate[] = "Tue, 02 Jan 2024 10:15:00 +0100";

// Message 1: GBK and UTF-8 encoded words and a date; 2: a subject that looks like markup;
// the others: "message N".
std::string Head(long n) {
  if (n == 1)
    return "From: =?UTF-8?B?5byg5LiJ?= <zhang@example.com>\r\n"
           "Subject: =?GBK?B?1tDOxNb3zOI=?=\r\nDate: " +
           std::string(kDate) + "\r\n";
  if (n == 2) return "From: bob@example.com\r\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= <b>x</b>\r\n";
  return "From: n@example.com\r\nSubject: message " + std::to_string(n) + "\r\n";
}
std::string Mail(long n) {
  return Head(n) + "Content-Type: text/plain\r\n\r\nbody " + std::to_string(n) + "\r\n";
}
// Listed sizes: 1 and 2 for the tooltip's units (never downloaded), the others as they are.
long long ListedSize(long n) {
  return n == 1 ? 3000 : n == 2 ? 1572864 : static_cast<long long>(Mail(n).size());
}

struct TBox {
  long Count = 3;
  std::string Capa = "+OK\r\nTOP\r\nPIPELINING\r\n.\r\n";
  std::string RefuseTop;  // the answer to every TOP, when set
  int TopDelayMs = 0;     // before each TOP answer
  int ListDelayMs = 0;    // before the LIST answer
};

struct TServer {
  kv::test::TPop3TestServer Pop3;
  QElapsedTimer Clock;
  std::map<std::string, qint64> FirstAt;  // when each command came first, ms

  std::vector<long> Tops() const {
    std::vector<long> numbers;
    for (const std::string& c : Pop3.Commands)
      if (c.rfind("TOP ", 0) == 0) numbers.push_back(std::stol(c.substr(4)));
    return numbers;
  }
  long IndexOf(const std::string& command) const {
    const auto it = std::find(Pop3.Commands.begin(), Pop3.Commands.end(), command);
    return it == Pop3.Commands.end() ? -1 : long(it - Pop3.Commands.begin());
  }
};

std::unique_ptr<TServer> Serve(const TBox& box) {
  using namespace kv::test;
  auto server = std::make_unique<TServer>();
  server->Clock.start();
  server->Pop3.OnCommand = [box, s = server.get()](const std::string& command, int) -> TReply {
    s->FirstAt.emplace(command, s->Clock.elapsed());
    if (command == "USER user" || command == "PASS secret" || command == "NOOP") return "+OK\r\n";
    if (command == "CAPA") return box.Capa;
    if (command == "QUIT") return {Send("+OK bye\r\n"), Close()};
    if (command == "LIST") {
      std::string list = "+OK\r\n";
      for (long n = 1; n <= box.Count; ++n)
        list += std::to_string(n) + " " + std::to_string(ListedSize(n)) + "\r\n";
      return {Pause(box.ListDelayMs), Send(list + ".\r\n")};
    }
    if (command.rfind("TOP ", 0) == 0) {
      if (!box.RefuseTop.empty()) return box.RefuseTop;
      const long n = std::stol(command.substr(4));
      return {Pause(box.TopDelayMs), Send("+OK\r\n" + Stuffed(Head(n) + "\r\n"))};
    }
    if (command.rfind("RETR ", 0) == 0)
      return "+OK\r\n" + Stuffed(Mail(std::stol(command.substr(5))));
    return "-ERR unknown command\r\n";
  };
  return server;
}

QString PlainToolTip(const QListWidgetItem* item) {
  QTextDocument doc;
  doc.setHtml(item->toolTip());
  return doc.toPlainText().replace(QChar::LineSeparator, u'\n');
}

}  // namespace

class TTestSubjects : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> FConfig;
  std::unique_ptr<TForm4> FForm;
  QStringList FBoxes;
  QStringList FErrors;
  QStringList FTexts;         // the status bar's text after each state change
  bool FCancelShown = false;  // the bar's "取消" after the login

  QListWidget* List() const { return FForm->ListBox1; }
  QString Row(int row) const { return List()->item(row)->text(); }
  QString Status() const { return FForm->StatusBar1->Text(); }
  void Login(const TServer& server) {
    FForm->Edit1->setText("127.0.0.1");
    FForm->Edit2->setText(QString::number(server.Pop3.Port()));
    FForm->Edit3->setText("user");
    FForm->Edit4->setText("secret");
    FForm->Button1Click();
    QCOMPARE(FBoxes, QStringList{"登录成功"});
  }
  bool Filled(int row) const { return Row(row).contains(u' '); }
  void ScrollTo(int row) {
    List()->scrollToItem(List()->item(row), QAbstractItemView::PositionAtTop);
  }

 private slots:
  void initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    kv::SetDefaultErrorDisplay(
        [this](const std::string& text) { FErrors << QString::fromStdString(text); });
  }

  void init() {
    FConfig = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig->path()));
    FBoxes.clear();
    FErrors.clear();
    FTexts.clear();
    FCancelShown = false;
    FForm = std::make_unique<TForm4>();
    FForm->MessageBox = [this](const QString& text) { FBoxes << text; };
    FForm->FPop3->SetTimeOutInterValue(20);
    auto windows = FForm->FPop3->OnStateChanged;
    FForm->FPop3->OnStateChanged = [this, windows](QObject* sender, kv::TEmailState state) {
      windows(sender, state);
      if (FTexts.isEmpty() || FTexts.back() != Status()) FTexts << Status();
      if (!FBoxes.isEmpty())
        FCancelShown |= FForm->StatusBar1->CancelButton->isVisibleTo(FForm.get());
    };
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
  }

  void cleanup() { FForm.reset(); }

  // Decoded subjects after "number=size", the tooltip, CAPA and TOP only once LIST's
  // reply is in, and a status bar that stays at the login's words.
  void rowsGainSubjects() {
    TBox box;
    box.ListDelayMs = 300;
    auto server = Serve(box);
    TSignalCounter filled(FForm->Subjects, &kv::TKvMailboxSubjects::RowsFilled);
    Login(*server);
    QVERIFY(filled.Wait());
    QCOMPARE(Row(0), QStringLiteral("1=3000  中文主题"));
    QCOMPARE(Row(1), QStringLiteral("2=1572864  Grüße <b>x</b>"));
    QCOMPARE(Row(2), QStringLiteral("3=%1  message 3").arg(ListedSize(3)));

    const QString date = kv::FormatMailDate(kv::ParseMailDateEx(kDate).local);
    QCOMPARE(PlainToolTip(List()->item(0)),
             QStringLiteral("来自：张三 <zhang@example.com>\n时间：") + date +
                 QStringLiteral("\n标题：中文主题\n大小：2.9 KB"));
    QCOMPARE(PlainToolTip(List()->item(1)),
             QStringLiteral("来自：bob@example.com\n时间：\n标题：Grüße <b>x</b>\n大小：1.5 MB"));
    QVERIFY(PlainToolTip(List()->item(2)).endsWith(QStringLiteral("大小：0.1 KB")));

    QCOMPARE(server->Pop3.Commands,
             (std::vector<std::string>{"USER user", "PASS secret", "NOOP", "LIST", "CAPA",
                                       "TOP 1 0", "TOP 2 0", "TOP 3 0"}));
    QVERIFY(server->FirstAt.at("CAPA") >= server->FirstAt.at("LIST") + box.ListDelayMs);
    const QString at = QStringLiteral("127.0.0.1:%1").arg(server->Pop3.Port());
    QCOMPARE(FTexts, (QStringList{"正在连接 " + at + "…", "正在验证用户…", "已连接 " + at,
                                  "正在等待服务器应答…", "正在接收邮件列表…",
                                  "已登录 " + at + "，共 3 封邮件"}));
    QVERIFY(!FCancelShown);
    QVERIFY(FBoxes.size() == 1 && FErrors.isEmpty());
  }

  // A box of 2,000 asks for one screenful, then for the rows scrolled into view.
  void onlyRowsInViewAreAsked() {
    TBox box;
    box.Count = 2000;
    auto server = Serve(box);
    TSignalCounter filled(FForm->Subjects, &kv::TKvMailboxSubjects::RowsFilled);
    Login(*server);
    QVERIFY(filled.Wait());
    const std::vector<long> first = server->Tops();
    QVERIFY2(first.size() >= 5 && first.size() <= 20, qPrintable(QString::number(first.size())));
    for (std::size_t i = 0; i < first.size(); ++i) QCOMPARE(first[i], long(i + 1));
    QVERIFY(Filled(0) && Filled(int(first.size()) - 1) && !Filled(int(first.size())));

    ScrollTo(1000);
    QVERIFY(filled.Wait(2));
    const std::vector<long> all = server->Tops();
    const std::vector<long> more(all.begin() + long(first.size()), all.end());
    QVERIFY2(more.size() >= 5 && more.size() <= 20, qPrintable(QString::number(more.size())));
    QCOMPARE(more.front(), 1001L);
    QVERIFY(Filled(1000));
    Spin(200);  // nothing more without scrolling
    QCOMPARE(server->Tops().size(), all.size());
  }

  // The user's download while TOP answers are still coming: RETR goes out after the
  // replies in flight and before the rows scrolled to meanwhile; then those follow.
  void downloadGoesBeforeTheRest() {
    TBox box;
    box.Count = 2000;
    box.TopDelayMs = 200;
    auto server = Serve(box);
    Login(*server);
    QVERIFY(WaitUntil([&] { return Filled(0); }));
    QVERIFY(!Filled(5));  // the screenful is still coming
    ScrollTo(1000);
    TSignalCounter shown(FForm.get(), &TForm4::MailShown);
    List()->item(4)->setSelected(true);
    FForm->Button3Click();
    QVERIFY(shown.Wait());
    QCOMPARE(FForm->Label8->FullText(), QStringLiteral("标题：message 5"));
    QVERIFY(WaitUntil([&] { return Filled(1000); }));

    const long retr = server->IndexOf("RETR 5");
    QVERIFY(retr > 0);
    QCOMPARE(server->Pop3.Commands[std::size_t(retr - 1)], std::string("NOOP"));
    for (std::size_t i = 0; i < server->Pop3.Commands.size(); ++i) {
      const std::string& c = server->Pop3.Commands[i];
      if (c.rfind("TOP ", 0) != 0) continue;
      const bool later = std::stol(c.substr(4)) > 1000;
      QVERIFY2(later == (long(i) > retr), c.c_str());
    }
    QVERIFY(FBoxes.size() == 1 && FErrors.isEmpty());
  }

  // A server without TOP: the rows stay "number=size", no box, no error in the bar, no
  // TOP after scrolling, and the session still downloads.
  void refusedTopLeavesTheRows_data() {
    QTest::addColumn<QString>("capa");
    QTest::addColumn<QString>("top");
    QTest::addColumn<int>("asked");  // TOP commands sent: -1 a screenful
    QTest::newRow("CAPA without TOP") << "+OK\r\nUIDL\r\n.\r\n"
                                      << "" << 0;
    QTest::newRow("TOP refused, pipelined") << "+OK\r\nTOP\r\nPIPELINING\r\n.\r\n"
                                            << "-ERR not here\r\n"
                                            << -1;
    QTest::newRow("no CAPA, TOP refused") << "-ERR what\r\n"
                                          << "-ERR not here\r\n"
                                          << 1;
  }
  void refusedTopLeavesTheRows() {
    QFETCH(QString, capa);
    QFETCH(QString, top);
    QFETCH(int, asked);
    TBox box;
    box.Count = 200;
    box.Capa = capa.toStdString();
    box.RefuseTop = top.toStdString();
    auto server = Serve(box);
    Login(*server);
    const QString status = Status();
    QVERIFY(WaitUntil([&] { return FForm->Subjects->TopRefused(); }));
    ScrollTo(100);
    Spin(200);
    const std::vector<long> tops = server->Tops();
    if (asked >= 0)
      QCOMPARE(long(tops.size()), long(asked));
    else
      QVERIFY(tops.size() >= 5 && tops.size() <= 20 && tops.back() < 100);
    for (int row : {0, 1, 100}) QVERIFY2(!Filled(row), qPrintable(Row(row)));
    QCOMPARE(FBoxes, QStringList{"登录成功"});
    QVERIFY(FErrors.isEmpty());
    QCOMPARE(Status(), status);

    TSignalCounter shown(FForm.get(), &TForm4::MailShown);
    List()->item(2)->setSelected(true);
    FForm->Button3Click();
    QVERIFY(shown.Wait());
    QCOMPARE(FForm->Label8->FullText(), QStringLiteral("标题：message 3"));
  }
};

QTEST_MAIN(TTestSubjects)
#include "test_app_subjects.moc"
