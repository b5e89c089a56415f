// Plain mail text made into HTML: addresses become links, everything else stays escaped.
#include <QTest>

#include "KvLinkify.h"

namespace {
// Checks the HTML that kv::LinkifyPlainText makes from plain text, one table row per case. Qt Test
// calls linkify_data first, then linkify once for each row, which fetches the input and the
// expected HTML by column name. Expected links are built by a helper that inserts its arguments as
// they are, so a row must pass them already escaped.
QString A(const QString& href, const QString& shown) {
  return QStringLiteral("<a href=\"%1\">%2</a>").arg(href, shown);
}
}  // namespace

class TTestLinkify : public QObject {
  Q_OBJECT

 private slots:
  void linkify_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    const QString g = QStringLiteral("http://example.org/a");
    QTest::newRow("no address, escaped") << "a < b & c > \"d\""
                                         << "a &lt; b &amp; c &gt; &quot;d&quot;";
    QTest::newRow("url alone") << g << A(g, g);
    // The scheme matches in either case, but the link keeps the spelling of the input.
    QTest::newRow("https, upper-case scheme")
        << "see HTTPS://Example.org/x now"
        << "see " + A("HTTPS://Example.org/x", "HTTPS://Example.org/x") + " now";
    QTest::newRow("sentence dot and comma stay out")
        << "Go to http://example.org/a. Or http://example.org/b, then"
        << "Go to " + A(g, g) + ". Or " + A("http://example.org/b", "http://example.org/b") +
               ", then";
    QTest::newRow("enclosing parentheses stay out") << "(" + g + ")"
                                                    << "(" + A(g, g) + ")";
    // The address holds one opening parenthesis, so the first closing one belongs to it and the
    // second stays outside the link.
    QTest::newRow("parentheses of the url stay in")
        << "(http://x.org/wiki/A_(b))"
        << "(" + A("http://x.org/wiki/A_(b)", "http://x.org/wiki/A_(b)") + ")";
    QTest::newRow("ampersand escaped in href and text")
        << "http://x.org/?a=1&b=2" << A("http://x.org/?a=1&amp;b=2", "http://x.org/?a=1&amp;b=2");
    QTest::newRow("angle brackets end the url and stay escaped") << "<" + g + ">"
                                                                 << "&lt;" + A(g, g) + "&gt;";
    // A quote kept in the address would close the href attribute early and let onclick become an
    // attribute of the link.
    QTest::newRow("quote ends the url: no attribute breaks out")
        << "<a href=\"http://x.org/\" onclick=x>"
        << "&lt;a href=&quot;" + A("http://x.org/", "http://x.org/") + "&quot; onclick=x&gt;";
    QTest::newRow("Chinese text right after")
        << "见http://x.org/a。谢谢"
        << "见" + A("http://x.org/a", "http://x.org/a") + "。谢谢";
    // Once the final dot is left out, nothing follows the second scheme.
    QTest::newRow("scheme alone is no link") << "http:// and https://."
                                             << "http:// and https://.";
    QTest::newRow("other schemes are text") << "javascript:alert(1) file:///etc/passwd ftp://x.org"
                                            << "javascript:alert(1) file:///etc/passwd ftp://x.org";
    QTest::newRow("scheme inside a word is text") << "xhttp://x.org"
                                                  << "xhttp://x.org";
    QTest::newRow("mail address") << "Write to Li.Lei+news@mail.example.cn."
                                  << "Write to " +
                                         A("mailto:Li.Lei+news@mail.example.cn",
                                           "Li.Lei+news@mail.example.cn") +
                                         ".";
    QTest::newRow("address in angle brackets")
        << "Li <li@x.org>"
        << "Li &lt;" + A("mailto:li@x.org", "li@x.org") + "&gt;";
    // In order: no dot in the domain, no user part, no dot again, a one-letter last label, an
    // empty label, a numeric last label.
    QTest::newRow("not addresses") << "a@b @x.org a@localhost a@x.c a@x..org a@1.23"
                                   << "a@b @x.org a@localhost a@x.c a@x..org a@1.23";
    QTest::newRow("user part of a url is not an address")
        << "http://u@x.org/" << A("http://u@x.org/", "http://u@x.org/");
  }
  void linkify() {
    QFETCH(QString, text);
    QFETCH(QString, html);
    // The whole string is compared, so text around the links is checked too.
    QCOMPARE(kv::LinkifyPlainText(text), html);
  }
};

QTEST_APPLESS_MAIN(TTestLinkify)
#include "test_linkify.moc"
