// What the window keeps between runs. The login (server, port, security, user, CA file) is
// the [default] account of the accounts file, shared with kvmail-cli --account default;
// the password never goes there. The window's place and the "记住密码" choice are the
// window's own, in window.ini beside it.
#pragma once

#include <QByteArray>
#include <string>

#include "KvAccounts.h"

namespace kv {

inline constexpr const char* kWindowAccount = "default";

// The [default] account; one named "default" with nothing set when there is none or it
// cannot be read.
TKvAccount LoadWindowAccount();
// Stores the login in [default], keeping what else the section holds (auth, maildir,
// password-command, as written). False with `error` set when the file cannot be written.
bool SaveWindowAccount(const std::string& host, int port, TTlsMode tls, const std::string& user,
                       const std::string& caFile, std::string& error);

// $XDG_CONFIG_HOME (or ~/.config) + "/kvmail/window.ini".
std::string WindowSettingsPath();
// QWidget::saveGeometry() of the last run; empty on the first start.
QByteArray LoadWindowGeometry();
void SaveWindowGeometry(const QByteArray& geometry);
bool LoadRememberPassword();
void SaveRememberPassword(bool on);

}  // namespace kv
