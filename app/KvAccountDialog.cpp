#include "KvAccountDialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "KvWindowText.h"

namespace kv {

namespace {

// The login methods as accounts.ini names them, "auto" first.
const char* const kMethods[] = {"auto",          "user",        "apop",   "plain",
                                "scram-sha-256", "oauthbearer", "xoauth2"};

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

QString DefaultMaildir(const QString& name) {
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  if (data.isEmpty() || !QDir::isAbsolutePath(data))
    data = QDir::homePath() + QStringLiteral("/.local/share");
  return data + QStringLiteral("/kvmail/mail/") + name;
}

TKvAccountDialog::TKvAccountDialog(const std::optional<TKvAccount>& account, QWidget* parent)
    : QDialog(parent), FNew(!account) {
  setWindowTitle(FNew ? tr("添加账户") : tr("账户设置"));
  StorePassword = [](const TKvAccount& a, const std::string& password, std::string& error) {
    return StoreKeyringPassword(a, password, error, 15000);
  };
  Name = new QLineEdit(this);
  Address = new QLineEdit(this);
  Address->setPlaceholderText(QStringLiteral("name@example.org"));
  User = new QLineEdit(this);
  Host = new QLineEdit(this);
  Port = new QLineEdit(this);
  Port->setPlaceholderText(QStringLiteral("110 / 995"));
  Security = new QComboBox(this);
  Security->addItem(QCoreApplication::translate("TForm4", "无"));
  Security->addItem(QStringLiteral("STARTTLS"));
  Security->addItem(QStringLiteral("SSL/TLS"));
  LoginMethod = new QComboBox(this);
  for (const char* method : kMethods) LoginMethod->addItem(QString::fromLatin1(method));
  Password = new QLineEdit(this);
  Password->setEchoMode(QLineEdit::Password);
  Password->setPlaceholderText(tr("存入桌面密钥环；留空则不变"));
  PasswordCommand = new QLineEdit(this);
  PasswordCommand->setPlaceholderText(tr("或：输出密码的命令，如 pass show mail"));
  Maildir = new QLineEdit(this);
  CheckEvery = new QSpinBox(this);
  CheckEvery->setRange(0, kMaxCheckEveryMinutes);
  CheckEvery->setSuffix(tr(" 分钟"));
  CheckEvery->setSpecialValueText(tr("不自动检查"));
  ErrorLabel = new QLabel(this);
  ErrorLabel->setTextFormat(Qt::PlainText);
  ErrorLabel->setWordWrap(true);
  ErrorLabel->setStyleSheet(QStringLiteral("color: #b00020"));
  ErrorLabel->hide();

  auto* form = new QFormLayout;
  form->addRow(tr("账户名"), Name);
  form->addRow(tr("邮件地址"), Address);
  form->addRow(tr("用户名"), User);
  form->addRow(tr("服务器"), Host);
  form->addRow(tr("端口"), Port);
  form->addRow(tr("安全"), Security);
  form->addRow(tr("登录方式"), LoginMethod);
  form->addRow(tr("密码"), Password);
  form->addRow(tr("密码命令"), PasswordCommand);
  form->addRow(tr("邮件文件夹"), Maildir);
  form->addRow(tr("检查间隔"), CheckEvery);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(ErrorLabel);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &TKvAccountDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TKvAccountDialog::reject);

  if (account) {
    Name->setText(Q(account->name));
    Name->setReadOnly(true);
    Address->setText(Q(account->address));
    User->setText(Q(account->user));
    Host->setText(Q(account->host));
    if (account->port != 0) Port->setText(QString::number(account->port));
    Security->setCurrentIndex(int(account->tls));
    LoginMethod->setCurrentIndex(std::max(0, LoginMethod->findText(Q(account->auth))));
    PasswordCommand->setText(Q(account->passwordCommand));
    Maildir->setText(Q(account->maildir));
    CheckEvery->setValue(account->checkEveryMinutes);
    FMaildirTyped = true;
  } else {
    // The folder follows the name until the user writes one of their own.
    connect(Name, &QLineEdit::textChanged, this, [this](const QString& name) {
      if (!FMaildirTyped) Maildir->setText(name.isEmpty() ? QString() : DefaultMaildir(name));
    });
    connect(Maildir, &QLineEdit::textEdited, this, [this] { FMaildirTyped = true; });
    // The address is the usual login.
    connect(Address, &QLineEdit::textEdited, this, [this](const QString& address) {
      if (User->isModified()) return;
      User->setText(address);
    });
  }
}

void TKvAccountDialog::Fail(const QString& text) {
  FError = text;
  ErrorLabel->setText(text);
  ErrorLabel->setVisible(!text.isEmpty());
}

std::optional<TKvAccount> TKvAccountDialog::Account() {
  TKvAccount a;
  a.name = Name->text().trimmed().toStdString();
  if (!IsValidAccountName(a.name)) {
    Fail(tr("账户名只能由字母、数字和 . _ - @ 组成"));
    return std::nullopt;
  }
  a.address = Address->text().trimmed().toStdString();
  a.user = User->text().trimmed().toStdString();
  a.host = Host->text().trimmed().toStdString();
  if (a.host.empty()) {
    Fail(tr("请填写服务器"));
    return std::nullopt;
  }
  if (a.user.empty()) {
    Fail(tr("请填写用户名"));
    return std::nullopt;
  }
  if (!Port->text().trimmed().isEmpty()) {
    const std::optional<quint16> port = ParsePort(Port->text());
    if (!port) {
      Fail(QCoreApplication::translate("TForm4", "端口无效：请输入 1 到 65535 之间的数字"));
      return std::nullopt;
    }
    a.port = *port;
  }
  a.tls = TTlsMode(Security->currentIndex());
  a.auth = LoginMethod->currentText().toStdString();
  a.passwordCommand = PasswordCommand->text().trimmed().toStdString();
  a.maildir = QDir::cleanPath(Maildir->text().trimmed()).toStdString();
  if (Maildir->text().trimmed().isEmpty()) a.maildir.clear();
  a.checkEveryMinutes = CheckEvery->value();
  if (a.checkEveryMinutes > 0 && a.maildir.empty()) {
    Fail(tr("自动检查需要邮件文件夹"));
    return std::nullopt;
  }
  Fail(QString());
  return a;
}

bool TKvAccountDialog::Save() {
  std::optional<TKvAccount> a = Account();
  if (!a) return false;
  if (FNew) {
    std::vector<std::string> names;
    std::string error;
    if (ListAccounts(names, error) &&
        std::find(names.begin(), names.end(), a->name) != names.end()) {
      Fail(tr("已有名为 %1 的账户").arg(Q(a->name)));
      return false;
    }
  } else {
    // What the form does not show (the CA file) stays as it was.
    std::string error;
    if (std::optional<TKvAccount> before = LoadAccount(a->name, error)) a->caFile = before->caFile;
  }
  std::string error;
  if (!SaveAccount(*a, error)) {
    Fail(Q(error));
    return false;
  }
  const std::string password = Password->text().toStdString();
  if (!password.empty() && StorePassword && !StorePassword(*a, password, error)) {
    Fail(tr("账户已保存，但密码未能存入密钥环：%1").arg(Q(error)));
    return false;
  }
  Password->clear();
  return true;
}

void TKvAccountDialog::accept() {
  if (Save()) QDialog::accept();
}

}  // namespace kv
