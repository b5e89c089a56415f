#include "KvAccounts.h"

#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "KvDestination.h"
#include "KvMailboxKey.h"
#include "KvProviders.h"
#include "KvTlsConfig.h"

namespace kv {
namespace {

constexpr const char* kKeyringService = "kvmail";

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
std::string S(const QString& s) {
  return s.toStdString();
}

// The text of `key`, or nullopt with `error` set when the INI reader made a list of it.
std::optional<std::string> TextValue(QSettings& ini, const TKvAccount& account, const char* key,
                                     std::string& error) {
  const QVariant v = ini.value(QString::fromLatin1(key));
  if (v.typeId() == QMetaType::QStringList) {
    error = AccountsFilePath() + ", [" + account.name + "] " + key +
            ": a value with a comma must be in double quotes";
    return std::nullopt;
  }
  return S(v.toString());
}

// "gmail, microsoft or custom": the rows a browser sign-in can use.
std::string OAuthProviderNames() {
  std::vector<std::string> ids;
  for (const TKvProvider& p : Providers())
    if (p.password == TKvProviderPassword::OAuth) ids.push_back(p.id);
  std::string text;
  for (std::size_t i = 0; i < ids.size(); ++i)
    text += (i == 0 ? "" : i + 1 == ids.size() ? " or " : ", ") + ids[i];
  return text;
}

std::string DurationText(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string FirstLine(const QByteArray& bytes) {
  std::string line = bytes.left(bytes.indexOf('\n')).toStdString();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Runs a keyring job to its end or until the time-out, in a local event loop. On a time-out
// the job is let go (it deletes itself when its D-Bus call returns) and `job` is empty.
template <class Job>
bool RunJob(std::unique_ptr<Job>& job, int timeoutMs, std::string& error) {
  if (QCoreApplication::instance() == nullptr) {
    error = "the desktop keyring needs an application object";
    return false;
  }
  QEventLoop loop;
  bool done = false;
  QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&done, &loop] {
    done = true;
    loop.quit();
  });
  job->setAutoDelete(false);
  job->start();
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  if (!done) loop.exec();
  if (!done) {
    QObject::disconnect(job.get(), nullptr, &loop, nullptr);
    job->setAutoDelete(true);
    (void)job.release();  // the job deletes itself when it ends
    error = "the desktop keyring did not answer within " + DurationText(timeoutMs) +
            " (is it locked, waiting for a prompt?)";
    return false;
  }
  if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
    error = "desktop keyring: " + S(job->errorString());
    if (job->error() == QKeychain::NoBackendAvailable || job->error() == QKeychain::OtherError) {
      error +=
          " (is a Secret Service such as gnome-keyring running, with its login keyring "
          "unlocked?)";
    }
    return false;
  }
  return true;
}

}  // namespace

bool PasswordCommandTrusted(const std::string& command, std::string& error) {
  const QString text = Q(command).trimmed();
  const std::string program =
      WithHomeFolder(S(text.left(text.indexOf(QRegularExpression(QStringLiteral("\\s"))))));
  if (program.find('/') == std::string::npos || !QFileInfo::exists(Q(program))) return true;
  const std::string fault = UntrustedPathFault(program, true, HomeFolder());
  if (fault.empty()) return true;
  error = fault;
  return false;
}

int TKvAccount::EffectivePort() const {
  if (port != 0) return port;
  return tls == TTlsMode::Implicit ? 995 : 110;
}

TLoginMethod TKvAccount::LoginMethod() const {
  return ParseLoginMethod(auth).value_or(TLoginMethod::Auto);
}

std::string TKvAccount::MailboxKey() const {
  return kv::MailboxKey(name, host, EffectivePort(), user);
}

std::string TKvAccount::KeyringKey() const {
  return name + "/" + user + "@" + host;
}

std::string TKvAccount::RefreshTokenKey() const {
  return KeyringKey() + "#oauth-refresh-token";
}

const char* TlsModeName(TTlsMode mode) {
  switch (mode) {
    case TTlsMode::StartTls:
      return "starttls";
    case TTlsMode::Implicit:
      return "tls";
    case TTlsMode::None:
      break;
  }
  return "none";
}

std::optional<TTlsMode> ParseTlsMode(const std::string& word) {
  for (const TTlsMode mode : {TTlsMode::None, TTlsMode::StartTls, TTlsMode::Implicit}) {
    if (word == TlsModeName(mode)) return mode;
  }
  return std::nullopt;
}

bool IsValidAccountName(const std::string& name) {
  if (name.empty() ||
      QString::fromLatin1(name.c_str()).compare("general", Qt::CaseInsensitive) == 0) {
    return false;
  }
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-' || c == '@';
    if (!ok) return false;
  }
  return true;
}

bool ListAccounts(std::vector<std::string>& names, std::string& error) {
  names.clear();
  if (!AccountsFileTrusted(error)) return false;
  QSettings ini(Q(AccountsFilePath()), QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) {
    error = "cannot read " + AccountsFilePath();
    return false;
  }
  for (const QString& group : ini.childGroups()) names.push_back(S(group));
  return true;
}

namespace {

// The retriever's keys of a section; false with `error` naming the file, section and key. A
// delivery's "~/" is the home folder.
bool LoadRetrieverKeys(QSettings& ini, TKvAccount& a, std::string& error) {
  const auto bad = [&](const char* key, const char* why) {
    error = AccountsFilePath() + ", [" + a.name + "] " + key + ": " + why;
    return false;
  };
  std::string killSize, days;
  const std::pair<const char*, std::string*> fields[] = {{"delivery", &a.delivery},
                                                         {"filter", &a.filter},
                                                         {"kill-size", &killSize},
                                                         {"delete-after-days", &days},
                                                         {"tls-fingerprint", &a.tlsFingerprint},
                                                         {"tls-min-version", &a.tlsMinVersion},
                                                         {"tls-cert", &a.tlsCert},
                                                         {"tls-key", &a.tlsKey},
                                                         {"authzid", &a.authzid}};
  for (const auto& [key, out] : fields) {
    std::optional<std::string> value = TextValue(ini, a, key, error);
    if (!value) return false;
    *out = std::move(*value);
  }
  if (!a.delivery.empty()) {
    std::optional<TKvDestination> destination = ParseDestination(a.delivery);
    if (!destination) return bad("delivery", "takes maildir DIR, mbox FILE or mda COMMAND");
    if (destination->kind != TKvDestination::TKind::Mda)
      destination->target = WithHomeFolder(destination->target);
    a.delivery = DestinationText(*destination);
  }
  for (std::string* file : {&a.tlsCert, &a.tlsKey}) {
    if (file->rfind("~/", 0) == 0) *file = S(QDir::homePath()) + file->substr(1);
  }
  if (!a.tlsFingerprint.empty()) {
    const std::optional<std::string> pin = NormalizeFingerprint(a.tlsFingerprint);
    if (!pin) return bad("tls-fingerprint", "takes SHA256: and 32 bytes in hexadecimal");
    a.tlsFingerprint = *pin;
  }
  if (!a.tlsMinVersion.empty()) {
    const std::optional<std::string> version = NormalizeTlsVersion(a.tlsMinVersion);
    if (!version) return bad("tls-min-version", "takes tls1.2 or tls1.3");
    a.tlsMinVersion = *version;
  }
  if (!killSize.empty()) {
    bool ok = false;
    a.killSize = Q(killSize).toLongLong(&ok);
    if (!ok || a.killSize < 0) return bad("kill-size", "takes a number of bytes");
  }
  if (!days.empty()) {
    bool ok = false;
    a.deleteAfterDays = Q(days).toInt(&ok);
    if (!ok || a.deleteAfterDays < 0 || a.deleteAfterDays > 100000) {
      return bad("delete-after-days", "takes a number of days");
    }
  }
  return true;
}

}  // namespace

std::optional<TKvAccount> LoadAccount(const std::string& name, std::string& error) {
  const std::string path = AccountsFilePath();
  if (!IsValidAccountName(name)) {
    error = "'" + name + "' is not an account name (letters, digits, '.', '_', '-', '@')";
    return std::nullopt;
  }
  if (!AccountsFileTrusted(error)) return std::nullopt;
  QSettings ini(Q(path), QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  if (!ini.childGroups().contains(Q(name))) {
    error = "no account '" + name + "' in " + path;
    return std::nullopt;
  }
  ini.beginGroup(Q(name));
  TKvAccount a;
  a.name = name;
  const auto bad = [&](const char* key, const std::string& why) {
    error = path + ", [" + name + "] " + key + ": " + why;
    return std::nullopt;
  };
  std::string port, tls, auth, checkEvery;
  const std::pair<const char*, std::string*> fields[] = {
      {"host", &a.host},
      {"port", &port},
      {"tls", &tls},
      {"ca-file", &a.caFile},
      {"user", &a.user},
      {"auth", &auth},
      {"maildir", &a.maildir},
      {"password-command", &a.passwordCommand},
      {"oauth-provider", &a.oauthProvider},
      {"oauth-client-id", &a.oauthClientId},
      {"oauth-client-secret", &a.oauthClientSecret},
      {"oauth-authorization-url", &a.oauthAuthorizationUrl},
      {"oauth-token-url", &a.oauthTokenUrl},
      {"oauth-device-url", &a.oauthDeviceUrl},
      {"oauth-scope", &a.oauthScope},
      {"address", &a.address},
      {"check-every", &checkEvery}};
  for (const auto& [key, out] : fields) {
    std::optional<std::string> value = TextValue(ini, a, key, error);
    if (!value) return std::nullopt;
    *out = std::move(*value);
  }
  if (a.host.empty()) return bad("host", "missing");
  if (!port.empty()) {
    bool ok = false;
    const int n = Q(port).toInt(&ok);
    if (!ok || n < 1 || n > 65535) return bad("port", "takes a number from 1 to 65535");
    a.port = n;
  }
  const std::optional<TTlsMode> mode = ParseTlsMode(tls.empty() ? "none" : tls);
  if (!mode) return bad("tls", "takes none, starttls or tls");
  a.tls = *mode;
  if (a.user.empty()) return bad("user", "missing");
  if (!checkEvery.empty()) {
    bool ok = false;
    const int n = Q(checkEvery).toInt(&ok);
    if (!ok || n < 0 || n > kMaxCheckEveryMinutes)
      return bad("check-every", "takes minutes from 0 (never) to 10080 (a week)");
    a.checkEveryMinutes = n;
  }
  if (!auth.empty()) {
    const std::optional<TLoginMethod> method = ParseLoginMethod(auth);
    if (!method) {
      return bad("auth", "takes " + LoginMethodNames());
    }
    a.auth = LoginMethodName(*method);
  }
  if (!a.oauthProvider.empty()) {
    const TKvProvider* provider = FindProvider(a.oauthProvider);
    if (provider == nullptr || provider->password != TKvProviderPassword::OAuth)
      return bad("oauth-provider", "takes " + OAuthProviderNames());
    if (a.oauthProvider == "custom") {
      for (const auto& [key, value] :
           {std::pair{"oauth-authorization-url", &a.oauthAuthorizationUrl},
            std::pair{"oauth-token-url", &a.oauthTokenUrl}}) {
        if (value->empty()) return bad(key, "missing (oauth-provider = custom)");
      }
    }
    if (auth.empty()) a.auth = provider->auth;
  }
  a.maildir = WithHomeFolder(a.maildir);
  if (!LoadRetrieverKeys(ini, a, error)) return std::nullopt;
  for (const char* key : {"password", "pass"}) {
    if (ini.contains(QString::fromLatin1(key))) {
      return bad(key, "passwords do not belong in this file; use password-command or the keyring");
    }
  }
  return a;
}

namespace {

// The folder of the accounts file, made 0700 when it is new.
bool MakeAccountsFolder(const std::string& path, std::string& error) {
  const QString folder = QFileInfo(Q(path)).absolutePath();
  if (QFileInfo::exists(folder)) return true;
  if (!QDir().mkpath(folder)) {
    error = "cannot create folder " + S(folder);
    return false;
  }
  chmod(folder.toLocal8Bit().constData(), 0700);
  return true;
}

void WriteLogin(QSettings& ini, const TKvAccount& a) {
  ini.setValue("host", Q(a.host));
  if (a.port != 0) {
    ini.setValue("port", a.port);
  } else {
    ini.remove("port");
  }
  ini.setValue("tls", QString::fromLatin1(TlsModeName(a.tls)));
  ini.setValue("user", Q(a.user));
  if (!a.caFile.empty()) {
    ini.setValue("ca-file", Q(a.caFile));
  } else {
    ini.remove("ca-file");
  }
}

bool Finish(QSettings& ini, const std::string& path, std::string& error) {
  ini.sync();
  if (ini.status() != QSettings::NoError) {
    error = "cannot write " + path;
    return false;
  }
  // Host, user and password-command are nobody else's business.
  chmod(path.c_str(), 0600);
  return true;
}

}  // namespace

namespace {

// The section of `a` written by `write`, in a file made private, under a checked name.
template <class Write>
bool WriteAccountSection(const TKvAccount& a, std::string& error, Write write) {
  const std::string path = AccountsFilePath();
  if (!IsValidAccountName(a.name)) {
    error = "'" + a.name + "' is not an account name (letters, digits, '.', '_', '-', '@')";
    return false;
  }
  if (!MakeAccountsFolder(path, error)) return false;
  if (!AccountsFileTrusted(error)) return false;
  QSettings ini(Q(path), QSettings::IniFormat);
  write(ini);
  return Finish(ini, path, error);
}

// The retriever's keys, those that differ from their defaults.
void WriteRetrieverKeys(QSettings& ini, const TKvAccount& a) {
  if (!a.delivery.empty()) ini.setValue("delivery", Q(a.delivery));
  if (!a.filter.empty()) ini.setValue("filter", Q(a.filter));
  if (a.killSize >= 0) ini.setValue("kill-size", QString::number(a.killSize));
  if (a.deleteAfterDays > 0) ini.setValue("delete-after-days", a.deleteAfterDays);
  if (!a.tlsFingerprint.empty()) ini.setValue("tls-fingerprint", Q(a.tlsFingerprint));
  if (!a.tlsMinVersion.empty()) ini.setValue("tls-min-version", Q(a.tlsMinVersion));
  if (!a.tlsCert.empty()) ini.setValue("tls-cert", Q(a.tlsCert));
  if (!a.tlsKey.empty()) ini.setValue("tls-key", Q(a.tlsKey));
  if (!a.authzid.empty()) ini.setValue("authzid", Q(a.authzid));
}

}  // namespace

bool SaveAccount(const TKvAccount& a, std::string& error) {
  return WriteAccountSection(a, error, [&a](QSettings& ini) {
    ini.remove(Q(a.name));
    ini.beginGroup(Q(a.name));
    WriteLogin(ini, a);
    ini.setValue("auth", Q(a.auth));
    const std::pair<const char*, const std::string*> optional[] = {
        {"maildir", &a.maildir},
        {"password-command", &a.passwordCommand},
        {"address", &a.address},
        {"oauth-provider", &a.oauthProvider},
        {"oauth-client-id", &a.oauthClientId},
        {"oauth-client-secret", &a.oauthClientSecret},
        {"oauth-authorization-url", &a.oauthAuthorizationUrl},
        {"oauth-token-url", &a.oauthTokenUrl},
        {"oauth-device-url", &a.oauthDeviceUrl},
        {"oauth-scope", &a.oauthScope}};
    for (const auto& [key, value] : optional) {
      if (!value->empty()) ini.setValue(QString::fromLatin1(key), Q(*value));
    }
    WriteRetrieverKeys(ini, a);
    if (a.checkEveryMinutes > 0) ini.setValue("check-every", a.checkEveryMinutes);
    ini.endGroup();
  });
}

bool SaveAccountLogin(const TKvAccount& a, std::string& error) {
  // Only the login's keys: the section's others (maildir, password-command) stay as written.
  return WriteAccountSection(a, error, [&a](QSettings& ini) {
    ini.beginGroup(Q(a.name));
    WriteLogin(ini, a);
    ini.endGroup();
  });
}

bool RemoveAccount(const std::string& name, std::string& error) {
  if (!AccountsFileTrusted(error)) return false;
  QSettings ini(Q(AccountsFilePath()), QSettings::IniFormat);
  ini.remove(Q(name));
  ini.sync();
  if (ini.status() != QSettings::NoError) {
    error = "cannot write " + AccountsFilePath();
    return false;
  }
  return true;
}

std::optional<std::string> RunPasswordCommand(const std::string& command, int timeoutMs,
                                              std::string& error) {
  QProcess p;
  p.setProgram(QStringLiteral("/bin/sh"));
  p.setArguments({QStringLiteral("-c"), Q(command)});
  p.setStandardInputFile(QProcess::nullDevice());
  // A session of its own: no controlling terminal to prompt on, and one group to stop.
  p.setChildProcessModifier([] { setsid(); });
  p.start();
  if (!p.waitForStarted(timeoutMs)) {
    error = "cannot run /bin/sh: " + S(p.errorString());
    return std::nullopt;
  }
  if (!p.waitForFinished(timeoutMs)) {
    ::kill(-static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished(5000);
    error = "did not finish within " + DurationText(timeoutMs);
    return std::nullopt;
  }
  if (p.exitStatus() != QProcess::NormalExit) {
    error = "was killed by a signal";
    return std::nullopt;
  }
  if (p.exitCode() != 0) {
    error = "exited with status " + std::to_string(p.exitCode());
    const std::string why = FirstLine(p.readAllStandardError());
    if (!why.empty()) error += ": " + why;
    return std::nullopt;
  }
  std::string password = FirstLine(p.readAllStandardOutput());
  if (password.empty()) {
    error = "printed no password";
    return std::nullopt;
  }
  return password;
}

std::optional<std::string> ReadKeyringEntry(const std::string& key, std::string& error,
                                            int timeoutMs) {
  auto job = std::make_unique<QKeychain::ReadPasswordJob>(QString::fromLatin1(kKeyringService));
  job->setKey(Q(key));
  if (!RunJob(job, timeoutMs, error) || job->error() == QKeychain::EntryNotFound) {
    return std::nullopt;
  }
  return job->binaryData().toStdString();
}

bool StoreKeyringEntry(const std::string& key, const std::string& secret, std::string& error,
                       int timeoutMs) {
  auto job = std::make_unique<QKeychain::WritePasswordJob>(QString::fromLatin1(kKeyringService));
  job->setKey(Q(key));
  job->setBinaryData(QByteArray::fromStdString(secret));
  return RunJob(job, timeoutMs, error);
}

bool DeleteKeyringEntry(const std::string& key, std::string& error, int timeoutMs) {
  auto job = std::make_unique<QKeychain::DeletePasswordJob>(QString::fromLatin1(kKeyringService));
  job->setKey(Q(key));
  return RunJob(job, timeoutMs, error);
}

std::optional<std::string> ReadKeyringPassword(const TKvAccount& account, std::string& error,
                                               int timeoutMs) {
  return ReadKeyringEntry(account.KeyringKey(), error, timeoutMs);
}

bool StoreKeyringPassword(const TKvAccount& account, const std::string& password,
                          std::string& error, int timeoutMs) {
  return StoreKeyringEntry(account.KeyringKey(), password, error, timeoutMs);
}

bool DeleteKeyringPassword(const TKvAccount& account, std::string& error, int timeoutMs) {
  return DeleteKeyringEntry(account.KeyringKey(), error, timeoutMs);
}

TKvPasswordLookup LookupPassword(const TKvAccount& account, const TKvPasswordOptions& options) {
  TKvPasswordLookup r;
  if (const char* env = std::getenv("KVMAIL_PASSWORD"); env != nullptr && *env != '\0') {
    r.password = env;
    r.source = TKvPasswordSource::Environment;
    return r;
  }
  std::string error;
  if (!account.passwordCommand.empty()) {
    if (!PasswordCommandTrusted(account.passwordCommand, error)) {
      r.error = "password-command of account '" + account.name + "': " + error;
      r.untrusted = true;
      return r;
    }
    r.password = RunPasswordCommand(account.passwordCommand, options.commandTimeoutMs, error);
    if (r.password) {
      r.source = TKvPasswordSource::Command;
    } else {
      r.error = "password-command of account '" + account.name + "' " + error;
    }
    return r;
  }
  r.password = ReadKeyringPassword(account, error, options.keyringTimeoutMs);
  if (r.password) {
    r.source = TKvPasswordSource::Keyring;
  } else if (!error.empty()) {
    r.error = "no password for account '" + account.name + "': " + error;
  } else {
    r.error = "no password for account '" + account.name +
              "': set KVMAIL_PASSWORD, a password-command, or run kvmail-cli account "
              "set-password " +
              account.name;
  }
  return r;
}

}  // namespace kv
