// The SASL exchanges against a real Dovecot, over a bare blocking socket: each mechanism the
// test server offers logs in, SCRAM verifies the server, and a refused token comes back as
// the server's reason.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "DovecotEnv.h"
#include "KvSasl.h"

namespace kv::itest {
namespace {

// One POP3 connection to 127.0.0.1 with a receive time-out, read line by line.
class TLineClient {
 public:
  explicit TLineClient(int port) {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval timeout{10, 0};
    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FConnected = ::connect(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~TLineClient() { ::close(FSocket); }
  TLineClient(const TLineClient&) = delete;
  TLineClient& operator=(const TLineClient&) = delete;

  bool Connected() const { return FConnected; }
  void Send(const std::string& line) {
    const std::string data = line + "\r\n";
    ASSERT_EQ(::send(FSocket, data.data(), data.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(data.size()));
  }
  // The next line without CR LF; empty on a time-out or a closed connection.
  std::string ReadLine() {
    for (;;) {
      const std::size_t end = FBuffer.find("\r\n");
      if (end != std::string::npos) {
        std::string line = FBuffer.substr(0, end);
        FBuffer.erase(0, end + 2);
        return line;
      }
      char chunk[4096];
      const ssize_t n = ::recv(FSocket, chunk, sizeof chunk, 0);
      if (n <= 0) return {};
      FBuffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int FSocket = -1;
  bool FConnected = false;
  std::string FBuffer;
};

struct TOutcome {
  std::string finalLine;  // the server's last word on AUTH
  std::string error;      // what the exchange object reported
  bool done = false;
};

// Runs AUTH for one exchange: the client's answers go back for every "+ " challenge.
TOutcome Authenticate(TLineClient& pop3, TLoginMethod method, const std::string& secret,
                      bool deferInitial) {
  auto sasl = MakeSaslClient(method, Env("USER_BASIC"), secret);
  TSaslAuthCommand command = MakeAuthCommand(SaslMechanismName(method), sasl->Start().response);
  if (deferInitial && !command.deferred) {
    // As for a response too long for the line: AUTH alone, the response after "+ ".
    const std::size_t blank = command.line.rfind(' ');
    command.deferred = command.line.substr(blank + 1);
    command.line.erase(blank);
  }
  pop3.Send(command.line);
  TOutcome outcome;
  for (int round = 0; round < 5; ++round) {
    const std::string line = pop3.ReadLine();
    if (!line.starts_with("+ ")) {
      outcome.finalLine = line;
      break;
    }
    if (command.deferred) {
      EXPECT_EQ(line, "+ ") << "an empty challenge asks for the initial response";
      pop3.Send(*command.deferred);
      command.deferred.reset();
      continue;
    }
    const TSaslStep step = sasl->Step(line.substr(2));
    if (!step.error.empty()) outcome.error = step.error;
    pop3.Send(step.response.value_or("*"));
  }
  outcome.done = sasl->Done();
  return outcome;
}

TEST(SaslDovecot, EveryOfferedMechanismLogsIn) {
  TLineClient pop3(EnvInt("POP3_APOP_PORT"));
  ASSERT_TRUE(pop3.Connected());
  ASSERT_TRUE(pop3.ReadLine().starts_with("+OK"));
  pop3.Send("CAPA");
  std::string sasl;
  for (std::string line = pop3.ReadLine(); !line.empty() && line != "."; line = pop3.ReadLine())
    if (line.starts_with("SASL ")) sasl = line;
  EXPECT_EQ(sasl, "SASL PLAIN LOGIN SCRAM-SHA-256 OAUTHBEARER XOAUTH2 CRAM-MD5 SCRAM-SHA-1");

  std::size_t octets = 0;
  for (const std::string& file : MaildirFiles(Env("MAILDIR_BASIC")))
    octets += ToWire(ReadFile(file)).size();
  const std::string stat = "+OK " + Env("COUNT_BASIC") + " " + std::to_string(octets);

  struct Case {
    const char* name;
    TLoginMethod method;
    const char* secretKey;
    bool deferInitial;
  };
  const Case cases[] = {
      {"PLAIN", TLoginMethod::Plain, "PASS_BASIC", false},
      {"PLAIN after an empty challenge", TLoginMethod::Plain, "PASS_BASIC", true},
      {"SCRAM-SHA-256", TLoginMethod::ScramSha256, "PASS_BASIC", false},
      {"OAUTHBEARER", TLoginMethod::OAuthBearer, "TOKEN_BASIC", false},
      {"XOAUTH2", TLoginMethod::XOAuth2, "TOKEN_BASIC", false},
      {"LOGIN", TLoginMethod::Login, "PASS_BASIC", false},
      {"CRAM-MD5", TLoginMethod::CramMd5, "PASS_BASIC", false},
      {"SCRAM-SHA-1", TLoginMethod::ScramSha1, "PASS_BASIC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLineClient session(EnvInt("POP3_APOP_PORT"));
    ASSERT_TRUE(session.ReadLine().starts_with("+OK"));
    const TOutcome outcome = Authenticate(session, c.method, Env(c.secretKey), c.deferInitial);
    EXPECT_EQ(outcome.error, "");
    EXPECT_TRUE(outcome.finalLine.starts_with("+OK")) << outcome.finalLine;
    EXPECT_TRUE(outcome.done);
    session.Send("STAT");
    EXPECT_EQ(session.ReadLine(), stat) << "logged in as the user of the mailbox";
  }
}

TEST(SaslDovecot, RefusalsComeBackAsFailures) {
  struct Case {
    const char* name;
    TLoginMethod method;
    std::string secret;
    const char* reason;  // how the exchange's error begins; empty when only the server refuses
  };
  const Case cases[] = {
      {"SCRAM with a wrong password", TLoginMethod::ScramSha256, "not-the-password", ""},
      {"OAUTHBEARER with an unknown token", TLoginMethod::OAuthBearer, "no-such-token",
       R"(服务器拒绝了访问令牌: {"status":")"},
      {"XOAUTH2 with an unknown token", TLoginMethod::XOAuth2, "no-such-token",
       R"(服务器拒绝了访问令牌: {"status":")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLineClient session(EnvInt("POP3_APOP_PORT"));
    ASSERT_TRUE(session.ReadLine().starts_with("+OK"));
    const TOutcome outcome = Authenticate(session, c.method, c.secret, false);
    // The server's JSON error is the reason; its wording differs between the two mechanisms.
    EXPECT_TRUE(outcome.error.starts_with(c.reason)) << outcome.error;
    EXPECT_EQ(outcome.error.empty(), *c.reason == '\0');
    EXPECT_TRUE(outcome.finalLine.starts_with("-ERR")) << outcome.finalLine;
    EXPECT_FALSE(outcome.done);
  }
}

}  // namespace
}  // namespace kv::itest
