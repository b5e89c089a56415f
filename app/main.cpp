// Program start: the application, the default error display and the one window.
// `kvmail FILE` shows that message file as "直接解析邮件文件" does.
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "KvApplicationSetup.h"
#include "KvDebugNames.h"
#include "KvIndexMailSource.h"
#include "KvMIMEParser.h"
#include "KvMailWebView.h"
#include "KvParseAhead.h"
#include "KvPlatform.h"
#include "KvSecure.h"
#include "KvSourceWorker.h"
#include "KvVersion.h"
#include "MailboxWindow.h"
#include "Unit4.h"

namespace {

// The last guard: an exception that escapes an event handler is shown, and the
// program goes on.
class TKvApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    bool handled = false;
    kv::RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
  }
};

void PrintHelp() {
  std::fputs(
      "Usage: kvmail [OPTION]... [FILE]\n"
      "  or:  kvmail --mailbox [--account NAME]\n"
      "  or:  kvmail --maildir DIR\n"
      "Receive mail from a POP3 server and read MIME messages, in one window.\n"
      "\n"
      "With FILE (a path or a file: URL) the window opens showing that message file.\n"
      "\n"
      "      --mailbox       open the mailbox window: the synced mail of the accounts\n"
      "                      that have a Maildir (Ctrl+M in the window opens it too)\n"
      "      --account NAME  with --mailbox, only that account\n"
      "      --maildir DIR   open the mailbox window on the Maildir DIR\n"
      "  -h, --help          show this help and exit\n"
      "  -V, --version       show the version and exit\n"
      "\n"
      "Qt's own options, such as -platform NAME, are accepted as well.\n"
      "\n"
      "Keys: Enter in a login box logs in; Enter or a double-click on a mailbox row\n"
      "downloads that message; Ctrl+O opens a message file; Ctrl+F finds text in the\n"
      "message; Ctrl+plus, Ctrl+minus and Ctrl+0 zoom; Ctrl+P saves the message as PDF;\n"
      "Shift+F10 or the Menu key on the attachment list opens its menu.\n"
      "\n"
      "Files: the login of the last run (never its password) is the [default] account\n"
      "of $XDG_CONFIG_HOME/kvmail/accounts.ini (~/.config when unset), as kvmail-cli\n"
      "--account default uses it; the window's place is kept in window.ini beside it.\n"
      "With \"记住密码\" ticked (the password box's menu) the password that logged in is\n"
      "kept in the desktop keyring and used when the password box is left empty.\n",
      stdout);
}

// --help and --version are answered before any application object exists, so that they
// work without a display (the manual pages are made from them at build time).
bool AnsweredInfoOption(int argc, char** argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      PrintHelp();
      return true;
    }
    if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-V")) {
      std::printf("kvmail %s\n", kv::kVersion);
      return true;
    }
  }
  return false;
}

// `kvmail FILE` names a path or a file: URL; the bytes of the path to open.
std::string MessageFile(const QString& argument) {
  QString path = argument;
  if (path.startsWith(QStringLiteral("file:"))) path = QUrl(path).toLocalFile();
  return QFile::encodeName(path).toStdString();
}

// The file of `kvmail FILE` or `kvmail -- FILE`, known before the application object exists:
// with nothing else on the line no Qt option can be among the words. Otherwise "".
QString LoneFileArgument(int argc, char** argv) {
  if (argc == 2 && argv[1][0] != '-') return QString::fromLocal8Bit(argv[1]);
  if (argc == 3 && std::strcmp(argv[1], "--") == 0) return QString::fromLocal8Bit(argv[2]);
  return {};
}

// `--mailbox [--account NAME]` or `--maildir DIR`; nothing when the words ask for neither.
struct TMailboxRequest {
  QString account;
  QString maildir;
  QString error;  // the words cannot be read
};

std::optional<TMailboxRequest> MailboxRequest(const QStringList& args) {
  if (args.size() < 2 ||
      (args.at(1) != u"--mailbox" && args.at(1) != u"--maildir" && args.at(1) != u"--account"))
    return std::nullopt;
  TMailboxRequest request;
  bool mailbox = false;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& word = args.at(i);
    if (word == u"--mailbox") {
      mailbox = true;
    } else if ((word == u"--account" || word == u"--maildir") && i + 1 < args.size()) {
      (word == u"--account" ? request.account : request.maildir) = args.at(++i);
    } else if (word == u"--account" || word == u"--maildir") {
      request.error = QStringLiteral("%1 needs a value").arg(word);
      return request;
    } else {
      request.error = QStringLiteral("unexpected argument: %1").arg(word);
      return request;
    }
  }
  if (!request.account.isEmpty() && !request.maildir.isEmpty())
    request.error = QStringLiteral("--account and --maildir exclude each other");
  else if (!request.account.isEmpty() && !mailbox)
    request.error = QStringLiteral("--account goes with --mailbox");
  return request;
}

// Without a display the window cannot open: one sentence and status 1, not Qt's plugin text
// and an abort. Where Qt was told its platform (QT_QPA_PLATFORM, -platform), it decides.
constexpr char kNoDisplay[] =
    "kvmail: no display to open the window on: set DISPLAY or WAYLAND_DISPLAY, or use "
    "kvmail-cli\n";

bool PlatformNamed(int argc, char** argv) {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (!std::strcmp(argv[i], "-platform") || !std::strcmp(argv[i], "--platform")) return true;
  }
  return false;
}

bool DisplayKnown() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// While the application object is made: a display that is named but cannot be reached ends
// the same way, and Qt's own lines about it are left out.
QtMessageHandler gOuterHandler = nullptr;
void StartMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fputs(kNoDisplay, stderr);
    std::_Exit(1);
  }
  if (context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0) return;
  if (gOuterHandler != nullptr) gOuterHandler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
  kv::DisableCoreDumps();  // inherited by the WebEngine processes too
  kv::LimitMallocArenas();
  if (AnsweredInfoOption(argc, argv)) return 0;
  if (!PlatformNamed(argc, argv) && !DisplayKnown()) {
    std::fputs(kNoDisplay, stderr);
    return 1;
  }
  kv::PrepareWebEngine();  // before the application object, as WebEngine requires
  // `kvmail FILE`: the file is read and parsed while the application, the window and its view
  // start (WebEngine takes about as long as a large message takes to parse), from the first
  // moment the file is known. The parser reads neither the environment nor the C library's
  // locale, which the application object sets as it is made.
  std::unique_ptr<kv::TKvParseAhead> parse;
  if (const QString lone = LoneFileArgument(argc, argv); !lone.isEmpty())
    parse = std::make_unique<kv::TKvParseAhead>(MessageFile(lone));
  gOuterHandler = qInstallMessageHandler(StartMessages);
  TKvApplication app(argc, argv);
  qInstallMessageHandler(gOuterHandler);
  QApplication::setApplicationName(QStringLiteral("kvmail"));
  QApplication::setApplicationVersion(QString::fromLatin1(kv::kVersion));
  QGuiApplication::setDesktopFileName(QStringLiteral("kvmail"));
  QApplication::setWindowIcon(kv::AppIcon());
  // Installed before the window exists, so that its dialogs and menus are made translated.
  const std::vector<std::unique_ptr<QTranslator>> translators = kv::LoadQtTranslators();
  for (const auto& translator : translators) QCoreApplication::installTranslator(translator.get());
  const std::unique_ptr<QTranslator> windowTexts = kv::LoadWindowTranslator();
  if (windowTexts) QCoreApplication::installTranslator(windowTexts.get());
  kv::SetDefaultErrorDisplay([](const std::string& text) {
    ShowMessageBox(QApplication::activeWindow(),
                   QString::fromUtf8(text.data(), qsizetype(text.size())), true);
  });

  QStringList args = QApplication::arguments();
  // The mailbox window instead of the classic dialog.
  if (std::optional<TMailboxRequest> mailbox = MailboxRequest(args)) {
    parse.reset();
    if (!mailbox->error.isEmpty()) {
      std::fprintf(stderr, "kvmail: %s\n", mailbox->error.toLocal8Bit().constData());
      return 2;
    }
    TMailboxWindow window(kv::OpenMailSource);
    if (!mailbox->maildir.isEmpty()) {
      window.AddMaildir(mailbox->maildir);
    } else {
      window.LoadAccounts(mailbox->account);  // says in the status bar what it lacks
    }
    window.show();
    return app.exec();
  }
  if (args.size() > 1 && args.at(1) == u"--") args.removeAt(1);  // "kvmail -- -odd-name.eml"
  // The file the application's arguments name is the one shown (they are without Qt's own
  // options); the early parse counts only if it read the same file.
  if (args.size() > 1) {
    const std::string file = MessageFile(args.at(1));
    if (parse && parse->File() != file) parse.reset();
    if (!parse) parse = std::make_unique<kv::TKvParseAhead>(file);
  } else {
    parse.reset();
  }

  TForm4 form;
  // Ctrl+M: the mailbox window over the accounts, one for the session.
  QPointer<TMailboxWindow> mailboxWindow;
  AddMailboxShortcut(&form, [&mailboxWindow] {
    if (!mailboxWindow) {
      mailboxWindow = new TMailboxWindow(kv::OpenMailSource);
      mailboxWindow->setAttribute(Qt::WA_DeleteOnClose);
      mailboxWindow->LoadAccounts();
    }
    mailboxWindow->show();
    mailboxWindow->raise();
    mailboxWindow->activateWindow();
  });
  if (kv::DebugNameWanted("window")) {
    // For the window benchmark, which reads the screen: the moments the labels and rows
    // are set and the body's last piece is in.
    QObject::connect(&form, &TForm4::MailShown, &form,
                     [] { std::fputs("kvmail: window: shown\n", stderr); });
    QObject::connect(&form, &TForm4::MailFullyShown, &form,
                     [] { std::fputs("kvmail: window: fully shown\n", stderr); });
  }
  form.show();
  if (parse) {
    parse->WhenDone(&form, [&form, &parse] { form.OpenParsed([&] { return parse->Take(); }); });
  }
  const int status = app.exec();
  delete mailboxWindow.data();
  if (parse) parse->Forget();  // the window goes; a parse still running is waited for
  return status;
}
