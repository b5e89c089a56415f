// The classic dialog as a new user meets it, and hostile text in it: no markup from a message
// or a server is ever drawn as markup; a cancelled or lost session leaves no stale list; empty
// credentials never reach the server; a refused password is ready to be typed again; the
// security selector shows its texts whole; the tab order follows the login; a silent server
// is named as such; error boxes carry the warning icon; an accounts file others could write
// is not used.
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>
#include <fstream>
#include <memory>

#include "KvApplicationSetup.h"
#include "KvCaFileMenu.h"
#include "KvHeaderLabel.h"
#include "KvMailWebView.h"
#include "KvPlatform.h"
#include "KvPop3TestServer.h"
#include "KvStatusBar.h"
#include "PlainTextWalk.h"
#include "TestSupport.h"
#include "Unit4.h"

namespace {

void PrepareBeforeApplication() {
  kv::PrepareWebEngine();
}
Q_CONSTRUCTOR_FUNCTION(PrepareBeforeApplication)

// Markup as a sender or a server writes it; wherever it shows, it must show as these
// characters. The picture is a file that exists, so a tool tip that rendered it would load it.
const QString kMarkup = QStringLiteral("<b>KVHOSTILE</b>");
const std::string kHostileHtml = "<img src=\"/etc/hostname\"><font size=7><b>KVHOSTILE</b></font>";

std::string HostileMessage() {
  const std::string h = kHostileHtml;
  return "From: \"" + h + "\" <a@example.com>\r\nTo: " + h + " <b@example.com>\r\nSubject: " + h +
         "\r\nDate: " + h +
         "\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
         "--b\r\nContent-Type: text/plain; name=\"" +
         h + ".txt\"\r\nContent-Disposition: attachment; filename=\"" + h +
         ".txt\"\r\n\r\nx\r\n--b--\r\n";
}

const std::string kMessage =
    "Subject: plain\r\nContent-Type: text/plain\r\n\r\n" + std::string(3000, 'x') + "\r\n";

// Takes user "user" with password "secret" and lists kMessage as message 1.
std::unique_ptr<kv::test::TPop3TestServer> Server() {
  using namespace kv::test;
  auto server = std::make_unique<TPop3TestServer>();
  server->Replies = {
      {"USER user", "+OK\r\n"},
      {"PASS secret", "+OK\r\n"},
      {"NOOP", "+OK\r\n"},
      {"LIST", "+OK\r\n1 " + std::to_string(kMessage.size()) + "\r\n.\r\n"},
      {"RETR 1", TReply{Trickle("+OK\r\n" + Stuffed(kMessage), 1000, 60)}},
  };
  return server;
}

// Runs `inspect` on the next modal box and closes it.
void OnNextBox(QObject* context, std::function<void(QMessageBox*)> inspect) {
  auto* poll = new QTimer(context);
  QObject::connect(poll, &QTimer::timeout, context, [poll, inspect] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll->stop();
    poll->deleteLater();
    inspect(box);
    box->done(QMessageBox::Ok);
  });
  poll->start(20);
}

// The window's English texts installed for as long as it lives.
class TEnglish {
 public:
  explicit TEnglish(bool on) : FOld(qgetenv("LANGUAGE")) {
    if (!on) return;
    qputenv("LANGUAGE", "en_US");
    FTranslator = kv::LoadWindowTranslator();
    if (FTranslator) QCoreApplication::installTranslator(FTranslator.get());
  }
  ~TEnglish() {
    if (FTranslator) QCoreApplication::removeTranslator(FTranslator.get());
    qputenv("LANGUAGE", FOld);
  }
  bool Installed() const { return bool(FTranslator); }

 private:
  QByteArray FOld;
  std::unique_ptr<QTranslator> FTranslator;
};

}  // namespace

class TTestDialog : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> FConfig;
  std::unique_ptr<TForm4> FForm;
  QStringList FBoxes;
  QStringList FErrors;

  void NewForm() {
    FForm = std::make_unique<TForm4>();
    FForm->MessageBox = [this](const QString& text) { FBoxes << text; };
    FForm->FPop3->SetTimeOutInterValue(60);
    FForm->show();
    FForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
  }
  void Fill(quint16 port, const QString& user = "user", const QString& password = "secret") {
    FForm->Edit1->setText("127.0.0.1");
    FForm->Edit2->setText(QString::number(port));
    FForm->Edit3->setText(user);
    FForm->Edit4->setText(password);
  }
  QString Status() const { return FForm->StatusBar1->Text(); }
  void ExpectPlain(const char* stage) {
    const QStringList rich = kv::test::RichTextMadeFrom(FForm.get(), kMarkup);
    QVERIFY2(rich.isEmpty(), qPrintable(QString::fromLatin1(stage) + ":\n" + rich.join('\n')));
  }

 private slots:
  void initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    kv::SetDefaultErrorDisplay(
        [this](const std::string& text) { FErrors << QString::fromStdString(text); });
  }
  void init() {
    FBoxes.clear();
    FErrors.clear();
    FConfig = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig->path()));
  }
  void cleanup() { FForm.reset(); }

  // Markup from the server (rows, their tool tips, a refusal in the status bar), from a
  // message (labels, their tool tips, the attachment rows), from a file name (the selector's
  // tool tip) and in a box: shown as the characters it is, everywhere in the window.
  void markupIsNeverDrawn() {
    {
      // The walk itself finds markup drawn as markup: a label and a tool tip left to Qt.
      QLabel probe(kMarkup);
      probe.setToolTip(kMarkup);
      QCOMPARE(kv::test::RichTextMadeFrom(&probe, kMarkup).size(), 2);
    }
    NewForm();
    using namespace kv::test;
    auto server = Server();
    const std::string head = "Subject: " + kHostileHtml + "\r\nFrom: " + kHostileHtml + "\r\n";
    server->Replies["CAPA"] = "+OK\r\nTOP\r\n.\r\n";
    server->Replies["TOP 1 0"] = "+OK\r\n" + Stuffed(head + "\r\n");
    server->Replies["RETR 1"] = "-ERR " + kHostileHtml + "\r\n";
    Fill(server->Port());
    FForm->Button1Click();
    QCOMPARE(FBoxes.value(0), QStringLiteral("登录成功"));
    QVERIFY(WaitUntil([&] {
      return FForm->ListBox1->count() == 1 && !FForm->ListBox1->item(0)->toolTip().isEmpty();
    }));
    ExpectPlain("after the mailbox rows");
    FForm->ListBox1->item(0)->setSelected(true);
    FForm->Button3Click();
    QVERIFY(WaitUntil([&] { return Status().contains(u"KVHOSTILE"); }));
    ExpectPlain("after a refusal");

    QTemporaryDir dir;
    const QString file = dir.filePath("hostile.eml");
    std::ofstream(QFile::encodeName(file).toStdString(), std::ios::binary) << HostileMessage();
    TSignalCounter shown(FForm.get(), &TForm4::MailShown);
    FForm->OpenFile(file);
    QVERIFY(shown.Wait());
    QCOMPARE(FForm->ListView1->topLevelItemCount(), 1);
    QVERIFY(FForm->Label8->FullText().contains(u"KVHOSTILE"));
    FForm->CaFileMenu->SetCaFile(dir.filePath("ca" + kMarkup + ".pem"));
    ExpectPlain("after the message");
    QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));

    // A box, as the window's default shows one.
    QStringList inBox;
    OnNextBox(this, [&](QMessageBox* box) {
      inBox = kv::test::RichTextMadeFrom(box, kMarkup);
      inBox << QStringLiteral("checked");
    });
    ShowMessageBox(FForm.get(), QStringLiteral("发生错误：") + kMarkup, true);
    QCOMPARE(inBox, QStringList{"checked"});
  }

  // The window's own rule: not logged in, no list. A cancel (Esc) or a connection the server
  // drops in the middle of a download ends the session: the rows go, "接收指定邮件" is off, the
  // bar asks for a new login and the progress bar is back at 0.
  void endedSessionLeavesNoList_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("Esc during the download") << true;
    QTest::newRow("connection lost during the download") << false;
  }
  void endedSessionLeavesNoList() {
    QFETCH(bool, cancel);
    NewForm();
    using namespace kv::test;
    auto server = Server();
    if (!cancel) {
      server->Replies["RETR 1"] =
          TReply{Send("+OK\r\n" + kMessage.substr(0, 1500)), Pause(300), Close()};
    } else {
      server->Replies["RETR 1"] = TReply{Send("+OK\r\n" + kMessage.substr(0, 1500))};
    }
    Fill(server->Port());
    QVERIFY(!FForm->Button3->isEnabled());
    FForm->Button1Click();
    QCOMPARE(FForm->ListBox1->count(), 1);
    QVERIFY(FForm->Button3->isEnabled());
    FBoxes.clear();
    FForm->ListBox1->item(0)->setSelected(true);
    FForm->Button3Click();
    QVERIFY(WaitUntil([&] { return FForm->ProgressBar1->value() > 0; }));
    if (cancel) QTest::keyClick(FForm.get(), Qt::Key_Escape);
    QVERIFY(WaitUntil([&] { return !FForm->FPop3->Connected(); }, 5000));
    QCOMPARE(FForm->ListBox1->count(), 0);
    QVERIFY(!FForm->Button3->isEnabled());
    QVERIFY(FForm->Button1->isEnabled());
    QCOMPARE(FForm->ProgressBar1->value(), 0);
    QVERIFY2(Status().endsWith(QStringLiteral("，请重新登录")), qPrintable(Status()));
    QCOMPARE(FBoxes, cancel ? QStringList{} : QStringList{"发生错误：下载邮件时服务器关闭了连接"});
    // The next login starts clean and brings the rows back.
    server->Replies["RETR 1"] = "+OK\r\n" + Stuffed(kMessage);
    FForm->Button1Click();
    QCOMPARE(FForm->ListBox1->count(), 1);
    QVERIFY(!Status().contains(QStringLiteral("请重新登录")));
  }

  // Nothing to send: refused before a connection, the cursor in the empty box.
  void emptyCredentialsAreRefusedAtOnce_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("focus");
    QTest::newRow("no user") << ""
                             << "secret"
                             << "请输入用户名"
                             << "Edit3";
    QTest::newRow("no password") << "user"
                                 << ""
                                 << "请输入密码"
                                 << "Edit4";
    QTest::newRow("neither") << ""
                             << ""
                             << "请输入用户名"
                             << "Edit3";
  }
  void emptyCredentialsAreRefusedAtOnce() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, box);
    QFETCH(QString, focus);
    NewForm();
    auto server = Server();
    Fill(server->Port(), user, password);
    FForm->Button2->setFocus();
    FForm->Button1Click();
    Spin(100);
    QCOMPARE(FBoxes, QStringList{box});
    QCOMPARE(server->Connections, 0);
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    QVERIFY(FForm->Button1->isEnabled());
  }

  // A refused password is selected, so typing replaces it; the reason in the interface
  // language, the component's words included.
  void refusedPasswordIsSelected_data() {
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("box");
    QTest::newRow("Chinese") << false << "登录失败：用户名或密码错误（-ERR [AUTH] bad）";
    QTest::newRow("English") << true
                             << "Login failed: Wrong user name or password (-ERR [AUTH] bad)";
  }
  void refusedPasswordIsSelected() {
    QFETCH(bool, english);
    QFETCH(QString, box);
    const TEnglish language(english);
    QCOMPARE(language.Installed(), english);
    NewForm();
    auto server = Server();
    server->Replies["PASS wrong"] = "-ERR [AUTH] bad\r\n";
    Fill(server->Port(), "user", "wrong");
    FForm->Button1Click();
    QCOMPARE(FBoxes, QStringList{box});
    QVERIFY(FForm->Edit4->hasFocus());
    QCOMPARE(FForm->Edit4->selectedText(), QStringLiteral("wrong"));
  }

  // "STARTTLS" and the others whole, in either language.
  void securitySelectorFitsItsTexts_data() {
    QTest::addColumn<bool>("english");
    QTest::newRow("Chinese") << false;
    QTest::newRow("English") << true;
  }
  void securitySelectorFitsItsTexts() {
    QFETCH(bool, english);
    const TEnglish language(english);
    NewForm();
    QComboBox* box = FForm->ComboBox1;
    QCOMPARE(box->itemText(0), english ? QStringLiteral("None") : QStringLiteral("无"));
    QVERIFY2(box->width() >= box->sizeHint().width(),
             qPrintable(QStringLiteral("%1 < %2").arg(box->width()).arg(box->sizeHint().width())));
    // Still inside the window's smallest width.
    QVERIFY(FForm->Panel2->mapTo(FForm.get(), box->geometry().topRight()).x() <
            FForm->centralWidget()->minimumWidth());
  }

  // Tab goes the way the login is filled in.
  void tabOrderFollowsTheLogin() {
    NewForm();
    const QList<QWidget*> order = {FForm->Edit1, FForm->Edit2,   FForm->Edit3,
                                   FForm->Edit4, FForm->Button1, FForm->Button3};
    // The next widget Tab can reach, disabled or not.
    const auto next = [](QWidget* w) {
      do w = w->nextInFocusChain();
      while (!(w->focusPolicy() & Qt::TabFocus));
      return w;
    };
    for (int i = 1; i < order.size(); ++i) {
      QWidget* const after = next(order[i - 1]);
      QVERIFY2(after == order[i],
               qPrintable(order[i - 1]->objectName() + " -> " + after->objectName()));
    }
    // As the keyboard goes (the receive button is off until a login).
    FForm->Edit1->setFocus();
    for (QWidget* expected : {FForm->Edit2, FForm->Edit3, FForm->Edit4}) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), expected);
    }
  }

  // A server that takes the connection and never greets: the bar says so while the login
  // waits, and the time-out names the port and the security mode as the likely cause.
  void silentServerIsNamed() {
    NewForm();
    auto server = Server();
    server->Greeting = [](int) { return kv::test::TReply{}; };
    Fill(server->Port());
    FForm->FPop3->SetTimeOutInterValue(2);
    QString during;
    QObject context;
    QTimer::singleShot(800, &context, [&] { during = Status(); });
    FForm->Button1Click();
    QCOMPARE(during, QStringLiteral("已连接，等待服务器问候…"));
    const QString cause = QStringLiteral(
                              "连接超时：已连接，但服务器没有问候，可能是端口 %1 或安全"
                              "选项“无”与服务器不符")
                              .arg(server->Port());
    QCOMPARE(FBoxes, QStringList{"登录失败：" + cause});
    QCOMPARE(Status(), cause);
  }

  // Errors are warnings; what only informs keeps the information icon.
  void errorBoxesCarryTheWarningIcon() {
    NewForm();
    FForm->MessageBox = [this](const QString& text) {
      // The window's own default, as the program runs it.
      FBoxes << text;
      ShowMessageBox(FForm.get(), text, false);
    };
    FForm.reset();
    FForm = std::make_unique<TForm4>();  // its own default MessageBox
    FForm->show();
    QList<QMessageBox::Icon> icons;
    QStringList texts;
    const auto record = [&](QMessageBox* box) {
      icons << box->icon();
      texts << box->text();
    };
    OnNextBox(this, record);
    FForm->Edit2->setText(QStringLiteral("0"));
    FForm->Button1Click();  // the port box
    auto server = Server();
    Fill(server->Port());
    OnNextBox(this, record);
    FForm->Button1Click();  // "登录成功"
    QCOMPARE(texts, (QStringList{"端口无效：请输入 1 到 65535 之间的数字", "登录成功"}));
    QCOMPARE(icons, (QList<QMessageBox::Icon>{QMessageBox::Warning, QMessageBox::Information}));
  }

  // An accounts file others can write is not read (its server is not filled in), said once,
  // and never written after a login either.
  void untrustedAccountsFileIsNotUsed() {
    const QString path = FConfig->path() + "/kvmail/accounts.ini";
    QDir().mkpath(FConfig->path() + "/kvmail");
    const std::string text = "[default]\nhost=evil.example\nuser=mallory\n";
    std::ofstream(QFile::encodeName(path).toStdString()) << text;
    chmod(QFile::encodeName(path).constData(), 0666);
    NewForm();
    Spin(50);
    QCOMPARE(FBoxes, QStringList{"未使用账户文件：" + path +
                                 " is refused: it can be written by group or others (mode 0666)"});
    QCOMPARE(FForm->Edit1->text(), QStringLiteral("localhost"));
    QVERIFY(FForm->Edit3->text().isEmpty());
    FBoxes.clear();
    auto server = Server();
    Fill(server->Port());
    FForm->Button1Click();
    QCOMPARE(FBoxes, QStringList{"登录成功"});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toStdString(), text);
  }
};

QTEST_MAIN(TTestDialog)
#include "test_app_dialog.moc"
