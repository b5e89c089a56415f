// TForm4 between runs and around a login: the remembered account and window place, the
// mailbox list's menu ("刷新", "注销") and the password box's "记住密码".
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "KvCaFileMenu.h"
#include "KvMailboxSubjects.h"
#include "KvWindowSettings.h"
#include "Unit4.h"

namespace {
QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
}  // namespace

kv::TKvAccount TForm4::TypedAccount() const {
  // The keyring entry is named after the account, the user and the server.
  kv::TKvAccount account;
  account.name = kv::kWindowAccount;
  account.host = Edit1->text().toStdString();
  account.user = Edit3->text().toStdString();
  return account;
}

void TForm4::BuildSessionMenus() {
  MailListMenu = new QMenu(this);
  MailListMenu->setObjectName(QStringLiteral("MailListMenu"));
  RefreshAction = MailListMenu->addAction(tr("刷新"));
  LogoutAction = MailListMenu->addAction(tr("注销"));
  connect(RefreshAction, &QAction::triggered, this, [this] { RefreshClick(); });
  connect(LogoutAction, &QAction::triggered, this, [this] { LogoutClick(); });
  ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListBox1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const bool online = FPop3->LoggedIn() && FPop3->Connected();
    RefreshAction->setEnabled(online);
    LogoutAction->setEnabled(online);
    MailListMenu->popup(ListBox1->viewport()->mapToGlobal(pos));
  });

  // The line edit's own menu, and the choice to keep the password in the desktop keyring.
  RememberPasswordAction = new QAction(tr("记住密码"), this);
  RememberPasswordAction->setCheckable(true);
  connect(RememberPasswordAction, &QAction::toggled, this,
          [this](bool on) { RememberPasswordToggled(on); });
  Edit4->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Edit4, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu* menu = Edit4->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addAction(RememberPasswordAction);
    menu->popup(Edit4->mapToGlobal(pos));
  });
}

void TForm4::RestoreSession() {
  // An accounts file others could have written is not used, and said so once, when the
  // window is up (tests and the program replace or show the box by then).
  std::string refused;
  if (!kv::AccountsFileTrusted(refused)) {
    FAccountsRefused = true;
    const QString text = tr("未使用账户文件：") + FromUtf8(refused);
    QTimer::singleShot(0, this, [this, text] { ErrorBox(text); });
  }
  const kv::TKvAccount account = kv::LoadWindowAccount();
  if (!account.host.empty()) {
    Edit1->setText(FromUtf8(account.host));
    // The mode first: choosing it sets the usual port, which the saved one then replaces.
    ComboBox1->setCurrentIndex(int(account.tls));
    Edit2->setText(QString::number(account.EffectivePort()));
    Edit3->setText(FromUtf8(account.user));
    // The selector's CA file is what the next login takes.
    CaFileMenu->SetCaFile(FromUtf8(account.caFile));
  }
  const QByteArray geometry = kv::LoadWindowGeometry();
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  const QSignalBlocker quiet(RememberPasswordAction);
  RememberPasswordAction->setChecked(kv::LoadRememberPassword());
  Edit4->setPlaceholderText(RememberPasswordAction->isChecked() ? tr("已记住") : QString());
}

void TForm4::RememberLogin() {
  // What the component logged in with, as it took it from the boxes.
  std::string error;
  if (FAccountsRefused) {
    // Not written either; the box at start has said why.
  } else if (!kv::SaveWindowAccount(FPop3->Pop3Host(), FPop3->Pop3Port(), FPop3->TlsMode(),
                                    FPop3->UserName(), FPop3->TlsCaFile(), error)) {
    ErrorBox(tr("未能保存账户设置：") + FromUtf8(error));
    return;
  }
  if (RememberPasswordAction->isChecked() && StorePassword) {
    if (!StorePassword(TypedAccount(), Edit4->text().toStdString(), error))
      ErrorBox(tr("未能把密码存入密钥环：") + FromUtf8(error));
  }
}

bool TForm4::FillRememberedPassword() {
  if (!Edit4->text().isEmpty() || !RememberPasswordAction->isChecked() || !ReadStoredPassword)
    return true;
  std::string error;
  const std::optional<std::string> password = ReadStoredPassword(TypedAccount(), error);
  if (!password) {
    if (!error.empty()) {
      ErrorBox(tr("未能从密钥环读取密码：") + FromUtf8(error));
      return false;
    }
    return true;
  }
  Edit4->setText(FromUtf8(*password));
  return true;
}

void TForm4::RememberPasswordToggled(bool on) {
  kv::SaveRememberPassword(on);
  Edit4->setPlaceholderText(QString());
  if (on) return;  // stored after the next login that works
  std::string error;
  if (ForgetPassword && !ForgetPassword(kv::LoadWindowAccount(), error))
    ErrorBox(tr("未能从密钥环删除密码：") + FromUtf8(error));
}

void TForm4::SaveWindowPlace() {
  kv::SaveWindowGeometry(saveGeometry());
}

void TForm4::FillMailList() {
  ListBox1->clear();
  for (const std::string& entry : FPop3->MailList().Lines) ListBox1->addItem(FromUtf8(entry));
}

void TForm4::RefreshClick() {
  if (!(FPop3->LoggedIn() && FPop3->Connected())) return;
  {
    const kv::TKvMailboxSubjects::THold hold(Subjects);
    FPop3->RefreshMailList();
    FillMailList();
  }
  Subjects->Start();
}

void TForm4::LogoutClick() {
  Subjects->Stop();
  EndSession(true);
  FPop3->Logout();
  UpdateLoginButton();
}
