// Remote content on request: the bar above the view, and what a loopback web server is
// asked for before and after "显示远程内容" and once another message is shown.
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "KvMailWebView.h"
#include "KvPlatform.h"
#include "KvRemoteContentBar.h"
#include "TestSupport.h"
#include "Unit4.h"

namespace {

void PrepareBeforeApplication() {
  kv::PrepareWebEngine();
}
Q_CONSTRUCTOR_FUNCTION(PrepareBeforeApplication)

QString Data(const QString& name) {
  return QStringLiteral(KVMAIL_TEST_DATA_DIR "/") + name;
}

// 3 x 2 pixels.
const QByteArray kPicture = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGM4IScHQQxwFgBBAAYZPEVBlgAAAABJRU5E"
    "rkJggg==");

// A web server on 127.0.0.1 that answers every request with a cookie, serves a style
// sheet that imports another and names a picture, and a picture for any other .png;
// it keeps the path and the Cookie header of each request.
class TWebServer : public QObject {
 public:
  struct TRequest {
    QByteArray Path;
    QByteArray Cookie;
  };
  QList<TRequest> Requests;

  TWebServer() {
    FServer.listen(QHostAddress::LocalHost);
    connect(&FServer, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  quint16 Port() const { return FServer.serverPort(); }
  QList<QByteArray> Paths() const {
    QList<QByteArray> paths;
    for (const TRequest& r : Requests) paths << r.Path;
    return paths;
  }

 private:
  void Read(QTcpSocket* socket) {
    QByteArray& buffer = FBuffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.clear();
    TRequest request;
    request.Path = lines.value(0).split(' ').value(1);
    for (const QByteArray& line : lines) {
      if (line.toLower().startsWith("cookie:")) request.Cookie = line.mid(7).trimmed();
    }
    Requests << request;
    QByteArray type = "image/png", body = kPicture;
    if (request.Path == "/style.css") {
      type = "text/css";
      body = "@import url(\"/imported.css\");\n#marker { background: url(\"/sheet.png\"); }\n";
    } else if (request.Path == "/imported.css") {
      type = "text/css";
      body = "#marker { color: rgb(1, 2, 3); }\n";
    }
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type +
                  "\r\nCache-Control: max-age=3600\r\nSet-Cookie: tracker=" +
                  QByteArray::number(Requests.size()) +
                  "; Path=/; SameSite=None; Secure\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
  }

  QTcpServer FServer;
  QHash<QTcpSocket*, QByteArray> FBuffers;
};

}  // namespace

class TTestRemoteContent : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TForm4> FForm;
  QStringList FBoxes;

  bool Open(const QString& path) {
    TSignalCounter replaced(FForm->WebBrowser1, &kv::TKvMailWebView::BodyReplaced);
    FForm->OpenFile(path);
    return replaced.Wait();
  }
  QVariant Js(const QString& script) { return RunJs(FForm->WebBrowser1->page(), script); }
  bool BarShown() const { return FForm->RemoteContentBar->isVisible(); }
  // The remote picture's width once it has settled: 3 when loaded, 0 when refused.
  int PictureWidth() {
    const QString width = QStringLiteral(
        "(function(){var i=document.querySelector('img[src$=\"/image.png\"]');"
        "return i && i.complete ? i.naturalWidth : -1;})()");
    int result = -1;
    WaitUntil([&] { return (result = Js(width).toInt()) >= 0; });
    return result;
  }

 private slots:
  void init() {
    FBoxes.clear();
    kv::SetDefaultErrorDisplay([this](const std::string& text) { FBoxes << text.c_str(); });
    FForm = std::make_unique<TForm4>();
    FForm->MessageBox = [this](const QString& text) { FBoxes << text; };
    FForm->show();
  }
  void cleanup() { FForm.reset(); }

  void shownOnRequestForThisMessageOnly() {
    TWebServer server;
    QTemporaryDir temp;
    QFile in(Data("app/remote.eml.in"));
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QString remote = temp.filePath("remote.eml");
    {
      QFile out(remote);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(in.readAll().replace("@PORT@", QByteArray::number(server.Port())));
    }
    QCOMPARE(FForm->RemoteContentBar->Text->text(), QStringLiteral("已阻止远程内容"));
    QCOMPARE(FForm->RemoteContentBar->ShowButton->text(), QStringLiteral("显示远程内容"));

    // Refused, and the bar says so.
    QVERIFY(!BarShown());
    QVERIFY(Open(remote));
    QVERIFY(WaitUntil([&] { return BarShown(); }));
    QCOMPARE(PictureWidth(), 0);
    Spin(500);
    QCOMPARE(server.Paths(), QList<QByteArray>{});

    // Let in: pictures, the style sheet and what it imports; nothing else, and no cookie
    // comes back although every answer set one.
    QTest::mouseClick(FForm->RemoteContentBar->ShowButton, Qt::LeftButton);
    QVERIFY(!BarShown());
    const QList<QByteArray> wanted = {"/image.png", "/background.png", "/style.css",
                                      "/imported.css", "/sheet.png"};
    QVERIFY2(WaitUntil([&] {
               for (const QByteArray& path : wanted)
                 if (!server.Paths().contains(path)) return false;
               return true;
             }),
             server.Paths().join(' ').constData());
    QCOMPARE(PictureWidth(), 3);
    QCOMPARE(Js("getComputedStyle(document.getElementById('marker')).color"),
             QVariant(QStringLiteral("rgb(1, 2, 3)")));
    Spin(500);
    for (const TWebServer::TRequest& r : server.Requests) {
      QVERIFY2(wanted.contains(r.Path), r.Path.constData());  // no frame, video or prefetch
      QVERIFY2(r.Cookie.isEmpty(), r.Cookie.constData());
    }
    QCOMPARE(FForm->WebBrowser1->url(), QUrl("about:blank"));  // the meta refresh still refused
    QVERIFY(!BarShown());

    // Another message: nothing remote, no bar, no request.
    server.Requests.clear();
    QVERIFY(Open(Data("app/attachments.eml")));
    Spin(300);
    QVERIFY(!BarShown());
    // The same message again starts refused: nothing asked for, nothing kept from before.
    QVERIFY(Open(remote));
    QVERIFY(WaitUntil([&] { return BarShown(); }));
    QCOMPARE(PictureWidth(), 0);
    QVERIFY(Js("getComputedStyle(document.getElementById('marker')).color") !=
            QVariant(QStringLiteral("rgb(1, 2, 3)")));
    Spin(500);
    QCOMPARE(server.Paths(), QList<QByteArray>{});
    QVERIFY2(FBoxes.isEmpty(), qPrintable(FBoxes.join('\n')));
  }
};

QTEST_MAIN(TTestRemoteContent)
#include "test_app_remote.moc"
