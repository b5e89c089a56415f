// The sign-in's own rules without a server: the PKCE challenge, the random tokens, and which
// account settings make a client.
#include <gtest/gtest.h>

#include <string>

#include "KvOAuth.h"

namespace kv::test {
namespace {

TEST(OAuth, PkceChallengeIsS256OfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string a = RandomUrlToken(32), b = RandomUrlToken(32);
  EXPECT_EQ(a.size(), 43u);  // a verifier of 43 to 128 characters
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos)
      << a;
}

TEST(OAuth, TheAccountMakesTheClient) {
  TKvAccount gmail;
  gmail.name = "g";
  gmail.user = "ann@gmail.com";
  gmail.oauthProvider = "gmail";
  gmail.oauthClientId = "123.apps.example";
  gmail.oauthClientSecret = "desktop-secret";
  std::string error;
  auto c = OAuthClientFor(gmail, error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->tokenUrl, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(c->scope, "https://mail.google.com/");
  EXPECT_EQ(c->clientSecret, "desktop-secret");
  EXPECT_EQ(c->loginHint, "ann@gmail.com");

  const struct {
    const char* name;
    void (*change)(TKvAccount&);
    const char* error;  // nullptr: a client
  } cases[] = {
      {"no client id", [](TKvAccount& a) { a.oauthClientId.clear(); }, "has no oauth-client-id"},
      {"no provider", [](TKvAccount& a) { a.oauthProvider.clear(); }, "has no oauth-provider"},
      {"an app-code provider", [](TKvAccount& a) { a.oauthProvider = "qq.com"; },
       "has no oauth-provider"},
      {"custom over plain http elsewhere",
       [](TKvAccount& a) {
         a.oauthProvider = "custom";
         a.oauthAuthorizationUrl = "https://id.test/a";
         a.oauthTokenUrl = "http://id.test/token";
       },
       "oauth-token-url: takes an https address"},
      {"custom over http to this machine",
       [](TKvAccount& a) {
         a.oauthProvider = "custom";
         a.oauthAuthorizationUrl = "http://127.0.0.1:8080/a";
         a.oauthTokenUrl = "http://localhost:8080/token";
       },
       nullptr},
  };
  for (const auto& k : cases) {
    TKvAccount a = gmail;
    k.change(a);
    error.clear();
    const auto client = OAuthClientFor(a, error);
    if (k.error == nullptr) {
      EXPECT_TRUE(client) << k.name << ": " << error;
    } else {
      EXPECT_FALSE(client) << k.name;
      EXPECT_NE(error.find(k.error), std::string::npos) << k.name << ": " << error;
    }
  }
}

// The authorization request: the provider's own query kept, every value form-encoded (a "+"
// in an address stays a "+"), PKCE S256 and a redirect to this machine on the listener's port.
TEST(OAuth, TheAuthorizationRequest) {
  TKvOAuthClient client;
  client.authorizationUrl = "https://id.test/authorize?tenant=x";
  client.tokenUrl = "https://id.test/token";
  client.clientId = "app";
  client.scope = "pop offline_access";
  client.loginHint = "ann+box@example.com";
  TKvOAuthSignIn flow(client);
  std::string error;
  const std::string url = flow.Start(error);
  ASSERT_FALSE(url.empty()) << error;
  EXPECT_TRUE(
      url.starts_with("https://id.test/authorize?tenant=x&response_type=code&client_id=app&"
                      "redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
      << url;
  for (const char* part : {"&scope=pop%20offline_access&", "&code_challenge_method=S256&",
                           "&login_hint=ann%2Bbox%40example.com"})
    EXPECT_NE(url.find(part), std::string::npos) << part << " in " << url;
  flow.Cancel();
  EXPECT_TRUE(flow.Result().cancelled);
  EXPECT_EQ(flow.Result().error, "登录已取消");
}

}  // namespace
}  // namespace kv::test
