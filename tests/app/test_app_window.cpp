// The window as a user drives it: header labels that stop before the attachment list, the
// keyboard (focus, Enter, shortcuts, find, zoom, PDF), links in plain text, and what it
// remembers between runs (account, place, mailbox menu, "记住密码"), each test with a
// settings folder of its own.
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "KvCaFileMenu.h"
#include "KvFindBar.h"
#include "KvMailWebView.h"
#include "KvPop3TestServer.h"
#include "KvWindowSettings.h"
#include "PlainTextWalk.h"
#include "TestSupport.h"
#include "Unit4.h"

namespace {

void PrepareBeforeApplication() {
  kv::PrepareWebEngine();
}
Q_CONSTRUCTOR_FUNCTION(PrepareBeforeApplication)

const char kLongHeaders[] =
    "From: Someone With A Very Long Display Name <someone.with.a.long.address@example.org>\r\n"
    "To: b@example.org\r\n"
    "Subject: A subject far too long for the room between the two lists of the window, "
    "and longer still\r\n"
    "Date: Wed, 6 Jan 2010 12:34:56 +0000\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "kiwi one, kiwi two, kiwi three.\r\n"
    "See https://example.org/a?x=1&y=2 or write to li@example.org.\r\n";

// Three messages; `list` is the LIST answer, so a test can change the mailbox.
std::unique_ptr<kv::test::TPop3TestServer> Mailbox() {
  using namespace kv::test;
  auto server = std::make_unique<TPop3TestServer>();
  const std::string message = std::string(kLongHeaders);
  server->Replies = {{"USER user", "+OK\r\n"},
                     {"PASS secret", "+OK\r\n"},
                     {"NOOP", "+OK\r\n"},
                     {"LIST", "+OK\r\n1 300\r\n2 300\r\n3 300\r\n.\r\n"},
                     {"RETR 2", "+OK\r\n" + Stuffed(message)}};
  return server;
}

QString ReadText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class TTestWindowUse : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> FConfig;
  std::unique_ptr<QTemporaryDir> FTemp;
  std::unique_ptr<TForm4> FForm;
  QStringList FBoxes;
  QList<QUrl> FOpened;

  // With `keyring` the window's own keyring functions stay: only under run_with_keyring.sh.
  void NewWindow(bool keyring = false) {
    FForm.reset();
    FForm = std::make_unique<TForm4>();
    FForm->MessageBox = [this](const QString& text) { FBoxes << text; };
    FForm->WebBrowser1->OnOpenLink = [this](const QUrl& url) { FOpened << url; };
    if (!keyring) SetFakeKeyring();
    FForm->show();
    QApplication::setActiveWindow(FForm.get());
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
  }
  void SetFakeKeyring() {
    // No test reaches the user's keyring.
    FForm->ReadStoredPassword = [](const kv::TKvAccount&, std::string&) {
      return std::optional<std::string>();
    };
    FForm->StorePassword = [](const kv::TKvAccount&, const std::string&, std::string&) {
      return true;
    };
    FForm->ForgetPassword = [](const kv::TKvAccount&, std::string&) { return true; };
  }
  QString WriteMail(const QByteArray& bytes) {
    const QString path = FTemp->filePath(QStringLiteral("mail.eml"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return path;
  }
  bool OpenLongMail() {
    TSignalCounter replaced(FForm->WebBrowser1, &kv::TKvMailWebView::BodyReplaced);
    FForm->OpenFile(WriteMail(kLongHeaders));
    return replaced.Wait();
  }
  void Fill(const kv::test::TPop3TestServer& server) {
    FForm->Edit1->setText(QStringLiteral("127.0.0.1"));
    FForm->Edit2->setText(QString::number(server.Port()));
    FForm->Edit3->setText(QStringLiteral("user"));
    FForm->Edit4->setText(QStringLiteral("secret"));
  }
  QVariant Js(const QString& script) { return RunJs(FForm->WebBrowser1->page(), script); }

 private slots:
  void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  void init() {
    FBoxes.clear();
    FOpened.clear();
    FConfig = std::make_unique<QTemporaryDir>();
    FTemp = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig->path()));
    NewWindow();
  }
  void cleanup() {
    FForm.reset();
    QVERIFY2(FBoxes.isEmpty() || QTest::currentTestFailed(), qPrintable(FBoxes.join('\n')));
  }

  // Each label ends before the attachment list, with "…" when its text is longer, the
  // whole text in its tool tip; a wider window shows more of it.
  void headerLabelsStopBeforeTheAttachmentList() {
    QVERIFY(OpenLongMail());
    const auto labels = {FForm->Label5, FForm->Label6, FForm->Label7, FForm->Label8};
    for (kv::TKvHeaderLabel* label : labels) {
      QVERIFY(label->geometry().right() < FForm->ListView1->x());
      QCOMPARE(kv::test::RenderedAsRich(label->toolTip()), label->FullText());
      QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    QVERIFY(FForm->Label8->FullText().endsWith(QStringLiteral("and longer still")));
    QVERIFY(FForm->Label8->text().endsWith(QStringLiteral("…")));
    QVERIFY(FForm->Label5->Elided());
    QVERIFY(!FForm->Label6->Elided());
    QCOMPARE(FForm->Label6->text(), QStringLiteral("发送给：b@example.org"));
    // A double-click selects a word, as in any text the mouse can select.
    QTest::mouseDClick(FForm->Label6, Qt::LeftButton, {}, QPoint(FForm->Label6->width() - 8, 6));
    QVERIFY(FForm->Label6->hasSelectedText());

    FForm->resize(1800, 462);
    QVERIFY(WaitUntil([&] { return !FForm->Label8->Elided(); }));
    QVERIFY(!FForm->Label5->Elided());
    FForm->resize(765, 462);
    QVERIFY(WaitUntil([&] { return FForm->Label8->Elided(); }));
    QVERIFY(FForm->Label8->geometry().right() < FForm->ListView1->x());
  }

  void minimumWidthKeepsTheTopPanelInView() {
    FForm->resize(300, 462);
    QTest::qWait(0);
    QVERIFY(FForm->width() >= 765 - 4);
    const QRect panel = FForm->Panel2->rect();
    for (const QWidget* child : FForm->Panel2->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      QVERIFY2(panel.contains(child->geometry()), qPrintable(child->objectName()));
    QVERIFY(FForm->Panel1->rect().contains(FForm->Panel2->geometry()));
    QVERIFY(FForm->ListBox1->geometry().right() < FForm->ListView1->x());
  }

  void focusStartsInTheUserBox() {
    QCOMPARE(QApplication::focusWidget(), FForm->Edit3);
    QTest::keyClick(FForm->Edit3, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), FForm->Edit4);
  }

  void enterInALoginBoxLogsIn_data() {
    QTest::addColumn<QString>("box");
    for (const char* box : {"Edit1", "Edit2", "Edit3", "Edit4"}) QTest::newRow(box) << box;
  }
  void enterInALoginBoxLogsIn() {
    QFETCH(QString, box);
    auto server = Mailbox();
    Fill(*server);
    auto* edit = FForm->findChild<QLineEdit*>(box);
    QVERIFY(edit);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(FBoxes, QStringList{"登录成功"});
    FBoxes.clear();
    QVERIFY(server->Received("PASS secret"));
    QCOMPARE(FForm->ListBox1->count(), 3);
    // Logged in, Enter does not log in twice.
    QTest::keyClick(edit, Qt::Key_Enter);
    QCOMPARE(std::count(server->Commands.begin(), server->Commands.end(), "USER user"), 1);
  }

  void enterOrDoubleClickOnARowDownloads_data() {
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("Enter") << false;
    QTest::newRow("double-click") << true;
  }
  void enterOrDoubleClickOnARowDownloads() {
    QFETCH(bool, doubleClick);
    auto server = Mailbox();
    Fill(*server);
    FForm->Button1Click();
    QCOMPARE(FBoxes, QStringList{"登录成功"});
    FBoxes.clear();
    TSignalCounter shown(FForm.get(), &TForm4::MailShown);
    QListWidget* list = FForm->ListBox1;
    list->setFocus();
    if (doubleClick) {
      const QPoint at = list->visualItemRect(list->item(1)).center();
      QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    } else {
      list->setCurrentRow(1);
      QTest::keyClick(list, Qt::Key_Return);
    }
    QVERIFY(shown.Wait());
    QVERIFY(server->Received("RETR 2"));
    QVERIFY(FForm->Label8->FullText().startsWith(QStringLiteral("标题：A subject")));
  }

  void ctrlOOpensAFile() {
    int asked = 0;
    FForm->ChooseFile = [&asked] {
      ++asked;
      return QString();
    };
    QTest::keySequence(FForm.get(), QKeySequence::Open);
    QCOMPARE(asked, 1);
  }

  void contextKeysOpenTheAttachmentMenu_data() {
    QTest::addColumn<QKeySequence>("key");
    QTest::newRow("Shift+F10") << QKeySequence(Qt::SHIFT | Qt::Key_F10);
    QTest::newRow("Menu") << QKeySequence(Qt::Key_Menu);
  }
  void contextKeysOpenTheAttachmentMenu() {
    QFETCH(QKeySequence, key);
    FForm->ListView1->setFocus();
    QTest::keySequence(FForm->ListView1, key);  // no rows: no menu
    QVERIFY(!FForm->PopupMenu1->isVisible());
    TSignalCounter replaced(FForm->WebBrowser1, &kv::TKvMailWebView::BodyReplaced);
    FForm->OpenFile(QStringLiteral(KVMAIL_TEST_DATA_DIR "/app/attachments.eml"));
    QVERIFY(replaced.Wait());
    QVERIFY(FForm->ListView1->topLevelItemCount() > 0);
    FForm->ListView1->setCurrentItem(FForm->ListView1->topLevelItem(0));
    FForm->ListView1->setFocus();
    QTest::keySequence(FForm->ListView1, key);
    QVERIFY(WaitUntil([&] { return FForm->PopupMenu1->isVisible(); }, 3000));
    FForm->PopupMenu1->hide();
  }

  // Ctrl+F opens the bar with the focus in it; typing finds, Enter goes on, Esc closes.
  void findInTheMessage() {
    QVERIFY(OpenLongMail());
    // From the view, where the focus is after a click in the message.
    FForm->WebBrowser1->setFocus();
    QTest::keySequence(FForm->WebBrowser1->focusProxy(), QKeySequence::Find);
    QVERIFY(FForm->FindBar->isVisible());
    QLineEdit* box = FForm->FindBar->Box();
    QCOMPARE(QApplication::focusWidget(), box);
    TSignalCounter found(FForm->FindBar, &kv::TKvFindBar::Found);
    QTest::keyClicks(box, QStringLiteral("kiwi"));
    QVERIFY(found.Wait(4));
    QCOMPARE(FForm->FindBar->ResultText(), QStringLiteral("1/3"));
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(found.Wait(5));
    QCOMPARE(FForm->FindBar->ResultText(), QStringLiteral("2/3"));
    QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY(found.Wait(6));
    QCOMPARE(FForm->FindBar->ResultText(), QStringLiteral("1/3"));
    QTest::keyClicks(box, QStringLiteral("zz"));
    QVERIFY(found.Wait(8));
    QCOMPARE(FForm->FindBar->ResultText(), QStringLiteral("未找到"));
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(!FForm->FindBar->isVisible());
  }

  void zoomKeys() {
    QWidget* w = FForm.get();
    QCOMPARE(FForm->WebBrowser1->zoomFactor(), 1.0);
    QTest::keySequence(w, QKeySequence(Qt::CTRL | Qt::Key_Plus));
    QCOMPARE(FForm->WebBrowser1->zoomFactor(), 1.1);
    QTest::keySequence(w, QKeySequence(Qt::CTRL | Qt::Key_Equal));
    QCOMPARE(FForm->WebBrowser1->zoomFactor(), 1.25);
    QTest::keySequence(w, QKeySequence(Qt::CTRL | Qt::Key_0));
    QCOMPARE(FForm->WebBrowser1->zoomFactor(), 1.0);
    QTest::keySequence(w, QKeySequence(Qt::CTRL | Qt::Key_Minus));
    QCOMPARE(FForm->WebBrowser1->zoomFactor(), 0.9);
    for (int i = 0; i < 20; ++i) QTest::keySequence(w, QKeySequence(Qt::CTRL | Qt::Key_Minus));
    QCOMPARE(FForm->WebBrowser1->zoomFactor(), 0.5);  // the smallest step, not less
  }

  // Ctrl+P: the save dialog starts on the subject as a file name; the shown message is
  // written there as PDF, as an attachment would be. A cancelled dialog writes nothing.
  void ctrlPSavesThePdf() {
    QVERIFY(OpenLongMail());
    QString suggested;
    QString chosen;
    FForm->ChoosePdfFile = [&](const QString& s) {
      suggested = s;
      return chosen;
    };
    QTest::keySequence(FForm.get(), QKeySequence::Print);
    QVERIFY(QFileInfo(suggested).fileName().startsWith(QStringLiteral("A subject far")));
    QVERIFY(suggested.endsWith(QStringLiteral(".pdf")));

    // A link planted under the chosen name is replaced, not written through.
    const QString victim = FTemp->filePath(QStringLiteral("victim"));
    QFile(victim).open(QIODevice::WriteOnly);
    chosen = FTemp->filePath(QStringLiteral("shown.pdf"));
    QVERIFY(QFile::link(victim, chosen));
    QTest::keySequence(FForm.get(), QKeySequence::Print);
    QVERIFY(WaitUntil([&] { return !QFileInfo(chosen).isSymLink(); }));
    QFile pdf(chosen);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QVERIFY(pdf.read(5) == "%PDF-");
    QCOMPARE(QFileInfo(victim).size(), 0);
    QVERIFY(FBoxes.isEmpty());

    chosen = FTemp->filePath(QStringLiteral("no/such/folder.pdf"));
    QTest::keySequence(FForm.get(), QKeySequence::Print);
    QVERIFY(WaitUntil([&] { return !FBoxes.isEmpty(); }));
    QVERIFY2(FBoxes.first().startsWith(QStringLiteral("未能保存 PDF：")),
             qPrintable(FBoxes.first()));
    QVERIFY(FBoxes.first().contains(chosen));
    FBoxes.clear();
  }

  // Addresses in a plain-text body are links, and a click opens them as any link does.
  void plainTextLinksOpenOnClick() {
    QVERIFY(OpenLongMail());
    QCOMPARE(Js("Array.from(document.querySelectorAll('pre a')).map(a => a.href).join(' ')"),
             QVariant(QStringLiteral("https://example.org/a?x=1&y=2 mailto:li@example.org")));
    const QVariantList at =
        Js("(function(){var r=document.querySelector('pre a').getBoundingClientRect();"
           "return [r.left + r.width / 2, r.top + r.height / 2];})()")
            .toList();
    QCOMPARE(at.size(), 2);
    QTest::mouseClick(FForm->WebBrowser1->focusProxy(), Qt::LeftButton, {},
                      QPoint(int(at[0].toDouble()), int(at[1].toDouble())));
    QVERIFY(WaitUntil([&] { return !FOpened.isEmpty(); }, 5000));
    QCOMPARE(FOpened, QList<QUrl>{QUrl("https://example.org/a?x=1&y=2")});
    QCOMPARE(FForm->WebBrowser1->url(), QUrl("about:blank"));
  }

  // First start: 765 × 462 at 0,0; later starts: where and as large as it was closed.
  void windowPlaceIsRemembered() {
    QCOMPARE(FForm->centralWidget()->size(), QSize(765, 462));
    QCOMPARE(FForm->pos(), QPoint(0, 0));
    FForm->resize(900, 600);
    FForm->move(40, 30);
    QTest::qWait(0);
    const QRect before = FForm->geometry();
    FForm->close();
    NewWindow();
    QCOMPARE(FForm->geometry(), before);
  }

  // A login that works is kept as [default] (never its password) and fills the boxes of
  // the next start; what else the section holds stays.
  void loginIsRemembered() {
    const QString ini = QString::fromStdString(kv::AccountsFilePath());
    {
      QDir().mkpath(QFileInfo(ini).absolutePath());
      QSettings before(ini, QSettings::IniFormat);
      before.setValue("default/maildir", "~/Mail");
      before.setValue("default/host", "old.example.org");
      before.setValue("work/host", "work.example.org");
    }
    auto server = Mailbox();
    Fill(*server);
    FForm->CaFileMenu->SetCaFile(FTemp->filePath("ca.pem"));
    FForm->Button1Click();
    QCOMPARE(FBoxes, QStringList{"登录成功"});
    FBoxes.clear();

    const QString text = ReadText(ini);
    QVERIFY(!text.contains("secret"));
    QSettings after(ini, QSettings::IniFormat);
    QCOMPARE(after.value("default/host").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(after.value("default/port").toInt(), int(server->Port()));
    QCOMPARE(after.value("default/tls").toString(), QStringLiteral("none"));
    QCOMPARE(after.value("default/user").toString(), QStringLiteral("user"));
    QCOMPARE(after.value("default/maildir").toString(), QStringLiteral("~/Mail"));
    QCOMPARE(after.value("work/host").toString(), QStringLiteral("work.example.org"));
    struct stat st {};
    QCOMPARE(stat(QFile::encodeName(ini).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    NewWindow();
    QCOMPARE(FForm->Edit1->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(FForm->Edit2->text(), QString::number(server->Port()));
    QCOMPARE(FForm->Edit3->text(), QStringLiteral("user"));
    QCOMPARE(FForm->Edit4->text(), QString());
    QCOMPARE(FForm->ComboBox1->currentIndex(), int(kv::TTlsMode::None));
    QCOMPARE(FForm->CaFileMenu->CaFile(), FTemp->filePath("ca.pem"));
  }

  void rememberedSslModeKeepsItsPort() {
    std::string error;
    QVERIFY(kv::SaveWindowAccount("pop.example.org", 995, kv::TTlsMode::Implicit, "li", "", error));
    NewWindow();
    QCOMPARE(FForm->ComboBox1->currentIndex(), int(kv::TTlsMode::Implicit));
    QCOMPARE(FForm->Edit2->text(), QStringLiteral("995"));
    QVERIFY(
        kv::SaveWindowAccount("pop.example.org", 2110, kv::TTlsMode::StartTls, "li", "", error));
    NewWindow();
    QCOMPARE(FForm->ComboBox1->currentIndex(), int(kv::TTlsMode::StartTls));
    QCOMPARE(FForm->Edit2->text(), QStringLiteral("2110"));
  }

  // "刷新" reads the list again; "注销" sends QUIT, empties the list and allows a new login.
  void mailListMenu() {
    FForm->ListBox1->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(FForm->MailListMenu->isVisible());
    QVERIFY(!FForm->RefreshAction->isEnabled());  // not logged in
    QVERIFY(!FForm->LogoutAction->isEnabled());
    FForm->MailListMenu->hide();

    auto server = Mailbox();
    Fill(*server);
    FForm->Button1Click();
    QCOMPARE(FBoxes, QStringList{"登录成功"});
    FBoxes.clear();
    QCOMPARE(FForm->ListBox1->count(), 3);
    server->Replies["LIST"] = "+OK\r\n1 300\r\n2 300\r\n.\r\n";
    FForm->ListBox1->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(FForm->RefreshAction->isEnabled());
    FForm->MailListMenu->hide();
    FForm->RefreshAction->trigger();
    QCOMPARE(FForm->ListBox1->count(), 2);

    FForm->LogoutAction->trigger();
    QCOMPARE(FForm->ListBox1->count(), 0);
    QVERIFY(WaitUntil([&] { return FForm->Button1->isEnabled(); }, 5000));
    QVERIFY(server->Received("QUIT"));
    QVERIFY(!FForm->FPop3->Connected());
    QVERIFY(server->Unexpected.empty());
  }

  // "记住密码": kept after a login that works, given back to the next start's login,
  // forgotten when unticked; a keyring that fails says so once and logs nobody in.
  void rememberPassword() {
    QVERIFY(!FForm->RememberPasswordAction->isChecked());
    std::vector<std::string> stored;
    FForm->StorePassword = [&](const kv::TKvAccount& account, const std::string& password,
                               std::string&) {
      stored.push_back(account.name + " " + account.KeyringKey() + " " + password);
      return true;
    };
    FForm->RememberPasswordAction->setChecked(true);
    auto server = Mailbox();
    Fill(*server);
    FForm->Button1Click();
    QCOMPARE(FBoxes, QStringList{"登录成功"});
    FBoxes.clear();
    QCOMPARE(stored, std::vector<std::string>{"default default/user@127.0.0.1 secret"});

    NewWindow();
    QVERIFY(FForm->RememberPasswordAction->isChecked());
    QCOMPARE(FForm->Edit4->text(), QString());
    std::string keyringError = "locked";
    FForm->ReadStoredPassword = [&](const kv::TKvAccount& account, std::string& error) {
      error = keyringError;
      return keyringError.empty() && account.user == "user" ? std::optional<std::string>("secret")
                                                            : std::nullopt;
    };
    FForm->Button1Click();
    QCOMPARE(FBoxes, QStringList{"未能从密钥环读取密码：locked"});
    FBoxes.clear();
    QCOMPARE(server->Connections, 1);
    QVERIFY(FForm->Button1->isEnabled());
    keyringError.clear();
    FForm->Button1Click();
    QCOMPARE(FBoxes, QStringList{"登录成功"});
    FBoxes.clear();
    QCOMPARE(server->Connections, 2);

    int forgotten = 0;
    FForm->ForgetPassword = [&](const kv::TKvAccount&, std::string&) {
      ++forgotten;
      return true;
    };
    FForm->RememberPasswordAction->setChecked(false);
    QCOMPARE(forgotten, 1);
    QVERIFY(!kv::LoadRememberPassword());
  }

  // The same with a real Secret Service (ctest's app_window_keyring): the entry is written,
  // read back by the next start and deleted when the choice is unticked.
  void rememberPasswordInTheKeyring() {
    if (qEnvironmentVariableIsEmpty("KVMAIL_KEYRING_TEST"))
      QSKIP("runs as ctest's app_window_keyring, with a keyring of its own");
    NewWindow(true);
    auto server = Mailbox();
    Fill(*server);
    FForm->RememberPasswordAction->setChecked(true);
    FForm->Button1Click();
    QCOMPARE(FBoxes, QStringList{"登录成功"});
    FBoxes.clear();
    kv::TKvAccount account;
    account.name = "default";
    account.host = "127.0.0.1";
    account.user = "user";
    std::string error;
    QCOMPARE(kv::ReadKeyringPassword(account, error), std::optional<std::string>("secret"));

    NewWindow(true);
    QCOMPARE(FForm->Edit4->text(), QString());
    FForm->Button1Click();
    QCOMPARE(FBoxes, QStringList{"登录成功"});
    FBoxes.clear();
    QCOMPARE(server->Connections, 2);
    QCOMPARE(std::count(server->Commands.begin(), server->Commands.end(), "PASS secret"), 2);

    FForm->RememberPasswordAction->setChecked(false);
    QCOMPARE(kv::ReadKeyringPassword(account, error), std::nullopt);
    QCOMPARE(error, std::string());
  }
};

QTEST_MAIN(TTestWindowUse)
#include "test_app_window.moc"
