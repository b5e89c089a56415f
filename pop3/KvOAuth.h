// OAuth 2.0 sign-in for the bearer login methods: the authorization code flow with PKCE (S256)
// on a loopback redirect, the device authorization grant, and refresh. The refresh token
// lives in the desktop keyring under the account; the access token only in memory. Needs a
// QCoreApplication; the blocking helpers run a local event loop.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KvAccounts.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTcpServer;
class QTcpSocket;
class QTimer;

namespace kv {

// Where and as whom the account signs in: the provider row's endpoints (or the account's own
// for custom) and the user's client registration.
struct TKvOAuthClient {
  std::string authorizationUrl, tokenUrl, deviceUrl, scope;
  std::string clientId, clientSecret;
  std::string loginHint;  // the account's user, so the provider offers the right identity
};
// Nullopt with `error` when the account has no sign-in, no client ID, or an endpoint that is
// neither https nor on this machine.
std::optional<TKvOAuthClient> OAuthClientFor(const TKvAccount& account, std::string& error);

// RFC 7636: the S256 challenge of a verifier; a verifier is RandomUrlToken(32), 43 characters.
std::string PkceChallenge(std::string_view verifier);
// base64url without padding of `bytes` random bytes; empty when no randomness is to be had.
std::string RandomUrlToken(std::size_t bytes);

struct TKvTokens {
  std::string access;
  std::string refresh;     // empty: the server sent none (a refresh keeps the old one)
  qint64 expiresAtMs = 0;  // since the epoch; 0: the server did not say
  ~TKvTokens();
  TKvTokens() = default;
  TKvTokens(const TKvTokens&) = default;
  TKvTokens& operator=(const TKvTokens&) = default;
  TKvTokens(TKvTokens&&) = default;
  TKvTokens& operator=(TKvTokens&&) = default;
};

struct TKvOAuthResult {
  std::optional<TKvTokens> tokens;
  std::string error;         // one sentence when there are no tokens
  bool needsSignIn = false;  // invalid_grant: the refresh token is dead
  bool cancelled = false;
  bool timedOut = false;
};

// The authorization code flow. Start listens on 127.0.0.1 (a free port) and gives the
// authorization URL to open; the browser's return is checked (state), answered with a page,
// and the code is exchanged with the PKCE verifier. The result comes once, by OnFinished.
class TKvOAuthSignIn : public QObject {
 public:
  explicit TKvOAuthSignIn(TKvOAuthClient client, QObject* parent = nullptr);
  ~TKvOAuthSignIn() override;

  // The URL to open; empty with `error` when the loopback listener cannot be had.
  std::string Start(std::string& error);
  // Ends the flow (取消 or the caller's time-out): OnFinished gets `cancelled` or `timedOut`.
  void Cancel(bool timedOut = false);
  bool IsFinished() const { return FFinished; }
  const TKvOAuthResult& Result() const { return FResult; }
  std::function<void(const TKvOAuthResult&)> OnFinished;

 private:
  void OnConnection();
  void OnRequest(QTcpSocket* socket);
  void Exchange(const std::string& code);
  void Finish(TKvOAuthResult result);

  TKvOAuthClient FClient;
  std::string FVerifier;
  std::string FState;
  std::string FRedirect;
  QTcpServer* FServer = nullptr;  // children of this
  QNetworkAccessManager* FNet = nullptr;
  bool FFinished = false;
  bool FExchanging = false;
  TKvOAuthResult FResult;
};

// Opens `url` in the user's browser: the program in $KVMAIL_BROWSER when set (a stand-in the
// tests put in place; started with the URL as its one argument), else `desktop` (the window's
// QDesktopServices), else xdg-open. The child's environment carries no KVMAIL_PASSWORD.
bool OpenInBrowser(const std::string& url, std::string& error,
                   const std::function<bool(const std::string&)>& desktop = {});

// The whole authorization code flow, waiting at most `timeoutMs`; `show` gets the URL first
// (a terminal prints it) and `open` opens it (OpenInBrowser when unset). `cancelled` is polled.
TKvOAuthResult RunBrowserSignIn(const TKvOAuthClient& client, int timeoutMs,
                                const std::function<void(const std::string& url)>& show,
                                const std::function<bool()>& cancelled = {});
// RFC 8628: `show` gets the verification URI and the user code; polls until the user has
// approved, refused, or the code or `timeoutMs` ran out.
TKvOAuthResult RunDeviceSignIn(
    const TKvOAuthClient& client, int timeoutMs,
    const std::function<void(const std::string& uri, const std::string& userCode)>& show);
// A new access token for the refresh token (and perhaps a new refresh token).
TKvOAuthResult RefreshAccessToken(const TKvOAuthClient& client, const std::string& refreshToken,
                                  int timeoutMs = 30000);

// The account's tokens as a login uses them: the access token in memory, refreshed a minute
// before it expires or when the server refused it; a rotated refresh token is stored at once.
class TKvAccessTokens {
 public:
  explicit TKvAccessTokens(TKvAccount account);
  ~TKvAccessTokens();
  TKvAccessTokens(const TKvAccessTokens&) = delete;
  TKvAccessTokens& operator=(const TKvAccessTokens&) = delete;

  // A token to log in with, or nullopt with one sentence in `error`; `needsSignIn` when only
  // a new sign-in helps (no refresh token, or the provider refused it).
  std::optional<std::string> Get(std::string& error, bool* needsSignIn = nullptr);
  // The server refused the token: the next Get refreshes.
  void Refused();
  // Keeps the tokens of a sign-in: the refresh token into the keyring.
  bool Store(const TKvTokens& tokens, std::string& error);
  // How many refreshes this object made (for the figures and the tests).
  int Refreshes() const { return FRefreshes; }

 private:
  TKvAccount FAccount;
  TKvTokens FTokens;
  int FRefreshes = 0;
};

}  // namespace kv
