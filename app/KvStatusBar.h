// The window's status bar, under the message view: what the POP3 component is doing, as
// its state changes ("正在连接 host:port…", "正在验证用户…", "正在接收第 3 封（45%）"), the
// last error, and a "取消" button (Esc alike) while a login, a list or a download runs.
#pragma once

#include <QStatusBar>
#include <string>

#include "KvEmailComponent.h"

class QLabel;
class QPushButton;
class QShortcut;
class QTimer;

namespace kv {

class TKvStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  // The Esc shortcut works anywhere in `window`.
  explicit TKvStatusBar(QWidget* window);

  // The component whose state is shown and whose operations "取消" ends.
  void SetComponent(TKvPop3* pop3) { FPop3 = pop3; }
  // From the component's events, which the window forwards.
  void StateChanged(TEmailState state);
  void Progress(float progress);
  void ShowError(const std::string& text);
  // Ends the running operation; the bar then says "已取消".
  void CancelClick();
  // A note that follows every text until the next login starts ("请重新登录").
  void SetNote(const QString& note);
  // `text` (a failed login's reason), with the likely cause when the server was reached but
  // never greeted before the time-out: the port or the security mode.
  QString WithGreetingHint(const QString& text) const;

  QString Text() const;
  QLabel* TextLabel = nullptr;
  QPushButton* CancelButton = nullptr;
  // How long a plain connection to port 995 may stay without a greeting before the bar
  // says that the port usually needs SSL/TLS (counted again while it is still connecting).
  int TlsHintDelayMs = 5000;
  // How often the bar looks whether the connection is made while the greeting is awaited.
  int ConnectPollMs = 100;

 private:
  void SetText(const QString& text);
  void ShowTlsHint();
  void PollConnected();
  QString HostPort() const;

  TKvPop3* FPop3 = nullptr;
  QShortcut* FEscape = nullptr;     // child of the window
  QTimer* FTlsHintTimer = nullptr;  // child of this
  QTimer* FConnectPoll = nullptr;   // child of this
  QString FText;                    // the text before the note
  QString FNote;
  bool FGreetingAwaited = false;  // the last login's connection was made, the greeting not come
  TEmailState FLast = Es_None;
  int FPercent = 0;
};

}  // namespace kv
