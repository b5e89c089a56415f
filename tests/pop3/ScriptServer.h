// A scripted POP3 server on 127.0.0.1 for the component tests: it answers commands from a
// script, can split its replies at any byte, delay them, drop the connection or switch to
// TLS, and records the command lines it received.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KvTestSupport.h"

namespace kv::test {

struct TAction {
  std::string send;
  bool close = false;     // drop the connection after sending
  bool startTls = false;  // begin the server side of the handshake after sending
  int delayMs = 0;        // before sending
};

class TScriptServer : public QObject {
 public:
  TScriptServer();
  ~TScriptServer() override;

  quint16 Port() const { return FListener.serverPort(); }

  // The greeting of connection `n` (from 1). Default "+OK ready".
  std::function<TAction(int n)> Greeting;
  // The answer to one command line (without CR LF). Default: Replies, then "-ERR unknown".
  std::function<TAction(const std::string& command, int n)> OnCommand;
  std::map<std::string, std::string> Replies;

  std::size_t ChunkSize = 0;  // 0: each reply in one write
  int ChunkDelayMs = 0;       // between chunks
  bool ImplicitTls = false;
  std::string CertFile, KeyFile;

  std::vector<std::string> Commands;  // every command line, all connections
  int Connections = 0;
  bool Encrypted() const { return FPeer && FPeer->isEncrypted(); }
  bool PeerOpen() const { return FPeer && FPeer->state() == QAbstractSocket::ConnectedState; }

  // The answer from Replies (QUIT closes), else "-ERR unknown": the default OnCommand.
  TAction FromTable(const std::string& command) const;
  void UseTable() {
    OnCommand = [this](const std::string& c, int) { return FromTable(c); };
  }
  // Queues bytes on the current connection (for unsolicited data).
  void Push(TAction action);
  bool Received(const std::string& command) const;

 private:
  struct TItem {
    std::string data;
    int delayMs = 0;
    bool close = false;
    bool startTls = false;
  };
  void Incoming(qintptr descriptor);
  void ReadCommands();
  void Next();

  TListener FListener;
  QPointer<QSslSocket> FPeer;
  std::string FInput;
  std::deque<TItem> FQueue;
  bool FSending = false;
};

}  // namespace kv::test
