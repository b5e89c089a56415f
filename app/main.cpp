// Program start: the application, the default error display and the one window.
// `kvmail FILE` shows that message file as "直接解析邮件文件" does.
#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <exception>

#include "KvMailWebView.h"
#include "KvPlatform.h"
#include "KvSecure.h"
#include "Unit4.h"

namespace {

// The last guard: an exception that escapes an event handler is shown, and the
// program goes on.
class TKvApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      kv::ShowDefaultError(e.what());
    } catch (...) {
      kv::ShowDefaultError("unknown error");
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  kv::DisableCoreDumps();  // inherited by the WebEngine processes too
  kv::PrepareWebEngine();  // before the application object, as WebEngine requires
  TKvApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kvmail"));
  QGuiApplication::setDesktopFileName(QStringLiteral("kvmail"));
  kv::SetDefaultErrorDisplay([](const std::string& text) {
    ShowMessageBox(QApplication::activeWindow(),
                   QString::fromUtf8(text.data(), qsizetype(text.size())));
  });

  TForm4 form;
  form.show();
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) {
    QString path = args.at(1);
    if (path.startsWith(QStringLiteral("file:"))) path = QUrl(path).toLocalFile();
    QTimer::singleShot(0, &form, [&form, path] { form.OpenFile(path); });
  }
  return app.exec();
}
