// The mailbox window on a real Maildir with a real index: the list, sorting, searching,
// threads, the preview, read and flag marks as renames on disk, delete and undo, expunge,
// hostile subjects as text, the keyboard from the start to a saved attachment, the account
// dialog and the place the window keeps. Each test has its own Maildir and settings.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <memory>

#include "KvAccountDialog.h"
#include "KvAccounts.h"
#include "KvHeaderLabel.h"
#include "KvIndexMailSource.h"
#include "KvMailWebView.h"
#include "KvMessageListModel.h"
#include "KvMessagePane.h"
#include "MailboxWindow.h"
#include "TestSupport.h"

namespace {

void PrepareBeforeApplication() {
  kv::PrepareWebEngine();
}
Q_CONSTRUCTOR_FUNCTION(PrepareBeforeApplication)

struct TMessage {
  const char* file;  // under the Maildir
  std::string text;
};

std::string Message(const std::string& headers, const std::string& body) {
  return headers + "\n" + body;
}

// A thread of two (the reply read), one with an attachment, one with a hostile subject and
// sender, one plain; dates a day apart, newest last.
std::vector<TMessage> Fixture() {
  return {
      {"new/1001.a.host",
       Message("From: Li Lei <li@example.org>\nTo: me@example.org\n"
               "Subject: =?UTF-8?B?5a2j5bqm5oql5ZGK?=\nMessage-ID: <report@example.org>\n"
               "Date: Fri, 01 Jan 2027 09:00:00 +0000\nContent-Type: text/plain; charset=utf-8\n",
               "The quarterly figures.\n")},
      {"cur/1002.b.host:2,S",
       Message("From: Me <me@example.org>\nTo: li@example.org\n"
               "Subject: =?UTF-8?B?UmU6IOWto+W6puaKpeWRig==?=\n"
               "Message-ID: <reply@example.org>\nIn-Reply-To: <report@example.org>\n"
               "References: <report@example.org>\nDate: Sat, 02 Jan 2027 09:00:00 +0000\n"
               "Content-Type: text/plain; charset=utf-8\n",
               "Thanks.\n")},
      {"new/1003.c.host",
       Message("From: Zhang <zhang@example.org>\nTo: me@example.org\nSubject: Lunch menu\n"
               "Message-ID: <lunch@example.org>\nDate: Sun, 03 Jan 2027 09:00:00 +0000\n"
               "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=XX\n",
               "--XX\nContent-Type: text/plain\n\nSee the menu.\n--XX\n"
               "Content-Type: text/plain; name=menu.txt\n"
               "Content-Disposition: attachment; filename=menu.txt\n\nnoodles\n--XX--\n")},
      {"cur/1004.d.host:2,S",
       Message("From: \"<i>Eve</i>\" <eve@example.org>\nTo: me@example.org\n"
               "Subject: <b>bold</b><img src=x onerror=alert(1)>\n"
               "Message-ID: <hostile@example.org>\nDate: Mon, 04 Jan 2027 08:00:00 +0000\n",
               "<script>alert(1)</script>\n")},
  };
}

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The names now in new/ and cur/, relative to the Maildir.
QStringList FilesIn(const QString& maildir) {
  QStringList names;
  for (const char* sub : {"new", "cur"})
    for (const QString& name : QDir(maildir + u'/' + QLatin1String(sub)).entryList(QDir::Files))
      names << QLatin1String(sub) + u'/' + name;
  names.sort();
  return names;
}

QString FileOf(const QString& maildir, const QString& unique) {
  for (const QString& name : FilesIn(maildir))
    if (name.contains(unique)) return name;
  return {};
}

}  // namespace

class TTestMailbox : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> FHome;
  QString FMaildir;
  std::unique_ptr<TMailboxWindow> FWindow;
  int FConfirms = 0;

  void NewWindow() {
    FWindow.reset();
    FWindow = std::make_unique<TMailboxWindow>(kv::OpenMailSource);
    FWindow->Confirm = [this](const QString&) {
      ++FConfirms;
      return true;
    };
    FWindow->Preview->MessageBox = [](const QString& text) {
      qWarning("box: %s", qPrintable(text));
    };
    FWindow->AddMaildir(FMaildir);
    FWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    // A new index is filled by the reconcile that follows the window's opening.
    QVERIFY(WaitUntil([&] { return Model()->MessageCount() == 4; }, 15000));
  }

  kv::TKvMessageListModel* Model() const { return FWindow->Model; }

  QModelIndex RowWithSubject(const QString& subject) const {
    Model()->FetchAll();
    for (int r = 0; r < Model()->rowCount(); ++r) {
      const QModelIndex index = Model()->index(r, 0);
      if (Model()->data(index).toString() == subject) return index;
      for (int c = 0; c < Model()->rowCount(index); ++c) {
        const QModelIndex child = Model()->index(c, 0, index);
        if (Model()->data(child).toString() == subject) return child;
      }
    }
    return {};
  }

  // Selects the row and waits until the preview shows it.
  bool Select(const QModelIndex& index) {
    if (FWindow->List->currentIndex() == index && FWindow->ShownId() == Model()->IdAt(index))
      return true;
    TSignalCounter shown(FWindow.get(), &TMailboxWindow::PreviewShown);
    FWindow->List->setCurrentIndex(index);
    return shown.Wait(1, 10000);
  }

 private slots:
  void init() {
    FHome = std::make_unique<QTemporaryDir>();
    const QString home = FHome->path();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/cache")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")));
    FMaildir = home + QStringLiteral("/Mail");
    for (const char* sub : {"tmp", "new", "cur"})
      QDir().mkpath(FMaildir + u'/' + QLatin1String(sub));
    for (const TMessage& m : Fixture()) {
      QFile file(FMaildir + u'/' + QLatin1String(m.file));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(m.text.data(), qint64(m.text.size()));
    }
    FConfirms = 0;
  }

  void cleanup() { FWindow.reset(); }

  void listSortAndSearch() {
    NewWindow();
    QCOMPARE(Model()->TotalCount(), 4);
    // Newest first; unread bold; the attachment marked.
    QCOMPARE(Model()->data(Model()->index(0, 0)).toString(),
             QStringLiteral("<b>bold</b><img src=x onerror=alert(1)>"));
    const QModelIndex lunch = RowWithSubject(QStringLiteral("Lunch menu"));
    QVERIFY(lunch.isValid());
    QVERIFY(Model()->data(lunch, kv::TKvMessageListModel::UnreadRole).toBool());
    QCOMPARE(Model()->data(lunch, kv::TKvMessageListModel::AttachmentRole).toInt(), 1);
    QCOMPARE(Model()->data(lunch.siblingAtColumn(int(kv::TMailColumn::From))).toString(),
             QStringLiteral("Zhang"));
    // By subject, A to Z, from the header.
    FWindow->List->header()->setSortIndicator(int(kv::TMailColumn::Subject), Qt::AscendingOrder);
    QCOMPARE(Model()->data(Model()->index(0, 0)).toString(),
             QStringLiteral("<b>bold</b><img src=x onerror=alert(1)>"));
    QCOMPARE(Model()->data(Model()->index(1, 0)).toString(), QStringLiteral("Lunch menu"));
    // A Chinese word inside the subject, found while typing.
    FWindow->Search->setText(QStringLiteral("报告"));
    QVERIFY(WaitUntil([&] { return Model()->TotalCount() == 2; }, 5000));
    // A query that cannot be read keeps the rows and says why, once.
    FWindow->Search->setText(QStringLiteral("(报告"));
    QVERIFY(WaitUntil([&] { return !Model()->Error().isEmpty(); }, 5000));
    QCOMPARE(Model()->TotalCount(), 2);
    QCOMPARE(FWindow->StatusText(), Model()->Error());
    // Esc empties the field and the list shows everything at once.
    FWindow->Search->setFocus();
    QTest::keyClick(FWindow->Search, Qt::Key_Escape);
    QCOMPARE(FWindow->Search->text(), QString());
    QCOMPARE(Model()->TotalCount(), 4);
  }

  void threadsAsATree() {
    NewWindow();
    FWindow->ThreadsAction->trigger();
    QVERIFY(Model()->Threaded());
    QCOMPARE(Model()->rowCount(), 3);
    const QModelIndex report = RowWithSubject(QStringLiteral("季度报告"));
    QVERIFY(report.isValid());
    QVERIFY(!report.parent().isValid());
    QCOMPARE(Model()->rowCount(report), 1);
    QCOMPARE(Model()->data(Model()->index(0, 0, report)).toString(),
             QStringLiteral("Re: 季度报告"));
  }

  void readFlagDeleteUndoExpunge() {
    NewWindow();
    const QModelIndex report = RowWithSubject(QStringLiteral("季度报告"));
    QVERIFY(Select(report));
    QCOMPARE(FWindow->Preview->SubjectLabel->FullText(), QStringLiteral("标题：季度报告"));
    // Read: out of new/ into cur/ with S.
    QCOMPARE(FileOf(FMaildir, QStringLiteral("1001.a.host")),
             QStringLiteral("cur/1001.a.host:2,S"));
    QVERIFY(
        !Model()
             ->data(Model()->IndexOfId(Model()->IdAt(report)), kv::TKvMessageListModel::UnreadRole)
             .toBool());
    FWindow->FlagAction->trigger();
    QCOMPARE(FileOf(FMaildir, QStringLiteral("1001.a.host")),
             QStringLiteral("cur/1001.a.host:2,FS"));
    QTRY_VERIFY(
        Model()
            ->data(RowWithSubject(QStringLiteral("季度报告")), kv::TKvMessageListModel::FlaggedRole)
            .toBool());
    // Delete: T on disk, the row gone from 收件箱, found under 已删除; Ctrl+Z gives it back.
    FWindow->List->setFocus();
    QTest::keyClick(FWindow->List, Qt::Key_Delete);
    QCOMPARE(FileOf(FMaildir, QStringLiteral("1001.a.host")),
             QStringLiteral("cur/1001.a.host:2,FST"));
    QCOMPARE(Model()->TotalCount(), 3);
    QVERIFY(!RowWithSubject(QStringLiteral("季度报告")).isValid());
    QTest::keyClick(FWindow->List, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(FileOf(FMaildir, QStringLiteral("1001.a.host")),
             QStringLiteral("cur/1001.a.host:2,FS"));
    QCOMPARE(Model()->TotalCount(), 4);
    QVERIFY(RowWithSubject(QStringLiteral("季度报告")).isValid());
    // Deleted again, and 清空已删除 removes the file after one confirmation.
    QVERIFY(Select(RowWithSubject(QStringLiteral("季度报告"))));
    FWindow->DeleteAction->trigger();
    QVERIFY(FWindow->ShowFolder(0, kv::TMailFolder::Trash));
    QCOMPARE(Model()->TotalCount(), 1);
    FWindow->ExpungeAction->trigger();
    QCOMPARE(FConfirms, 1);
    QCOMPARE(Model()->TotalCount(), 0);
    QVERIFY(FileOf(FMaildir, QStringLiteral("1001.a.host")).isEmpty());
    QCOMPARE(FilesIn(FMaildir).size(), 3);
    // Nothing left to undo: the file is gone.
    QVERIFY(!FWindow->UndoAction->isEnabled());
  }

  void nextUnreadWithN() {
    NewWindow();
    FWindow->List->setFocus();
    // The two unread ones, newest first, each read as it is shown; then there are none.
    for (const QString& subject : {QStringLiteral("Lunch menu"), QStringLiteral("季度报告")}) {
      TSignalCounter shown(FWindow.get(), &TMailboxWindow::PreviewShown);
      QTest::keyClick(FWindow->List, Qt::Key_N);
      QVERIFY(shown.Wait(1, 10000));
      QCOMPARE(Model()->data(FWindow->List->currentIndex()).toString(), subject);
    }
    QTest::keyClick(FWindow->List, Qt::Key_N);
    QCOMPARE(FWindow->StatusText(), QStringLiteral("没有未读邮件"));
    QCOMPARE(FilesIn(FMaildir).filter(QStringLiteral("new/")).size(), 0);
  }

  void hostileTextIsTextInRowsToolTipsAndPreview() {
    NewWindow();
    const QModelIndex hostile = Model()->index(0, 0);
    QCOMPARE(Model()->data(hostile.siblingAtColumn(int(kv::TMailColumn::From))).toString(),
             QStringLiteral("<i>Eve</i>"));
    const QString tip = Model()->data(hostile, Qt::ToolTipRole).toString();
    QVERIFY(tip.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;&lt;img")));
    QVERIFY(!tip.contains(QStringLiteral("<img")));
    QVERIFY(Select(hostile));
    QCOMPARE(FWindow->Preview->SubjectLabel->FullText(),
             QStringLiteral("标题：<b>bold</b><img src=x onerror=alert(1)>"));
    QCOMPARE(FWindow->Preview->SubjectLabel->textFormat(), Qt::PlainText);
  }

  void keyboardFromTheStartToASavedAttachment() {
    NewWindow();
    QString asked;
    const QString target = FHome->path() + QStringLiteral("/saved-menu.txt");
    FWindow->Preview->ChooseSaveFile = [&](const QString& suggested) {
      asked = suggested;
      return target;
    };
    QTest::keyClick(FWindow.get(), Qt::Key_K, Qt::ControlModifier);
    QVERIFY(FWindow->Search->hasFocus());
    QTest::keyClicks(FWindow->Search, QStringLiteral("lunch"));
    QVERIFY(WaitUntil([&] { return Model()->TotalCount() == 1; }, 5000));
    TSignalCounter shown(FWindow.get(), &TMailboxWindow::PreviewShown);
    QTest::keyClick(FWindow->Search, Qt::Key_Down);
    QVERIFY(FWindow->List->hasFocus());
    QVERIFY(shown.Wait(1, 10000));
    QCOMPARE(FWindow->Preview->Attachments->topLevelItemCount(), 1);
    QTest::keyClick(FWindow->List, Qt::Key_Tab);
    QVERIFY(FWindow->Preview->Attachments->hasFocus());
    QTest::keyClick(FWindow->Preview->Attachments, Qt::Key_Return);
    QVERIFY(asked.endsWith(QStringLiteral("menu.txt")));
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("noodles"));
    // Back in the list, Enter opens the message in a window of its own.
    QTest::keyClick(FWindow->Preview->Attachments, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(FWindow->List->hasFocus());
    QTest::keyClick(FWindow->List, Qt::Key_Return);
    QVERIFY2(FWindow->OpenedWindows().size() == 1, qPrintable(FWindow->StatusText()));
  }

  void pdfOfThePreviewWithItsHeaderBlock() {
    NewWindow();
    QVERIFY(Select(RowWithSubject(QStringLiteral("Lunch menu"))));
    TSignalCounter full(FWindow->Preview, &kv::TKvMessagePane::FullyShown);
    QVERIFY(full.Wait(1, 10000) || FWindow->Preview->View->FullyShown());
    const QString target = FHome->path() + QStringLiteral("/lunch.pdf");
    QString suggested;
    FWindow->Preview->ChoosePdfFile = [&](const QString& name) {
      suggested = name;
      return target;
    };
    TSignalCounter saved(FWindow->Preview, &kv::TKvMessagePane::PdfSaved);
    QTest::keyClick(FWindow.get(), Qt::Key_P, Qt::ControlModifier);
    QVERIFY(saved.Wait(1, 20000));
    QVERIFY(suggested.endsWith(QStringLiteral("Lunch menu.pdf")));
    QFile pdf(target);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QVERIFY(pdf.read(5) == "%PDF-");
    // The block was there for the print only: the page is as it was.
    QCOMPARE(RunJs(FWindow->Preview->View->page(),
                   QStringLiteral("document.getElementById('kvmail-print-head') === null"))
                 .toBool(),
             true);
  }

  void placeAndSplittersRemembered() {
    NewWindow();
    FWindow->resize(900, 640);
    FWindow->MainSplitter->setSizes({150, 750});
    FWindow->ListSplitter->setSizes({250, 340});
    const QList<int> main = FWindow->MainSplitter->sizes();
    const QList<int> list = FWindow->ListSplitter->sizes();
    FWindow->ThreadsAction->trigger();
    FWindow->close();
    NewWindow();
    QCOMPARE(FWindow->size(), QSize(900, 640));
    QCOMPARE(FWindow->MainSplitter->sizes(), main);
    QCOMPARE(FWindow->ListSplitter->sizes(), list);
    QVERIFY(FWindow->ThreadsAction->isChecked());
    QVERIFY(Model()->Threaded());
  }

  void accountDialogWritesTheAccount() {
    NewWindow();
    std::string stored;
    FWindow->RunAccountDialog = [&](kv::TKvAccountDialog& dialog) {
      dialog.StorePassword = [&](const kv::TKvAccount&, const std::string& password, std::string&) {
        stored = password;
        return true;
      };
      dialog.Name->setText(QStringLiteral("work"));
      // The folder follows the name until one is typed.
      if (dialog.Maildir->text() != kv::DefaultMaildir(QStringLiteral("work"))) return false;
      dialog.Maildir->setText(FMaildir);
      dialog.Address->setText(QStringLiteral("me@example.org"));
      dialog.User->setText(QStringLiteral("me"));
      dialog.Host->setText(QStringLiteral("127.0.0.1"));
      dialog.Port->setText(QStringLiteral("99999"));
      if (dialog.Save() || dialog.Error().isEmpty()) return false;  // a bad port is refused
      dialog.Port->setText(QStringLiteral("1995"));
      dialog.Security->setCurrentIndex(2);
      dialog.Password->setText(QStringLiteral("secret"));
      dialog.CheckEvery->setValue(15);
      return dialog.Save();
    };
    FWindow->AddAccountAction->trigger();
    QCOMPARE(stored, std::string("secret"));
    std::string error;
    const std::optional<kv::TKvAccount> account = kv::LoadAccount("work", error);
    QVERIFY2(account, error.c_str());
    QCOMPARE(account->host, std::string("127.0.0.1"));
    QCOMPARE(account->port, 1995);
    QCOMPARE(account->tls, kv::TTlsMode::Implicit);
    QCOMPARE(account->address, std::string("me@example.org"));
    QCOMPARE(account->checkEveryMinutes, 15);
    QCOMPARE(Q(account->maildir), FMaildir);
    // The file never holds the password; the new account is in the tree.
    QFile ini(Q(kv::AccountsFilePath()));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(!ini.readAll().contains("secret"));
    QCOMPARE(FWindow->MailboxTree->topLevelItemCount(), 2);
  }

  void ctrlMOnTheClassicWindowOpensIt() {
    QWidget classic;
    int opened = 0;
    AddMailboxShortcut(&classic, [&] { ++opened; });
    classic.show();
    QVERIFY(QTest::qWaitForWindowExposed(&classic));
    QTest::keyClick(&classic, Qt::Key_M, Qt::ControlModifier);
    QCOMPARE(opened, 1);
  }
};

QTEST_MAIN(TTestMailbox)
#include "test_app_mailbox.moc"
