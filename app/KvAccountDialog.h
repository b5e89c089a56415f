// 添加账户… and 账户设置…: an account of accounts.ini in a form — address, user, server, port,
// security, login method, the password (kept in the desktop keyring, never in the file) or a
// password command, the Maildir folder and the background check interval.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "KvAccounts.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace kv {

// $XDG_DATA_HOME (or ~/.local/share) + "/kvmail/mail/" + name.
QString DefaultMaildir(const QString& name);

class TKvAccountDialog : public QDialog {
  Q_OBJECT

 public:
  // A new account when `account` is empty; its name cannot change otherwise.
  explicit TKvAccountDialog(const std::optional<TKvAccount>& account, QWidget* parent = nullptr);

  // The account as the form has it; nullopt with the reason in Error() when a field is wrong.
  std::optional<TKvAccount> Account();
  // Checks the form, writes the section and the password; false with the reason shown in the
  // dialog (it stays open).
  bool Save();
  const QString& Error() const { return FError; }

  QLineEdit* Name = nullptr;
  QLineEdit* Address = nullptr;
  QLineEdit* User = nullptr;
  QLineEdit* Host = nullptr;
  QLineEdit* Port = nullptr;  // empty: the usual port of the security
  QComboBox* Security = nullptr;
  QComboBox* LoginMethod = nullptr;
  QLineEdit* Password = nullptr;  // empty: the keyring keeps what it has
  QLineEdit* PasswordCommand = nullptr;
  QLineEdit* Maildir = nullptr;
  QSpinBox* CheckEvery = nullptr;  // minutes, 0 never
  QLabel* ErrorLabel = nullptr;

  // The keyring; kv::StoreKeyringPassword unless replaced (tests).
  std::function<bool(const TKvAccount&, const std::string& password, std::string& error)>
      StorePassword;

  void accept() override;

 private:
  void Fail(const QString& text);

  bool FNew;
  bool FMaildirTyped = false;
  QString FError;
};

}  // namespace kv
