// The platform layer the POP3 component runs on: an asynchronous client socket over
// QSslSocket, the message pump, a millisecond tick counter, a short sleep and the
// application's default error display.
#pragma once

#include "KvTlsConfig.h"

#include <QObject>
#include <QPointer>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "KvPop3Text.h"

class QSslSocket;

namespace kv {

enum TClientType { ctNonBlocking, ctBlocking };
enum class TTlsMode { None, StartTls, Implicit };

// 32-bit milliseconds from a monotonic clock; wraps after about 49 days.
std::uint32_t GetTickCount();
// Sleeps `ms` milliseconds (the waits use 1).
void Sleep(unsigned ms);
// Processes every pending event of the calling thread's event loop.
void ProcessMessages();

// Where errors go that no caller can take: socket errors, errors out of event handlers.
// The window shows a message box, the command-line tool writes to stderr (the default).
void SetDefaultErrorDisplay(std::function<void(const std::string&)> display);
void ShowDefaultError(const std::string& text);

// The one guard of what runs from the event loop: what `fn` throws is shown by the default
// error display ("未知错误" for anything that is no std::exception) and goes no further.
// False when it threw.
template <class Fn>
bool RunGuarded(Fn&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    ShowDefaultError(e.what());
  } catch (...) {
    ShowDefaultError(TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "未知错误")});
  }
  return false;
}

// Asynchronous client connection with read notifications from the event loop.
class TClientSocket : public QObject {
  Q_OBJECT

 public:
  explicit TClientSocket(QObject* owner = nullptr);
  ~TClientSocket() override;

  std::string Host() const { return FHost; }
  void SetHost(std::string host) { FHost = std::move(host); }
  int Port() const { return FPort; }
  void SetPort(int port) { FPort = port; }
  TClientType ClientType() const { return FClientType; }
  void SetClientType(TClientType type) { FClientType = type; }
  TTlsMode TlsMode() const { return FTlsMode; }
  void SetTlsMode(TTlsMode mode) { FTlsMode = mode; }
  std::string CaFile() const { return FCaFile; }
  void SetCaFile(std::string path) { FCaFile = std::move(path); }
  // A pinned certificate (in place of the CA check) and the oldest TLS version accepted.
  const TTlsOptions& TlsOptions() const { return FTlsOptions; }
  void SetTlsOptions(TTlsOptions options) { FTlsOptions = std::move(options); }

  // True from the moment the connection is established until either side closes it.
  bool Active() const;
  // True while connecting or connected.
  bool Busy() const;
  // Starts lookup and connect (TLS handshake first for TTlsMode::Implicit); returns at once.
  void Open();
  // Closes at once, writing what is still queued as far as the peer takes it without waiting.
  // Active() is false when it returns.
  void Close();
  // Starts the TLS handshake on the open plain connection (after STLS).
  void StartTls();
  bool Encrypted() const;

  // The connection.
  void SendBuf(std::string_view bytes);  // nothing is sent when not connected
  std::size_t ReceiveLength() const;     // bytes waiting
  std::size_t ReceiveBuf(char* buffer, std::size_t count);
  std::string ReceiveText();  // all waiting bytes

  // Notifications, raised from the event loop. Unassigned ones are skipped.
  std::function<void()> OnRead;
  std::function<void()> OnConnect;     // the connection is usable (after the handshake for TLS)
  std::function<void()> OnEncrypted;   // a handshake finished
  std::function<void()> OnDisconnect;  // closed by the peer or by a failure, not by Close()
  std::function<void(const std::string&)> OnSocketError;  // reason in plain words

 private:
  void Wire();

  std::unique_ptr<QSslSocket> FSocket;
  std::string FHost;
  int FPort = 110;
  TClientType FClientType = ctNonBlocking;
  TTlsMode FTlsMode = TTlsMode::None;
  std::string FCaFile;
  TTlsOptions FTlsOptions;
  std::string FTlsErrors;
  bool FClosing = false;
};

}  // namespace kv
