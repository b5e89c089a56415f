// Accounts: the accounts file (~/.config/kvmail/accounts.ini, one section per account, the
// window's account is [default]) and the account's password, looked up in the environment,
// through the account's password-command or in the desktop keyring. The file never holds a
// password. Functions that wait (command, keyring) need a QCoreApplication.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KvAccountsFile.h"
#include "KvPlatform.h"
#include "KvSasl.h"

namespace kv {

// The longest check-every an account may give: a week.
inline constexpr int kMaxCheckEveryMinutes = 7 * 24 * 60;

struct TKvAccount {
  std::string name;
  std::string host;
  int port = 0;  // 0: the usual port of the TLS mode (995 for tls, else 110)
  TTlsMode tls = TTlsMode::None;
  std::string caFile;
  std::string user;
  // A login method's name (LoginMethodName): auto, user, apop, plain, scram-sha-256,
  // oauthbearer, xoauth2, login, cram-md5 or scram-sha-1.
  std::string auth = "auto";
  std::string maildir;  // a leading "~/" is the home folder
  std::string passwordCommand;
  // OAuth 2.0 sign-in: a row of the provider table (KvProviders.h) and the user's own client
  // registration; the endpoints and scope are the row's, or for "custom" these keys'.
  std::string oauthProvider;
  std::string oauthClientId;
  std::string oauthClientSecret;  // only some providers' desktop clients have one
  std::string oauthAuthorizationUrl;
  std::string oauthTokenUrl;
  std::string oauthDeviceUrl;
  std::string oauthScope;
  // The retriever's delivery and policies: delivery = "maildir DIR", "mbox FILE" or
  // "mda COMMAND" (empty: maildir, when set); filter = COMMAND; kill-size = BYTES (-1 none);
  // delete-after-days = N.
  std::string delivery;
  std::string filter;
  long long killSize = -1;
  int deleteAfterDays = 0;
  // tls-fingerprint ("SHA256:…", pinned in place of the CA check) and tls-min-version.
  std::string tlsFingerprint;
  std::string tlsMinVersion;
  // tls-cert and tls-key: a client certificate (for auth = external); authzid: whom to act as.
  std::string tlsCert, tlsKey;
  std::string authzid;
  std::string address;  // the account's mail address, as the user wrote it; may be empty
  // check-every: minutes between background checks of the mailbox window; 0 never.
  int checkEveryMinutes = 0;

  int EffectivePort() const;
  TLoginMethod LoginMethod() const;
  // The mailbox this account names, for the UID record.
  std::string MailboxKey() const;
  // The keyring entry: service "kvmail", this key.
  std::string KeyringKey() const;
  // The keyring entry of the OAuth refresh token.
  std::string RefreshTokenKey() const;
  bool UsesOAuth() const { return !oauthProvider.empty(); }
};

// The words of the accounts file and the command line for a TLS mode: none, starttls, tls.
const char* TlsModeName(TTlsMode mode);
std::optional<TTlsMode> ParseTlsMode(const std::string& word);

// AccountsFilePath and AccountsFileTrusted are in KvAccountsFile.h (common/), shared with the
// parts that read the file without Qt.

// As AccountsFileTrusted, for the program a password-command starts, when its first word is a
// path (holds a "/", or starts with "~/"): owned by the user or root, and neither it nor a folder
// above it (up to the home folder when it lies there) writable by group or others. True for a
// command that names no path, or a path that is not there (the shell reports that).
bool PasswordCommandTrusted(const std::string& command, std::string& error);

// Names of the sections, sorted. False with `error` set when the file is unreadable.
bool ListAccounts(std::vector<std::string>& names, std::string& error);
// The account, or nullopt with `error` naming the file, the section and the bad value.
std::optional<TKvAccount> LoadAccount(const std::string& name, std::string& error);
// Writes (or replaces) the account's section; the folder is made 0700, the file 0600.
bool SaveAccount(const TKvAccount& account, std::string& error);
// Writes host, port, tls, user and ca-file of the account's section and leaves its other
// keys (auth, maildir, password-command, and any the file's owner added) as they are.
bool SaveAccountLogin(const TKvAccount& account, std::string& error);
bool RemoveAccount(const std::string& name, std::string& error);
// Letters, digits, ".", "_", "-" and "@"; not "general", which the INI format keeps for itself.
bool IsValidAccountName(const std::string& name);

enum class TKvPasswordSource { None, Environment, Command, Keyring };

struct TKvPasswordLookup {
  std::optional<std::string> password;
  TKvPasswordSource source = TKvPasswordSource::None;
  std::string error;       // set when there is no password
  bool untrusted = false;  // the password-command was refused (PasswordCommandTrusted)
};

struct TKvPasswordOptions {
  int commandTimeoutMs = 30000;
  int keyringTimeoutMs = 30000;
};

// KVMAIL_PASSWORD when set and not empty; else the password-command when the account has one
// (a failure is an error, the keyring is not tried then, and an untrusted program is not
// run); else the keyring.
TKvPasswordLookup LookupPassword(const TKvAccount& account, const TKvPasswordOptions& options = {});
// The first line of the command's standard output, run by /bin/sh -c in a session of its own
// with no terminal and standard input from /dev/null.
std::optional<std::string> RunPasswordCommand(const std::string& command, int timeoutMs,
                                              std::string& error);

// Keyring entries. Reading gives nullopt with an empty error when there is no entry.
std::optional<std::string> ReadKeyringPassword(const TKvAccount& account, std::string& error,
                                               int timeoutMs = 30000);
bool StoreKeyringPassword(const TKvAccount& account, const std::string& password,
                          std::string& error, int timeoutMs = 30000);
// Deleting an entry that is not there succeeds.
bool DeleteKeyringPassword(const TKvAccount& account, std::string& error, int timeoutMs = 30000);

// Any entry of service "kvmail" by its key (KeyringKey, RefreshTokenKey).
std::optional<std::string> ReadKeyringEntry(const std::string& key, std::string& error,
                                            int timeoutMs = 30000);
bool StoreKeyringEntry(const std::string& key, const std::string& secret, std::string& error,
                       int timeoutMs = 30000);
bool DeleteKeyringEntry(const std::string& key, std::string& error, int timeoutMs = 30000);

}  // namespace kv
