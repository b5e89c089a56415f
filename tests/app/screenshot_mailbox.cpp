// Makes the README's picture of the mailbox window: a generated mailbox of a few hundred
// messages (bench/index_gen.py) as an account, its newest message with an attachment
// chosen, saved as PNG.
//   app_screenshot_mailbox MAILDIR OUT.png
// Run under a display (scripts/screenshot --mailbox uses Xvfb).
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>

#include "KvAccounts.h"
#include "KvApplicationSetup.h"
#include "KvIndexMailSource.h"
#include "KvMailWebView.h"
#include "KvMessageListModel.h"
#include "KvMessagePane.h"
#include "MailboxWindow.h"
#include "TestSupport.h"

int main(int argc, char** argv) {
  kv::PrepareWebEngine();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kvmail"));
  const auto qtTexts = kv::LoadQtTranslators();
  for (const auto& translator : qtTexts) QCoreApplication::installTranslator(translator.get());
  const std::unique_ptr<QTranslator> windowTexts = kv::LoadWindowTranslator();
  if (windowTexts) QCoreApplication::installTranslator(windowTexts.get());
  const QStringList args = QApplication::arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: app_screenshot_mailbox MAILDIR OUT.png\n");
    return 2;
  }
  // The first start's window, with the Maildir as the account "work".
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + QStringLiteral("/cache")));
  kv::TKvAccount account;
  account.name = "work";
  account.host = "pop.example.org";
  account.user = "lin.wei";
  account.tls = kv::TTlsMode::Implicit;
  account.maildir = QFile::encodeName(args.at(1)).toStdString();
  std::string error;
  if (!kv::SaveAccount(account, error)) {
    std::fprintf(stderr, "app_screenshot_mailbox: %s\n", error.c_str());
    return 1;
  }
  TMailboxWindow window(kv::OpenMailSource);
  window.resize(1180, 760);
  window.show();
  // A new index is filled by the reconcile that follows the opening.
  TSignalCounter reconciled(&window, &TMailboxWindow::ListReconciled);
  if (!window.LoadAccounts() || !reconciled.Wait(1, 120000) || window.Model->TotalCount() == 0) {
    std::fprintf(stderr, "app_screenshot_mailbox: no mail in %s\n", qPrintable(args.at(1)));
    return 1;
  }
  // Threads shown, and the newest message with an attachment in the preview.
  window.ThreadsAction->trigger();
  QModelIndex chosen = window.Model->index(0, 0);
  for (int row = 0; row < window.Model->rowCount() && row < 30; ++row) {
    const QModelIndex index = window.Model->index(row, 0);
    if (window.Model->data(index, kv::TKvMessageListModel::AttachmentRole).toInt() > 0) {
      chosen = index;
      break;
    }
  }
  window.List->expandAll();
  TSignalCounter shown(&window, &TMailboxWindow::PreviewShown);
  TSignalCounter full(window.Preview, &kv::TKvMessagePane::FullyShown);
  window.List->setCurrentIndex(chosen);
  if (!shown.Wait() || !full.Wait()) {
    std::fprintf(stderr, "app_screenshot_mailbox: the message did not show\n");
    return 1;
  }
  window.ShowStatus(
      QCoreApplication::translate("TMailboxWindow", "%1 封邮件").arg(window.Model->MessageCount()));
  Spin(1500);  // the page paints after the body is in
  if (!window.grab().save(args.at(2))) {
    std::fprintf(stderr, "app_screenshot_mailbox: cannot write %s\n", qPrintable(args.at(2)));
    return 1;
  }
  return 0;
}
