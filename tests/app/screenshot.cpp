// Makes the README's picture: the window after logging in to a scripted server on
// 127.0.0.1 and downloading one message file from it, so that the status bar shows the
// finished download; saved as PNG.
//   app_screenshot MESSAGE OUT.png
// Run under a display (scripts/screenshot uses Xvfb).
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

#include "KvApplicationSetup.h"
#include "KvMailWebView.h"
#include "KvPlatform.h"
#include "KvPop3TestServer.h"
#include "TestSupport.h"
#include "Unit4.h"

int main(int argc, char** argv) {
  kv::PrepareWebEngine();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kvmail"));
  // In the interface language, as the program shows it.
  const auto qtTexts = kv::LoadQtTranslators();
  for (const auto& translator : qtTexts) QCoreApplication::installTranslator(translator.get());
  const std::unique_ptr<QTranslator> windowTexts = kv::LoadWindowTranslator();
  if (windowTexts) QCoreApplication::installTranslator(windowTexts.get());
  const QStringList args = QApplication::arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: app_screenshot MESSAGE OUT.png\n");
    return 2;
  }
  QFile file(args.at(1));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "app_screenshot: cannot read %s\n", qPrintable(args.at(1)));
    return 1;
  }
  const std::string message = file.readAll().toStdString();
  kv::test::TPop3TestServer server;
  server.Replies = {
      {"USER reader", "+OK\r\n"},
      {"PASS secret", "+OK\r\n"},
      {"NOOP", "+OK\r\n"},
      {"LIST", "+OK\r\n1 " + std::to_string(message.size()) + "\r\n.\r\n"},
      {"RETR 1", "+OK\r\n" + kv::test::Stuffed(message)},
  };

  int status = 0;
  kv::SetDefaultErrorDisplay([&status](const std::string& text) {
    std::fprintf(stderr, "app_screenshot: %s\n", text.c_str());
    status = 1;
  });
  // The first start's window, whatever the user's settings remember.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  TForm4 form;
  form.MessageBox = [&status](const QString& text) {
    if (text == TForm4::tr("登录成功")) return;
    std::fprintf(stderr, "app_screenshot: %s\n", qPrintable(text));
    status = 1;
  };
  form.show();
  form.Edit1->setText(QStringLiteral("127.0.0.1"));
  form.Edit2->setText(QString::number(server.Port()));
  form.Edit3->setText(QStringLiteral("reader"));
  form.Edit4->setText(QStringLiteral("secret"));
  form.Button1Click();
  if (status != 0 || form.ListBox1->count() != 1) {
    std::fprintf(stderr, "app_screenshot: the login did not work\n");
    return 1;
  }
  TSignalCounter shown(&form, &TForm4::MailShown);
  TSignalCounter replaced(form.WebBrowser1, &kv::TKvMailWebView::BodyReplaced);
  form.ListBox1->item(0)->setSelected(true);
  form.Button3Click();
  if (!shown.Wait() || !replaced.Wait() || status != 0) {
    std::fprintf(stderr, "app_screenshot: the message did not show\n");
    return 1;
  }
  if (form.ListView1->topLevelItemCount() > 0) form.ListView1->topLevelItem(0)->setSelected(true);
  Spin(1500);  // the page paints after the body is in
  if (!form.grab().save(args.at(2))) {
    std::fprintf(stderr, "app_screenshot: cannot write %s\n", qPrintable(args.at(2)));
    return 1;
  }
  return 0;
}
