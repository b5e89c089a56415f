// Makes the README's picture: the window showing one message file, saved as PNG.
//   app_screenshot MESSAGE OUT.png
// Run under a display (scripts/screenshot uses Xvfb).
#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

#include "KvApplicationSetup.h"
#include "KvMailWebView.h"
#include "KvPlatform.h"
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
  int status = 0;
  kv::SetDefaultErrorDisplay([&status](const std::string& text) {
    std::fprintf(stderr, "app_screenshot: %s\n", text.c_str());
    status = 1;
  });
  TForm4 form;
  form.MessageBox = [&status](const QString& text) {
    std::fprintf(stderr, "app_screenshot: %s\n", qPrintable(text));
    status = 1;
  };
  form.show();
  TSignalCounter replaced(form.WebBrowser1, &kv::TKvMailWebView::BodyReplaced);
  form.OpenFile(args.at(1));
  if (!replaced.Wait() || status != 0) {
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
