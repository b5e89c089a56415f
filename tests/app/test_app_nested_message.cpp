// The window on a message that carries other messages: one forwarded inline shows in the
// body as a block opened by its header, read back from the page; its attachment and the
// attached messages are rows.
#include <QLabel>
#include <QLocale>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "KvMailWebView.h"
#include "KvPlatform.h"
#include "TestSupport.h"
#include "Unit4.h"

namespace {
void PrepareBeforeApplication() {
  kv::PrepareWebEngine();
}
Q_CONSTRUCTOR_FUNCTION(PrepareBeforeApplication)
}  // namespace

class TTestNestedMessage : public QObject {
  Q_OBJECT

 private:
  QStringList FErrors;

  static QVariant Js(TForm4& form, const QString& script) {
    return RunJs(form.WebBrowser1->page(), script);
  }

 private slots:
  void initTestCase() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    kv::SetDefaultErrorDisplay(
        [this](const std::string& text) { FErrors << QString::fromStdString(text); });
  }

  void forwardedMessagesShowNested() {
    TForm4 form;
    QStringList boxes;
    form.MessageBox = [&boxes](const QString& text) { boxes << text; };
    form.show();
    TSignalCounter replaced(form.WebBrowser1, &kv::TKvMailWebView::BodyReplaced);
    form.OpenFile(QStringLiteral(KVMAIL_TEST_DATA_DIR "/mime/forwarded_inline_messages.eml"));
    QVERIFY(replaced.Wait());
    QVERIFY2(FErrors.isEmpty() && boxes.isEmpty(), qPrintable((FErrors + boxes).join('\n')));
    QCOMPARE(form.Label8->text(), QStringLiteral("标题：Fwd: three messages"));

    // One block, its header lines as text (the "<Q4>" of the subject makes no element).
    QCOMPARE(Js(form, "document.querySelectorAll('.kv-message').length").toInt(), 1);
    QCOMPARE(Js(form,
                "Array.from(document.querySelector('.kv-message > .kv-heading').childNodes)"
                ".map(n => n.nodeType == 3 ? n.data : n.tagName).join('|')")
                 .toString(),
             QStringLiteral("来自： 郭华 <guo.hua@example.com>|BR|时间：12/21/26 1:00:00 AM|BR|"
                            "标题：Numbers <Q4> & notes"));
    QCOMPARE(Js(form, "document.querySelector('.kv-heading').children.length").toInt(), 2);
    // The inner message's HTML inside the block; the outer texts before and after it.
    QCOMPARE(Js(form, "document.querySelector('.kv-message p').textContent").toString(),
             QStringLiteral("Can you check the numbers?"));
    QCOMPARE(Js(form,
                "Array.from(document.querySelectorAll('pre'))"
                ".map(p => document.querySelector('.kv-message').contains(p)).join(',')")
                 .toString(),
             QStringLiteral("false,false"));

    QTreeWidget* rows = form.ListView1;
    QCOMPARE(rows->topLevelItemCount(), 3);
    const QStringList names = {"q4.csv", "Plan: Q1_Q2.eml", "message-3.eml"};
    const QStringList sizes = {"8", "107", "45"};
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(rows->topLevelItem(i)->text(1), names[i]);
      QCOMPARE(rows->topLevelItem(i)->text(2), sizes[i]);
    }
    QCOMPARE(form.FAttachments.size(), std::size_t(3));
    QVERIFY(form.FAttachments[1].Decode().rfind("From: Xu Ke <xu.ke@example.org>\r\n", 0) == 0);
  }
};

QTEST_MAIN(TTestNestedMessage)
#include "test_app_nested_message.moc"
