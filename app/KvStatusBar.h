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

  QString Text() const;
  QLabel* TextLabel = nullptr;
  QPushButton* CancelButton = nullptr;
  // How long a plain connection to port 995 may stay without a greeting before the bar
  // says that the port usually needs SSL/TLS (counted again while it is still connecting).
  int TlsHintDelayMs = 5000;

 private:
  void SetText(const QString& text);
  void ShowTlsHint();
  QString HostPort() const;

  TKvPop3* FPop3 = nullptr;
  QShortcut* FEscape = nullptr;     // child of the window
  QTimer* FTlsHintTimer = nullptr;  // child of this
  TEmailState FLast = Es_None;
  int FPercent = 0;
};

}  // namespace kv
