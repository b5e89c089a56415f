#include "KvStatusBar.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "KvPlainText.h"

namespace kv {

namespace {

// The states in which an operation waits for the server, and "取消" can end it.
bool Running(TEmailState state) {
  switch (state) {
    case ES_Con:
    case ES_CheckUser:
    case ES_CheckPwd:
    case ES_STATCMD:
    case ES_LISTCMD:
    case ES_DownLoadEmail:
    case ES_Hello:
      return true;
    default:
      return false;
  }
}

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

constexpr int kImplicitTlsPort = 995;

}  // namespace

TKvStatusBar::TKvStatusBar(QWidget* window) : QStatusBar(window) {
  setObjectName(QStringLiteral("StatusBar1"));
  setSizeGripEnabled(false);
  TextLabel = new QLabel(tr("未连接"), this);
  TextLabel->setObjectName(QStringLiteral("StatusText"));
  MakePlain(TextLabel);  // server replies are not markup
  addWidget(TextLabel, 1);
  CancelButton = new QPushButton(tr("取消"), this);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->setFocusPolicy(Qt::NoFocus);  // Esc is the keyboard's way
  CancelButton->setVisible(false);
  addPermanentWidget(CancelButton);
  setFixedHeight(22);

  FEscape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  FEscape->setContext(Qt::WindowShortcut);
  FEscape->setEnabled(false);
  FTlsHintTimer = new QTimer(this);
  FTlsHintTimer->setSingleShot(true);
  FConnectPoll = new QTimer(this);

  connect(CancelButton, &QPushButton::clicked, this, [this] { CancelClick(); });
  connect(FEscape, &QShortcut::activated, this, [this] { CancelClick(); });
  connect(FTlsHintTimer, &QTimer::timeout, this, [this] { ShowTlsHint(); });
  connect(FConnectPoll, &QTimer::timeout, this, [this] { PollConnected(); });
}

QString TKvStatusBar::Text() const {
  return TextLabel->text();
}

void TKvStatusBar::SetText(const QString& text) {
  FText = text;
  const QString shown = FNote.isEmpty() ? text : tr("%1，%2").arg(text, FNote);
  TextLabel->setText(shown);
  SetPlainToolTip(TextLabel, shown);  // a long error is cut by the bar's width
}

void TKvStatusBar::SetNote(const QString& note) {
  FNote = note;
  SetText(FText);
}

QString TKvStatusBar::WithGreetingHint(const QString& text) const {
  if (!FGreetingAwaited || FPop3 == nullptr || FPop3->State() != ES_TimeOut) return text;
  QString mode = QStringLiteral("SSL/TLS");
  if (FPop3->TlsMode() == TTlsMode::None) mode = QCoreApplication::translate("TForm4", "无");
  if (FPop3->TlsMode() == TTlsMode::StartTls) mode = QStringLiteral("STARTTLS");
  return tr("%1：已连接，但服务器没有问候，可能是端口 %2 或安全选项“%3”与服务器不符")
      .arg(text)
      .arg(FPop3->Pop3Port())
      .arg(mode);
}

void TKvStatusBar::PollConnected() {
  if (FPop3 == nullptr || FPop3->State() != ES_Con) {
    FConnectPoll->stop();
    return;
  }
  if (!FPop3->Connected() || FGreetingAwaited) return;
  // The server is reached; what is missing now is its greeting.
  FGreetingAwaited = true;
  SetText(tr("已连接，等待服务器问候…"));
}

QString TKvStatusBar::HostPort() const {
  return FromUtf8(FPop3->Pop3Host()) + u':' + QString::number(FPop3->Pop3Port());
}

void TKvStatusBar::CancelClick() {
  // The component's own state change says "已取消".
  if (FPop3 != nullptr) FPop3->Cancel();
}

void TKvStatusBar::StateChanged(TEmailState state) {
  if (FPop3 == nullptr) return;
  const TEmailState from = FLast;
  FLast = state;
  FTlsHintTimer->stop();
  if (state != ES_Con) FConnectPoll->stop();
  switch (state) {
    case ES_Con:
      FNote.clear();  // a new login
      FGreetingAwaited = false;
      SetText(tr("正在连接 %1…").arg(HostPort()));
      FConnectPoll->start(ConnectPollMs);
      if (FPop3->TlsMode() == TTlsMode::None && FPop3->Pop3Port() == kImplicitTlsPort)
        FTlsHintTimer->start(TlsHintDelayMs);
      break;
    case ES_CheckUser:
    case ES_CheckPwd:
      SetText(tr("正在验证用户…"));
      break;
    case ES_Hello:  // the NOOP before a list or a download
      SetText(tr("正在等待服务器应答…"));
      break;
    case ES_STATCMD:
    case ES_LISTCMD:
      SetText(tr("正在接收邮件列表…"));
      break;
    case ES_DownLoadEmail:
      FPercent = 0;
      SetText(tr("正在接收第 %1 封（0%）").arg(FPop3->DownloadNumber()));
      break;
    case ES_OperateOk:
      if (from == ES_Error || from == ES_TimeOut) break;  // the error stays readable
      if (from == ES_Hello) break;  // the list or the download follows at once
      if (from == ES_DownLoadEmail) {
        SetText(tr("已接收第 %1 封").arg(FPop3->DownloadNumber()));
      } else if (from == ES_LISTCMD || from == ES_STATCMD) {
        SetText(tr("已登录 %1，共 %2 封邮件").arg(HostPort()).arg(FPop3->MailCount()));
      } else {
        SetText(tr("已连接 %1").arg(HostPort()));
      }
      break;
    case ES_QUIT:
      SetText(tr("正在注销…"));
      break;
    case Es_None:
      if (from == ES_QUIT) SetText(tr("已注销"));
      break;
    case ES_TimeOut:
    case ES_Error:
      SetText(WithGreetingHint(FromUtf8(FPop3->StatusText())));
      break;
    case ES_StateCount:
      break;
  }
  const bool running = Running(state);
  CancelButton->setVisible(running);
  FEscape->setEnabled(running);
}

void TKvStatusBar::Progress(float progress) {
  if (FPop3 == nullptr || FPop3->State() != ES_DownLoadEmail || !std::isfinite(progress)) return;
  const int percent = std::clamp(int(std::trunc(progress)), 0, 100);
  if (percent == FPercent) return;
  FPercent = percent;
  SetText(tr("正在接收第 %1 封（%2%）").arg(FPop3->DownloadNumber()).arg(percent));
}

void TKvStatusBar::ShowError(const std::string& text) {
  SetText(WithGreetingHint(FromUtf8(text)));
}

void TKvStatusBar::ShowTlsHint() {
  if (FPop3 == nullptr || FPop3->State() != ES_Con) return;
  if (!FPop3->Connected()) {
    // Still connecting: the silence that counts is the one after the connection is made.
    FTlsHintTimer->start(TlsHintDelayMs);
    return;
  }
  SetText(tr("已连接，等待服务器问候…  服务器没有问候：端口 %1 通常需要 SSL/TLS，"
             "请在安全选项中选择“SSL/TLS”")
              .arg(kImplicitTlsPort));
}

}  // namespace kv
