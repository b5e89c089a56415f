// The window shows a body in stages: a message of many pieces ends up whole and in order,
// the fully-shown signal comes once per message, and a message opened while the one
// before is still being appended shows alone. Attachment rows share the parts' bytes.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "KvMailWebView.h"
#include "KvParseAhead.h"
#include "KvPlatform.h"
#include "KvWindowText.h"
#include "TestSupport.h"
#include "Unit4.h"

namespace {

void PrepareBeforeApplication() {
  kv::PrepareWebEngine();
}
Q_CONSTRUCTOR_FUNCTION(PrepareBeforeApplication)

// multipart/mixed: `texts` text parts ("piece N", plain and HTML in turn, so that the
// body has both kinds) with an attachment after every `attachmentEvery`-th.
QByteArray ManyPieces(const QByteArray& tag, int texts, int attachmentEvery) {
  QByteArray m = "From: a@example.org\r\nTo: b@example.org\r\nSubject: " + tag +
                 "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  for (int i = 0; i < texts; ++i) {
    const QByteArray n = tag + '-' + QByteArray::number(i);
    if (i % 2 == 0) {
      m += "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\npiece " + n + " <plain>\r\n";
    } else {
      m += "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p class=\"n\">piece " + n +
           "</p>\r\n";
    }
    if ((i + 1) % attachmentEvery == 0) {
      m += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment;"
           " filename=\"f" +
           n + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n";
    }
  }
  return m + "--b--\r\n";
}

// What the page's body holds once the message is wholly shown; the page's parser turns
// CR LF into LF.
QString ExpectedBody(const QString& path) {
  kv::TKvMIMEParser parser;
  parser.LoadFromFile(QFile::encodeName(path).toStdString());
  QString body = kv::BuildBodyHtml(kv::ShowMail(parser).Body);
  return body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

class TTestBody : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FTemp;
  std::unique_ptr<TForm4> FForm;
  QStringList FErrors;

  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = FTemp->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return path;
  }
  QVariant Js(const QString& script) { return RunJs(FForm->WebBrowser1->page(), script); }

 private slots:
  void initTestCase() {
    kv::SetDefaultErrorDisplay(
        [this](const std::string& text) { FErrors << QString::fromStdString(text); });
  }
  void init() {
    FErrors.clear();
    FTemp = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FTemp->filePath("config")));
    FForm = std::make_unique<TForm4>();
    FForm->MessageBox = [](const QString&) {};
    FForm->show();
  }
  void cleanup() { FForm.reset(); }

  // Many more pieces than one step takes: the rows are all there as ShowMail returns, the
  // body only later; in the end the body is the whole message in order, and the signal
  // has come once.
  void manyPiecesShowWholeAndInOrder() {
    const QString path = Write("many.eml", ManyPieces("A", 3000, 100));
    TSignalCounter shown(FForm.get(), &TForm4::MailShown);
    TSignalCounter full(FForm.get(), &TForm4::MailFullyShown);
    FForm->OpenFile(path);
    QCOMPARE(shown.Count(), 1);
    QCOMPARE(FForm->ListView1->topLevelItemCount(), 30);
    QCOMPARE(FForm->ListView1->topLevelItem(29)->text(1), QStringLiteral("fA-2999.bin"));
    QVERIFY(!FForm->FullyShown());
    QVERIFY(full.Wait(1, 60000));
    QVERIFY(FForm->FullyShown());
    QVERIFY(FForm->WebBrowser1->FullyShown());
    QCOMPARE(Js("document.body.innerHTML").toString(), ExpectedBody(path));
    Spin(300);
    QCOMPARE(full.Count(), 1);
    QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));

    // The next message: false again until its own body is in, then one signal more.
    FForm->OpenFile(Write("few.eml", ManyPieces("B", 3, 2)));
    QVERIFY(!FForm->FullyShown());
    QVERIFY(full.Wait(2));
    QCOMPARE(Js("document.querySelectorAll('pre, p').length").toInt(), 3);
  }

  // Every way a body names a cid: URL is tagged with the message's number before anything
  // loads (see TKvCidSchemeHandler), however it is written; other URLs stay as they are.
  void cidUrlsTagged_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("read");      // of the element with id x
    QTest::addColumn<QString>("expected");  // G: the message's number
    const QString src = QStringLiteral("x.getAttribute('src')");
    QTest::newRow("img src") << "<img id=x src='cid:a@b'>" << src << "cid:G/a@b";
    QTest::newRow("blank and capitals") << "<img id=x src=' CID:a'>" << src << " cid:G/a";
    QTest::newRow("character reference") << "<img id=x src='&#99;id:a'>" << src << "cid:G/a";
    QTest::newRow("svg xlink:href") << "<svg><image id=x xlink:href='cid:a'/></svg>"
                                    << "x.getAttribute('xlink:href')"
                                    << "cid:G/a";
    QTest::newRow("srcset") << "<img id=x srcset='cid:a 1x, cid:b 2x'>"
                            << "x.getAttribute('srcset')"
                            << "cid:G/a 1x, cid:G/b 2x";
    QTest::newRow("style attribute") << "<div id=x style=\"background:url('cid:a')\"></div>"
                                     << "x.getAttribute('style')"
                                     << "background:url('cid:G/a')";
    QTest::newRow("style element") << "<style id=x>p{background:url(cid:a)}</style>"
                                   << "x.textContent"
                                   << "p{background:url(cid:G/a)}";
    QTest::newRow("table background") << "<table id=x background='cid:a'></table>"
                                      << "x.getAttribute('background')"
                                      << "cid:G/a";
    QTest::newRow("not a cid: URL")
        << "<img id=x src='https://example.org/cid:a'>" << src << "https://example.org/cid:a";
  }
  void cidUrlsTagged() {
    QFETCH(QString, html);
    QFETCH(QString, read);
    QFETCH(QString, expected);
    kv::TKvMailWebView* view = FForm->WebBrowser1;
    view->SetResources({});
    TSignalCounter replaced(view, &kv::TKvMailWebView::BodyReplaced);
    view->SetBody(html);
    QVERIFY(replaced.Wait());
    const QString generation = QString::number(view->CidHandler()->Generation());
    QCOMPARE(Js(QStringLiteral("(function(){var x=document.getElementById('x');return %1;})()")
                    .arg(read))
                 .toString(),
             expected.replace(QStringLiteral("G"), generation));
  }

  // Cuts of a big HTML text ("|" marks where one is expected; every tag at the top level
  // is a candidate here).
  void htmlCutPoints_data() {
    QTest::addColumn<QByteArray>("html");
    QTest::newRow("top-level paragraphs") << QByteArray("<p>a</p>|<p>b</p>|<p>c</p>");
    QTest::newRow("html, head and body do not count") << QByteArray(
        "<html><head>|<title>t<p></title></head><body>|<p>a</p>|<p>b</p></body></html>");
    QTest::newRow("only between top-level elements")
        << QByteArray("<div><p>a</p><p>b</p></div>|<div>c</div>");
    QTest::newRow("not in a comment") << QByteArray("<p>a</p><!-- <p>x</p> -->|<p>b</p>");
    QTest::newRow("not in script text")
        << QByteArray("<p>a</p>|<script>if (a<b) x='</p><p>';</script>|<p>b</p>");
    QTest::newRow("quoted > in a tag") << QByteArray("<p title=\"a>b<p>\">x</p>|<p>y</p>");
    QTest::newRow("unclosed paragraphs: none") << QByteArray("<p>a<p>b<p>c");
    QTest::newRow("<div/> stays open outside svg") << QByteArray("<div/><p>a</p><p>b</p>");
    QTest::newRow("self-closing in svg") << QByteArray("<svg><path/></svg>|<p>a</p>");
    QTest::newRow("a < in text") << QByteArray("<p>1 < 2</p>|<br>|<p>b</p>");
    QTest::newRow("an empty comment, declarations")
        << QByteArray("<!DOCTYPE html>|<p>a</p><!-->|<p>b</p><?x >?>|<p>c</p>");
    QTest::newRow("raw text with a near end tag")
        << QByteArray("<style>p{} </styl </style >|<p>a</p>|<textarea></p></textarea>");
    QTest::newRow("a long tag, quotes of both kinds")
        << QByteArray("<img src=\"data:x,'>'\" alt='\">'>|<p title=\"a>\">b</p>");
  }
  // The same cuts for the text given whole and in runs of any size (the window reads a big
  // text a run at a time), at any spacing of the cuts.
  void htmlCutPoints() {
    QFETCH(QByteArray, html);
    std::vector<std::size_t> expected;
    QByteArray text;
    for (char c : html) {
      if (c == '|') {
        expected.push_back(std::size_t(text.size()));
      } else {
        text += c;
      }
    }
    const std::string whole = text.toStdString();
    QCOMPARE(kv::HtmlCutPoints(whole, 1, 1), expected);
    for (const auto& [first, every] : {std::pair{1, 1}, {5, 3}, {20, 1}, {2, 40}}) {
      const std::vector<std::size_t> cuts = kv::HtmlCutPoints(whole, first, every);
      for (std::size_t run = 1; run <= whole.size(); ++run) {
        kv::THtmlCutter cutter(first, every);
        std::vector<std::size_t> got;
        for (std::size_t at = 0; at < whole.size(); at += run)
          cutter.Add(std::string_view(whole).substr(at, run), got);
        cutter.End(got);
        QVERIFY2(got == cuts, qPrintable(QStringLiteral("runs of %1, cuts from %2 every %3")
                                             .arg(run)
                                             .arg(first)
                                             .arg(every)));
      }
    }
  }

  // One HTML part of many thousand paragraphs goes in by slices (closed paragraphs) or, when
  // it cannot be cut, by batches of its nodes: all of them in the end, in order, and one
  // signal.
  void bigHtmlPieceInSteps_data() {
    QTest::addColumn<QByteArray>("close");
    QTest::newRow("slices") << QByteArray("</p>");
    QTest::newRow("batches") << QByteArray();
  }
  void bigHtmlPieceInSteps() {
    QFETCH(QByteArray, close);
    QByteArray m = "Subject: big\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>";
    for (int i = 0; i < 20000; ++i)
      m += "<p class=\"n\">piece " + QByteArray::number(i) + close + "\r\n";
    m += "</body></html>\r\n";
    TSignalCounter full(FForm.get(), &TForm4::MailFullyShown);
    FForm->OpenFile(Write("big.eml", m));
    QVERIFY(full.Wait(1, 60000));
    QCOMPARE(Js("document.querySelectorAll('p.n').length").toInt(), 20000);
    QCOMPARE(Js("Array.from(document.querySelectorAll('p.n'))"
                ".every((p, i) => p.textContent.trim() === 'piece ' + i)"),
             QVariant(true));
    QVERIFY(Js("document.body.children.length").toInt() > 1);  // in more than one step
    Spin(300);
    QCOMPARE(full.Count(), 1);
  }

  // A big quoted-printable HTML body (its text read into the page a run at a time, cut as it
  // comes) shows whole: every paragraph in order with its text, soft line breaks and
  // characters cut by them mended, in more than one step, and one signal.
  void bigQuotedPrintableHtmlShowsWhole() {
    QByteArray m =
        "Subject: qp\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n<html><body>";
    QString expected;
    const QByteArray word = "caf=C3=A9 =E4=B8=AD=E6=96=87 ";
    QByteArray line;
    for (int i = 0; i < 50000; ++i) {
      const QByteArray n = QByteArray::number(i);
      QByteArray p = "<p class=3D\"n\">" + n + ' ' + word + (i % 7 == 0 ? word : "") + "</p>";
      expected += QString::fromUtf8(n + " café 中文 " + (i % 7 == 0 ? "café 中文 " : "")) + u'\n';
      // Lines of at most 76 with soft breaks anywhere but inside an escape: between the
      // bytes of one character too.
      for (char c : p) {
        line += c;
        const bool inEscape =
            line.endsWith('=') || (line.size() >= 2 && line[line.size() - 2] == '=');
        if (line.size() >= 70 + i % 5 && !inEscape) {
          m += line + "=\r\n";
          line.clear();
        }
      }
    }
    m += line + "</body></html>\r\n";
    QVERIFY(m.size() > 2 * 1024 * 1024);
    TSignalCounter full(FForm.get(), &TForm4::MailFullyShown);
    FForm->OpenFile(Write("qp.eml", m));
    QVERIFY(full.Wait(1, 60000));
    QCOMPARE(Js("Array.from(document.querySelectorAll('p.n')).map(p => p.textContent + '\\n')"
                ".join('')")
                 .toString(),
             expected);
    QVERIFY(Js("document.body.children.length").toInt() > 2);  // in slices
    Spin(300);
    QCOMPARE(full.Count(), 1);
  }

  // A second message while the first is still being appended: the first's remaining
  // pieces never reach the page and it raises no signal; the second shows alone.
  void secondMessageReplacesOneStillAppending() {
    const QString first = Write("first.eml", ManyPieces("A", 12000, 1000));
    const QString second = Write("second.eml", ManyPieces("B", 5, 2));
    TSignalCounter full(FForm.get(), &TForm4::MailFullyShown);
    FForm->OpenFile(first);
    QVERIFY(
        WaitUntil([&] { return Js("document.body.textContent.includes('piece A-0 ')").toBool(); }));
    QVERIFY(!FForm->FullyShown());
    TSignalCounter replaced(FForm->WebBrowser1, &kv::TKvMailWebView::BodyReplaced);
    FForm->OpenFile(second);
    QVERIFY(full.Wait(1, 60000));
    Spin(500);  // whatever the first had in flight has come back by now
    QCOMPARE(full.Count(), 1);
    QCOMPARE(replaced.Count(), 1);  // the answer to the first's last step was not taken for it
    QCOMPARE(Js("document.body.innerHTML").toString(), ExpectedBody(second));
    QCOMPARE(Js("document.body.textContent.includes('piece A-')"), QVariant(false));
    QCOMPARE(FForm->Label8->FullText(), QStringLiteral("标题：B"));
    QCOMPARE(FForm->ListView1->topLevelItemCount(), 2);
  }

  // `kvmail FILE` hands over a parser made beside the window's start: shown as a file
  // opened here would be; a load that failed is reported once and leaves no rows.
  void openParsedShowsOrReports() {
    const QString path = Write("one.eml", ManyPieces("A", 2, 1));
    TSignalCounter full(FForm.get(), &TForm4::MailFullyShown);
    FForm->OpenParsed([&] {
      auto parser = std::make_unique<kv::TKvMIMEParser>();
      parser->LoadFromFile(QFile::encodeName(path).toStdString());
      return parser;
    });
    QVERIFY(full.Wait());
    QCOMPARE(FForm->ListView1->topLevelItemCount(), 2);
    QCOMPARE(Js("document.body.innerHTML").toString(), ExpectedBody(path));
    FForm->OpenParsed(
        []() -> std::unique_ptr<kv::TKvMIMEParser> { throw kv::EMIMEError(kv::kNoBoundaryText); });
    QCOMPARE(FErrors, QStringList{QString::fromUtf8(kv::kNoBoundaryText)});
    QCOMPARE(FForm->ListView1->topLevelItemCount(), 0);
  }

  // The parse `kvmail FILE` starts before the window exists tells the window from its event
  // loop, never from inside WhenDone, once, whether it ended before that call or after; the
  // window then shows the message or reports the failure once.
  void parseAheadTellsThroughTheLoop_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("late");  // WhenDone long after the parse has ended
    QTest::newRow("message, asked at once") << true << false;
    QTest::newRow("message, asked late") << true << true;
    QTest::newRow("missing file, asked at once") << false << false;
    QTest::newRow("missing file, asked late") << false << true;
  }
  void parseAheadTellsThroughTheLoop() {
    QFETCH(bool, exists);
    QFETCH(bool, late);
    const QString path = exists ? Write("one.eml", ManyPieces("A", 40, 4))
                                : FTemp->filePath(QStringLiteral("missing.eml"));
    TSignalCounter full(FForm.get(), &TForm4::MailFullyShown);
    int calls = 0;
    {
      kv::TKvParseAhead parse(QFile::encodeName(path).toStdString());
      if (late) Spin(300);
      parse.WhenDone(FForm.get(), [&] {
        ++calls;
        FForm->OpenParsed([&] { return parse.Take(); });
      });
      QCOMPARE(calls, 0);
      QVERIFY(WaitUntil([&] { return calls == 1; }));
    }
    if (exists) {
      QVERIFY(full.Wait());
      QCOMPARE(FForm->ListView1->topLevelItemCount(), 10);
      QCOMPARE(Js("document.body.innerHTML").toString(), ExpectedBody(path));
      QVERIFY(FErrors.isEmpty());
    } else {
      QCOMPARE(FErrors.size(), 1);
      QCOMPARE(FForm->ListView1->topLevelItemCount(), 0);
    }
    Spin(100);
    QCOMPARE(calls, 1);
  }

  // A row holds a share of the message's bytes with its part's body, decoded when asked: it
  // still decodes after the parser has read the next file, and the message's bytes go when
  // the last row holding them goes.
  void rowsShareTheMessagesBytes() {
    FForm->OpenFile(Write("one.eml", ManyPieces("A", 2, 1)));
    QCOMPARE(FForm->FAttachments.size(), std::size_t(2));
    const std::weak_ptr<const std::string> message = FForm->FFileParser->SharedBytes();
    auto kept = std::make_unique<kv::TPartBytes>(FForm->FAttachments[1]);
    QCOMPARE(kept->Decode(), std::string("\x00\x01\x02\x03", 4));
    FForm->OpenFile(Write("two.eml", ManyPieces("B", 1, 1)));
    QCOMPARE(FForm->FAttachments.size(), std::size_t(1));
    QVERIFY(!message.expired());
    QCOMPARE(kept->Decode(), std::string("\x00\x01\x02\x03", 4));
    kept.reset();
    QVERIFY(message.expired());  // the window and the old parser have let go
  }
};

QTEST_MAIN(TTestBody)
#include "test_app_body.moc"
