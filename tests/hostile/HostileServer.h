// A POP3 server on 127.0.0.1 that misbehaves on purpose. Each reply is a list of steps:
// bytes, a stream produced piece by piece (so that the server holds little of a huge reply
// itself), pauses, bytes trickled one at a time, a TLS handshake or a dropped connection.
// It records the command lines it received.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KvTestSupport.h"

namespace kv::hostile {

using kv::test::Pump;
using kv::test::PumpUntil;
using kv::test::TListener;

struct TStep {
  enum TKind { Bytes, Stream, Pause, Trickle, StartTls, Drop } Kind = Bytes;
  std::string Data;         // Bytes, Trickle
  std::uint64_t Total = 0;  // Stream: bytes in all
  // Stream: appends the bytes from `offset` on (at most `room`) to `out`.
  std::function<void(std::uint64_t offset, std::size_t room, std::string& out)> Produce;
  int Ms = 0;  // Pause; Trickle: between bytes
};
using TReply = std::vector<TStep>;

inline TStep MakeStep(TStep::TKind kind, std::string data = {}, int ms = 0) {
  TStep s;
  s.Kind = kind;
  s.Data = std::move(data);
  s.Ms = ms;
  return s;
}
inline TStep Send(std::string bytes) {
  return MakeStep(TStep::Bytes, std::move(bytes));
}
inline TStep Pause(int ms) {
  return MakeStep(TStep::Pause, {}, ms);
}
inline TStep Trickle(std::string bytes, int msPerByte) {
  return MakeStep(TStep::Trickle, std::move(bytes), msPerByte);
}
inline TStep StartTls() {
  return MakeStep(TStep::StartTls);
}
inline TStep Drop() {
  return MakeStep(TStep::Drop);
}
// `total` bytes of a pattern repeated: a line that never ends, a list that goes on.
TStep Repeat(std::string pattern, std::uint64_t total);
// `count` lines "n size\r\n", numbered from 1.
TStep ListLines(std::uint64_t count, int size);

class THostileServer : public QObject {
 public:
  THostileServer();
  ~THostileServer() override;

  quint16 Port() const { return FListener.serverPort(); }

  // The greeting of connection `n` (from 1); "+OK ready" unless set.
  std::function<TReply(int n)> Greeting;
  // The answer to a command line of connection `n`; unset or empty: Replies, else "-ERR".
  std::function<TReply(const std::string& command, int n)> OnCommand;
  std::map<std::string, TReply> Replies;

  bool ImplicitTls = false;
  std::string CertFile, KeyFile;

  std::vector<std::string> Commands;  // every command line, all connections
  int Connections = 0;
  bool Received(const std::string& command) const;
  bool PeerOpen() const { return FPeer && FPeer->state() == QAbstractSocket::ConnectedState; }
  std::uint64_t BytesSent() const { return FSent; }

 private:
  void Incoming(qintptr descriptor);
  void ReadCommands();
  void Queue(TReply reply);
  void Run();
  void RunSteps();

  TListener FListener;
  QPointer<QSslSocket> FPeer;
  std::string FInput;
  std::deque<TStep> FSteps;
  std::uint64_t FStreamOffset = 0;
  bool FWaiting = false;  // a pause or a trickle timer is pending
  bool FRunning = false;
  std::uint64_t FSent = 0;
};

}  // namespace kv::hostile
