// How the program presents itself: the icon.
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QTest>
#include <QWebEnginePage>
#include <array>
#include <memory>

#include "KvApplicationSetup.h"
#include "KvMailWebView.h"
#include "TestSupport.h"

namespace {

void PrepareBeforeApplication() {
  kv::PrepareWebEngine();
}
Q_CONSTRUCTOR_FUNCTION(PrepareBeforeApplication)

}  // namespace

class TTestAppSetup : public QObject {
  Q_OBJECT

 private slots:
  // The compiled-in envelope renders (resource and SVG support present), so the window
  // and the task bar never go without an icon.
  void icon() {
    const QImage image = kv::OwnAppIcon().pixmap(48, 48).toImage();
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(48, 48));
    QVERIFY(qAlpha(image.pixel(24, 24)) > 0);  // the envelope's middle is painted
    QVERIFY(qAlpha(image.pixel(0, 0)) == 0);   // its corner is not: a drawing, not a fill
    QVERIFY(!kv::AppIcon().pixmap(48, 48).isNull());
  }
};

QTEST_MAIN(TTestAppSetup)
#include "test_app_setup.moc"
