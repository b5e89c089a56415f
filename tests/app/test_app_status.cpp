// The window while it waits for a server: the status bar follows the component's state,
// Esc or "取消" ends a login, a list or a download at once without a box, closing the window
// ends a wait, a plain connection to port 995 gets a hint; and the CA file picked in the
// security selector's menu decides which certificates a login trusts.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "KvCaFileMenu.h"
#include "KvMailWebView.h"
#include "KvPlatform.h"
#include "KvPop3TestServer.h"
#include "KvStatusBar.h"
#include "TestSupport.h"
#include "Unit4.h"

namespace {

void PrepareBeforeApplication() {
  kv::PrepareWebEngine();
}
Q_CONSTRUCTOR_FUNCTION(PrepareBeforeApplication)

const std::string kMessage =
    "Subject: status\r\nContent-Type: text/plain\r\n\r\n" + std::string(3000, 'x') + "\r\n";

// Greets, takes user "user" with password "secret", lists kMessage as message 1 and sends
// it in pieces; `silent` names a command the server never answers.
std::unique_ptr<kv::test::TPop3TestServer> Server(const std::string& silent = "") {
  using namespace kv::test;
  auto server = std::make_unique<TPop3TestServer>();
  server->Replies = {
      {"USER user", "+OK\r\n"},
      {"PASS secret", "+OK\r\n"},
      {"NOOP", "+OK\r\n"},
      {"LIST", "+OK\r\n1 " + std::to_string(kMessage.size()) + "\r\n.\r\n"},
      {"RETR 1", TReply{Trickle("+OK\r\n" + Stuffed(kMessage), 1000, 60)}},
  };
  if (silent == "greeting")
    server->Greeting = [](int) { return TReply{}; };
  else if (!silent.empty())
    server->Replies[silent] = TReply{};
  return server;
}

}  // namespace

class TTestStatus : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> FConfig;
  std::unique_ptr<TForm4> FForm;
  QStringList FBoxes;
  QStringList FErrors;
  QStringList FTexts;  // the status bar's text after each state change

  void Fill(quint16 port) {
    FForm->Edit1->setText("127.0.0.1");
    FForm->Edit2->setText(QString::number(port));
    FForm->Edit3->setText("user");
    FForm->Edit4->setText("secret");
  }
  QString Status() const { return FForm->StatusBar1->Text(); }
  // Runs Button1Click with `act` called from inside its wait `afterMs` later; gives the
  // time from `act` to the click's return.
  template <class Fn>
  qint64 LoginWith(int afterMs, Fn act) {
    QObject context;
    QElapsedTimer clock;
    QTimer::singleShot(afterMs, &context, [&] {
      clock.start();
      act();
    });
    FForm->Button1Click();
    return clock.isValid() ? clock.elapsed() : -1;
  }
  // `status`: a login cancelled says "已取消"; a session that was logged in asks for a new one.
  void ExpectCancelled(const QString& status = QStringLiteral("已取消")) {
    QCOMPARE(Status(), status);
    QVERIFY2(FBoxes.isEmpty(), qPrintable(FBoxes.join('\n')));
    QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
    QVERIFY(FForm->Button1->isEnabled());
    QVERIFY(!FForm->StatusBar1->CancelButton->isVisibleTo(FForm.get()));
    QVERIFY(!FForm->FPop3->Connected());
  }

 private slots:
  void initTestCase() {
    // A closed window must not end the test program's own event loops.
    QApplication::setQuitOnLastWindowClosed(false);
    kv::SetDefaultErrorDisplay(
        [this](const std::string& text) { FErrors << QString::fromStdString(text); });
  }

  void init() {
    FBoxes.clear();
    FErrors.clear();
    FTexts.clear();
    // A window of its own each time: nothing remembered from the user or an earlier case.
    FConfig = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig->path()));
    FForm = std::make_unique<TForm4>();
    FForm->MessageBox = [this](const QString& text) { FBoxes << text; };
    FForm->FPop3->SetTimeOutInterValue(60);  // a cancel that did not work would wait this long
    // Reads the bar after the window's own handler has updated it.
    auto windows = FForm->FPop3->OnStateChanged;
    FForm->FPop3->OnStateChanged = [this, windows](QObject* sender, kv::TEmailState state) {
      windows(sender, state);
      if (FTexts.isEmpty() || FTexts.back() != Status()) FTexts << Status();
    };
    FForm->show();
    FForm->activateWindow();  // Esc is a shortcut of the active window
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
  }

  void cleanup() { FForm.reset(); }

  // A login and a download as the bar tells them, with the cancel button only while they run.
  void followsLoginAndDownload() {
    auto server = Server();
    const QString at = QStringLiteral("127.0.0.1:%1").arg(server->Port());
    Fill(server->Port());
    FForm->Button1Click();
    QCOMPARE(FBoxes, QStringList{"登录成功"});
    QCOMPARE(FTexts, (QStringList{"正在连接 " + at + "…", "正在验证用户…", "已连接 " + at,
                                  "正在等待服务器应答…", "正在接收邮件列表…",
                                  "已登录 " + at + "，共 1 封邮件"}));
    QVERIFY(!FForm->StatusBar1->CancelButton->isVisibleTo(FForm.get()));

    FTexts.clear();
    bool cancelShown = false;
    auto windows = FForm->FPop3->OnProgress;
    FForm->FPop3->OnProgress = [&](QObject* sender, float progress) {
      windows(sender, progress);
      if (progress < 100) cancelShown |= FForm->StatusBar1->CancelButton->isVisibleTo(FForm.get());
      if (FTexts.back() != Status()) FTexts << Status();
    };
    TSignalCounter shown(FForm.get(), &TForm4::MailShown);
    FForm->ListBox1->item(0)->setSelected(true);
    FForm->Button3Click();
    QVERIFY(shown.Wait());
    QVERIFY(cancelShown);
    QCOMPARE(FTexts.first(), QStringLiteral("正在等待服务器应答…"));
    QCOMPARE(FTexts.last(), QStringLiteral("已接收第 1 封"));
    // Between them the share received, rising: "正在接收第 1 封（N%）".
    const QStringList receiving = FTexts.mid(1, FTexts.size() - 2);
    QVERIFY2(receiving.size() >= 3, qPrintable(FTexts.join('\n')));
    int last = -1;
    for (const QString& text : receiving) {
      QVERIFY2(text.startsWith(QStringLiteral("正在接收第 1 封（")) && text.endsWith(u"%）"),
               qPrintable(text));
      const int percent = text.mid(10, text.size() - 12).toInt();
      QVERIFY2(percent > last && percent <= 100, qPrintable(FTexts.join('\n')));
      last = percent;
    }
    QVERIFY(!FForm->StatusBar1->CancelButton->isVisibleTo(FForm.get()));
    QVERIFY(FBoxes.size() == 1 && FErrors.isEmpty());
  }

  // The last error stays in the bar, in the words of the box.
  void showsTheLastError() {
    auto server = Server();
    server->Replies["PASS secret"] = "-ERR [AUTH] Authentication failed.\r\n";
    Fill(server->Port());
    FForm->Button1Click();
    const QString reason = QStringLiteral("用户名或密码错误（-ERR [AUTH] Authentication failed.）");
    QCOMPARE(FBoxes, QStringList{"登录失败：" + reason});
    QCOMPARE(Status(), reason);
  }

  // Esc, or the button, ends each wait of a login within a second; no box follows.
  void cancelEndsTheLogin_data() {
    QTest::addColumn<QString>("silent");
    QTest::addColumn<bool>("button");  // "取消" rather than Esc
    QTest::newRow("greeting, Esc") << "greeting" << false;
    QTest::newRow("password, Esc") << "PASS secret" << false;
    QTest::newRow("list, Esc") << "LIST" << false;
    QTest::newRow("password, button") << "PASS secret" << true;
  }
  void cancelEndsTheLogin() {
    QFETCH(QString, silent);
    QFETCH(bool, button);
    auto server = Server(silent.toStdString());
    Fill(server->Port());
    bool visible = false;
    const qint64 waited = LoginWith(300, [&] {
      visible = FForm->StatusBar1->CancelButton->isVisibleTo(FForm.get());
      if (button)
        QTest::mouseClick(FForm->StatusBar1->CancelButton, Qt::LeftButton);
      else
        QTest::keyClick(FForm->Edit4, Qt::Key_Escape);
    });
    QVERIFY(visible);
    QVERIFY2(waited >= 0 && waited < 1000, qPrintable(QString::number(waited)));
    ExpectCancelled();
    QCOMPARE(FForm->ListBox1->count(), 0);
  }

  // A download cut off: "test.mht" and the shown message stay as they were.
  void cancelEndsTheDownload() {
    {
      QFile old("test.mht");
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("before");
    }
    auto server = Server();
    server->Replies["RETR 1"] =
        kv::test::TReply{kv::test::Send("+OK\r\n" + kMessage.substr(0, 1000))};  // and then nothing
    Fill(server->Port());
    FForm->Button1Click();
    FBoxes.clear();
    TSignalCounter shown(FForm.get(), &TForm4::MailShown);
    FForm->ListBox1->item(0)->setSelected(true);
    FForm->Button3Click();
    QVERIFY(WaitUntil([&] { return Status().contains(u'%'); }));
    QVERIFY(FForm->StatusBar1->CancelButton->isVisibleTo(FForm.get()));
    QTest::keyClick(FForm.get(), Qt::Key_Escape);
    QVERIFY(WaitUntil([&] { return FForm->FPop3->State() == kv::ES_Error; }, 1000));
    ExpectCancelled(QStringLiteral("已取消，请重新登录"));
    Spin(200);
    QCOMPARE(shown.Count(), 0);
    QFile file("test.mht");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("before"));
  }

  // Closing the window while a login waits or a download runs ends the program's event
  // loop (quit on the last window closed, as the program runs it) and then the window at
  // once.
  void closingEndsTheProgram_data() {
    QTest::addColumn<bool>("download");
    QTest::newRow("login") << false;
    QTest::newRow("download") << true;
  }
  void closingEndsTheProgram() {
    QFETCH(bool, download);
    auto server = Server(download ? "" : "greeting");
    server->Replies["RETR 1"] =
        kv::test::TReply{kv::test::Send("+OK\r\n" + kMessage.substr(0, 500))};
    Fill(server->Port());
    QObject context;
    if (download) {
      FForm->Button1Click();
      FForm->ListBox1->item(0)->setSelected(true);
      QTimer::singleShot(0, &context, [&] { FForm->Button3Click(); });
    } else {
      QTimer::singleShot(0, &context, [&] { FForm->Button1Click(); });
    }
    QApplication::setQuitOnLastWindowClosed(true);
    QElapsedTimer clock;
    qint64 closedAt = -1;
    QTimer::singleShot(300, &context, [&] {
      closedAt = clock.elapsed();
      FForm->close();
    });
    QTimer::singleShot(10000, &context, [] { QApplication::exit(1); });  // a bound, if not
    clock.start();
    const int status = QApplication::exec();
    FForm.reset();
    const qint64 ended = clock.elapsed();
    QApplication::setQuitOnLastWindowClosed(false);
    QCOMPARE(status, 0);
    QVERIFY(closedAt >= 0);
    QVERIFY2(ended - closedAt < 1000, qPrintable(QString::number(ended - closedAt)));
    QVERIFY(FBoxes.size() == (download ? 1 : 0));  // "登录成功" before the download
  }

  // Plain text to port 995 with no greeting: the bar says the port usually wants SSL/TLS;
  // another port gets no such hint.
  void port995Hint_data() {
    QTest::addColumn<bool>("port995");
    QTest::newRow("995") << true;
    QTest::newRow("other port") << false;
  }
  void port995Hint() {
    QFETCH(bool, port995);
    QTcpServer silent;  // accepts and says nothing
    if (!silent.listen(QHostAddress::LocalHost, port995 ? 995 : 0))
      QSKIP("port 995 cannot be opened here");
    FForm->ComboBox1->setCurrentIndex(int(kv::TTlsMode::None));
    Fill(silent.serverPort());
    FForm->StatusBar1->TlsHintDelayMs = 200;
    QString during;
    LoginWith(700, [&] {
      during = Status();
      FForm->StatusBar1->CancelClick();
    });
    // Connected, the greeting awaited.
    QVERIFY2(during.startsWith(QStringLiteral("已连接，等待服务器问候…")), qPrintable(during));
    QCOMPARE(during.contains(QStringLiteral("端口 995 通常需要 SSL/TLS")), port995);
    ExpectCancelled();
  }

  // The security selector's menu picks the CA file the login trusts; its name is the
  // tooltip. A refused certificate is one box naming the reason, Qt's text once.
  void caFileFromTheSelectorMenu_data() {
    QTest::addColumn<QString>("ca");    // "chosen", "none" or "cleared"
    QTest::addColumn<QString>("cert");  // "good" or "other host"
    QTest::addColumn<QString>("box");   // the box's start
    QTest::newRow("chosen") << "chosen"
                            << "good" << QStringLiteral("登录成功");
    QTest::newRow("none") << "none"
                          << "good" << QStringLiteral("登录失败：TLS 连接失败: 证书颁发者未知（");
    QTest::newRow("chosen, then cleared")
        << "cleared"
        << "good" << QStringLiteral("登录失败：TLS 连接失败: 证书颁发者未知（");
    QTest::newRow("other host") << "chosen"
                                << "other host"
                                << QStringLiteral("登录失败：TLS 连接失败: 证书与服务器名称不符（");
  }
  void caFileFromTheSelectorMenu() {
    QFETCH(QString, ca);
    QFETCH(QString, cert);
    QFETCH(QString, box);
    using kv::test::TestCerts;
    if (!TestCerts().ok) QSKIP("openssl could not make test certificates");
    auto server = Server();
    server->ImplicitTls = true;
    server->CertFile = cert == "good" ? TestCerts().certFile : TestCerts().otherCertFile;
    server->KeyFile = cert == "good" ? TestCerts().keyFile : TestCerts().otherKeyFile;
    FForm->ComboBox1->setCurrentIndex(int(kv::TTlsMode::Implicit));
    const QString caFile = QString::fromStdString(TestCerts().caFile);
    QString openedIn;
    FForm->CaFileMenu->ChooseCaFile = [&](const QString& folder) {
      openedIn = folder;
      return caFile;
    };
    QVERIFY(!FForm->CaFileMenu->ClearAction->isEnabled());
    if (ca != "none") {
      FForm->CaFileMenu->ChooseAction->trigger();
      QVERIFY(!openedIn.isEmpty());
      QVERIFY(FForm->ComboBox1->toolTip().contains(caFile));
    }
    if (ca == "cleared") {
      FForm->CaFileMenu->ClearAction->trigger();
      QVERIFY(!FForm->ComboBox1->toolTip().contains(caFile));
    }
    Fill(server->Port());
    FForm->Button1Click();
    QCOMPARE(FBoxes.size(), 1);
    QVERIFY2(FBoxes[0].startsWith(box), qPrintable(FBoxes[0]));
    QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
    if (box.startsWith(QStringLiteral("登录失败"))) {
      // Qt's words once, in the parentheses, after the reason.
      QVERIFY(FBoxes[0].endsWith(u'）'));
      const QString qt = FBoxes[0].mid(box.size(), FBoxes[0].size() - box.size() - 1);
      QVERIFY2(qt.size() > 10 && FBoxes[0].count(qt) == 1, qPrintable(FBoxes[0]));
    }
  }

  // The menu opens from the selector's context menu request.
  void selectorHasTheMenu() {
    TSignalCounter shown(FForm->CaFileMenu, &QMenu::aboutToShow);
    emit FForm->ComboBox1->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(shown.Wait(1, 2000));
    QCOMPARE(FForm->CaFileMenu->actions().first()->text(), QStringLiteral("指定 CA 证书…"));
    FForm->CaFileMenu->close();
  }
};

QTEST_MAIN(TTestStatus)
#include "test_app_status.moc"
