/*
 * Plays the server side of a POP3 dialogue for one client at a time. Incoming bytes are cut into
 * command lines, each is recorded and handed to OnCommand, and the answer goes through Push into a
 * queue that Next empties item by item on timers. Replies therefore leave in the order they were
 * pushed, and nothing is sent until the event loop runs.
 */
#include "ScriptServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace kv::test {

TScriptServer::TScriptServer() {
  Greeting = [](int) { return TAction{"+OK ready\r\n"}; };
  UseTable();
  FListener.OnIncoming = [this](qintptr d) { Incoming(d); };
  // Port 0 lets the system pick a free port, which Port() then reports.
  FListener.listen(QHostAddress::LocalHost, 0);
}

TScriptServer::~TScriptServer() {
  if (FPeer) {
    FPeer->disconnect(this);
    FPeer->abort();  // the peer is a child: it goes with this object
  }
}

TAction TScriptServer::FromTable(const std::string& command) const {
  // An entry for QUIT in Replies replaces the closing default, so the connection then stays open.
  auto it = Replies.find(command);
  if (it != Replies.end()) return TAction{it->second};
  if (command == "QUIT") return TAction{"+OK bye\r\n", true};
  return TAction{"-ERR unknown\r\n"};
}

void TScriptServer::Incoming(qintptr descriptor) {
  if (FPeer) {
    FPeer->disconnect(this);
    FPeer->abort();
    FPeer->deleteLater();
  }
  auto* peer = new QSslSocket(this);
  peer->setSocketDescriptor(descriptor);
  FPeer = peer;
  // Half a command or unsent replies of the previous connection must not leak into this one.
  FInput.clear();
  FQueue.clear();
  FSending = false;
  ++Connections;
  if (!CertFile.empty()) {
    QSslConfiguration conf = peer->sslConfiguration();
    conf.setLocalCertificateChain(QSslCertificate::fromPath(QString::fromStdString(CertFile)));
    QFile keyFile(QString::fromStdString(KeyFile));
    keyFile.open(QIODevice::ReadOnly);
    conf.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    peer->setSslConfiguration(conf);
  }
  connect(peer, &QSslSocket::readyRead, this, [this] { ReadCommands(); });
  const int n = Connections;
  if (ImplicitTls) {
    // With implicit TLS the greeting has to wait until the handshake is done.
    connect(peer, &QSslSocket::encrypted, this, [this, n] { Push(Greeting(n)); });
    peer->startServerEncryption();
  } else {
    Push(Greeting(n));
  }
}

void TScriptServer::ReadCommands() {
  if (!FPeer) return;
  FInput += FPeer->readAll().toStdString();
  std::size_t eol;
  // A read may end inside a line: "NOOP\r\nLI" yields NOOP and leaves "LI" for the next read.
  while ((eol = FInput.find("\r\n")) != std::string::npos) {
    std::string command = FInput.substr(0, eol);
    FInput.erase(0, eol + 2);
    Commands.push_back(command);
    Push(OnCommand(command, Connections));
  }
}

void TScriptServer::Push(TAction action) {
  // With ChunkSize 3, "+OK\r\n" becomes "+OK" after delayMs and "\r\n" ChunkDelayMs later.
  const std::size_t size = ChunkSize ? ChunkSize : std::max<std::size_t>(action.send.size(), 1);
  bool first = true;
  for (std::size_t pos = 0; pos < action.send.size(); pos += size) {
    FQueue.push_back({action.send.substr(pos, size), first ? action.delayMs : ChunkDelayMs});
    first = false;
  }
  // Closing and TLS get an item of their own behind the last chunk; an empty reply still queues
  // one, which keeps its delay.
  if (action.close || action.startTls || action.send.empty())
    FQueue.push_back({"", first ? action.delayMs : 0, action.close, action.startTls});
  if (!FSending) Next();
}

void TScriptServer::Next() {
  if (FQueue.empty()) {
    FSending = false;
    return;
  }
  FSending = true;
  QTimer::singleShot(FQueue.front().delayMs, this, [this] {
    // Incoming may have cleared the queue while the timer ran.
    if (FQueue.empty()) return;
    TItem item = std::move(FQueue.front());
    FQueue.pop_front();
    if (FPeer && FPeer->state() == QAbstractSocket::ConnectedState) {
      if (!item.data.empty()) {
        FPeer->write(item.data.data(), static_cast<qint64>(item.data.size()));
        FPeer->flush();
      }
      if (item.startTls) FPeer->startServerEncryption();
      if (item.close) {
        FPeer->flush();
        FPeer->disconnectFromHost();
      }
    }
    Next();
  });
}

bool TScriptServer::Received(const std::string& command) const {
  return std::find(Commands.begin(), Commands.end(), command) != Commands.end();
}

}  // namespace kv::test
