#include "KvPop3TestServer.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace kv::test {

namespace {

// Bytes the server lets queue in its own socket before it waits for the peer to read.
constexpr qint64 kHighWater = 256 * 1024;
constexpr std::size_t kPiece = 64 * 1024;

TStep MakeStep(TStep::TKind kind, std::string data = {}) {
  TStep s;
  s.Kind = kind;
  s.Data = std::move(data);
  return s;
}

}  // namespace

TStep Expect(std::string line) {
  return MakeStep(TStep::Expect, std::move(line));
}
TStep Send(std::string bytes) {
  return MakeStep(TStep::Bytes, std::move(bytes));
}
TStep Trickle(std::string bytes, std::size_t chunk, int gapMs) {
  TStep s = MakeStep(TStep::Bytes, std::move(bytes));
  s.Chunk = std::max<std::size_t>(chunk, 1);
  s.Ms = gapMs;
  return s;
}
TStep Pause(int ms) {
  TStep s = MakeStep(TStep::Pause);
  s.Ms = ms;
  return s;
}
TStep StartTls() {
  return MakeStep(TStep::StartTls);
}
TStep Close() {
  return MakeStep(TStep::Close);
}

TStep Repeat(std::string pattern, std::uint64_t total) {
  TStep s = MakeStep(TStep::Stream);
  s.Total = total;
  s.Produce = [pattern = std::move(pattern)](std::uint64_t offset, std::size_t room,
                                             std::string& out) {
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
  auto state = std::make_shared<TState>();
  const std::string sizeText = " " + std::to_string(size) + "\r\n";
  std::uint64_t total = 0;
  for (std::uint64_t digits = 1, from = 1; from <= count; ++digits, from *= 10) {
    const std::uint64_t to = std::min(count, from * 10 - 1);
    total += (to - from + 1) * (digits + sizeText.size());
  }
  TStep s = MakeStep(TStep::Stream);
  s.Total = total;
  s.Produce = [state, count, sizeText](std::uint64_t, std::size_t room, std::string& out) {
    out.append(state->carry);
    state->carry.clear();
    while (out.size() < room && state->next <= count) {
      out += std::to_string(state->next++);
      out += sizeText;
    }
    if (out.size() > room) {
      state->carry = out.substr(room);
      out.resize(room);
    }
  };
  return s;
}

std::string Stuffed(const std::string& message) {
  std::string out;
  bool lineStart = true;
  for (char c : message) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  return out + ".\r\n";
}

TPop3TestServer::TPop3TestServer() {
  FListener.OnIncoming = [this](qintptr d) { Incoming(d); };
  FListener.listen(QHostAddress::LocalHost, 0);
}

TPop3TestServer::~TPop3TestServer() {
  if (FPeer) {
    FPeer->disconnect(this);
    FPeer->abort();  // a child: it goes with this object
  }
}

TReply TPop3TestServer::FromTable(const std::string& command) const {
  const auto it = Replies.find(command);
  if (it != Replies.end()) return it->second;
  if (command == "QUIT") return {Send("+OK bye\r\n"), Close()};
  return "-ERR unknown command\r\n";
}

bool TPop3TestServer::Received(const std::string& command) const {
  return std::find(Commands.begin(), Commands.end(), command) != Commands.end();
}

void TPop3TestServer::Incoming(qintptr descriptor) {
  if (FPeer) {
    FPeer->disconnect(this);
    FPeer->abort();
    FPeer->deleteLater();
  }
  FSteps.clear();
  FLines.clear();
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
    QSslConfiguration conf = peer->sslConfiguration();
    conf.setLocalCertificateChain(QSslCertificate::fromPath(QString::fromStdString(CertFile)));
    QFile keyFile(QString::fromStdString(KeyFile));
    if (keyFile.open(QIODevice::ReadOnly)) conf.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    peer->setSslConfiguration(conf);
  }
  TReply greeting = Greeting ? Greeting(n) : TReply("+OK ready\r\n");
  if (ImplicitTls) {
    connect(peer, &QSslSocket::encrypted, this,
            [this, greeting = std::move(greeting)]() mutable { Push(std::move(greeting)); });
    peer->startServerEncryption();
  } else {
    Push(std::move(greeting));
  }
}

bool TPop3TestServer::ExpectQueued() const {
  return std::any_of(FSteps.begin(), FSteps.end(),
                     [](const TStep& s) { return s.Kind == TStep::Expect; });
}

void TPop3TestServer::ReadCommands() {
  const QByteArray bytes = FPeer->readAll();
  FInput.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  std::size_t lf;
  while ((lf = FInput.find('\n')) != std::string::npos) {
    std::string line = FInput.substr(0, lf);
    FInput.erase(0, lf + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Commands.push_back(line);
    // A line an Expect step further on is waiting for is held for it.
    if (ExpectQueued())
      FLines.push_back(std::move(line));
    else
      Dispatch(line);
  }
  Run();
}

void TPop3TestServer::Dispatch(const std::string& line) {
  TReply reply = OnCommand ? OnCommand(line, Connections) : FromTable(line);
  for (TStep& s : reply.Steps) FSteps.push_back(std::move(s));
}

void TPop3TestServer::Push(TReply reply) {
  for (TStep& s : reply.Steps) FSteps.push_back(std::move(s));
  Run();
}

void TPop3TestServer::Run() {
  // Socket calls may emit signals that come back here; the outer call goes on alone.
  if (FRunning) return;
  FRunning = true;
  RunSteps();
  FRunning = false;
}

void TPop3TestServer::Later(int ms) {
  FWaiting = true;
  QTimer::singleShot(ms, this, [this] {
    FWaiting = false;
    Run();
  });
}

void TPop3TestServer::RunSteps() {
  while (!FWaiting) {
    if (FSteps.empty()) {
      // Lines held for Expect steps that are gone now get their answers.
      if (FLines.empty() || ExpectQueued()) return;
      const std::string line = std::move(FLines.front());
      FLines.pop_front();
      Dispatch(line);
      continue;
    }
    if (!PeerOpen()) {
      FSteps.clear();
      return;
    }
    TStep& s = FSteps.front();
    switch (s.Kind) {
      case TStep::Expect: {
        if (FLines.empty()) return;  // ReadCommands resumes
        const std::string line = std::move(FLines.front());
        FLines.pop_front();
        if (line != s.Data) Unexpected.push_back("expected " + s.Data + ", got " + line);
        FSteps.pop_front();
        break;
      }
      case TStep::Bytes: {
        const std::size_t chunk = s.Chunk ? s.Chunk : ChunkSize;
        const int gap = s.Ms >= 0 ? s.Ms : ChunkDelayMs;
        if (chunk == 0 || s.Data.size() <= chunk) {
          const std::string data = std::move(s.Data);
          FSteps.pop_front();
          FPeer->write(data.data(), static_cast<qint64>(data.size()));
          FSent += data.size();
          if (chunk != 0) {
            // The last piece of a chunked send goes out alone, like the others.
            FPeer->flush();
            Later(0);
            return;
          }
          break;
        }
        FPeer->write(s.Data.data(), static_cast<qint64>(chunk));
        FPeer->flush();
        FSent += chunk;
        s.Data.erase(0, chunk);
        Later(gap);
        return;
      }
      case TStep::Stream: {
        std::string piece;
        while (FStreamOffset < s.Total && FPeer->bytesToWrite() < kHighWater) {
          piece.clear();
          s.Produce(
              FStreamOffset,
              static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, s.Total - FStreamOffset)),
              piece);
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
        Later(std::max(ms, 0));
        return;
      }
      case TStep::StartTls:
        FSteps.pop_front();
        FPeer->flush();
        FPeer->startServerEncryption();
        break;
      case TStep::Close:
        FSteps.clear();
        FPeer->disconnectFromHost();  // after what is queued has gone out
        return;
    }
  }
}

}  // namespace kv::test
