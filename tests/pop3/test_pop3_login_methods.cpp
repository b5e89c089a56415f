// Login with a chosen method against the scripted server: what each method sends, what it
// refuses to send, and how a SASL exchange that goes wrong is reported.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "KvSasl.h"
#include "Pop3Fixture.h"

namespace kv::test {
namespace {

using namespace std::string_literals;

const std::string kCapa = "+OK\r\nUSER\r\nsasl PLAIN XOAUTH2 OAUTHBEARER\r\n.\r\n";
const std::string kRfcStamp = "<1896.697170952@dbc.mtview.ca.us>";
const std::string kRfcApop = "APOP alice c4c9334bac560ecc979e58001b3e22fb";
const std::string kOAuthError = R"({"status":"invalid_token","scope":"pop"})";
const std::string kLongPassword(300, 'p');

std::string B64(const std::string& s) {
  return SaslBase64Encode(s);
}

struct TMethodCase {
  const char* name;
  TLoginMethod method;
  std::map<std::string, TReply> replies;  // over the fixture's; "greeting" sets the greeting
  std::vector<std::string> commands;      // the dialogue up to NOOP, or up to QUIT on failure
  std::string error;                      // the one OnError; empty: the login succeeds
  std::string password = "s3cret-pw";
  bool autoApop = true;
};

void PrintTo(const TMethodCase& c, std::ostream* os) {
  *os << c.name;
}

class Pop3LoginMethod : public Pop3Test, public ::testing::WithParamInterface<TMethodCase> {};

TEST_P(Pop3LoginMethod, SendsWhatTheMethodNeeds) {
  const TMethodCase& c = GetParam();
  server->Replies["CAPA"] = kCapa;
  for (const auto& [command, reply] : c.replies) {
    if (command == "greeting")
      server->Greeting = [r = reply](int) { return r; };
    else
      server->Replies[command] = reply;
  }
  pop->SetLoginMethod(c.method);
  pop->SetAutoAPOP(c.autoApop);
  pop->SetPassword(c.password);
  EXPECT_EQ(pop->Login(), c.error.empty()) << pop->StatusText();
  Settle();
  const std::vector<std::string> got(
      server->Commands.begin(),
      server->Commands.begin() + std::min(server->Commands.size(), c.commands.size()));
  EXPECT_EQ(got, c.commands);
  if (c.error.empty()) {
    EXPECT_TRUE(ev.errors.empty()) << ev.errors.front();
    EXPECT_EQ(pop->MailCount(), 2);
  } else {
    EXPECT_EQ(ev.errors, std::vector<std::string>{c.error});
    EXPECT_EQ(pop->State(), ES_Error);
    EXPECT_FALSE(pop->Connected());
  }
  // Neither the password nor a response that carries it reaches any text given out.
  for (const std::string& e : ev.errors) EXPECT_EQ(e.find("s3cret"), std::string::npos);
}

const std::string kPlainLine = "AUTH PLAIN " + B64("\0alice\0s3cret-pw"s);
const std::string kLongPlain = B64("\0alice\0"s + kLongPassword);
const std::string kXoauthResponse =
    B64("user=alice\x01"
        "auth=Bearer tok3n\x01\x01");
const std::string kXoauthLine = "AUTH XOAUTH2 " + kXoauthResponse;

INSTANTIATE_TEST_SUITE_P(
    Methods, Pop3LoginMethod,
    ::testing::Values(
        TMethodCase{"plain",
                    TLoginMethod::Plain,
                    {{kPlainLine, "+OK welcome\r\n"}},
                    {"CAPA", kPlainLine, "NOOP", "LIST"},
                    ""},
        // 255 octets with CR LF at most: the response goes after an empty challenge.
        TMethodCase{"plain_response_too_long_for_the_line",
                    TLoginMethod::Plain,
                    {{"AUTH PLAIN", "+ \r\n"}, {kLongPlain, "+OK\r\n"}},
                    {"CAPA", "AUTH PLAIN", kLongPlain, "NOOP"},
                    "",
                    kLongPassword},
        TMethodCase{"plain_refused",
                    TLoginMethod::Plain,
                    {{kPlainLine, "-ERR [AUTH] Authentication failed.\r\n"}},
                    {"CAPA", kPlainLine, "QUIT"},
                    "-ERR [AUTH] Authentication failed."},
        TMethodCase{"without_capa_auth_is_tried",
                    TLoginMethod::Plain,
                    {{"CAPA", "-ERR unknown command\r\n"}, {kPlainLine, "+OK\r\n"}},
                    {"CAPA", kPlainLine, "NOOP"},
                    ""},
        TMethodCase{"mechanism_not_offered",
                    TLoginMethod::ScramSha256,
                    {},
                    {"CAPA", "QUIT"},
                    "服务器不支持该登录方式: SCRAM-SHA-256"},
        TMethodCase{"xoauth2_token_in_the_password",
                    TLoginMethod::XOAuth2,
                    {{"AUTH XOAUTH2 " + B64("user=alice\x01"
                                            "auth=Bearer tok3n\x01\x01"),
                      "+OK\r\n"}},
                    {"CAPA",
                     "AUTH XOAUTH2 " + B64("user=alice\x01"
                                           "auth=Bearer tok3n\x01\x01"),
                     "NOOP"},
                    "",
                    "tok3n"},
        // A server that wants the response after "+ " refuses the one-line form outright: the
        // two-line form follows once on the same connection.
        TMethodCase{"xoauth2_one_line_refused_two_lines_taken",
                    TLoginMethod::XOAuth2,
                    {{kXoauthLine, "-ERR Syntax error\r\n"},
                     {"AUTH XOAUTH2", "+ \r\n"},
                     {kXoauthResponse, "+OK\r\n"}},
                    {"CAPA", kXoauthLine, "AUTH XOAUTH2", kXoauthResponse, "NOOP"},
                    "",
                    "tok3n"},
        TMethodCase{"xoauth2_both_forms_refused",
                    TLoginMethod::XOAuth2,
                    {{kXoauthLine, "-ERR Syntax error\r\n"},
                     {"AUTH XOAUTH2", "+ \r\n"},
                     {kXoauthResponse, "-ERR [AUTH] Authentication failed.\r\n"}},
                    {"CAPA", kXoauthLine, "AUTH XOAUTH2", kXoauthResponse, "QUIT"},
                    "-ERR [AUTH] Authentication failed.",
                    "tok3n"},
        // A refused token comes as a challenge: the token is at fault, not the form.
        TMethodCase{"xoauth2_token_refused_not_retried",
                    TLoginMethod::XOAuth2,
                    {{kXoauthLine, "+ " + B64(kOAuthError) + "\r\n"},
                     {"", "-ERR [AUTH] Authentication failed.\r\n"}},
                    {"CAPA", kXoauthLine, "", "QUIT"},
                    "服务器拒绝了访问令牌: " + kOAuthError,
                    "tok3n"},
        // The server's JSON is the reason; OAUTHBEARER acknowledges it with 0x01.
        TMethodCase{"oauthbearer_token_refused",
                    TLoginMethod::OAuthBearer,
                    {{"AUTH OAUTHBEARER " + B64("n,a=alice,\x01"
                                                "auth=Bearer bad\x01\x01"),
                      "+ " + B64(kOAuthError) + "\r\n"},
                     {"AQ==", "-ERR [AUTH] Authentication failed.\r\n"}},
                    {"CAPA",
                     "AUTH OAUTHBEARER " + B64("n,a=alice,\x01"
                                               "auth=Bearer bad\x01\x01"),
                     "AQ==", "QUIT"},
                    "服务器拒绝了访问令牌: " + kOAuthError,
                    "bad"},
        // A server that answers every response with another challenge is cut off.
        TMethodCase{"endless_challenges",
                    TLoginMethod::Plain,
                    {{kPlainLine, "+ \r\n"}, {"*", "+ \r\n"}},
                    {"CAPA", kPlainLine, "*", "*", "*", "*", "*", "*", "*", "*"},
                    "服务器的认证质询过多，连接已关闭"},
        TMethodCase{"greeting_refused_gets_no_credentials",
                    TLoginMethod::Plain,
                    {{"greeting", "-ERR busy\r\n"}},
                    {"QUIT"},
                    "服务器的问候无效: -ERR busy"},
        // Chosen explicitly, USER/PASS stops at a refused USER and ignores an APOP stamp.
        TMethodCase{"user_refused_gets_no_password",
                    TLoginMethod::UserPass,
                    {{"USER alice", "-ERR no such user\r\n"}},
                    {"USER alice", "QUIT"},
                    "-ERR no such user"},
        TMethodCase{"userpass_ignores_the_stamp",
                    TLoginMethod::UserPass,
                    {{"greeting", "+OK " + kRfcStamp + "\r\n"}},
                    {"USER alice", "PASS s3cret-pw", "NOOP"},
                    ""},
        TMethodCase{"apop_whatever_autoapop_says",
                    TLoginMethod::Apop,
                    {{"greeting", "+OK " + kRfcStamp + "\r\n"}, {kRfcApop, "+OK\r\n"}},
                    {kRfcApop, "NOOP"},
                    "",
                    "tanstaaf",
                    false},
        TMethodCase{"apop_without_a_stamp",
                    TLoginMethod::Apop,
                    {},
                    {"QUIT"},
                    "服务器的问候中没有APOP时间戳"}),
    [](const auto& info) { return std::string(info.param.name); });

// SCRAM against a server that knows the client nonce but not the password: whatever it
// sends in the place of its signature, the client does not take the login.
TEST_F(Pop3Test, ScramWithoutAValidServerSignatureIsNoLogin) {
  struct Case {
    const char* name;
    std::string serverFinal;  // the answer to the client's proof
    std::vector<std::string> afterProof;
    std::string error;
  };
  const Case cases[] = {
      {"wrong signature",
       "+ " + B64("v=" + B64(std::string(32, '\0'))) + "\r\n",
       {"*", "QUIT"},
       "服务器签名不符"},
      {"+OK without a signature", "+OK\r\n", {"QUIT"}, "服务器在认证完成之前就接受了登录"},
      {"server error",
       "+ " + B64("e=invalid-proof") + "\r\n",
       {"*", "QUIT"},
       "服务器拒绝了SCRAM认证: invalid-proof"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->Commands.clear();
    ev.errors.clear();
    std::string proof;
    server->OnCommand = [&](const std::string& command, int) -> TReply {
      if (command == "CAPA") return "+OK\r\nSASL SCRAM-SHA-256\r\n.\r\n";
      if (command.starts_with("AUTH SCRAM-SHA-256 ")) {
        const std::string first = SaslBase64Decode(command.substr(19)).value_or("");
        const std::string nonce = first.substr(first.find(",r=") + 3);
        return "+ " + B64("r=" + nonce + "srv,s=" + B64("salt") + ",i=4096") + "\r\n";
      }
      if (SaslBase64Decode(command).value_or("").starts_with("c=biws,r=")) {
        proof = command;
        return c.serverFinal;
      }
      if (command == "*") return "-ERR [AUTH] Authentication failed.\r\n";
      return server->FromTable(command);
    };
    pop->SetLoginMethod(TLoginMethod::ScramSha256);
    EXPECT_FALSE(pop->Login());
    Settle();
    ASSERT_FALSE(proof.empty()) << "the exchange reached the client's proof";
    const auto at = std::find(server->Commands.begin(), server->Commands.end(), proof);
    ASSERT_NE(at, server->Commands.end());
    EXPECT_EQ(std::vector<std::string>(at + 1, server->Commands.end()), c.afterProof);
    EXPECT_EQ(ev.errors, std::vector<std::string>{c.error});
    EXPECT_EQ(pop->State(), ES_Error);
    EXPECT_FALSE(pop->Connected());
  }
}

// The password or token in the clear to a host that is not loopback: refused before any
// connection is made (".invalid" never resolves, and no lookup is started).
TEST_F(Pop3Test, PlaintextMethodsNeedEncryptionOffLoopback) {
  pop->SetPop3Host("pop.invalid");
  for (TLoginMethod method : {TLoginMethod::UserPass, TLoginMethod::Plain,
                              TLoginMethod::OAuthBearer, TLoginMethod::XOAuth2}) {
    SCOPED_TRACE(LoginMethodName(method));
    ev.errors.clear();
    pop->SetLoginMethod(method);
    EXPECT_FALSE(pop->Login());
    EXPECT_EQ(ev.errors,
              std::vector<std::string>{"连接未加密，该登录方式会以明文发送密码或令牌，已拒绝登录"});
    EXPECT_EQ(pop->State(), ES_Error);
    EXPECT_FALSE(pop->Connected());
  }
}

}  // namespace
}  // namespace kv::test
