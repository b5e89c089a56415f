// TLS: implicit (POP3S) and STLS, certificates checked against the system store plus a
// private CA; never a fall-back to plain text.
#include "Pop3Fixture.h"

namespace kv::test {
namespace {

class Pop3Tls : public Pop3Test {
 protected:
  void SetUp() override {
    Pop3Test::SetUp();
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
    if (!TestCerts().ok) GTEST_SKIP() << "openssl could not make test certificates";
    server->CertFile = TestCerts().certFile;
    server->KeyFile = TestCerts().keyFile;
    pop->SetTlsCaFile(TestCerts().caFile);
  }
  void UseStls(const std::string& answer = "+OK Begin TLS negotiation\r\n", bool start = true) {
    pop->SetTlsMode(TTlsMode::StartTls);
    auto table = server->OnCommand;
    server->OnCommand = [this, table, answer, start](const std::string& c, int n) {
      if (c == "STLS") return start ? TReply{Send(answer), StartTls()} : TReply(answer);
      return table ? table(c, n) : server->FromTable(c);
    };
  }
  bool CredentialsSent() const {
    for (const std::string& c : server->Commands)
      if (c.rfind("USER", 0) == 0 || c.rfind("PASS", 0) == 0 || c.rfind("APOP", 0) == 0)
        return true;
    return false;
  }
};

TEST_F(Pop3Tls, ImplicitTlsWithPrivateCa) {
  server->ImplicitTls = true;
  pop->SetTlsMode(TTlsMode::Implicit);
  // Large enough for many TLS records and reads, with stuffed lines throughout.
  std::string big = "Subject: big\r\n\r\n";
  for (int i = 0; big.size() < (3 << 20); ++i)
    big += (i % 5 ? "line " : ".dot ") + std::to_string(i) + "\r\n";
  server->Replies["LIST"] = "+OK\r\n1 " + std::to_string(big.size()) + "\r\n.\r\n";
  server->Replies["RETR 1"] = "+OK\r\n" + Stuffed(big);
  ASSERT_TRUE(pop->Login()) << pop->StatusText();
  EXPECT_TRUE(server->Encrypted());
  EXPECT_EQ(pop->MailCount(), 1);
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle(20000));
  ASSERT_EQ(ev.downloads.size(), 1u);
  EXPECT_TRUE(ev.downloads[0] == big);
  EXPECT_GT(ev.progress.size(), 2u);
}

TEST_F(Pop3Tls, ImplicitTlsWithApop) {
  server->ImplicitTls = true;
  server->Greeting = [](int) { return TReply("+OK ready <1896.697170952@dbc.mtview.ca.us>\r\n"); };
  server->Replies["APOP alice c4c9334bac560ecc979e58001b3e22fb"] = "+OK\r\n";
  pop->SetPassword("tanstaaf");
  pop->SetTlsMode(TTlsMode::Implicit);
  ASSERT_TRUE(pop->Login()) << pop->StatusText();
  EXPECT_TRUE(server->Encrypted());
  EXPECT_EQ(server->Commands[0], "APOP alice c4c9334bac560ecc979e58001b3e22fb");
}

TEST_F(Pop3Tls, StlsThenApop) {
  const std::string stamp = "1896.697170952@dbc.mtview.ca.us";
  server->Greeting = [&](int) { return TReply("+OK ready <" + stamp + ">\r\n"); };
  server->Replies["APOP alice c4c9334bac560ecc979e58001b3e22fb"] = "+OK\r\n";
  pop->SetPassword("tanstaaf");
  UseStls();
  ASSERT_TRUE(pop->Login()) << pop->StatusText();
  EXPECT_TRUE(server->Encrypted());
  ASSERT_GE(server->Commands.size(), 2u);
  EXPECT_EQ(server->Commands[0], "STLS");
  EXPECT_EQ(server->Commands[1], "APOP alice c4c9334bac560ecc979e58001b3e22fb");
}

TEST_F(Pop3Tls, StlsWithUserPass) {
  UseStls();
  ASSERT_TRUE(pop->Login()) << pop->StatusText();
  EXPECT_TRUE(server->Encrypted());
  EXPECT_EQ(server->Commands[0], "STLS");
  EXPECT_EQ(server->Commands[1], "USER alice");
}

TEST_F(Pop3Tls, StlsRefusedEndsTheLogin) {
  struct TCase {
    const char* name;
    std::string answer;
    std::string status;
  } cases[] = {
      {"refused", "-ERR STLS not available\r\n", "服务器不支持STLS: -ERR STLS not available"},
      {"bytes behind the answer", "+OK go ahead\r\n+OK injected\r\n",
       "STLS应答之后收到了多余的数据，连接已关闭"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ev = {};
    server->Commands.clear();
    server->OnCommand = nullptr;
    UseStls(c.answer, false);
    EXPECT_FALSE(pop->Login());
    Settle();
    EXPECT_EQ(pop->StatusText(), c.status);
    EXPECT_EQ(ev.errors, (std::vector<std::string>{c.status}));
    EXPECT_FALSE(CredentialsSent());
    EXPECT_FALSE(pop->Connected());
  }
}

TEST_F(Pop3Tls, CertificateFailures) {
  struct TCase {
    const char* name;
    std::string cert, key, caFile;
  } cases[] = {
      {"certificate for another host", TestCerts().otherCertFile, TestCerts().otherKeyFile,
       TestCerts().caFile},
      {"self-signed, CA not given", TestCerts().selfCertFile, TestCerts().selfKeyFile, ""},
      {"private CA not given", TestCerts().certFile, TestCerts().keyFile, ""},
  };
  for (TTlsMode mode : {TTlsMode::Implicit, TTlsMode::StartTls}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == TTlsMode::Implicit ? ", implicit" : ", STLS"));
      ev = {};
      server = std::make_unique<TPop3TestServer>();
      server->Replies = {{"USER alice", "+OK\r\n"}, {"PASS s3cret-pw", "+OK\r\n"}};
      server->CertFile = c.cert;
      server->KeyFile = c.key;
      server->ImplicitTls = mode == TTlsMode::Implicit;
      pop = MakeComponent();
      pop->SetTlsCaFile(c.caFile);
      pop->SetTlsMode(mode);
      if (mode == TTlsMode::StartTls) UseStls();
      std::vector<std::string> shown;
      SetDefaultErrorDisplay([&](const std::string& t) { shown.push_back(t); });
      EXPECT_FALSE(pop->Login());
      SetDefaultErrorDisplay(nullptr);
      Settle();
      EXPECT_EQ(pop->State(), ES_Error);
      ASSERT_EQ(ev.errors.size(), 1u);
      EXPECT_EQ(ev.errors[0], pop->StatusText());
      // The reason is named: Qt's text of the verification error follows the prefix.
      EXPECT_EQ(pop->StatusText().rfind("TLS 连接失败: ", 0), 0u) << pop->StatusText();
      EXPECT_GT(pop->StatusText().size(), std::string("TLS 连接失败: ").size() + 10);
      EXPECT_TRUE(shown.empty());  // OnError had it
      EXPECT_FALSE(CredentialsSent());
      EXPECT_FALSE(pop->Connected());
    }
  }
}

TEST_F(Pop3Tls, UnreadableCaFile) {
  server->ImplicitTls = true;
  pop->SetTlsMode(TTlsMode::Implicit);
  pop->SetTlsCaFile("/nonexistent/ca.pem");
  EXPECT_FALSE(pop->Login());
  EXPECT_NE(pop->StatusText().find("无法读取CA证书文件"), std::string::npos) << pop->StatusText();
  EXPECT_EQ(ev.errors.size(), 1u);
}

}  // namespace
}  // namespace kv::test
