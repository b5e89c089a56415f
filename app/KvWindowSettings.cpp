#include "KvWindowSettings.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <memory>

namespace kv {

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The window's own file, in the folder of the accounts file (made 0700 as that one is).
std::unique_ptr<QSettings> WindowFile(bool forWriting) {
  const QString path = Q(WindowSettingsPath());
  if (forWriting) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
      chmod(QFile::encodeName(folder).constData(), 0700);
  }
  return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

}  // namespace

TKvAccount LoadWindowAccount() {
  std::string error;
  if (std::optional<TKvAccount> account = LoadAccount(kWindowAccount, error)) return *account;
  TKvAccount fresh;
  fresh.name = kWindowAccount;
  return fresh;
}

bool SaveWindowAccount(const std::string& host, int port, TTlsMode tls, const std::string& user,
                       const std::string& caFile, std::string& error) {
  TKvAccount login;
  login.name = kWindowAccount;
  login.host = host;
  login.tls = tls;
  // The usual port of the mode is left out, so a change of mode brings its own.
  if (port != login.EffectivePort()) login.port = port;
  login.user = user;
  login.caFile = caFile;
  return SaveAccountLogin(login, error);
}

std::string WindowSettingsPath() {
  return QFileInfo(Q(AccountsFilePath())).absolutePath().toStdString() + "/window.ini";
}

QByteArray LoadWindowGeometry() {
  return WindowFile(false)->value(QStringLiteral("window/geometry")).toByteArray();
}

void SaveWindowGeometry(const QByteArray& geometry) {
  WindowFile(true)->setValue(QStringLiteral("window/geometry"), geometry);
}

bool LoadRememberPassword() {
  return WindowFile(false)->value(QStringLiteral("window/remember-password"), false).toBool();
}

void SaveRememberPassword(bool on) {
  WindowFile(true)->setValue(QStringLiteral("window/remember-password"), on);
}

}  // namespace kv
