#include "KvOAuth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <array>
#include <cstdlib>

#include "KvPop3Text.h"
#include "KvProviders.h"
#include "KvSasl.h"
#include "KvSecure.h"

namespace kv {
namespace {

constexpr TKvPop3Text kNeedsSignIn =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "需要重新登录（%1）")};
constexpr TKvPop3Text kSignInDone =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "登录完成，可以关闭此页面")};
constexpr TKvPop3Text kSignInFailedPage =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "登录失败，请回到kvmail重试")};
constexpr TKvPop3Text kWrongState =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "浏览器带回的登录请求不是本次发出的（state不符）")};
constexpr TKvPop3Text kSignInRefused =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "登录被拒绝（%1）")};
constexpr TKvPop3Text kSignInTimedOut =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "浏览器登录超时，未收到回应")};
constexpr TKvPop3Text kSignInCancelled = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "登录已取消")};
constexpr TKvPop3Text kTokenServer =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "授权服务器拒绝了请求（%1）")};
constexpr TKvPop3Text kTokenUnreachable =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "无法连接授权服务器（%1）")};
constexpr TKvPop3Text kTokenBadAnswer =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "授权服务器的回应无效")};
constexpr TKvPop3Text kNoListener =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "无法在127.0.0.1上等待浏览器的回应")};
constexpr TKvPop3Text kNoRefreshToken =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "尚未登录：请使用浏览器登录")};
constexpr TKvPop3Text kNoDeviceUrl =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "该服务商没有设备登录地址")};
constexpr TKvPop3Text kDeviceExpired =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "设备登录码已过期")};

constexpr std::size_t kMaxRequestBytes = 16 * 1024;  // what the browser's return may send
constexpr qint64 kRefreshMarginMs = 60 * 1000;       // renewed a minute before it runs out

std::string Fill(const TKvPop3Text& text, const std::string& arg) {
  std::string s = text.Text();
  const std::size_t at = s.find("%1");
  if (at != std::string::npos) s.replace(at, 2, arg);
  return s;
}

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

std::string Base64Url(const unsigned char* data, std::size_t size) {
  std::string b64 = SaslBase64Encode({reinterpret_cast<const char*>(data), size});
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  for (char& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return b64;
}

// https, or http to this machine (a test server, a local proxy).
bool EndpointAllowed(const std::string& url) {
  const QUrl u(Q(url));
  if (!u.isValid() || u.host().isEmpty()) return false;
  if (u.scheme() == QLatin1String("https")) return true;
  return u.scheme() == QLatin1String("http") && IsLoopbackHost(u.host().toStdString());
}

// The error of a token endpoint's answer: "invalid_grant: description", or empty.
std::string OAuthError(const QJsonObject& o) {
  const QString error = o.value(QLatin1String("error")).toString();
  if (error.isEmpty()) return {};
  const QString description = o.value(QLatin1String("error_description")).toString();
  return (description.isEmpty() ? error : error + QLatin1String(": ") + description).toStdString();
}

// An answer of the token endpoint turned into tokens or one sentence.
// Only a refused refresh token means a new sign-in; a refused code is that sign-in's failure.
TKvOAuthResult TokenResult(QNetworkReply* reply, bool refreshing) {
  TKvOAuthResult r;
  const QByteArray body = reply->readAll();
  const QJsonObject o = QJsonDocument::fromJson(body).object();
  if (const std::string error = OAuthError(o); !error.empty()) {
    r.needsSignIn =
        refreshing && o.value(QLatin1String("error")).toString() == QLatin1String("invalid_grant");
    r.error = r.needsSignIn ? Fill(kNeedsSignIn, error) : Fill(kTokenServer, error);
    return r;
  }
  if (reply->error() != QNetworkReply::NoError &&
      reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 0) {
    r.error = Fill(kTokenUnreachable, reply->errorString().toStdString());
    return r;
  }
  const QString access = o.value(QLatin1String("access_token")).toString();
  if (access.isEmpty()) {
    r.error = reply->error() != QNetworkReply::NoError
                  ? Fill(kTokenServer, reply->errorString().toStdString())
                  : kTokenBadAnswer.Text();
    return r;
  }
  TKvTokens t;
  t.access = access.toStdString();
  t.refresh = o.value(QLatin1String("refresh_token")).toString().toStdString();
  const qint64 lifetime = o.value(QLatin1String("expires_in")).toVariant().toLongLong();
  if (lifetime > 0) t.expiresAtMs = QDateTime::currentMSecsSinceEpoch() + lifetime * 1000;
  r.tokens = std::move(t);
  return r;
}

QNetworkRequest FormRequest(const std::string& url) {
  QNetworkRequest request{QUrl(Q(url))};
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QStringLiteral("application/x-www-form-urlencoded"));
  request.setRawHeader("Accept", "application/json");
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);  // a form is posted once
  return request;
}

// application/x-www-form-urlencoded, every byte outside the unreserved set percent-encoded
// (a code or a secret may hold "&", "=" or "+").
QByteArray Form(std::initializer_list<std::pair<const char*, std::string>> fields) {
  QByteArray form;
  for (const auto& [key, value] : fields) {
    if (value.empty()) continue;
    if (!form.isEmpty()) form += '&';
    form += key;
    form += '=';
    form += QByteArray::fromStdString(value).toPercentEncoding();
  }
  return form;
}

// Posts a form and waits for the answer (at most `timeoutMs`).
TKvOAuthResult PostForWait(const std::string& url, const QByteArray& form, int timeoutMs,
                           QJsonObject* raw = nullptr, bool refreshing = false) {
  QNetworkAccessManager net;
  std::unique_ptr<QNetworkReply> reply(net.post(FormRequest(url), form));
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  TKvOAuthResult r;
  if (!reply->isFinished()) {
    reply->abort();
    r.timedOut = true;
    r.error = Fill(kTokenUnreachable, "timed out after " + std::to_string(timeoutMs / 1000) + " s");
    return r;
  }
  if (raw != nullptr) {
    const QByteArray body = reply->peek(reply->bytesAvailable());
    *raw = QJsonDocument::fromJson(body).object();
  }
  return TokenResult(reply.get(), refreshing);
}

std::string HttpPage(int status, const std::string& text) {
  const std::string body =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>kvmail</title>"
      "</head><body><p>" +
      text + "</p></body></html>";
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Bad Request") +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" +
         body;
}

}  // namespace

TKvTokens::~TKvTokens() {
  SecureErase(access);
  SecureErase(refresh);
}

std::optional<TKvOAuthClient> OAuthClientFor(const TKvAccount& account, std::string& error) {
  const TKvProvider* provider = FindProvider(account.oauthProvider);
  if (!account.UsesOAuth() || provider == nullptr ||
      provider->password != TKvProviderPassword::OAuth) {
    error = "account '" + account.name + "' has no oauth-provider for a browser sign-in";
    return std::nullopt;
  }
  TKvOAuthClient c;
  const bool custom = account.oauthProvider == "custom";
  c.authorizationUrl = custom ? account.oauthAuthorizationUrl : provider->authorizationUrl;
  c.tokenUrl = custom ? account.oauthTokenUrl : provider->tokenUrl;
  c.deviceUrl = custom ? account.oauthDeviceUrl : provider->deviceUrl;
  c.scope = custom || !account.oauthScope.empty() ? account.oauthScope : provider->scope;
  c.clientId = account.oauthClientId;
  c.clientSecret = account.oauthClientSecret;
  c.loginHint = account.user;
  if (c.clientId.empty()) {
    error = "account '" + account.name +
            "' has no oauth-client-id: register a desktop client with the provider (see the "
            "README) and set it";
    return std::nullopt;
  }
  for (const auto& [key, url] :
       {std::pair{"oauth-authorization-url", &c.authorizationUrl},
        std::pair{"oauth-token-url", &c.tokenUrl}, std::pair{"oauth-device-url", &c.deviceUrl}}) {
    if (!url->empty() && !EndpointAllowed(*url)) {
      error = "account '" + account.name + "', " + key + ": takes an https address";
      return std::nullopt;
    }
  }
  return c;
}

std::string PkceChallenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return Base64Url(digest.data(), digest.size());
}

std::string RandomUrlToken(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
    return {};
  std::string token = Base64Url(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  SecureErase(raw);
  return token;
}

TKvOAuthSignIn::TKvOAuthSignIn(TKvOAuthClient client, QObject* parent)
    : QObject(parent), FClient(std::move(client)) {}

TKvOAuthSignIn::~TKvOAuthSignIn() {
  SecureErase(FVerifier);
}

std::string TKvOAuthSignIn::Start(std::string& error) {
  FVerifier = RandomUrlToken(32);
  FState = RandomUrlToken(16);
  FServer = new QTcpServer(this);
  if (FVerifier.empty() || FState.empty() || !FServer->listen(QHostAddress::LocalHost, 0)) {
    error = kNoListener.Text();
    return {};
  }
  connect(FServer, &QTcpServer::newConnection, this, [this] { OnConnection(); });
  FRedirect = "http://127.0.0.1:" + std::to_string(FServer->serverPort()) + "/";
  // Encoded as a form is: an address such as ann+box@example.com keeps its "+".
  const QByteArray query = Form({{"response_type", "code"},
                                 {"client_id", FClient.clientId},
                                 {"redirect_uri", FRedirect},
                                 {"scope", FClient.scope},
                                 {"state", FState},
                                 {"code_challenge", PkceChallenge(FVerifier)},
                                 {"code_challenge_method", "S256"},
                                 {"login_hint", FClient.loginHint}});
  const std::string& base = FClient.authorizationUrl;
  return base + (base.find('?') == std::string::npos ? "?" : "&") + query.toStdString();
}

void TKvOAuthSignIn::Cancel(bool timedOut) {
  if (FFinished) return;
  TKvOAuthResult r;
  r.cancelled = !timedOut;
  r.timedOut = timedOut;
  r.error = timedOut ? kSignInTimedOut.Text() : kSignInCancelled.Text();
  Finish(std::move(r));
}

void TKvOAuthSignIn::OnConnection() {
  while (QTcpSocket* socket = FServer->nextPendingConnection()) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnRequest(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

void TKvOAuthSignIn::OnRequest(QTcpSocket* socket) {
  QByteArray head = socket->property("kvHead").toByteArray() + socket->readAll();
  if (head.size() > static_cast<qsizetype>(kMaxRequestBytes)) {
    socket->abort();
    return;
  }
  if (!head.contains("\r\n\r\n")) {
    socket->setProperty("kvHead", head);
    return;
  }
  // "GET /?code=...&state=... HTTP/1.1"
  const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
  const QUrl target(words.size() >= 2 ? QString::fromLatin1(words[1]) : QString());
  if (words.size() < 2 || words[0] != "GET" || target.path() != QLatin1String("/") || FFinished ||
      FExchanging) {
    // A favicon, a second visit, a stray local program: not the return of this sign-in.
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    return;
  }
  const QUrlQuery q(target);
  const std::string state =
      q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toStdString();
  const std::string code =
      q.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).toStdString();
  const std::string refused =
      q.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded).toStdString();
  TKvOAuthResult failure;
  if (state != FState) {
    failure.error = kWrongState.Text();
  } else if (!refused.empty() || code.empty()) {
    failure.error = Fill(kSignInRefused, refused.empty() ? "no code" : refused);
  }
  socket->write(QByteArray::fromStdString(
      HttpPage(failure.error.empty() ? 200 : 400,
               failure.error.empty() ? kSignInDone.Text() : kSignInFailedPage.Text())));
  // Out before the flow may end and take the socket with it; a page is a few hundred bytes.
  socket->flush();
  socket->waitForBytesWritten(1000);
  socket->disconnectFromHost();
  if (!failure.error.empty()) {
    Finish(std::move(failure));
    return;
  }
  FServer->close();  // one return is all this sign-in takes
  Exchange(code);
}

void TKvOAuthSignIn::Exchange(const std::string& code) {
  FExchanging = true;
  FNet = new QNetworkAccessManager(this);
  QNetworkReply* reply =
      FNet->post(FormRequest(FClient.tokenUrl), Form({{"grant_type", "authorization_code"},
                                                      {"code", code},
                                                      {"redirect_uri", FRedirect},
                                                      {"client_id", FClient.clientId},
                                                      {"client_secret", FClient.clientSecret},
                                                      {"code_verifier", FVerifier}}));
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    reply->deleteLater();
    if (!FFinished) Finish(TokenResult(reply, false));
  });
}

void TKvOAuthSignIn::Finish(TKvOAuthResult result) {
  FFinished = true;
  if (FServer != nullptr) FServer->close();
  SecureErase(FVerifier);
  FResult = std::move(result);
  if (OnFinished) OnFinished(FResult);
}

bool OpenInBrowser(const std::string& url, std::string& error,
                   const std::function<bool(const std::string&)>& desktop) {
  const char* standIn = std::getenv("KVMAIL_BROWSER");
  if ((standIn == nullptr || *standIn == '\0') && desktop) {
    if (desktop(url)) return true;
    error = "the desktop did not open the browser";
    return false;
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("KVMAIL_PASSWORD"));  // a child gets no secret of ours
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProgram(standIn != nullptr && *standIn != '\0' ? QString::fromLocal8Bit(standIn)
                                                      : QStringLiteral("xdg-open"));
  p.setArguments({Q(url)});
  p.setStandardInputFile(QProcess::nullDevice());
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());  // a browser's chatter is not ours to show
  if (!p.startDetached()) {
    error = "cannot start " + p.program().toStdString();
    return false;
  }
  return true;
}

TKvOAuthResult RunBrowserSignIn(const TKvOAuthClient& client, int timeoutMs,
                                const std::function<void(const std::string& url)>& show,
                                const std::function<bool()>& cancelled) {
  TKvOAuthSignIn flow(client);
  std::string error;
  const std::string url = flow.Start(error);
  if (url.empty()) {
    TKvOAuthResult r;
    r.error = error;
    return r;
  }
  if (show) show(url);
  if (!OpenInBrowser(url, error)) {
    // The URL is shown: the user can still open it by hand.
    if (show) show({});
  }
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer tick;  // looks at `cancelled` and the clock
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (flow.IsFinished())
      loop.quit();
    else if (cancelled && cancelled())
      flow.Cancel(false);
    else if (clock.elapsed() >= timeoutMs)
      flow.Cancel(true);
  });
  flow.OnFinished = [&loop](const TKvOAuthResult&) { loop.quit(); };
  tick.start(100);
  if (!flow.IsFinished()) loop.exec();
  return flow.Result();
}

TKvOAuthResult RunDeviceSignIn(
    const TKvOAuthClient& client, int timeoutMs,
    const std::function<void(const std::string& uri, const std::string& userCode)>& show) {
  TKvOAuthResult r;
  if (client.deviceUrl.empty()) {
    r.error = kNoDeviceUrl.Text();
    return r;
  }
  QElapsedTimer clock;
  clock.start();
  QJsonObject answer;
  const TKvOAuthResult asked =
      PostForWait(client.deviceUrl, Form({{"client_id", client.clientId}, {"scope", client.scope}}),
                  timeoutMs, &answer);
  const std::string deviceCode =
      answer.value(QLatin1String("device_code")).toString().toStdString();
  if (deviceCode.empty()) {
    r.error = !asked.error.empty() && asked.error != kTokenBadAnswer.Text()
                  ? asked.error
                  : kTokenBadAnswer.Text();
    return r;
  }
  // Google names it verification_url.
  // The code is shown beside the address, so the plain address; Google names it _url.
  QString uri = answer.value(QLatin1String("verification_uri")).toString();
  if (uri.isEmpty()) uri = answer.value(QLatin1String("verification_url")).toString();
  if (show)
    show(uri.toStdString(), answer.value(QLatin1String("user_code")).toString().toStdString());
  qint64 intervalMs = std::max<qint64>(1, answer.value(QLatin1String("interval")).toInt(5)) * 1000;
  const qint64 lifetimeMs = answer.value(QLatin1String("expires_in")).toInt(600) * 1000LL;
  const qint64 limitMs = std::min<qint64>(timeoutMs, lifetimeMs);
  while (clock.elapsed() + intervalMs <= limitMs) {
    QEventLoop wait;
    QTimer::singleShot(static_cast<int>(intervalMs), &wait, &QEventLoop::quit);
    wait.exec();
    QJsonObject polled;
    TKvOAuthResult got =
        PostForWait(client.tokenUrl,
                    Form({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                          {"device_code", deviceCode},
                          {"client_id", client.clientId},
                          {"client_secret", client.clientSecret}}),
                    static_cast<int>(std::max<qint64>(1000, limitMs - clock.elapsed())), &polled);
    if (got.tokens) return got;
    const QString error = polled.value(QLatin1String("error")).toString();
    if (error == QLatin1String("authorization_pending")) continue;
    if (error == QLatin1String("slow_down")) {
      intervalMs += 5000;  // RFC 8628, 3.5
      continue;
    }
    if (error == QLatin1String("expired_token")) got.error = kDeviceExpired.Text();
    return got;
  }
  r.timedOut = true;
  r.error = clock.elapsed() + intervalMs > lifetimeMs && lifetimeMs <= timeoutMs
                ? kDeviceExpired.Text()
                : kSignInTimedOut.Text();
  return r;
}

TKvOAuthResult RefreshAccessToken(const TKvOAuthClient& client, const std::string& refreshToken,
                                  int timeoutMs) {
  return PostForWait(client.tokenUrl,
                     Form({{"grant_type", "refresh_token"},
                           {"refresh_token", refreshToken},
                           {"client_id", client.clientId},
                           {"client_secret", client.clientSecret}}),
                     timeoutMs, nullptr, true);
}

TKvAccessTokens::TKvAccessTokens(TKvAccount account) : FAccount(std::move(account)) {}
TKvAccessTokens::~TKvAccessTokens() = default;

std::optional<std::string> TKvAccessTokens::Get(std::string& error, bool* needsSignIn) {
  if (needsSignIn != nullptr) *needsSignIn = false;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (!FTokens.access.empty() &&
      (FTokens.expiresAtMs == 0 || FTokens.expiresAtMs - kRefreshMarginMs > now))
    return FTokens.access;
  const std::optional<TKvOAuthClient> client = OAuthClientFor(FAccount, error);
  if (!client) return std::nullopt;
  std::string keyringError;
  std::optional<std::string> refresh = ReadKeyringEntry(FAccount.RefreshTokenKey(), keyringError);
  if (!refresh) {
    if (!keyringError.empty()) {
      error = keyringError;
    } else {
      error = kNoRefreshToken.Text();
      if (needsSignIn != nullptr) *needsSignIn = true;
    }
    return std::nullopt;
  }
  TKvOAuthResult r = RefreshAccessToken(*client, *refresh);
  SecureErase(*refresh);
  if (!r.tokens) {
    error = r.error;
    if (needsSignIn != nullptr) *needsSignIn = r.needsSignIn;
    return std::nullopt;
  }
  ++FRefreshes;
  // A rotated refresh token is the only one that works from now on: kept before anything else.
  if (!r.tokens->refresh.empty() && !Store(*r.tokens, error)) return std::nullopt;
  FTokens = std::move(*r.tokens);
  SecureErase(FTokens.refresh);
  return FTokens.access;
}

void TKvAccessTokens::Refused() {
  SecureErase(FTokens.access);
  FTokens.access.clear();
}

bool TKvAccessTokens::Store(const TKvTokens& tokens, std::string& error) {
  if (!tokens.refresh.empty() &&
      !StoreKeyringEntry(FAccount.RefreshTokenKey(), tokens.refresh, error))
    return false;
  FTokens.access = tokens.access;
  FTokens.expiresAtMs = tokens.expiresAtMs;
  return true;
}

}  // namespace kv
