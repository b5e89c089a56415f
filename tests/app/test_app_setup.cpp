// How the program presents itself: the interface language from the environment, Qt's own
// texts in that language, the icon, and the view's context menu.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QQuickWindow>
#include <QTest>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <array>
#include <memory>

#include "KvApplicationSetup.h"
#include "KvMailWebView.h"
#include "KvRemoteContentBar.h"
#include "KvStatusBar.h"
#include "TestSupport.h"
#include "Unit4.h"

namespace {

// Checks how the program sets itself up from its surroundings: the language chosen from
// environment variables, the translations loaded for it, the view's context menu, its drawing and
// the icon. The language tests are table-driven: a slot ending in _data fills rows, and the slot
// it is named after runs once per row with a TLocaleEnvironment in scope. Environment variables
// and installed translators are process-wide, so each row relies on destructors to undo them
// before the next. The view tests put a body into a view, wait for BodyReplaced, and only then
// question the page or grab its pixels.
void PrepareBeforeApplication() {
  kv::PrepareWebEngine();
}
// Registers the function to run during static initialization, before the main() from QTEST_MAIN
// constructs the QApplication; initTestCase would already be too late for that.
Q_CONSTRUCTOR_FUNCTION(PrepareBeforeApplication)

constexpr std::array<const char*, 4> kLocaleVariables = {"LANGUAGE", "LC_ALL", "LC_MESSAGES",
                                                         "LANG"};

// Sets the four variables gettext reads (a null value unsets one) and puts the test's
// own values back when it goes.
class TLocaleEnvironment {
 public:
  // Values pair with kLocaleVariables by index: LANGUAGE, LC_ALL, LC_MESSAGES, LANG. All four are
  // written every time, so a setting on the machine running the test cannot leak into a row.
  explicit TLocaleEnvironment(const std::array<QByteArray, 4>& values) {
    for (size_t i = 0; i < kLocaleVariables.size(); ++i) {
      FSaved[i] = qgetenv(kLocaleVariables[i]);
      // Kept apart from the value: it decides in the destructor whether the saved value goes back
      // or the variable is removed.
      FWasSet[i] = qEnvironmentVariableIsSet(kLocaleVariables[i]);
      Set(kLocaleVariables[i], values[i]);
    }
  }
  ~TLocaleEnvironment() {
    for (size_t i = 0; i < kLocaleVariables.size(); ++i) {
      Set(kLocaleVariables[i], FWasSet[i] ? FSaved[i] : QByteArray());
    }
  }

 private:
  static void Set(const char* name, const QByteArray& value) {
    // Null and empty differ here: QByteArray() removes the variable, while QByteArray("") sets it
    // to an empty string, which the "falls through" rows depend on.
    if (value.isNull()) {
      qunsetenv(name);
    } else {
      qputenv(name, value);
    }
  }
  std::array<QByteArray, 4> FSaved;
  std::array<bool, 4> FWasSet{};
};

// The actions of the popup menu that a right-click at `pos` on `view` opens; the menu
// is closed again.
QList<QAction*> ContextMenuAt(kv::TKvMailWebView* view, QPoint pos) {
  // Filled before the menu is closed. The caller only compares these pointers with the page's own
  // actions and does not follow them.
  QList<QAction*> actions;
  bool seen = false;
  // The menu opens some time after the click and may run an event loop of its own; a timer still
  // fires inside such a loop, where code placed after the click would have to wait.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      actions = menu->actions();
      seen = true;
      menu->close();
    }
  });
  // Started before the click, so it is already ticking if handling the click enters a nested loop.
  poll.start(20);
  // The web view hands its input to an inner widget, its focus proxy; a click sent to the view
  // itself would not reach the page.
  QTest::mouseClick(view->focusProxy(), Qt::RightButton, {}, pos);
  // With no menu within 10 seconds the list stays empty, and the caller's comparison fails.
  WaitUntil([&] { return seen; }, 10000);
  return actions;
}

}  // namespace

class TTestAppSetup : public QObject {
  Q_OBJECT

 private slots:
  // The rows fix the order of precedence: LANGUAGE, then LC_ALL, LC_MESSAGES and LANG, with the
  // first non-empty one deciding. Only the language code "en" gives true; everything else, German
  // included, gives false.
  void uiLanguage_data() {
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcMessages");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<bool>("english");
    // Null, so TLocaleEnvironment removes the variable instead of emptying it.
    const QByteArray unset;
    QTest::newRow("nothing set") << unset << unset << unset << unset << false;
    QTest::newRow("LANG English") << unset << unset << unset << QByteArray("en_US.UTF-8") << true;
    QTest::newRow("LANG bare en") << unset << unset << unset << QByteArray("en") << true;
    // Territory and modifier do not count: "en_IE@euro" is still language "en".
    QTest::newRow("LANG with modifier")
        << unset << unset << unset << QByteArray("en_IE@euro") << true;
    QTest::newRow("LANG Chinese") << unset << unset << unset << QByteArray("zh_CN.UTF-8") << false;
    QTest::newRow("LANG C") << unset << unset << unset << QByteArray("C") << false;
    QTest::newRow("LANG C.UTF-8") << unset << unset << unset << QByteArray("C.UTF-8") << false;
    QTest::newRow("LANG POSIX") << unset << unset << unset << QByteArray("POSIX") << false;
    QTest::newRow("LANG German") << unset << unset << unset << QByteArray("de_DE.UTF-8") << false;
    QTest::newRow("LANG Esperanto, not en") << unset << unset << unset << QByteArray("eo") << false;
    QTest::newRow("LC_MESSAGES over LANG")
        << unset << unset << QByteArray("en_GB.UTF-8") << QByteArray("zh_CN.UTF-8") << true;
    QTest::newRow("LC_MESSAGES Chinese over LANG English")
        << unset << unset << QByteArray("zh_CN.UTF-8") << QByteArray("en_US.UTF-8") << false;
    QTest::newRow("LC_ALL over LC_MESSAGES")
        << unset << QByteArray("zh_CN.UTF-8") << QByteArray("en_US.UTF-8") << unset << false;
    QTest::newRow("LANGUAGE over all")
        << QByteArray("en") << QByteArray("zh_CN.UTF-8") << unset << unset << true;
    // LANGUAGE is a colon-separated list. Its first entry, zh_CN, settles the matter, so neither
    // the later "en" nor the English LANG is considered.
    QTest::newRow("LANGUAGE first entry decides")
        << QByteArray("zh_CN:en") << unset << unset << QByteArray("en_US.UTF-8") << false;
    // "::en_US" splits into two empty entries and "en_US"; the third is the first that counts, and
    // it beats the Chinese LANG.
    QTest::newRow("LANGUAGE empty entries skipped")
        << QByteArray("::en_US") << unset << unset << QByteArray("zh_CN.UTF-8") << true;
    QTest::newRow("empty LANGUAGE falls through")
        << QByteArray("") << unset << unset << QByteArray("en_US.UTF-8") << true;
    QTest::newRow("empty LC_MESSAGES falls through")
        << unset << unset << QByteArray("") << QByteArray("en_US.UTF-8") << true;
  }
  void uiLanguage() {
    QFETCH(QByteArray, language);
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcMessages);
    QFETCH(QByteArray, lang);
    QFETCH(bool, english);
    // Must be a named variable: a temporary would restore the old values before the next line
    // reads them.
    TLocaleEnvironment environment({language, lcAll, lcMessages, lang});
    QCOMPARE(kv::UiLanguageIsEnglish(), english);
  }

  // Qt's dialogs, standard buttons and the view's menu speak the window's language.
  void qtTextsInUiLanguage_data() {
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("lookIn");
    QTest::addColumn<QString>("print");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("copy");
    QTest::addColumn<QString>("selectAll");
    QTest::newRow("Chinese") << QByteArray("zh_CN.UTF-8") << "查找范围："
                             << "打印"
                             << "取消"
                             << "复制"
                             << "全选";
    QTest::newRow("C gets Chinese") << QByteArray("C") << "查找范围："
                                    << "打印"
                                    << "取消"
                                    << "复制"
                                    << "全选";
    QTest::newRow("English") << QByteArray("en_US.UTF-8") << "Look in:"
                             << "Print"
                             << "Cancel"
                             << "Copy"
                             << "Select all";
  }
  void qtTextsInUiLanguage() {
    QFETCH(QByteArray, lang);
    QFETCH(QString, lookIn);
    QFETCH(QString, print);
    QFETCH(QString, cancel);
    QFETCH(QString, copy);
    QFETCH(QString, selectAll);
    // The three variables that outrank LANG are unset, so the row's value alone decides.
    TLocaleEnvironment environment({QByteArray(), QByteArray(), QByteArray(), lang});
    const auto translators = kv::LoadQtTranslators();
    // Installing does not pass ownership. The translators must live until the end of the row,
    // where their destruction also uninstalls them and leaves the next row a clean start.
    for (const auto& t : translators) QCoreApplication::installTranslator(t.get());
    // Context and source text together form the lookup key. Without a matching entry translate()
    // returns the source text, so "Look in:" is also what an untranslated lookup gives.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), lookIn);
    QCOMPARE(QCoreApplication::translate("QPrintDialog", "Print"), print);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
    // A view made after the translators were installed, as the program's window is.
    QWidget window;
    auto* view = new kv::TKvMailWebView(&window);
    QCOMPARE(view->page()->action(QWebEnginePage::Copy)->text(), copy);
    QCOMPARE(view->page()->action(QWebEnginePage::SelectAll)->text(), selectAll);
  }

  // The window's own texts are English for an English user only; its boxes too.
  void windowTexts_data() {
    QTest::addColumn<QByteArray>("language");
    // Same order as the list "shown" in windowTexts, since the two are compared position by
    // position; a new text has to be added to both languages and to that list.
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("English") << QByteArray("en_US")
                             << QStringList{"Log in",
                                            "Open message file",
                                            "Password",
                                            "Attachment name",
                                            "None",
                                            "Show remote content",
                                            "Not connected",
                                            "Refresh",
                                            "Invalid port: enter a number from 1 to 65535"};
    const QStringList chinese = {"登录",
                                 "直接解析邮件文件",
                                 "密码",
                                 "附件名称",
                                 "无",
                                 "显示远程内容",
                                 "未连接",
                                 "刷新",
                                 "端口无效：请输入 1 到 65535 之间的数字"};
    QTest::newRow("Chinese") << QByteArray("zh_CN") << chinese;
    QTest::newRow("C gets Chinese") << QByteArray("C") << chinese;
  }
  void windowTexts() {
    QFETCH(QByteArray, language);
    QFETCH(QStringList, texts);
    TLocaleEnvironment environment({language, QByteArray(), QByteArray(), QByteArray()});
    const std::unique_ptr<QTranslator> translator = kv::LoadWindowTranslator();
    // A translator exists for English only: "en_US" must yield one, "zh_CN" and "C" a null
    // pointer, which leaves the window's built-in Chinese texts.
    QCOMPARE(bool(translator), language.startsWith("en"));
    // Installed before the form is built, so that texts set during construction are translated.
    // Being declared earlier, the translator also outlives the form.
    if (translator) QCoreApplication::installTranslator(translator.get());
    TForm4 form;
    QStringList boxes;
    form.MessageBox = [&boxes](const QString& text) { boxes << text; };
    // 0 lies just below the permitted 1 to 65535, so the click ends in the invalid port message,
    // the ninth expected text.
    form.Edit2->setText(QStringLiteral("0"));
    form.Button1Click();
    // boxes.value(0) gives an empty string when no box appeared, so that case fails the comparison
    // instead of reading past the list.
    const QStringList shown = {form.Button1->text(),
                               form.Button2->text(),
                               form.Label4->text(),
                               form.ListView1->headerItem()->text(0),
                               form.ComboBox1->itemText(0),
                               form.RemoteContentBar->ShowButton->text(),
                               form.StatusBar1->Text(),
                               form.RefreshAction->text(),
                               boxes.value(0)};
    QCOMPARE(shown, texts);
    // Not cut off in the longer language either.
    QVERIFY(form.Label4->width() >= form.Label4->sizeHint().width());
  }

  // Right-clicking text or a link offers Copy and Select All, nothing that navigates.
  void contextMenu_data() {
    // Holds the id of the element to click, which is inserted into the script below.
    QTest::addColumn<QString>("element");
    QTest::newRow("text") << "text";
    QTest::newRow("link") << "link";
  }
  void contextMenu() {
    QFETCH(QString, element);
    QWidget window;
    window.resize(400, 300);
    auto* view = new kv::TKvMailWebView(&window);
    view->resize(400, 300);
    window.show();
    // Connected before SetBody, so the signal cannot be missed.
    TSignalCounter replaced(view, &kv::TKvMailWebView::BodyReplaced);
    view->SetBody(
        QStringLiteral("<p id='text'>Some words to copy</p>"
                       "<p><a id='link' href='https://example.org/'>a link</a></p>"));
    QVERIFY(replaced.Wait());
    // The element's middle, measured from the top left of the page's visible area, serves directly
    // as the click position in the view.
    const QVariantList at =
        RunJs(view->page(),
              QStringLiteral(
                  "(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                  "return [r.left + r.width / 2, r.top + r.height / 2];})()")
                  .arg(element))
            .toList();
    // A script that fails gives no two-element list; stopping here keeps at[0] and at[1] valid.
    QCOMPARE(at.size(), 2);
    QVERIFY(view->focusProxy());
    const QList<QAction*> actions =
        ContextMenuAt(view, QPoint(int(at[0].toDouble()), int(at[1].toDouble())));
    // Compared as a whole: these very action objects, in this order, so one extra entry such as
    // Back fails the test.
    const QList<QAction*> expected = {view->page()->action(QWebEnginePage::Copy),
                                      view->page()->action(QWebEnginePage::SelectAll)};
    QCOMPARE(actions, expected);
  }

  // The view is drawn in software (no GL context in the window, whatever the machine has),
  // and what it draws reaches the window: the body's red block is in the view's picture.
  void viewDrawnInSoftware() {
    QCOMPARE(QQuickWindow::sceneGraphBackend(), QStringLiteral("software"));
    QWidget window;
    window.resize(400, 300);
    auto* view = new kv::TKvMailWebView(&window);
    view->resize(400, 300);
    window.show();
    TSignalCounter replaced(view, &kv::TKvMailWebView::BodyReplaced);
    view->SetBody(QStringLiteral(
        "<div style='position:fixed;left:0;top:0;width:200px;height:100px;background:#f00'>"
        "</div>"));
    QVERIFY(replaced.Wait());
    // (100, 50) is the middle of the 200 by 100 block. Polled, because the new body may be in
    // place before it has been painted.
    QVERIFY(WaitUntil([&] { return view->grab().toImage().pixel(100, 50) == qRgb(255, 0, 0); }));
    // (300, 200) lies right of and below the block, so white there shows that the red is the block
    // and not the whole picture.
    QCOMPARE(view->grab().toImage().pixel(300, 200), qRgb(255, 255, 255));
  }

  // The compiled-in envelope renders (resource and SVG support present), so the window
  // and the task bar never go without an icon.
  void icon() {
    const QImage image = kv::OwnAppIcon().pixmap(48, 48).toImage();
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(48, 48));
    QVERIFY(qAlpha(image.pixel(24, 24)) > 0);  // the envelope's middle is painted
    QVERIFY(qAlpha(image.pixel(0, 0)) == 0);   // its corner is not: a drawing, not a fill
    // Only presence is required of this icon; the pixel checks above apply to the compiled-in one.
    QVERIFY(!kv::AppIcon().pixmap(48, 48).isNull());
  }
};

QTEST_MAIN(TTestAppSetup)
#include "test_app_setup.moc"
