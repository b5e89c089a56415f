// 收取 in the mailbox window, with the real index and a stand-in notification service on a
// private D-Bus session (run under dbus-run-session): new mail appears in the list as it is
// stored, one notification says how much came and the newest subject as plain text, a
// failing check says so once however often it polls, and 取消 ends a fetch. With
// KVMAIL_DOVECOT_ENV the fetch runs against the test server.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

#include "KvAccounts.h"
#include "KvIndex.h"
#include "KvIndexMailSource.h"
#include "KvMailWebView.h"
#include "KvMessageListModel.h"
#include "MailboxWindow.h"
#include "TestSupport.h"

namespace {

void PrepareBeforeApplication() {
  kv::PrepareWebEngine();
}
Q_CONSTRUCTOR_FUNCTION(PrepareBeforeApplication)

// The test server's test.env (KVMAIL_DOVECOT_ENV), or nothing.
QMap<QString, QString> DovecotEnv() {
  QMap<QString, QString> values;
  QFile file(qEnvironmentVariable("KVMAIL_DOVECOT_ENV"));
  if (!file.open(QIODevice::ReadOnly)) return values;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0 || line.startsWith('#')) continue;
    QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\''))
      value = value.mid(1, value.size() - 2);
    values.insert(QString::fromUtf8(line.left(eq)).trimmed().remove(QStringLiteral("export ")),
                  value);
  }
  return values;
}

}  // namespace

// org.freedesktop.Notifications as the test's own service: it keeps what it was sent.
class TStandInNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct TNote {
    QString summary, body;
  };
  std::vector<TNote> Notes;

 public slots:
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap&, int) {
    Notes.push_back({summary, body});
    return uint(Notes.size());
  }
  QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup")}; }
};

class TTestMailboxFetch : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> FHome;
  QString FMaildir;
  std::unique_ptr<TMailboxWindow> FWindow;
  TStandInNotifications FService;
  bool FBus = false;

  void WriteMessage(const QString& sub, const QString& name, const QByteArray& subject) {
    QFile file(FMaildir + u'/' + sub + u'/' + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("From: A <a@example.org>\nTo: me@example.org\nSubject: " + subject +
               "\nDate: Mon, 04 Jan 2027 0" + QByteArray::number(qHash(name) % 9) +
               ":00:00 +0000\n\nbody\n");
  }

  void Account(int checkEvery, const QString& user = QStringLiteral("me"), int port = 0) {
    kv::TKvAccount account;
    account.name = "home";
    account.host = "127.0.0.1";
    account.port = port;
    account.user = user.toStdString();
    account.maildir = FMaildir.toStdString();
    account.checkEveryMinutes = checkEvery;
    std::string error;
    QVERIFY2(kv::SaveAccount(account, error), error.c_str());
  }

  void NewWindow(TMailboxWindow::TFetchFactory fetch, int checkMs = 60000) {
    FWindow = std::make_unique<TMailboxWindow>(kv::OpenMailSource);
    FWindow->MakeFetchJob = std::move(fetch);
    FWindow->CheckMinuteMs = checkMs;
    QVERIFY(FWindow->LoadAccounts());
    FWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    QVERIFY(WaitUntil([&] { return FWindow->Model->MessageCount() == 1; }, 15000));
  }

 private slots:
  void initTestCase() {
    // The service on a connection of its own, as a desktop's notification daemon would be.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stand-in"));
    FBus = bus.isConnected() &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
           bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &FService,
                              QDBusConnection::ExportAllSlots);
    if (!FBus) QSKIP("no D-Bus session: run under dbus-run-session");
  }

  void init() {
    FHome = std::make_unique<QTemporaryDir>();
    const QString home = FHome->path();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/cache")));
    FMaildir = home + QStringLiteral("/Mail");
    for (const char* sub : {"tmp", "new", "cur"})
      QDir().mkpath(FMaildir + u'/' + QLatin1String(sub));
    WriteMessage(QStringLiteral("cur"), QStringLiteral("1.old:2,S"), "Old news");
    FService.Notes.clear();
  }

  void cleanup() { FWindow.reset(); }

  void newMailAppearsAsItIsStoredWithOneNotification() {
    Account(0);
    const QString maildir = FMaildir;
    // Stores three messages a while apart and indexes each, as a sync does, on its thread.
    NewWindow([maildir](const kv::TKvAccount&, const std::string&, std::string&) {
      return kv::TKvFetchJob([maildir](kv::TKvFetchEvents& events) {
        kv::TKvIndex index(maildir.toStdString());
        const char* subjects[] = {"First", "Second", "<b>Third</b> & more"};
        for (int i = 0; i < 3; ++i) {
          const QString name = QStringLiteral("new/%1.fetched").arg(i + 10);
          QFile file(maildir + u'/' + name);
          if (!file.open(QIODevice::WriteOnly)) return kv::TKvFetchResult{false, "cannot write", 0};
          file.write(QByteArray("From: B <b@example.org>\nSubject: ") + subjects[i] +
                     "\nDate: Tue, 05 Jan 2027 1" + QByteArray::number(i) +
                     ":00:00 +0000\n\nnew\n");
          file.close();
          index.AddFiles({name.toStdString()});
          events.delivered(name.toStdString());
          events.progress(std::size_t(i) + 1, 3);
          QThread::msleep(250);
        }
        return kv::TKvFetchResult{true, {}, 3};
      });
    });
    QCOMPARE(FWindow->Model->TotalCount(), 1);
    TSignalCounter done(FWindow.get(), &TMailboxWindow::FetchDone);
    QTest::keyClick(FWindow.get(), Qt::Key_F5);
    QVERIFY(FWindow->Fetching());
    QVERIFY(FWindow->CancelButton->isVisible());
    // The first rows come while the fetch still runs.
    QVERIFY(WaitUntil([&] { return FWindow->Model->TotalCount() >= 2; }, 10000));
    QVERIFY(FWindow->Fetching());
    QVERIFY(done.Wait(1, 20000));
    QCOMPARE(FWindow->Model->TotalCount(), 4);
    QVERIFY(!FWindow->CancelButton->isVisible());
    // One notification, its text plain: markup of the subject escaped.
    QVERIFY(WaitUntil([&] { return !FService.Notes.empty(); }, 5000));
    Spin(200);
    QCOMPARE(FService.Notes.size(), std::size_t(1));
    QVERIFY(FService.Notes[0].summary.contains(QStringLiteral("3")));
    QCOMPARE(FService.Notes[0].body, QStringLiteral("&lt;b&gt;Third&lt;/b&gt; &amp; more"));
  }

  void aFailingCheckIsSaidOnce() {
    Account(1);
    int polls = 0;
    NewWindow(
        [&polls](const kv::TKvAccount&, const std::string&, std::string&) {
          ++polls;
          return kv::TKvFetchJob([](kv::TKvFetchEvents&) {
            return kv::TKvFetchResult{false,
                                      "用户名或密码错误（-ERR [AUTH] Authentication failed.）", 0};
          });
        },
        100);
    QStringList said;
    connect(FWindow.get(), &TMailboxWindow::StatusShown, this,
            [&said](const QString& text) { said << text; });
    QVERIFY(WaitUntil([&] { return polls >= 4; }, 10000));
    QVERIFY(WaitUntil([&] { return !FWindow->Fetching(); }, 5000));
    QCOMPARE(said.count(QStringLiteral(
                 "收取失败：用户名或密码错误（-ERR [AUTH] Authentication failed.）")),
             1);
    QVERIFY(FService.Notes.empty());
  }

  // The real retriever on the window's fetch thread: the test server's mailbox (read only to
  // the window: it never deletes on the server) into an empty Maildir, then again with no
  // RETR, and a wrong password said once over several checks.
  void fetchFromTheTestServer() {
    const QMap<QString, QString> env = DovecotEnv();
    if (env.isEmpty()) QSKIP("runs as ctest's app_mailbox_dovecot");
    Account(0, env.value(QStringLiteral("USER_BASIC")), env.value(QStringLiteral("POP3_PORT")).toInt());
    qputenv("KVMAIL_PASSWORD", env.value(QStringLiteral("PASS_BASIC")).toUtf8());
    FWindow = std::make_unique<TMailboxWindow>(kv::OpenMailSource);
    QVERIFY(FWindow->LoadAccounts());
    FWindow->show();
    QVERIFY(WaitUntil([&] { return FWindow->Model->MessageCount() == 1; }, 15000));
    const int count = env.value(QStringLiteral("COUNT_BASIC")).toInt();
    QVERIFY(count > 0);
    TSignalCounter done(FWindow.get(), &TMailboxWindow::FetchDone);
    QTest::keyClick(FWindow.get(), Qt::Key_F5);
    QVERIFY(done.Wait(1, 60000));
    QVERIFY2(FWindow->StatusText().contains(QString::number(count)), qPrintable(FWindow->StatusText()));
    QVERIFY(WaitUntil([&] { return FWindow->Model->MessageCount() == count + 1; }, 15000));
    QVERIFY(WaitUntil([&] { return FService.Notes.size() == 1; }, 5000));
    // Nothing new the second time: no notification.
    FWindow->Fetch();
    QVERIFY(done.Wait(2, 60000));
    Spin(300);
    QCOMPARE(FService.Notes.size(), std::size_t(1));
    QCOMPARE(FWindow->Model->MessageCount(), count + 1);

    qputenv("KVMAIL_PASSWORD", "wrong password");
    FWindow.reset();
    Account(1, env.value(QStringLiteral("USER_BASIC")), env.value(QStringLiteral("POP3_PORT")).toInt());
    FWindow = std::make_unique<TMailboxWindow>(kv::OpenMailSource);
    FWindow->CheckMinuteMs = 200;
    QStringList said;
    connect(FWindow.get(), &TMailboxWindow::StatusShown, this,
            [&said](const QString& text) { said << text; });
    int polls = 0;
    connect(FWindow.get(), &TMailboxWindow::FetchDone, this, [&polls] { ++polls; });
    QVERIFY(FWindow->LoadAccounts());
    FWindow->show();
    QVERIFY(WaitUntil([&] { return polls >= 3; }, 60000));
    qunsetenv("KVMAIL_PASSWORD");
    const QStringList failures = said.filter(QStringLiteral("收取失败："));
    QCOMPARE(failures.size(), 1);
  }

  void cancelEndsAFetch() {
    Account(0);
    NewWindow([](const kv::TKvAccount&, const std::string&, std::string&) {
      return kv::TKvFetchJob([](kv::TKvFetchEvents& events) {
        for (int i = 0; i < 1000 && !events.cancelled(); ++i) QThread::msleep(10);
        return kv::TKvFetchResult{false, {}, 0};
      });
    });
    TSignalCounter done(FWindow.get(), &TMailboxWindow::FetchDone);
    FWindow->FetchAction->trigger();
    QVERIFY(FWindow->CancelButton->isVisible());
    FWindow->CancelButton->click();
    QVERIFY(done.Wait(1, 5000));
    QCOMPARE(FWindow->StatusText(), QStringLiteral("已取消"));
    QVERIFY(!FWindow->Fetching());
  }
};

QTEST_MAIN(TTestMailboxFetch)
#include "test_app_mailbox_fetch.moc"
