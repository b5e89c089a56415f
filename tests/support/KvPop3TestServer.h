// The scripted POP3 server of the tests, on 127.0.0.1. What it does is a list of steps:
// expect a command line, send bytes (whole or in chunks, with gaps), pause, close, start
// TLS, or stream a large reply produced piece by piece (so that the server itself holds
// little of it). Commands it is not told to expect are answered from a table or a
// function. It records every command line it received.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KvTestSupport.h"

namespace kv::test {

struct TStep {
  enum TKind { Expect, Bytes, Stream, Pause, StartTls, Close } Kind = Bytes;
  std::string Data;         // Expect: the line, without CR LF; Bytes: what is sent
  std::size_t Chunk = 0;    // Bytes: piece size; 0 takes the server's ChunkSize (0: whole)
  int Ms = -1;              // Pause; Bytes: gap between pieces (-1 takes ChunkDelayMs)
  std::uint64_t Total = 0;  // Stream: bytes in all
  // Stream: appends the bytes from `offset` on (at most `room`) to `out`.
  std::function<void(std::uint64_t offset, std::size_t room, std::string& out)> Produce;
};
TStep Send(std::string bytes);

// The steps of one answer. A text converts to one Send step; no steps is silence.
struct TReply {
  std::vector<TStep> Steps;
  TReply() = default;
  TReply(std::string bytes) : Steps{Send(std::move(bytes))} {}  // NOLINT: meant to convert
  TReply(const char* bytes) : TReply(std::string(bytes)) {}     // NOLINT
  TReply(std::initializer_list<TStep> steps) : Steps(steps) {}
};

// Waits for the next command line; one that differs is recorded in Unexpected.
TStep Expect(std::string line);
// `bytes` in pieces of `chunk` with `gapMs` between them: Trickle("+OK\r\n", 1, 1000).
TStep Trickle(std::string bytes, std::size_t chunk, int gapMs);
TStep Pause(int ms);
TStep StartTls();
TStep Close();  // after what is queued has gone out
// `total` bytes of a pattern repeated: a line that never ends, a reply that goes on.
TStep Repeat(std::string pattern, std::uint64_t total);
// `count` lines "n size\r\n", numbered from 1.
TStep ListLines(std::uint64_t count, int size);
// The message as a server sends it: dot-stuffed, then the terminator.
std::string Stuffed(const std::string& message);

class TPop3TestServer : public QObject {
 public:
  // On another loopback address (127.0.0.2, ...) or a fixed port where a test needs one.
  explicit TPop3TestServer(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost),
                           quint16 port = 0);
  ~TPop3TestServer() override;

  quint16 Port() const { return FListener.serverPort(); }

  // The steps of connection `n` (from 1) from its start. Default: "+OK ready".
  std::function<TReply(int n)> Greeting;
  // The answer to a command line no Expect step took. Unset: FromTable.
  std::function<TReply(const std::string& command, int n)> OnCommand;
  std::map<std::string, TReply> Replies;
  // Replies, else "+OK bye" and Close for QUIT, else for "LIST N" its line of the "LIST" reply
  // (or that reply's refusal), else "-ERR unknown command".
  TReply FromTable(const std::string& command) const;

  std::size_t ChunkSize = 0;  // Bytes steps without a chunk size of their own
  int ChunkDelayMs = 0;
  bool ImplicitTls = false;
  std::string CertFile, KeyFile;

  std::vector<std::string> Commands;    // every command line, all connections
  std::vector<std::string> Unexpected;  // "expected X, got Y"
  int Connections = 0;
  bool Received(const std::string& command) const;
  bool PeerOpen() const { return FPeer && FPeer->state() == QAbstractSocket::ConnectedState; }
  bool Encrypted() const { return FPeer && FPeer->isEncrypted(); }
  std::uint64_t BytesSent() const { return FSent; }
  // Queues steps on the current connection (unrequested data, a close).
  void Push(TReply reply);

 private:
  void Incoming(qintptr descriptor);
  void ReadCommands();
  bool ExpectQueued() const;
  void Dispatch(const std::string& line);
  void Run();
  void RunSteps();
  void Later(int ms);

  TListener FListener;
  QPointer<QSslSocket> FPeer;
  std::string FInput;
  std::deque<std::string> FLines;  // held for an Expect step further on
  std::deque<TStep> FSteps;
  std::uint64_t FStreamOffset = 0;
  bool FWaiting = false;  // a pause or a gap is pending
  bool FRunning = false;
  std::uint64_t FSent = 0;
};

}  // namespace kv::test
