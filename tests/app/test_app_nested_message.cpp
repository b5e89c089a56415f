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

  // The display's own lines about parts it cannot show, and a calendar that is the whole
  // message: as plain text in the page (the URL of an external body is no link), the
  // parts listed or not as the shared rule says.
  void noticesAndTextOnlyParts_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("external body")
        << "external_body.eml"
        << "The file is on the server.|正文在邮件之外（URL），未下载：URL=http://example.com/pub/"
           "big.iso, name=big.iso|正文在邮件之外（anon-ftp），未下载：name=file.tar.gz, "
           "site=ftp.example.org, directory=pub"
        << QStringList{};
    QTest::newRow("encrypted") << "pgp_encrypted.eml"
                               << "此邮件已加密（OpenPGP），未解密"
                               << QStringList{"part-1.pgp", "encrypted.asc"};
    QTest::newRow("calendar alone")
        << "calendar_only.eml"
        << "BEGIN:VCALENDAR\nMETHOD:REQUEST\nBEGIN:VEVENT\nSUMMARY:Planning\n"
           "DTSTART:20270105T100000Z\nEND:VEVENT\nEND:VCALENDAR"
        << QStringList{"part-1.ics"};
  }
  void noticesAndTextOnlyParts() {
    QFETCH(QString, file);
    QFETCH(QString, text);
    QFETCH(QStringList, rows);
    TForm4 form;
    form.MessageBox = [](const QString&) {};
    form.show();
    TSignalCounter full(&form, &TForm4::MailFullyShown);
    form.OpenFile(QStringLiteral(KVMAIL_TEST_DATA_DIR "/mime/") + file);
    QVERIFY(full.Wait());
    QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
    QCOMPARE(
        Js(form, "Array.from(document.querySelectorAll('pre')).map(p => p.textContent).join('|')")
            .toString(),
        text);
    QCOMPARE(Js(form, "document.querySelectorAll('a').length").toInt(), 0);
    QStringList shown;
    for (int i = 0; i < form.ListView1->topLevelItemCount(); ++i)
      shown << form.ListView1->topLevelItem(i)->text(1);
    QCOMPARE(shown, rows);
  }
};

QTEST_MAIN(TTestNestedMessage)
#include "test_app_nested_message.moc"
