// The account's tokens as a long-running program (the window's background checks) holds them:
// against a scripts/oauth-server of its own whose access tokens last 61 s, so that each is due
// for renewal one second after it is issued (renewed a minute before it runs out). Runs inside
// run_with_keyring.sh; skipped without Debian's python3-authlib and python3-flask.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <memory>
#include <string>

#include "KvOAuth.h"

namespace kv {
namespace {

void Pump(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class OAuthTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QProcess::execute("/usr/bin/python3", {"-c", "import authlib, flask"}) != 0)
      GTEST_SKIP() << "the test authorization server needs python3-authlib and python3-flask";
    ASSERT_TRUE(FDir.isValid());
    const QString portFile = FDir.filePath("port");
    FServer.setProgram("/usr/bin/python3");
    FServer.setArguments(
        {KVMAIL_SOURCE_DIR "/scripts/oauth-server", portFile, "--access-lifetime", "61"});
    FServer.setStandardOutputFile(QProcess::nullDevice());
    FServer.setStandardErrorFile(FDir.filePath("server.log"));
    FServer.start();
    ASSERT_TRUE(FServer.waitForStarted(5000));
    for (int i = 0; i < 100 && !QFile::exists(portFile); ++i) Pump(50);
    QFile f(portFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the server did not start";
    FUrl = "http://127.0.0.1:" + f.readAll().trimmed().toStdString();
    setenv("KVMAIL_BROWSER", KVMAIL_SOURCE_DIR "/tests/integration/stand-in-browser", 1);
  }
  void TearDown() override {
    if (FServer.state() != QProcess::NotRunning) {
      FServer.terminate();
      if (!FServer.waitForFinished(5000)) FServer.kill();
      FServer.waitForFinished(5000);
    }
  }
  TKvAccount Account() const {
    TKvAccount a;
    a.name = "tokens";
    a.host = "127.0.0.1";
    a.user = "basic";
    a.oauthProvider = "custom";
    a.oauthClientId = "kvmail-test";
    a.oauthAuthorizationUrl = FUrl + "/authorize";
    a.oauthTokenUrl = FUrl + "/token";
    a.oauthScope = "pop offline_access";
    return a;
  }
  void Post(const std::string& path, const QByteArray& form) {
    QNetworkAccessManager net;
    QNetworkRequest request(QUrl(QString::fromStdString(FUrl + path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    std::unique_ptr<QNetworkReply> reply(net.post(request, form));
    for (int i = 0; i < 200 && !reply->isFinished(); ++i) Pump(25);
    ASSERT_TRUE(reply->isFinished());
  }

  QTemporaryDir FDir;
  QProcess FServer;
  std::string FUrl;
};

TEST_F(OAuthTokens, RenewedBeforeTheyExpireRotatedAndRefusedWhenRevoked) {
  const TKvAccount account = Account();
  std::string error;
  const auto client = OAuthClientFor(account, error);
  ASSERT_TRUE(client) << error;
  const TKvOAuthResult signedIn = RunBrowserSignIn(*client, 20000, {});
  ASSERT_TRUE(signedIn.tokens) << signedIn.error;
  TKvAccessTokens tokens(account);
  ASSERT_TRUE(tokens.Store(*signedIn.tokens, error)) << error;
  const std::optional<std::string> firstRefresh =
      ReadKeyringEntry(account.RefreshTokenKey(), error);
  ASSERT_TRUE(firstRefresh) << error;

  // Fresh: the sign-in's own token, no refresh.
  EXPECT_EQ(tokens.Get(error).value_or(""), signedIn.tokens->access) << error;
  EXPECT_EQ(tokens.Refreshes(), 0);
  // A second later it is within a minute of its end: renewed, and the refresh token rotated.
  Pump(1300);
  const std::optional<std::string> second = tokens.Get(error);
  ASSERT_TRUE(second) << error;
  EXPECT_NE(*second, signedIn.tokens->access);
  EXPECT_EQ(tokens.Refreshes(), 1);
  const std::optional<std::string> rotated = ReadKeyringEntry(account.RefreshTokenKey(), error);
  ASSERT_TRUE(rotated) << error;
  EXPECT_NE(*rotated, *firstRefresh);
  // The old refresh token is refused by the server now.
  const TKvOAuthResult old = RefreshAccessToken(*client, *firstRefresh);
  EXPECT_FALSE(old.tokens);
  EXPECT_TRUE(old.needsSignIn) << old.error;
  // Refused by the mail server: renewed at once.
  tokens.Refused();
  const std::optional<std::string> third = tokens.Get(error);
  ASSERT_TRUE(third) << error;
  EXPECT_NE(*third, *second);
  EXPECT_EQ(tokens.Refreshes(), 2);

  // Revoked at the provider: one sentence, and the keyring entry is left for the user to redo.
  Post("/test/revoke-user", "user=basic");
  tokens.Refused();
  bool needsSignIn = false;
  EXPECT_FALSE(tokens.Get(error, &needsSignIn));
  EXPECT_TRUE(needsSignIn);
  EXPECT_TRUE(error.starts_with("需要重新登录（invalid_grant")) << error;
  EXPECT_TRUE(ReadKeyringEntry(account.RefreshTokenKey(), error));
  DeleteKeyringEntry(account.RefreshTokenKey(), error);
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::fputs("test_oauth_tokens runs inside run_with_keyring.sh\n", stderr);
    return 2;
  }
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
