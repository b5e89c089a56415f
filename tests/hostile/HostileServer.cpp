/*
 * Plays scripted replies to one client at a time on the Qt event loop. Incoming resets the state
 * for a new socket and queues the greeting; ReadCommands splits the input into lines and queues an
 * answer for each. All answers share one queue of steps, which RunSteps works off until it is
 * empty, a timer is pending or the socket holds enough unsent data. Timers and bytesWritten then
 * call Run again to go on from the same place.
 */
#include "HostileServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace kv::hostile {

namespace {

// Bytes the server lets queue in its own socket before it waits for the peer to read.
constexpr qint64 kHighWater = 256 * 1024;
// The limit is tested before each piece, so a stream leaves less than 256 + 64 = 320 KiB queued.
constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

TStep Repeat(std::string pattern, std::uint64_t total) {
  TStep s = MakeStep(TStep::Stream);
  s.Total = total;
  s.Produce = [pattern = std::move(pattern)](std::uint64_t offset, std::size_t room,
                                             std::string& out) {
    // The offset alone fixes the place: pattern "abc" at offset 4 with room 4 gives "bcab". The
    // pattern must not be empty, since its size is the divisor.
    std::size_t at = static_cast<std::size_t>(offset % pattern.size());
    while (room > 0) {
      const std::size_t n = std::min(room, pattern.size() - at);
      out.append(pattern, at, n);
      room -= n;
      at = 0;
    }
  };
  return s;
}

TStep ListLines(std::uint64_t count, int size) {
  // Lines of different lengths cannot be produced from an offset cheaply, so the producer
  // keeps its place; the server asks for the pieces in order.
  struct TState {
    std::uint64_t next = 1;
    std::string carry;
  };
  // Copies of the producer share this state, so a list step can be streamed only once.
  auto state = std::make_shared<TState>();
  const std::string sizeText = " " + std::to_string(size) + "\r\n";
  std::uint64_t total = 0;
  // Sums the lines by width of number. For count 12 and size 250, 9 lines of 7 bytes and 3 of 8
  // give 87.
  for (std::uint64_t digits = 1, from = 1; from <= count; ++digits, from *= 10) {
    const std::uint64_t to = std::min(count, from * 10 - 1);
    total += (to - from + 1) * (digits + sizeText.size());
  }
  TStep s = MakeStep(TStep::Stream);
  s.Total = total;
  // Expects out to be empty on entry, because its whole size is measured against room.
  s.Produce = [state, count, sizeText](std::uint64_t, std::size_t room, std::string& out) {
    out.append(state->carry);
    state->carry.clear();
    while (out.size() < room && state->next <= count) {
      out += std::to_string(state->next++);
      out += sizeText;
    }
    // The last line may overshoot; its tail opens the next piece, so no piece exceeds room and the
    // total still holds.
    if (out.size() > room) {
      state->carry = out.substr(room);
      out.resize(room);
    }
  };
  return s;
}

THostileServer::THostileServer() {
  FListener.OnIncoming = [this](qintptr d) { Incoming(d); };
  // Port 0 lets the system pick a free port, which Port() reports.
  FListener.listen(QHostAddress::LocalHost, 0);
}

THostileServer::~THostileServer() {
  // Aborting here lets the disconnected handler run while FSteps still exists.
  if (FPeer) FPeer->abort();
}

bool THostileServer::Received(const std::string& command) const {
  return std::find(Commands.begin(), Commands.end(), command) != Commands.end();
}

void THostileServer::Incoming(qintptr descriptor) {
  if (FPeer) {
    FPeer->abort();
    // Deletion is deferred, as the old socket may still be delivering a signal.
    FPeer->deleteLater();
  }
  FSteps.clear();
  FStreamOffset = 0;
  FWaiting = false;
  FInput.clear();
  auto* peer = new QSslSocket(this);
  if (!peer->setSocketDescriptor(descriptor)) {
    delete peer;
    return;
  }
  FPeer = peer;
  const int n = ++Connections;
  connect(peer, &QSslSocket::readyRead, this, [this, peer] {
    // A replaced socket can still signal before it is deleted; the comparison keeps it from
    // touching the new connection's state.
    if (peer == FPeer) ReadCommands();
  });
  connect(peer, &QSslSocket::bytesWritten, this, [this, peer] {
    if (peer == FPeer) Run();
  });
  connect(peer, &QSslSocket::disconnected, this, [this, peer] {
    if (peer == FPeer) FSteps.clear();
  });
  // Handshake failures are the client's to report; the server only stops.
  connect(peer, &QSslSocket::sslErrors, this, [] {});
  if (!CertFile.empty()) {
    peer->setLocalCertificate(QString::fromStdString(CertFile));
    peer->setPrivateKey(QString::fromStdString(KeyFile));
  }
  TReply greeting = Greeting ? Greeting(n) : TReply{Send("+OK ready\r\n")};
  if (ImplicitTls) {
    // With implicit TLS the greeting waits for the handshake, so it never goes out in plain text.
    connect(peer, &QSslSocket::encrypted, this,
            [this, greeting = std::move(greeting)]() mutable { Queue(std::move(greeting)); });
    peer->startServerEncryption();
  } else {
    Queue(std::move(greeting));
  }
}

void THostileServer::ReadCommands() {
  const QByteArray bytes = FPeer->readAll();
  FInput.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  std::size_t lf;
  // An unfinished line stays in FInput for the next read, and several commands in one read are
  // answered in order.
  while ((lf = FInput.find('\n')) != std::string::npos) {
    std::string line = FInput.substr(0, lf);
    FInput.erase(0, lf + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Commands.push_back(line);
    TReply reply;
    if (OnCommand) reply = OnCommand(line, Connections);
    if (reply.empty()) {
      // The reply is copied, so the table can answer the same command again. An entry with no
      // steps sends nothing.
      const auto it = Replies.find(line);
      reply = it != Replies.end() ? it->second : TReply{Send("-ERR unknown command\r\n")};
    }
    Queue(std::move(reply));
  }
}

void THostileServer::Queue(TReply reply) {
  for (TStep& s : reply) FSteps.push_back(std::move(s));
  Run();
}

void THostileServer::Run() {
  // Socket calls may emit signals that come back here; the outer call goes on alone.
  if (FRunning) return;
  FRunning = true;
  RunSteps();
  FRunning = false;
}

void THostileServer::RunSteps() {
  while (!FWaiting && !FSteps.empty()) {
    if (!PeerOpen()) {
      FSteps.clear();
      return;
    }
    TStep& s = FSteps.front();
    switch (s.Kind) {
      case TStep::Bytes: {
        // Data is moved out first because pop_front destroys the step that s refers to.
        const std::string data = std::move(s.Data);
        FSteps.pop_front();
        FPeer->write(data.data(), static_cast<qint64>(data.size()));
        FSent += data.size();
        break;
      }
      case TStep::Stream: {
        std::string piece;
        while (FStreamOffset < s.Total && FPeer->bytesToWrite() < kHighWater) {
          piece.clear();
          s.Produce(
              FStreamOffset,
              static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, s.Total - FStreamOffset)),
              piece);
          // A producer with nothing to give would otherwise keep this loop spinning.
          if (piece.empty()) break;
          FPeer->write(piece.data(), static_cast<qint64>(piece.size()));
          FStreamOffset += piece.size();
          FSent += piece.size();
        }
        if (FStreamOffset < s.Total) return;  // bytesWritten resumes
        FStreamOffset = 0;
        FSteps.pop_front();
        break;
      }
      case TStep::Pause: {
        const int ms = s.Ms;
        FSteps.pop_front();
        // Keeps a Run triggered by bytesWritten from starting the next step before the pause is
        // over.
        FWaiting = true;
        QTimer::singleShot(ms, this, [this] {
          FWaiting = false;
          Run();
        });
        return;
      }
      case TStep::Trickle: {
        FPeer->write(s.Data.data(), 1);
        // Sends each byte on its own instead of letting several gather. The 11 bytes of "+OK
        // ready\r\n" take 10 waits, none after the last.
        FPeer->flush();
        ++FSent;
        s.Data.erase(0, 1);
        if (s.Data.empty()) {
          FSteps.pop_front();
          break;
        }
        FWaiting = true;
        QTimer::singleShot(s.Ms, this, [this] {
          FWaiting = false;
          Run();
        });
        return;
      }
      case TStep::StartTls:
        FSteps.pop_front();
        // Pushes out the plain answer to STLS before the handshake starts.
        FPeer->flush();
        FPeer->startServerEncryption();
        break;
      case TStep::Drop:
        FSteps.clear();
        FPeer->disconnectFromHost();  // after what is queued has gone out
        return;
    }
  }
}

}  // namespace kv::hostile
