#include "KvPlatform.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslError>
#include <QSslSocket>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "KvPop3Text.h"
#include "KvTlsConfig.h"

namespace kv {

namespace {

std::function<void(const std::string&)>& ErrorDisplay() {
  static std::function<void(const std::string&)> display;
  return display;
}

// Runs a notification handler; nothing it throws may leave the Qt slot.
template <class Fn>
void RunHandler(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    ShowDefaultError(e.what());
  } catch (...) {
    ShowDefaultError(TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "未知错误")});
  }
}

}  // namespace

std::uint32_t GetTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void Sleep(unsigned ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void SetDefaultErrorDisplay(std::function<void(const std::string&)> display) {
  ErrorDisplay() = std::move(display);
}

void ShowDefaultError(const std::string& text) {
  auto& display = ErrorDisplay();
  if (display) {
    try {
      display(text);
      return;
    } catch (...) {
      // A display that fails itself falls back to stderr.
    }
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

TClientSocket::TClientSocket(QObject* owner) : QObject(owner) {}

TClientSocket::~TClientSocket() {
  if (FSocket) {
    // No notification may reach an owner that is being destroyed.
    FSocket->disconnect(this);
    FSocket->abort();
  }
}

void TClientSocket::Wire() {
  QSslSocket* s = FSocket.get();
  connect(s, &QSslSocket::connected, this, [this] {
    if (FTlsMode == TTlsMode::Implicit) return;  // usable after the handshake
    if (OnConnect) RunHandler(OnConnect);
  });
  connect(s, &QSslSocket::encrypted, this, [this] {
    FTlsErrors.clear();
    if (OnEncrypted) RunHandler(OnEncrypted);
    if (FTlsMode == TTlsMode::Implicit && OnConnect) RunHandler(OnConnect);
  });
  connect(s, &QSslSocket::readyRead, this, [this] {
    if (OnRead) RunHandler(OnRead);
  });
  connect(s, &QSslSocket::disconnected, this, [this] {
    if (!FClosing && OnDisconnect) RunHandler(OnDisconnect);
  });
  connect(s, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
    // Not ignored: the handshake fails and errorOccurred follows; keep the reasons for it.
    FTlsErrors = CertificateFailureText(errors);
  });
  connect(s, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
    if (FClosing || error == QAbstractSocket::RemoteHostClosedError) return;
    // A refused certificate says why in its own words; the handshake's text would only
    // repeat it in English.
    const std::string text = FTlsErrors.empty() ? FSocket->errorString().toStdString() : FTlsErrors;
    if (OnSocketError) RunHandler([&] { OnSocketError(text); });
  });
}

bool TClientSocket::Active() const {
  return FSocket && FSocket->state() == QAbstractSocket::ConnectedState;
}

bool TClientSocket::Busy() const {
  return FSocket && FSocket->state() != QAbstractSocket::UnconnectedState;
}

bool TClientSocket::Encrypted() const {
  return FSocket && FSocket->isEncrypted();
}

void TClientSocket::Open() {
  if (!FSocket) {
    FSocket = std::make_unique<QSslSocket>();
    Wire();
  }
  FTlsErrors.clear();
  FClosing = true;  // a leftover connection ends silently
  FSocket->abort();
  FClosing = false;
  const QString host = QString::fromStdString(FHost);
  const auto port = static_cast<quint16>(FPort);
  if (FTlsMode == TTlsMode::Implicit) {
    if (!QSslSocket::supportsSsl()) {
      if (OnSocketError)
        RunHandler(
            [&] { OnSocketError(TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "此系统不支持TLS")}); });
      return;
    }
    std::string error;
    if (!ConfigureTls(*FSocket, FCaFile, error)) {
      if (OnSocketError) RunHandler([&] { OnSocketError(error); });
      return;
    }
    FSocket->connectToHostEncrypted(host, port);
  } else {
    FSocket->connectToHost(host, port);
  }
}

void TClientSocket::StartTls() {
  if (!Active()) return;
  std::string error;
  if (!QSslSocket::supportsSsl())
    error = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "此系统不支持TLS")};
  if (!error.empty() || !ConfigureTls(*FSocket, FCaFile, error)) {
    if (OnSocketError) RunHandler([&] { OnSocketError(error); });
    return;
  }
  FSocket->startClientEncryption();
}

void TClientSocket::Close() {
  if (!FSocket) return;
  FClosing = true;
  if (FSocket->state() == QAbstractSocket::ConnectedState) FSocket->flush();
  FSocket->abort();
  FClosing = false;
}

void TClientSocket::SendBuf(std::string_view bytes) {
  if (!Active() || bytes.empty()) return;
  FSocket->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::size_t TClientSocket::ReceiveLength() const {
  if (!FSocket) return 0;
  const qint64 n = FSocket->bytesAvailable();
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t TClientSocket::ReceiveBuf(char* buffer, std::size_t count) {
  if (!FSocket || count == 0) return 0;
  const qint64 n = FSocket->read(buffer, static_cast<qint64>(count));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string TClientSocket::ReceiveText() {
  std::string text;
  const std::size_t n = ReceiveLength();
  text.resize(n);
  text.resize(ReceiveBuf(text.data(), n));
  return text;
}

}  // namespace kv
