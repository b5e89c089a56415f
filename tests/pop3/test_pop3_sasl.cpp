// The SASL exchanges, the AUTH line and the rule on plain-text logins, without a server.
#include <gtest/gtest.h>

#include <string>

#include "KvSasl.h"

namespace kv {
namespace {

using namespace std::string_literals;

std::string B64(std::string_view s) {
  return SaslBase64Encode(s);
}
std::string Unb64(std::string_view s) {
  return SaslBase64Decode(s).value_or("<bad base64>");
}

// The SCRAM-SHA-256 example of RFC 7677.
constexpr char kRfcNonce[] = "rOprNGfwEbeRWgbNEkqO";
constexpr char kRfcServerFirst[] =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
constexpr char kRfcClientFinal[] =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
    "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr char kRfcServerFinal[] = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

TEST(Scram, Rfc7677ExampleVerifiesTheServer) {
  auto scram = MakeSaslClient(TLoginMethod::ScramSha256, "user", "pencil", kRfcNonce);
  ASSERT_TRUE(scram);
  EXPECT_EQ(Unb64(scram->Start().response.value()), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
  EXPECT_FALSE(scram->Done());

  const TSaslStep final = scram->Step(B64(kRfcServerFirst));
  EXPECT_EQ(final.error, "");
  EXPECT_EQ(Unb64(final.response.value()), kRfcClientFinal);
  // The server has not proved itself yet: a "+OK" now is not a login.
  EXPECT_FALSE(scram->Done());

  const TSaslStep last = scram->Step(B64(kRfcServerFinal));
  EXPECT_EQ(last.error, "");
  EXPECT_EQ(last.response, ""s);  // an empty line answers the server-final challenge
  EXPECT_TRUE(scram->Done());
}

TEST(Scram, RefusesWhatTheServerCannotBackUp) {
  const std::string goodFinal = kRfcServerFinal;
  std::string flipped = goodFinal;
  flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string serverFirst;
    std::string serverFinal;  // empty: the failure comes at the server-first message
    std::string error;
  };
  const Case cases[] = {
      {"wrong server signature", kRfcServerFirst, flipped, "服务器签名不符"},
      {"truncated server signature", kRfcServerFirst, goodFinal.substr(0, goodFinal.size() - 4),
       "服务器签名不符"},
      {"no v= at all", kRfcServerFirst, "x=1", "服务器签名不符"},
      {"server error", kRfcServerFirst, "e=invalid-proof", "服务器拒绝了SCRAM认证: invalid-proof"},
      {"nonce not ours", "r=XOprNGfwEbeRWgbNEkqO%hv,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "",
       "服务器的SCRAM随机数不以客户端随机数开头"},
      {"nonce without a server part", "r=rOprNGfwEbeRWgbNEkqO,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
       "", "服务器的SCRAM随机数不以客户端随机数开头"},
      {"too few iterations", "r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4095", "",
       "服务器的SCRAM迭代次数不在4096到1000000之间"},
      {"too many iterations", "r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=1000001", "",
       "服务器的SCRAM迭代次数不在4096到1000000之间"},
      {"iterations not a number", "r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096x", "",
       "服务器的SCRAM首条消息无效"},
      {"no salt", "r=rOprNGfwEbeRWgbNEkqOx,i=4096", "", "服务器的SCRAM首条消息无效"},
      {"mandatory extension", "m=ext,r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "",
       "服务器要求不支持的SCRAM扩展"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scram = MakeSaslClient(TLoginMethod::ScramSha256, "user", "pencil", kRfcNonce);
    scram->Start();
    TSaslStep step = scram->Step(B64(c.serverFirst));
    if (!c.serverFinal.empty()) {
      ASSERT_EQ(step.error, "");
      step = scram->Step(B64(c.serverFinal));
    }
    EXPECT_EQ(step.error, c.error);
    EXPECT_FALSE(step.response) << "a failed exchange is cancelled with *";
    EXPECT_FALSE(scram->Done());
    // Nothing more is accepted once it failed, not even the right answer.
    EXPECT_NE(scram->Step(B64(goodFinal)).error, "");
    EXPECT_FALSE(scram->Done());
  }
}

TEST(Scram, BadBase64ChallengeAndEscapedUserAndRandomNonce) {
  auto scram = MakeSaslClient(TLoginMethod::ScramSha256, "a=b,c", "pw");
  const std::string first = Unb64(scram->Start().response.value());
  ASSERT_TRUE(first.starts_with("n,,n=a=3Db=2Cc,r=")) << first;
  const std::string nonce = first.substr(first.find(",r=") + 3);
  EXPECT_EQ(nonce.size(), 32u) << "24 random bytes in base64";
  EXPECT_EQ(SaslBase64Decode(nonce).value_or("").size(), 24u);

  auto other = MakeSaslClient(TLoginMethod::ScramSha256, "a=b,c", "pw");
  EXPECT_NE(Unb64(other->Start().response.value()), first);

  const TSaslStep step = scram->Step("cj1*");
  EXPECT_EQ(step.error, "服务器的认证质询不是有效的base64");
  EXPECT_FALSE(scram->Done());
}

// The SCRAM-SHA-1 example of RFC 5802: the same exchange over another hash.
TEST(Scram, Rfc5802Sha1Example) {
  auto scram =
      MakeSaslClient(TLoginMethod::ScramSha1, "user", "pencil", "fyko+d2lbbFgONRv9qkxdawL");
  ASSERT_TRUE(scram);
  EXPECT_EQ(Unb64(scram->Start().response.value()), "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL");
  const TSaslStep final =
      scram->Step(B64("r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096"));
  EXPECT_EQ(final.error, "");
  EXPECT_EQ(Unb64(final.response.value()),
            "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=");
  EXPECT_FALSE(scram->Done());
  EXPECT_EQ(scram->Step(B64("v=rmF9pqV8S7suAoZWja4dJRkFsKQ=")).error, "");
  EXPECT_TRUE(scram->Done());
}

// LOGIN answers two challenges, user then password, and no third; CRAM-MD5 (RFC 2195's
// example) answers one with the keyed digest.
TEST(Sasl, LoginAndCramMd5Exchanges) {
  auto login = MakeSaslClient(TLoginMethod::Login, "ann", "s3cret");
  ASSERT_TRUE(login);
  EXPECT_FALSE(login->Start().response) << "no initial response";
  EXPECT_EQ(Unb64(login->Step(B64("Username:")).response.value()), "ann");
  EXPECT_FALSE(login->Done());
  EXPECT_EQ(Unb64(login->Step(B64("Password:")).response.value()), "s3cret");
  EXPECT_TRUE(login->Done());
  EXPECT_EQ(login->Step(B64("More:")).error, "服务器发来了多余的认证质询");
  EXPECT_FALSE(login->Done());

  auto cram = MakeSaslClient(TLoginMethod::CramMd5, "tim", "tanstaaftanstaaf");
  ASSERT_TRUE(cram);
  EXPECT_FALSE(cram->Start().response);
  const TSaslStep answer = cram->Step(B64("<1896.697170952@postoffice.reston.mci.net>"));
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(Unb64(answer.response.value()), "tim b913a602c7eda7a495b4e6e7334d3890");
  EXPECT_TRUE(cram->Done());
  auto bad = MakeSaslClient(TLoginMethod::CramMd5, "tim", "x");
  EXPECT_EQ(bad->Step("not base64").error, "服务器的认证质询不是有效的base64");
  EXPECT_FALSE(bad->Done());
}

// The authorization identity goes where the mechanism has a place for it; a method without
// one refuses to start rather than log in as someone else.
TEST(Sasl, AuthorizationIdentity) {
  auto plain = MakeSaslClientAs(TLoginMethod::Plain, "ann", "pw", "shared");
  EXPECT_EQ(Unb64(plain->Start().response.value()), "shared\0ann\0pw"s);
  auto bearer = MakeSaslClientAs(TLoginMethod::OAuthBearer, "ann", "tok", "shared");
  EXPECT_EQ(Unb64(bearer->Start().response.value()),
            "n,a=shared,\x01"
            "auth=Bearer tok\x01\x01"s);
  auto external = MakeSaslClientAs(TLoginMethod::External, "ann", "", "shared");
  EXPECT_EQ(Unb64(external->Start().response.value()), "shared");
  EXPECT_TRUE(external->Done());
  auto asItself = MakeSaslClient(TLoginMethod::External, "ann", "");
  EXPECT_EQ(asItself->Start().response, ""s) << "an empty initial response, sent as '='";
  EXPECT_EQ(MakeAuthCommand("EXTERNAL", ""s).line, "AUTH EXTERNAL =");
  for (TLoginMethod m : {TLoginMethod::ScramSha256, TLoginMethod::Login, TLoginMethod::XOAuth2}) {
    auto refused = MakeSaslClientAs(m, "ann", "pw", "shared");
    const TSaslStep start = refused->Start();
    EXPECT_FALSE(start.response) << LoginMethodName(m);
    EXPECT_EQ(start.error, "该登录方式不能指定授权身份（authzid）");
  }
  EXPECT_FALSE(NeedsSecret(TLoginMethod::External));
  EXPECT_TRUE(NeedsSecret(TLoginMethod::CramMd5));
}

TEST(Plain, InitialResponseAndUnexpectedChallenge) {
  auto plain = MakeSaslClient(TLoginMethod::Plain, "basic", "secret");
  ASSERT_TRUE(plain);
  EXPECT_EQ(Unb64(plain->Start().response.value()), "\0basic\0secret"s);
  EXPECT_TRUE(plain->Done());
  // PLAIN has nothing to say after its one message.
  EXPECT_EQ(plain->Step("").error, "服务器发来了多余的认证质询");
  EXPECT_FALSE(plain->Done());
}

TEST(Plain, AuthLineKeepsTheResponseWithin255OctetsWithCrLf) {
  // "AUTH PLAIN " is 11 octets and CR LF 2: 242 octets of response still fit.
  struct Case {
    const char* name;
    std::optional<std::string> response;
    std::string line;
    std::optional<std::string> deferred;
  };
  const std::string fits(242, 'A');
  const std::string tooLong(243, 'A');
  const Case cases[] = {
      {"at the limit", fits, "AUTH PLAIN " + fits, std::nullopt},
      {"one octet over", tooLong, "AUTH PLAIN", tooLong},
      {"zero-length response", ""s, "AUTH PLAIN =", std::nullopt},
      {"no initial response", std::nullopt, "AUTH PLAIN", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TSaslAuthCommand command = MakeAuthCommand("PLAIN", c.response);
    EXPECT_EQ(command.line, c.line);
    EXPECT_EQ(command.deferred, c.deferred);
  }

  // The same boundary reached through PLAIN itself: 2 + 5 + 173 octets give 240 of base64,
  // one more octet gives 244.
  const std::string user = "basic";
  for (std::size_t extra : {0u, 1u}) {
    const std::string password(173 + extra, 'p');
    auto plain = MakeSaslClient(TLoginMethod::Plain, user, password);
    const TSaslAuthCommand command = MakeAuthCommand("PLAIN", plain->Start().response);
    EXPECT_EQ(command.deferred.has_value(), extra == 1) << command.line.size();
    EXPECT_LE(command.line.size() + 2, 255u);
  }
}

TEST(Bearer, OAuthBearerAndXOAuth2Messages) {
  auto bearer = MakeSaslClient(TLoginMethod::OAuthBearer, "u,x@example.com", "tok3n");
  EXPECT_EQ(Unb64(bearer->Start().response.value()),
            "n,a=u=2Cx@example.com,\x01"
            "auth=Bearer tok3n\x01\x01");
  EXPECT_TRUE(bearer->Done());
  // A failure comes as a challenge holding the server's JSON; the answer is a lone 0x01.
  const std::string json = R"({"status":"invalid_token","scope":"mail"})";
  const TSaslStep refused = bearer->Step(B64(json));
  EXPECT_EQ(refused.error, "服务器拒绝了访问令牌: " + json);
  EXPECT_EQ(Unb64(refused.response.value()), "\x01");
  EXPECT_FALSE(bearer->Done());

  auto xoauth = MakeSaslClient(TLoginMethod::XOAuth2, "u@example.com", "tok3n");
  EXPECT_EQ(Unb64(xoauth->Start().response.value()),
            "user=u@example.com\x01"
            "auth=Bearer tok3n\x01\x01");
  const TSaslStep xrefused = xoauth->Step(B64(json));
  EXPECT_EQ(xrefused.error, "服务器拒绝了访问令牌: " + json);
  EXPECT_EQ(xrefused.response, ""s);  // XOAUTH2 answers with an empty line
  EXPECT_FALSE(xoauth->Done());
}

TEST(Sasl, RefusesCredentialsThatWouldShiftTheFields) {
  struct Case {
    TLoginMethod method;
    std::string user, secret;
  };
  const Case cases[] = {
      {TLoginMethod::Plain, "basic", "pass\0word"s},
      {TLoginMethod::Plain, "ba\0sic"s, "password"},
      {TLoginMethod::ScramSha256, "ba\0sic"s, "password"},
      {TLoginMethod::OAuthBearer, "basic",
       "tok\x01"
       "en"},
      {TLoginMethod::XOAuth2,
       "ba\x01"
       "sic",
       "token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LoginMethodName(c.method));
    auto sasl = MakeSaslClient(c.method, c.user, c.secret);
    const TSaslStep start = sasl->Start();
    EXPECT_EQ(start.error, "用户名或密码含有该登录方式不允许的控制字符");
    EXPECT_FALSE(start.response);
    EXPECT_FALSE(sasl->Done());
  }
}

TEST(LoginMethod, NamesBothWays) {
  const TLoginMethod all[] = {
      TLoginMethod::Auto,      TLoginMethod::UserPass,    TLoginMethod::Apop,
      TLoginMethod::Plain,     TLoginMethod::ScramSha256, TLoginMethod::OAuthBearer,
      TLoginMethod::XOAuth2,   TLoginMethod::Login,       TLoginMethod::CramMd5,
      TLoginMethod::ScramSha1, TLoginMethod::External};
  for (TLoginMethod m : all) {
    EXPECT_EQ(ParseLoginMethod(LoginMethodName(m)), m) << LoginMethodName(m);
    // Exactly the SASL methods have an exchange object and a mechanism name.
    EXPECT_EQ(SaslMechanismName(m).empty(), MakeSaslClient(m, "u", "p") == nullptr);
  }
  EXPECT_EQ(LoginMethodName(TLoginMethod::ScramSha256), "scram-sha-256");
  EXPECT_EQ(SaslMechanismName(TLoginMethod::ScramSha256), "SCRAM-SHA-256");
  EXPECT_EQ(ParseLoginMethod("XOAuth2"), TLoginMethod::XOAuth2);
  EXPECT_EQ(ParseLoginMethod("userpass"), std::nullopt);
  EXPECT_EQ(ParseLoginMethod(""), std::nullopt);
}

TEST(Plaintext, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LocalHost.", true},
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {"::1", true},
      {"[::1]", true},
      {"::ffff:127.0.0.2", true},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"::2", false},
      {"127.0.0.1.evil", false},
      {"localhost.evil.com", false},
      {"127.1", false},
      {"", false},
      {"mail.example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(Plaintext, WhoMayLogInWithoutEncryption) {
  using M = TLoginMethod;
  struct Case {
    M method;
    bool encrypted, loopback, allowed;
    bool expected;
  };
  const Case cases[] = {
      // The password or token in the clear: only over TLS, to loopback, or when allowed.
      {M::UserPass, false, false, false, false},
      {M::Plain, false, false, false, false},
      {M::OAuthBearer, false, false, false, false},
      {M::XOAuth2, false, false, false, false},
      {M::Login, false, false, false, false},
      {M::CramMd5, false, false, false, false},
      {M::Login, false, true, false, true},
      {M::CramMd5, true, false, false, true},
      {M::UserPass, true, false, false, true},
      {M::Plain, false, true, false, true},
      {M::Plain, false, false, true, true},
      // Auto logs in as it always has; APOP and SCRAM never send the password itself.
      {M::Auto, false, false, false, true},
      {M::Apop, false, false, false, true},
      {M::ScramSha256, false, false, false, true},
      {M::ScramSha1, false, false, false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlaintextAllowed(c.method, c.encrypted, c.loopback, c.allowed), c.expected)
        << LoginMethodName(c.method) << " encrypted=" << c.encrypted << " loopback=" << c.loopback
        << " allowed=" << c.allowed;
}

TEST(SaslBase64, StrictDecoding) {
  EXPECT_EQ(SaslBase64Decode(""), ""s);
  EXPECT_EQ(SaslBase64Decode("AA=="), "\0"s);
  EXPECT_EQ(SaslBase64Decode("AAE="), "\0\x01"s);
  EXPECT_EQ(SaslBase64Decode("cGVuY2ls"), "pencil");
  for (const char* bad : {"AA", "AA=A", "A===", " AAA", "AA\r\n", "AA==AAAA", "AA-_"})
    EXPECT_EQ(SaslBase64Decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kv
