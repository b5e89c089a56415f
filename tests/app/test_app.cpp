// The window: a message file shown (labels, body read back from the page, rows), saving
// attachments, the safety of the view, login checks, and a real login, list and
// download against the Dovecot test server.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWebEngineSettings>
#include <cmath>
#include <limits>
#include <memory>

#include "KvAttachmentFile.h"
#include "KvCaFileMenu.h"
#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "KvMailWebView.h"
#include "KvPlatform.h"
#include "KvPop3TestServer.h"
#include "KvStatusBar.h"
#include "KvWindowText.h"
#include "PlainTextWalk.h"
#include "TestSupport.h"
#include "Unit4.h"

namespace {

// The sandbox setting as the test was started, before the program's own rule ran.
QByteArray gSandboxBefore;

void PrepareBeforeApplication() {
  gSandboxBefore = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
  kv::PrepareWebEngine();
}
Q_CONSTRUCTOR_FUNCTION(PrepareBeforeApplication)

QString Data(const QString& name) {
  return QStringLiteral(KVMAIL_TEST_DATA_DIR "/") + name;
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A server that greets, takes user "user" with password "secret", lists one message and
// then, as `after` says, drops the connection or stops answering.
enum class TAfterList { Drop, Silence };
std::unique_ptr<kv::test::TPop3TestServer> ScriptedPop3(TAfterList after) {
  using namespace kv::test;
  auto server = std::make_unique<TPop3TestServer>();
  server->Greeting = [after](int) {
    TReply script = {
        Send("+OK ready\r\n"), Expect("USER user"), Send("+OK\r\n"),
        Expect("PASS secret"), Send("+OK\r\n"),     Expect("NOOP"),
        Send("+OK\r\n"),       Expect("LIST"),      Send("+OK 1 messages\r\n1 120\r\n.\r\n")};
    if (after == TAfterList::Drop) {
      script.Steps.push_back(Pause(100));
      script.Steps.push_back(Close());
    }
    return script;
  };
  server->OnCommand = [](const std::string&, int) { return TReply{}; };
  return server;
}

QStringList RowTexts(QTreeWidget* list, int row) {
  QTreeWidgetItem* item = list->topLevelItem(row);
  return item ? QStringList{item->text(0), item->text(1), item->text(2)} : QStringList{};
}

}  // namespace

class TTestWindow : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TForm4> FForm;
  std::unique_ptr<QTemporaryDir> FConfig;  // each test's own settings, none from the user's
  QStringList FBoxes;                      // what the window's message boxes would have shown
  QStringList FErrors;                     // what the default error display would have shown

  // Opens a file as "直接解析邮件文件" does and waits until its body is in the page.
  bool Open(const QString& path) {
    TSignalCounter replaced(FForm->WebBrowser1, &kv::TKvMailWebView::BodyReplaced);
    FForm->ChooseFile = [path] { return path; };
    FForm->Button2Click();
    return replaced.Wait();
  }
  QVariant Js(const QString& script) { return RunJs(FForm->WebBrowser1->page(), script); }
  // remote.eml with the test server's port in its URLs.
  QString WriteRemoteMail(const QTemporaryDir& temp, quint16 port) {
    QByteArray mail = ReadAll(Data("app/remote.eml.in"));
    mail.replace("@PORT@", QByteArray::number(port));
    const QString path = temp.filePath("remote.eml");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(mail);
    return path;
  }
  // A real mouse click on the middle of the element with that id.
  void ClickElement(const QString& id) {
    const QVariantList at =
        Js(QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                          "return [r.left + r.width / 2, r.top + r.height / 2];})()")
               .arg(id))
            .toList();
    QCOMPARE(at.size(), 2);
    QWidget* target = FForm->WebBrowser1->focusProxy();
    QVERIFY(target);
    QTest::mouseClick(target, Qt::LeftButton, {},
                      QPoint(int(at[0].toDouble()), int(at[1].toDouble())));
  }
  void SelectRow(int row) {
    FForm->ListView1->clearSelection();
    FForm->ListView1->topLevelItem(row)->setSelected(true);
  }

 signals:
  // A message box was shown or a link handed to the desktop.
  void Noticed();

 public slots:
  // QDesktopServices' handler during the link test.
  void DesktopOpened(const QUrl& url) { FDesktopOpened << url; }

 private:
  QList<QUrl> FDesktopOpened;

 private slots:
  void initTestCase() {
    // Dates in the labels come out the same on every machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    kv::SetDefaultErrorDisplay(
        [this](const std::string& text) { FErrors << QString::fromStdString(text); });
  }

  void init() {
    FBoxes.clear();
    FErrors.clear();
    FConfig = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig->path()));
    FForm = std::make_unique<TForm4>();
    FForm->MessageBox = [this](const QString& text) {
      FBoxes << text;
      emit Noticed();
    };
    FForm->show();
  }

  void cleanup() { FForm.reset(); }

  void layout() {
    QCOMPARE(FForm->windowTitle(), QStringLiteral("Form4"));
    QCOMPARE(FForm->centralWidget()->size(), QSize(765, 462));
    // The aligned controls follow the window; the others sit where the layout says.
    QCOMPARE(FForm->Panel1->geometry(), QRect(0, 0, 765, 169));
    // The status bar takes the bottom of the view's room.
    QCOMPARE(FForm->WebBrowser1->geometry(), QRect(0, 169, 765, 293 - 22));
    QCOMPARE(FForm->StatusBar1->geometry(), QRect(0, 462 - 22, 765, 22));
    QCOMPARE(FForm->Panel2->geometry(), QRect(1, 1, 763, 64));
    QCOMPARE(FForm->ListBox1->geometry(), QRect(1, 65, 161, 103));
    QCOMPARE(FForm->ListView1->geometry(), QRect(360, 65, 404, 103));
    QCOMPARE(FForm->Button2->geometry(), QRect(475, 33, 110, 25));
    FForm->resize(900, 600);
    QTest::qWait(0);  // lets the layout run
    QCOMPARE(FForm->WebBrowser1->geometry(), QRect(0, 169, 900, 431 - 22));
    QCOMPARE(FForm->ListView1->geometry(), QRect(900 - 405, 65, 404, 103));

    QTreeWidgetItem* header = FForm->ListView1->headerItem();
    QCOMPARE(header->text(0), QStringLiteral("附件名称"));
    QCOMPARE(header->text(1), QStringLiteral("文件名称"));
    QCOMPARE(header->text(2), QStringLiteral("大小"));
    QCOMPARE(FForm->ListView1->header()->sectionSize(0), 150);
    QCOMPARE(FForm->ListView1->header()->sectionSize(2), 100);
    QCOMPARE(FForm->Edit2->text(), QStringLiteral("110"));
    QCOMPARE(FForm->Edit4->echoMode(), QLineEdit::Password);
    QCOMPARE(FForm->ProgressBar1->maximum(), 100);
  }

  void sandboxOffOnlyForRoot() {
    const QByteArray now = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (geteuid() == 0) {
      QCOMPARE(now, QByteArray("1"));
    } else {
      QCOMPARE(now, gSandboxBefore);  // left as the user had it
    }
  }

  void parsePort_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");  // 0: refused
    QTest::newRow("110") << "110" << 110;
    QTest::newRow("blanks") << " 995 " << 995;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("too high") << "65536" << 0;
    QTest::newRow("negative") << "-1" << 0;
    QTest::newRow("letters") << "pop3" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("hex") << "0x6e" << 0;
  }
  void parsePort() {
    QFETCH(QString, text);
    QFETCH(int, port);
    QCOMPARE(int(kv::ParsePort(text).value_or(0)), port);
  }

  void formatMailDate_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("text");
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("afternoon") << us << 12 << 34 << 56 << "1/6/10 12:34:56 PM";
    QTest::newRow("midnight") << us << 0 << 0 << 0 << "1/6/10";
    QTest::newRow("one second past") << us << 0 << 0 << 1 << "1/6/10 12:00:01 AM";
    QTest::newRow("german") << QLocale(QLocale::German, QLocale::Germany) << 8 << 5 << 0
                            << "06.01.10 08:05:00";
    QTest::newRow("chinese") << QLocale(QLocale::Chinese, QLocale::China) << 20 << 5 << 9
                             << "2010/1/6 20:05:09";
  }
  void formatMailDate() {
    QFETCH(QLocale, locale);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(QString, text);
    QLocale::setDefault(locale);
    const QString formatted =
        kv::FormatMailDate(kv::EncodeDateTime({2010, 1, 6, hour, minute, second, 0}));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(formatted, text);
  }

  void showsMessageFile() {
    FForm->ProgressBar1->setValue(50);
    QVERIFY(Open(Data("app/attachments.eml")));
    QCOMPARE(FForm->Label8->text(), QStringLiteral("标题：季度报告和附件"));
    QCOMPARE(FForm->Label7->text(), QStringLiteral("时间：1/6/10 12:34:56 PM"));
    QVERIFY(FForm->Label6->FullText().startsWith(QStringLiteral("发送给：")));
    QVERIFY(FForm->Label6->FullText().contains(QStringLiteral("zhao.min@example.org")));
    QVERIFY(FForm->Label5->FullText().startsWith(QStringLiteral("来自： ")));
    QVERIFY(FForm->Label5->FullText().contains(QStringLiteral("王芳")));
    QCOMPARE(FForm->ProgressBar1->value(), 0);
    QVERIFY(Js("document.querySelector('pre').textContent")
                .toString()
                .contains(QStringLiteral("附件是本季度的报告，请查收。\nThe figures")));

    QCOMPARE(FForm->ListView1->topLevelItemCount(), 3);
    QCOMPARE(RowTexts(FForm->ListView1, 0), (QStringList{"季度报告.txt", "季度报告.txt", "33"}));
    // The file name column shows the name a save writes.
    QCOMPARE(RowTexts(FForm->ListView1, 1), (QStringList{"", "hello.txt", "14"}));
    QCOMPARE(RowTexts(FForm->ListView1, 2), (QStringList{"empty.dat", "empty.dat", "0"}));
    QCOMPARE(FForm->FAttachments.size(), std::size_t(3));
    QCOMPARE(FForm->FAttachments[1].Decode(), std::string("Hello, 世界\n"));
    QVERIFY(FBoxes.isEmpty());
    QVERIFY(FErrors.isEmpty());
  }

  void secondFileReplacesFirst() {
    QVERIFY(Open(Data("app/attachments.eml")));
    QVERIFY(Open(Data("app/no_body.eml")));
    // No text in the new message: the old body goes, it is not left under the new header.
    QCOMPARE(Js("document.body.innerHTML").toString(), QString());
    QCOMPARE(FForm->Label8->text(), QStringLiteral("标题：Only an attachment"));
    QCOMPARE(FForm->ListView1->topLevelItemCount(), 1);
    QCOMPARE(RowTexts(FForm->ListView1, 0), (QStringList{"data.bin", "data.bin", "4"}));
    QCOMPARE(FForm->FAttachments.size(), std::size_t(1));
  }

  void bodyBeforeBlankPageLoaded() {
    // A window asked to show a message at once, as `kvmail FILE` does.
    TForm4 form;
    form.MessageBox = [this](const QString& text) { FBoxes << text; };
    QVERIFY(!form.WebBrowser1->Ready());
    TSignalCounter replaced(form.WebBrowser1, &kv::TKvMailWebView::BodyReplaced);
    form.OpenFile(Data("app/two_pieces.eml"));
    QVERIFY(replaced.Wait());
    QCOMPARE(RunJs(form.WebBrowser1->page(),
                   "Array.from(document.body.children).map(e => e.tagName).join()"),
             QVariant(QStringLiteral("PRE,HR,P")));
  }

  void plainTextIsText() {
    QVERIFY(Open(Data("app/plain_markup.eml")));
    QCOMPARE(Js("document.querySelectorAll('pre').length + document.querySelectorAll('b,script')"
                ".length"),
             QVariant(1));
    QCOMPARE(Js("document.querySelector('pre').textContent.trim()").toString(),
             QStringLiteral("line one <b>not bold</b> & \"quoted\" \\back\\slash\n"
                            "line two\t</script><script>x()</script>\n中文第三行"));
    QCOMPARE(Js("getComputedStyle(document.querySelector('pre')).whiteSpace"),
             QVariant(QStringLiteral("pre-wrap")));
    // Midnight: the date alone.
    QCOMPARE(FForm->Label7->text(), QStringLiteral("时间：1/1/10"));
  }

  void largeBody() {
    // Well above the ~2 MB at which a page set with setHtml comes out blank.
    QTemporaryDir temp;
    const QString path = temp.filePath("large.eml");
    QByteArray mail =
        "From: a@example.org\r\nSubject: Large\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n\r\n";
    const QByteArray line(99, 'x');
    for (int i = 0; i < 40000; ++i) mail += line + "\r\n";
    mail += "the end\r\n";
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(mail);
    }
    QVERIFY(Open(path));
    QVERIFY(Js("document.querySelector('pre').textContent.length").toInt() > 4000000);
    QVERIFY(Js("document.querySelector('pre').textContent.trim().endsWith('the end')").toBool());
  }

  void piecesInOrder() {
    QVERIFY(Open(Data("app/two_pieces.eml")));
    QCOMPARE(Js("Array.from(document.body.children).map(e => e.tagName).join()"),
             QVariant(QStringLiteral("PRE,HR,P")));
    QCOMPARE(Js("document.querySelector('#second b').textContent"),
             QVariant(QStringLiteral("html")));
  }

  // A multipart without a boundary shows its body as text, without an error box.
  void noBoundaryShowsTheBody() {
    QVERIFY(Open(Data("app/no_boundary.eml")));
    QVERIFY(Js("document.body.textContent").toString().contains(QStringLiteral("no parts here")));
    QVERIFY(FErrors.isEmpty());
  }

  void unreadableDate() {
    QVERIFY(Open(Data("app/bad_date.eml")));
    QCOMPARE(FForm->Label7->text(), QStringLiteral("时间：sometime next week"));
    QCOMPARE(Js("document.getElementById('body').textContent"),
             QVariant(QStringLiteral("still shown")));
    QVERIFY(FErrors.isEmpty());
  }

  void fileErrorsKeepProgramGoing_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing file") << Data("app/no-such-file.eml") << "no-such-file.eml";
  }
  void fileErrorsKeepProgramGoing() {
    QFETCH(QString, file);
    QFETCH(QString, error);
    QVERIFY(Open(Data("app/attachments.eml")));
    FForm->ProgressBar1->setValue(30);
    FForm->ChooseFile = [file] { return file; };
    FForm->Button2Click();
    QCOMPARE(FErrors.size(), 1);
    QVERIFY2(FErrors.first().contains(error), qPrintable(FErrors.first()));
    // Reset happened before the parse; the labels still show the previous message.
    QCOMPARE(FForm->ProgressBar1->value(), 0);
    QCOMPARE(FForm->ListView1->topLevelItemCount(), 0);
    QVERIFY(FForm->FAttachments.empty());
    QCOMPARE(FForm->Label8->text(), QStringLiteral("标题：季度报告和附件"));
  }

  void cancelledDialogChangesNothing() {
    QVERIFY(Open(Data("app/attachments.eml")));
    FForm->ProgressBar1->setValue(40);
    FForm->ChooseFile = [] { return QString(); };
    FForm->Button2Click();
    QCOMPARE(FForm->ProgressBar1->value(), 40);
    QCOMPARE(FForm->ListView1->topLevelItemCount(), 3);
  }

  void closeFreesParserAndCopies() {
    QVERIFY(Open(Data("app/attachments.eml")));
    QVERIFY(FForm->close());
    QVERIFY(!FForm->FFileParser);
    QVERIFY(FForm->FAttachments.empty());
    QCOMPARE(FForm->ListView1->topLevelItemCount(), 0);
  }

  // "附件保存为": the dialog starts in the downloads folder with the row's name; what it
  // returns is written as a new 0644 file, over a file or a link of that name alike.
  void saveAsWritesTheChosenPath() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(Open(Data("app/attachments.eml")));
    QStringList suggested;
    QString chosen;
    FForm->ChooseSaveFile = [&](const QString& path) {
      suggested << path;
      return chosen;
    };
    // Cancelled: nothing written anywhere.
    SelectRow(1);
    FForm->N1Click();
    QCOMPARE(suggested.size(), 1);
    QCOMPARE(QFileInfo(suggested[0]).fileName(), QStringLiteral("hello.txt"));
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QCOMPARE(QFileInfo(suggested[0]).absolutePath(),
             QFileInfo(downloads).isDir() ? downloads : QDir::homePath());
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());

    const QString tool = temp.filePath("tool");
    {
      QFile file(tool);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("old");
    }
    QVERIFY(QFile::setPermissions(tool, QFileDevice::Permissions(0x7755)));
    QFile(temp.filePath("victim")).open(QIODevice::WriteOnly);
    QVERIFY(QFile::link(temp.filePath("victim"), temp.filePath("link")));
    const mode_t mask = umask(0);
    umask(mask);
    for (const QString& name :
         {QStringLiteral("new"), QStringLiteral("tool"), QStringLiteral("link")}) {
      chosen = temp.filePath(name);
      FForm->N1Click();
      QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
      QCOMPARE(ReadAll(chosen), QByteArray("Hello, 世界\n"));
      struct stat st {};
      QCOMPARE(lstat(QFile::encodeName(chosen).constData(), &st), 0);
      QVERIFY(S_ISREG(st.st_mode));
      QCOMPARE(st.st_mode & 07777, 0644 & ~mask);
    }
    QCOMPARE(ReadAll(temp.filePath("victim")), QByteArray());
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"link", "new", "tool", "victim"}));
    QCOMPARE(FForm->FAttachments.size(), std::size_t(3));  // saving keeps the copies
    QVERIFY(FBoxes.isEmpty());
  }

  void saveErrorIsShown() {
    QTemporaryDir temp;
    QVERIFY(Open(Data("app/attachments.eml")));
    FForm->ChooseSaveFile = [&](const QString&) { return temp.filePath("missing/x.txt"); };
    SelectRow(0);
    FForm->N1Click();
    QCOMPARE(FErrors.size(), 1);
    QVERIFY2(FErrors.first().startsWith("Cannot create file"), qPrintable(FErrors.first()));
    QCOMPARE(FForm->FAttachments.size(), std::size_t(3));
  }

  // "全部附件保存到…": every row into the chosen folder, names of one row or of a file
  // already there made unique, and a box that lists what was written.
  void saveAllMakesNamesUnique() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString path = temp.filePath("dup.eml");
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QByteArray mail =
          "Subject: dup\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
          "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
      for (const char* data : {"one", "two", "three"}) {
        mail += QByteArray(
                    "--b\r\nContent-Type: application/octet-stream\r\n"
                    "Content-Disposition: attachment; filename=\"dir/a.txt\"\r\n\r\n") +
                data + "\r\n";
      }
      file.write(mail + "--b--\r\n");
    }
    const QString folder = temp.filePath("out");
    QVERIFY(QDir().mkpath(folder));
    {
      QFile file(folder + "/a.txt");
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("already here");
    }
    QVERIFY(Open(path));
    QString answer;
    FForm->ChooseFolder = [&] { return answer; };
    FForm->N2Click();  // cancelled
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"a.txt"});
    QVERIFY(FBoxes.isEmpty());

    answer = folder;
    FForm->N2Click();
    QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
    QCOMPARE(ReadAll(folder + "/a.txt"), QByteArray("already here"));
    QCOMPARE(ReadAll(folder + "/a (2).txt"), QByteArray("one"));
    QCOMPARE(ReadAll(folder + "/a (3).txt"), QByteArray("two"));
    QCOMPARE(ReadAll(folder + "/a (4).txt"), QByteArray("three"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 4);
    QCOMPARE(FBoxes.size(), 1);
    QVERIFY2(FBoxes[0].contains(QStringLiteral("a (2).txt\na (3).txt\na (4).txt")),
             qPrintable(FBoxes[0]));
    QVERIFY(!FBoxes[0].contains(QStringLiteral("未能保存")));

    // Rows that cannot be written are listed in the box.
    QVERIFY(QDir().mkpath(temp.filePath("gone")));
    answer = temp.filePath("gone");
    FForm->ChooseFolder = [&] {
      QDir(answer).removeRecursively();
      return answer;
    };
    FForm->N2Click();
    QCOMPARE(FBoxes.size(), 2);
    QVERIFY2(FBoxes[1].contains(QStringLiteral("未能保存：\na.txt：Cannot create file")),
             qPrintable(FBoxes[1]));
  }

  // A bidi override must not turn "reportexe.txt" on screen into an .exe on disk.
  void rowShowsTheCleanedName() {
    QTemporaryDir temp;
    const QString path = temp.filePath("bidi.eml");
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(
          "Subject: bidi\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
          "--b\r\nContent-Type: application/octet-stream; "
          "name=\"=?UTF-8?Q?report=E2=80=AEtxt.exe?=\"\r\n"
          "Content-Disposition: attachment; "
          "filename*=UTF-8''report%E2%80%AEtxt%E2%80%8B.exe\r\n\r\nMZ\r\n--b--\r\n");
    }
    QVERIFY(Open(path));
    QCOMPARE(RowTexts(FForm->ListView1, 0), (QStringList{"reporttxt.exe", "reporttxt.exe", "2"}));
    QStringList suggested;
    FForm->ChooseSaveFile = [&](const QString& p) {
      suggested << QFileInfo(p).fileName();
      return QString();
    };
    SelectRow(0);
    FForm->N1Click();
    QCOMPARE(suggested, QStringList{"reporttxt.exe"});
  }

  // The window's own steps give the rows the shared rule gives, on every fixture message.
  void rowsAsTheSharedRule() {
    QDir dir(Data("mime"));
    const QStringList files = dir.entryList({"*.eml"}, QDir::Files, QDir::Name);
    QVERIFY(files.size() > 10);
    for (const QString& name : files) {
      FErrors.clear();
      FForm->OpenFile(dir.filePath(name));
      kv::TKvMIMEParser parser;
      QStringList expected;
      try {
        parser.LoadFromFile(QFile::encodeName(dir.filePath(name)).toStdString());
        const kv::TMailView view = kv::ShowMail(parser);
        for (std::size_t i = 0; i < view.Attachments.size(); ++i) {
          expected << QString::fromStdString(
                          kv::SafeAttachmentName(view.Attachments[i].FileName, i)) +
                          u'/' + QString::number(view.Attachments[i].Content.Size());
        }
      } catch (const std::exception&) {
        QVERIFY2(!FErrors.isEmpty(), qPrintable(name));
        continue;
      }
      QStringList shown;
      for (int r = 0; r < FForm->ListView1->topLevelItemCount(); ++r)
        shown << RowTexts(FForm->ListView1, r)[1] + u'/' + RowTexts(FForm->ListView1, r)[2];
      QCOMPARE(shown, expected);
    }
  }

  void popupOnlyWithSelection() {
    QVERIFY(Open(Data("app/attachments.eml")));
    bool handled = false;
    FForm->ListView1->clearSelection();
    FForm->ListView1ContextPopup({5, 5}, handled);
    QVERIFY(handled);
    SelectRow(2);
    FForm->ListView1ContextPopup({5, 5}, handled);
    QVERIFY(!handled);
  }

  void scriptsNeverRun() {
    TSignalCounter missing(FForm->WebBrowser1->CidHandler(), &kv::TKvCidSchemeHandler::Requested);
    QVERIFY(Open(Data("app/hostile.eml")));
    QVERIFY(missing.Wait());  // the image whose onerror would run has failed
    Spin(200);
    QCOMPARE(Js("document.getElementById('marker').textContent"),
             QVariant(QStringLiteral("hostile")));
    QCOMPARE(Js("document.title"), QVariant(QString()));
    QCOMPARE(Js("String(document.body.getAttribute('data-ran'))"),
             QVariant(QStringLiteral("null")));
    QCOMPARE(FForm->WebBrowser1->url(), QUrl("about:blank"));
    // The subject is shown as text, not as markup.
    QCOMPARE(FForm->Label8->text(), QStringLiteral("标题：<b>Hostile</b>"));
    QCOMPARE(FForm->Label8->textFormat(), Qt::PlainText);
  }

  void scriptsWouldRunWithJavaScriptOn() {
    // The control for the test above: the same mail does run its handler once page
    // scripts are allowed, so "nothing changed" there means something.
    FForm->WebBrowser1->page()->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled,
                                                         true);
    TSignalCounter missing(FForm->WebBrowser1->CidHandler(), &kv::TKvCidSchemeHandler::Requested);
    QVERIFY(Open(Data("app/hostile.eml")));
    QVERIFY(missing.Wait());
    Spin(200);
    QVERIFY(Js("String(document.body.getAttribute('data-ran'))").toString() != "null");
  }

  void linkOpensOutsideOnClick() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTemporaryDir temp;
    QList<QUrl> opened;
    FForm->WebBrowser1->OnOpenLink = [this, &opened](const QUrl& url) {
      opened << url;
      emit Noticed();
    };
    QVERIFY(Open(WriteRemoteMail(temp, server.serverPort())));
    Spin(100);
    QVERIFY(opened.isEmpty());  // nothing opens on load
    TSignalCounter noticed(this, &TTestWindow::Noticed);
    ClickElement("link");
    QVERIFY(noticed.Wait());
    QCOMPARE(opened, QList<QUrl>{QUrl("https://example.org/clicked")});
    // A link the view could load itself is refused too, and opens nowhere.
    ClickElement("cidlink");
    Spin(300);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(FForm->WebBrowser1->url(), QUrl("about:blank"));
    QCOMPARE(Js("document.getElementById('marker').textContent"),
             QVariant(QStringLiteral("remote")));
  }

  // Hovering shows the whole address, encoded, before any click; a click hands only
  // http, https and mailto to the desktop.
  void linksShowTheirAddressAndOnlyWebAndMailOpen() {
    QTemporaryDir temp;
    const QString path = temp.filePath("links.eml");
    const char* const hrefs[] = {
        "https://ex\xC3\xA4mple.org/a b",
        "http://example.org/",
        "mailto:li@example.org",
        "file:///etc/passwd",
        "ftp://example.org/x",
        "smb://host/share",
        "ms-settings:display",
        "javascript:void(0)",
    };
    QByteArray html;
    for (std::size_t i = 0; i < std::size(hrefs); ++i) {
      html += QByteArray("<a id=\"l") + QByteArray::number(qulonglong(i)) + "\" href=\"" +
              hrefs[i] + "\" style=\"display:block;padding:12px\">https://example.org/</a>\r\n";
    }
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(
          "Subject: links\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/html; charset=UTF-8\r\n\r\n" +
          html);
    }
    QList<QUrl> opened;
    FForm->WebBrowser1->OnOpenLink = [&opened](const QUrl& url) { opened << url; };
    // Whatever would reach the desktop past OnOpenLink (WebEngine opening a scheme itself).
    const QStringList desktopSchemes = {"http", "https", "mailto",      "file",
                                        "ftp",  "smb",   "ms-settings", "javascript"};
    FDesktopOpened.clear();
    for (const QString& scheme : desktopSchemes)
      QDesktopServices::setUrlHandler(scheme, this, "DesktopOpened");
    QVERIFY(Open(path));

    QWidget* target = FForm->WebBrowser1->focusProxy();
    QVERIFY(target);
    const auto centre = [this](int i) {
      const QVariantList at =
          Js(QStringLiteral(
                 "(function(){var r=document.getElementById('l%1')"
                 ".getBoundingClientRect();return [r.left + 20, r.top + r.height / 2];})()")
                 .arg(i))
              .toList();
      return at.size() == 2 ? QPoint(int(at[0].toDouble()), int(at[1].toDouble())) : QPoint();
    };
    TSignalCounter hovered(FForm->WebBrowser1, &kv::TKvMailWebView::LinkHovered);
    QTest::mouseMove(target, centre(0));
    QVERIFY(hovered.Wait());
    QVERIFY(WaitUntil([&] { return !FForm->WebBrowser1->toolTip().isEmpty(); }));
    QCOMPARE(kv::test::RenderedAsRich(FForm->WebBrowser1->toolTip()),
             QStringLiteral("https://xn--exmple-cua.org/a%20b"));
    QVERIFY(opened.isEmpty());

    for (int i = 0; i < int(std::size(hrefs)); ++i) {
      QTest::mouseClick(target, Qt::LeftButton, {}, centre(i));
      Spin(150);
    }
    Spin(300);
    QCOMPARE(opened, (QList<QUrl>{QUrl(QString::fromUtf8(hrefs[0])), QUrl("http://example.org/"),
                                  QUrl("mailto:li@example.org")}));
    QCOMPARE(FForm->WebBrowser1->url(), QUrl("about:blank"));
    for (const QString& scheme : desktopSchemes) QDesktopServices::unsetUrlHandler(scheme);
    QCOMPARE(FDesktopOpened, QList<QUrl>());

    struct {
      const char* url;
      bool opens;
    } const schemes[] = {
        {"http://a.example/", true},
        {"HTTPS://a.example/", true},
        {"mailto:a@example.org", true},
        {"file:///etc/passwd", false},
        {"ftp://a.example/", false},
        {"data:text/html,x", false},
        {"javascript:x()", false},
        {"cid:pic", false},
        {"about:blank", false},
        {"ms-msdt:/id x", false},
        {"", false},
    };
    for (const auto& c : schemes) QCOMPARE(kv::IsOpenableLink(QUrl(c.url)), c.opens);
  }

  void noRequestLeavesTheView() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    connect(&server, &QTcpServer::newConnection, &server, [&] {
      while (server.hasPendingConnections()) {
        ++connections;
        server.nextPendingConnection()->close();
      }
    });
    QTemporaryDir temp;
    QList<QUrl> blocked;
    connect(FForm->WebBrowser1->Blocker(), &kv::TKvRequestBlocker::Blocked, &server,
            [&blocked](const QUrl& url) { blocked << url; });
    TSignalCounter cid(FForm->WebBrowser1->CidHandler(), &kv::TKvCidSchemeHandler::Requested);
    QVERIFY(Open(WriteRemoteMail(temp, server.serverPort())));
    QVERIFY(cid.Wait());
    Spin(800);  // time for any load, preconnect or refresh to reach the server
    QCOMPARE(connections, 0);
    QVERIFY(blocked.contains(
        QUrl(QStringLiteral("http://127.0.0.1:%1/image.png").arg(server.serverPort()))));
    // The meta refresh (to a URL the view could load) went nowhere.
    QCOMPARE(FForm->WebBrowser1->url(), QUrl("about:blank"));
    QCOMPARE(Js("document.getElementById('marker').textContent"),
             QVariant(QStringLiteral("remote")));
  }

  void cidImageLoads() {
    QTemporaryDir temp;
    TSignalCounter cid(FForm->WebBrowser1->CidHandler(), &kv::TKvCidSchemeHandler::Requested);
    QVERIFY(Open(WriteRemoteMail(temp, 9)));
    QVERIFY(cid.Wait());
    const QString complete = QStringLiteral("document.getElementById('pic').complete");
    QVERIFY(WaitUntil([&] { return Js(complete).toBool(); }));
    // 3 x 2 pixels: the picture came from the message, not a broken-image icon.
    QCOMPARE(Js("document.getElementById('pic').naturalWidth"), QVariant(3));
    QCOMPARE(Js("document.getElementById('pic').naturalHeight"), QVariant(2));
  }

  void cidImagesBelongToTheirMessage() {
    // Two messages whose inline images share a Content-ID: the second shows its own.
    QTemporaryDir temp;
    QByteArray mail = ReadAll(Data("app/remote.eml.in"));
    mail.replace("@PORT@", "9");
    const QString first = temp.filePath("first.eml");
    const QString second = temp.filePath("second.eml");
    {
      QFile f(first);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(mail);
    }
    {
      // The same message with a 1 x 1 picture under the same Content-ID.
      QByteArray other = mail;
      const qsizetype start = other.indexOf("iVBOR");
      const qsizetype end = other.indexOf("\r\n--b4--");
      other.replace(start, end - start,
                    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4n8YAAAPNAWbDbP9a"
                    "AAAAAElFTkSuQmCC");
      QFile f(second);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(other);
    }
    const QString width = QStringLiteral(
        "(function(){var i=document.getElementById('pic');return "
        "i.complete?i.naturalWidth:-1;})()");
    QVERIFY(Open(first));
    QVERIFY(WaitUntil([&] { return Js(width).toInt() >= 0; }));
    QCOMPARE(Js(width), QVariant(3));
    QVERIFY(Open(second));
    QVERIFY(WaitUntil([&] { return Js(width).toInt() >= 0; }));
    QCOMPARE(Js(width), QVariant(1));
  }

  void loginChecks_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("boxes");
    const QString badPort = QStringLiteral("端口无效：请输入 1 到 65535 之间的数字");
    QTest::newRow("port 0") << "localhost"
                            << "0" << QStringList{badPort};
    QTest::newRow("port too high") << "localhost"
                                   << "65536" << QStringList{badPort};
    QTest::newRow("port text") << "localhost"
                               << "pop" << QStringList{badPort};
    const QString noHost = QStringLiteral("登录失败：未指定有效的Pop3服务器");
    QTest::newRow("empty host") << ""
                                << "110" << QStringList{noHost};
    QTest::newRow("blank host") << "  \t"
                                << "110" << QStringList{noHost};
  }
  void loginChecks() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QStringList, boxes);
    FForm->Edit1->setText(host);
    FForm->Edit2->setText(port);
    FForm->Button1Click();
    QCOMPARE(FBoxes, boxes);
    QVERIFY(FForm->Button1->isEnabled());
    QVERIFY(!FForm->FPop3->Connected());
  }

  void LoginTo(const kv::test::TPop3TestServer& server, const QString& password = "secret") {
    FForm->Edit1->setText("127.0.0.1");
    FForm->Edit2->setText(QString::number(server.Port()));
    FForm->Edit3->setText("user");
    FForm->Edit4->setText(password);
    FForm->Button1Click();
  }

  void loginPossibleAgainWhenConnectionCloses() {
    auto server = ScriptedPop3(TAfterList::Drop);
    LoginTo(*server);
    QCOMPARE(FBoxes, QStringList{"登录成功"});
    QCOMPARE(FForm->ListBox1->count(), 1);
    QCOMPARE(FForm->ListBox1->item(0)->text(), QStringLiteral("1=120"));
    QVERIFY(!FForm->Button1->isEnabled());
    // The server drops the connection: a new login must not need a restart.
    QVERIFY(WaitUntil([&] { return FForm->Button1->isEnabled(); }));
    QCOMPARE(FBoxes, (QStringList{"登录成功", "发生错误：服务器关闭了连接"}));
    QVERIFY(server->Unexpected.empty());
  }

  void loginPossibleAgainWhenDownloadTimesOut() {
    auto server = ScriptedPop3(TAfterList::Silence);
    FForm->FPop3->SetTimeOutInterValue(1);
    LoginTo(*server);
    QCOMPARE(FBoxes, QStringList{"登录成功"});
    FForm->ListBox1->item(0)->setSelected(true);
    FForm->Button3Click();  // its NOOP is never answered: the wait times out
    QVERIFY(WaitUntil([&] { return FForm->Button1->isEnabled(); }));
    QCOMPARE(FBoxes, (QStringList{"登录成功", "发生错误：连接超时"}));
    QVERIFY(FErrors.isEmpty());
  }

  // One failed login, one box: the reason after "登录失败：", nothing in the default display.
  void loginFailureShowsOneBox_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("box");  // the start of the one box
    QTest::newRow("refused") << "refused" << QStringLiteral("登录失败：连接失败: ");
    QTest::newRow("TLS certificate")
        << "tls" << QStringLiteral("登录失败：TLS 连接失败: 证书颁发者未知（");
    QTest::newRow("wrong password")
        << "password"
        << QStringLiteral("登录失败：用户名或密码错误（-ERR [AUTH] Authentication failed.）");
    QTest::newRow("time-out") << "timeout" << QStringLiteral("登录失败：等待超时");
  }
  void loginFailureShowsOneBox() {
    QFETCH(QString, failure);
    QFETCH(QString, box);
    using namespace kv::test;
    auto server = std::make_unique<TPop3TestServer>();
    server->Replies = {{"USER user", "+OK\r\n"},
                       {"PASS secret", "-ERR [AUTH] Authentication failed.\r\n"}};
    if (failure == "tls") {
      if (!TestCerts().ok) QSKIP("openssl could not make test certificates");
      server->ImplicitTls = true;  // a certificate nobody vouches for
      server->CertFile = TestCerts().selfCertFile;
      server->KeyFile = TestCerts().selfKeyFile;
      FForm->ComboBox1->setCurrentIndex(int(kv::TTlsMode::Implicit));
    }
    if (failure == "timeout") {
      FForm->FPop3->SetTimeOutInterValue(1);
      server->Replies["PASS secret"] = TReply{};
    }
    const quint16 port = server->Port();
    if (failure == "refused") server.reset();  // nothing listens there now
    FForm->Edit1->setText("127.0.0.1");
    FForm->Edit2->setText(QString::number(port));
    FForm->Edit3->setText("user");
    FForm->Edit4->setText("secret");
    FForm->Button1Click();
    QCOMPARE(FBoxes.size(), 1);
    QVERIFY2(FBoxes[0].startsWith(box), qPrintable(FBoxes[0]));
    QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
    QVERIFY(FForm->Button1->isEnabled());
    QVERIFY(!FBoxes[0].contains("secret"));
  }

  void receiveWithoutSelection() {
    FForm->Button3Click();
    QCOMPARE(FBoxes, QStringList{"请指定一个有效的邮件编号地址信息"});
    FForm->Button4Click();  // not logged in: the component ignores it
    QCOMPARE(FBoxes.size(), 1);
  }

  void securitySelectorSetsPort() {
    FForm->ComboBox1->setCurrentIndex(2);
    QCOMPARE(FForm->Edit2->text(), QStringLiteral("995"));
    FForm->ComboBox1->setCurrentIndex(0);
    QCOMPARE(FForm->Edit2->text(), QStringLiteral("110"));
    FForm->Edit2->setText("2110");
    FForm->ComboBox1->setCurrentIndex(2);
    QCOMPARE(FForm->Edit2->text(), QStringLiteral("2110"));
  }

  void progressTruncates_data() {
    QTest::addColumn<float>("progress");
    QTest::addColumn<int>("shown");
    QTest::newRow("57.9") << 57.9f << 57;
    QTest::newRow("99.9") << 99.9f << 99;
    QTest::newRow("100") << 100.0f << 100;
    QTest::newRow("0") << 0.0f << 0;
    QTest::newRow("above") << 250.0f << 100;
    QTest::newRow("below") << -3.0f << 0;
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << 0;
  }
  void progressTruncates() {
    QFETCH(float, progress);
    QFETCH(int, shown);
    FForm->ProgressBar1->setValue(42);
    FForm->FPop3->OnProgress(FForm->FPop3, progress);
    QCOMPARE(FForm->ProgressBar1->value(), shown);
  }

  void loginListDownload();
  void loginAgainAfterFailure();
  void secureLogin_data();
  void secureLogin();
};

namespace {

// The account of the Dovecot test server (its test.env), or an empty map.
QMap<QString, QString> DovecotAccount() {
  QMap<QString, QString> values;
  const QString path = qEnvironmentVariable("KVMAIL_DOVECOT_ENV");
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return values;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0 || line.startsWith('#')) continue;
    QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')) {
      value = value.mid(1, value.size() - 2);
    }
    values.insert(QString::fromUtf8(line.left(eq)).trimmed().remove("export "), value);
  }
  return values;
}

}  // namespace

void TTestWindow::loginListDownload() {
  const QMap<QString, QString> account = DovecotAccount();
  if (qEnvironmentVariableIsEmpty("KVMAIL_DOVECOT_ENV")) QSKIP("runs as ctest's app_dovecot");
  QVERIFY2(!account.isEmpty(), "the Dovecot test server's test.env is missing");
  QFile::remove("test.mht");
  FForm->Edit1->setText(account.value("POP3_HOST"));
  FForm->Edit2->setText(account.value("POP3_PORT"));
  FForm->Edit3->setText(account.value("USER_BASIC"));
  FForm->Edit4->setText(account.value("PASS_BASIC"));
  FForm->Button1Click();
  QCOMPARE(FBoxes, QStringList{"登录成功"});
  QVERIFY(!FForm->Button1->isEnabled());
  QVERIFY(FForm->ListBox1->count() >= 5);
  QCOMPARE(FForm->ListBox1->count(), FForm->FPop3->MailCount());
  QVERIFY(FForm->ListBox1->item(2)->text().startsWith("3="));

  FForm->ListBox1->item(2)->setSelected(true);
  TSignalCounter shown(FForm.get(), &TForm4::MailShown);
  TSignalCounter replaced(FForm->WebBrowser1, &kv::TKvMailWebView::BodyReplaced);
  FForm->Button3Click();
  QVERIFY(shown.Wait());
  QVERIFY(replaced.Wait());
  QCOMPARE(FForm->ProgressBar1->value(), 100);
  QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
  QCOMPARE(FBoxes.size(), 1);

  // What the window shows is message 3 as downloaded (the component keeps a copy).
  // The row is "number=size", then the subject that TOP brought in the background.
  const QByteArray downloaded = ReadAll("test.mht");
  QCOMPARE(QByteArray::number(downloaded.size()),
           FForm->ListBox1->item(2)->text().section(u' ', 0, 0).mid(2).toLatin1());
  kv::TKvMIMEParser parser;
  parser.LoadFromFile("test.mht");
  const kv::TMailView expected = kv::ShowMail(parser);
  const QString row =
      "3=" + QString::number(downloaded.size()) +
      (expected.Subject.empty() ? QString()
                                : "  " + QString::fromStdString(expected.Subject).simplified());
  QVERIFY2(WaitUntil([&] { return FForm->ListBox1->item(2)->text() == row; }),
           qPrintable(FForm->ListBox1->item(2)->text()));
  QCOMPARE(FForm->Label8->FullText(), expected.Subject.empty()
                                          ? QStringLiteral("无标题  ")
                                          : "标题：" + QString::fromStdString(expected.Subject));
  QCOMPARE(FForm->ListView1->topLevelItemCount(), int(expected.Attachments.size()));
  for (std::size_t i = 0; i < expected.Attachments.size(); ++i) {
    QCOMPARE(RowTexts(FForm->ListView1, int(i))[1],
             QString::fromStdString(expected.Attachments[i].FileName));
    QCOMPARE(FForm->FAttachments[i].Decode(), expected.Attachments[i].Content.Decode());
  }
  // The page's parser turns CR LF into LF.
  QString body = kv::BuildBodyHtml(expected.Body);
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  QVERIFY(!expected.Body.empty());
  QCOMPARE(Js("document.body.innerHTML").toString(), body);

  // Button4: "LIST 4"; the reply comes back as it is, in a message box.
  TSignalCounter noticed(this, &TTestWindow::Noticed);
  FForm->Button4Click();
  QVERIFY(noticed.Wait());
  QCOMPARE(FBoxes.size(), 2);
  QVERIFY2(FBoxes[1].startsWith("+OK 4 "), qPrintable(FBoxes[1]));
}

void TTestWindow::secureLogin_data() {
  QTest::addColumn<int>("security");  // index of ComboBox1
  QTest::addColumn<QString>("portKey");
  QTest::newRow("STARTTLS") << 1 << "POP3_PORT";
  QTest::newRow("SSL/TLS") << 2 << "POP3S_PORT";
}

void TTestWindow::secureLogin() {
  QFETCH(int, security);
  QFETCH(QString, portKey);
  const QMap<QString, QString> account = DovecotAccount();
  if (qEnvironmentVariableIsEmpty("KVMAIL_DOVECOT_ENV")) QSKIP("runs as ctest's app_dovecot");
  QVERIFY2(!account.isEmpty(), "the Dovecot test server's test.env is missing");
  // The test server's certificate comes from a CA of its own, picked as a user does.
  const QString caFile = account.value("CA_FILE");
  FForm->CaFileMenu->ChooseCaFile = [caFile](const QString&) { return caFile; };
  FForm->CaFileMenu->ChooseAction->trigger();
  FForm->ComboBox1->setCurrentIndex(security);
  FForm->Edit1->setText(account.value("POP3_HOST"));
  FForm->Edit2->setText(account.value(portKey));
  FForm->Edit3->setText(account.value("USER_BASIC"));
  FForm->Edit4->setText(account.value("PASS_BASIC"));
  FForm->Button1Click();
  QCOMPARE(FBoxes, QStringList{"登录成功"});
  QVERIFY(FForm->FPop3->TlsMode() != kv::TTlsMode::None);

  // Message 4 has an attachment.
  FForm->ListBox1->item(3)->setSelected(true);
  TSignalCounter shown(FForm.get(), &TForm4::MailShown);
  FForm->Button3Click();
  QVERIFY(shown.Wait());
  QCOMPARE(FForm->ProgressBar1->value(), 100);
  QCOMPARE(FForm->ListView1->topLevelItemCount(), 1);
  QCOMPARE(RowTexts(FForm->ListView1, 0)[1], QStringLiteral("notes.txt"));
  QVERIFY(FForm->FAttachments[0].Decode().find("Attachment line one") == 0);
  QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
}

void TTestWindow::loginAgainAfterFailure() {
  const QMap<QString, QString> account = DovecotAccount();
  if (qEnvironmentVariableIsEmpty("KVMAIL_DOVECOT_ENV")) QSKIP("runs as ctest's app_dovecot");
  QVERIFY2(!account.isEmpty(), "the Dovecot test server's test.env is missing");
  FForm->Edit1->setText(account.value("POP3_HOST"));
  FForm->Edit2->setText(account.value("POP3_PORT"));
  FForm->Edit3->setText(account.value("USER_BASIC"));
  FForm->Edit4->setText(account.value("PASS_BASIC") + "-wrong");
  FForm->Button1Click();
  QCOMPARE(FBoxes, QStringList{"登录失败：用户名或密码错误（-ERR [AUTH] Authentication failed.）"});
  QVERIFY(FForm->Button1->isEnabled());
  // The password never shows in what the user is told.
  QVERIFY(!FBoxes.join('\n').contains(account.value("PASS_BASIC")));

  FBoxes.clear();
  FForm->Edit4->setText(account.value("PASS_BASIC"));
  FForm->Button1Click();
  QCOMPARE(FBoxes, QStringList{"登录成功"});
  QVERIFY(FForm->ListBox1->count() >= 5);
}

QTEST_MAIN(TTestWindow)
#include "test_app.moc"
