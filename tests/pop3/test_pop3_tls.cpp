// TLS: implicit (POP3S) and STLS, certificates checked against the system store plus a
// private CA; never a fall-back to plain text.
#include <QFile>
#include <QSslError>
#include <QTemporaryDir>

#include "KvTlsConfig.h"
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
    std::string reason;
  } cases[] = {
      {"certificate for another host", TestCerts().otherCertFile, TestCerts().otherKeyFile,
       TestCerts().caFile, "证书与服务器名称不符"},
      {"self-signed, CA not given", TestCerts().selfCertFile, TestCerts().selfKeyFile, "",
       "证书颁发者未知"},
      {"private CA not given", TestCerts().certFile, TestCerts().keyFile, "", "证书颁发者未知"},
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
      // The reason in words, then Qt's text of the verification error once, in parentheses.
      const std::string& text = pop->StatusText();
      const std::string lead = "TLS 连接失败: " + c.reason + "（";
      EXPECT_EQ(text.rfind(lead, 0), 0u) << text;
      EXPECT_GT(text.size(), lead.size() + 10) << text;
      EXPECT_EQ(text.substr(text.size() - 3), "）") << text;
      const std::string qtText =
          text.substr(lead.size(), text.find_first_of(";）", lead.size()) - lead.size());
      EXPECT_EQ(text.find(qtText, lead.size() + qtText.size()), std::string::npos) << text;
      EXPECT_TRUE(shown.empty());  // OnError had it
      EXPECT_FALSE(CredentialsSent());
      EXPECT_FALSE(pop->Connected());
    }
  }
}

// SSL_CERT_FILE and SSL_CERT_DIR (a list, with a folder that does not exist first) are
// trusted as the system's store is, without a CA file of the account.
TEST_F(Pop3Tls, TrustsTheOpenSslEnvironment) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QFile::copy(QString::fromStdString(TestCerts().caFile), dir.filePath("1a2b3c4d.0")));
  struct TCase {
    const char* name;
    const char* variable;
    std::string value;
  } cases[] = {
      {"SSL_CERT_FILE", "SSL_CERT_FILE", TestCerts().caFile},
      {"SSL_CERT_DIR", "SSL_CERT_DIR", "/nonexistent/certs:" + dir.path().toStdString()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    server = std::make_unique<TPop3TestServer>();
    server->Replies = {{"USER alice", "+OK\r\n"}, {"PASS s3cret-pw", "+OK\r\n"}};
    server->CertFile = TestCerts().certFile;
    server->KeyFile = TestCerts().keyFile;
    server->ImplicitTls = true;
    pop = MakeComponent();
    pop->SetTlsMode(TTlsMode::Implicit);
    qputenv(c.variable, QByteArray::fromStdString(c.value));
    const bool ok = pop->Login();
    qunsetenv(c.variable);
    EXPECT_TRUE(ok) << pop->StatusText();
    EXPECT_TRUE(server->Encrypted());
  }
  // And without them the same server is refused again.
  server->Commands.clear();
  pop = MakeComponent();
  pop->SetTlsMode(TTlsMode::Implicit);
  EXPECT_FALSE(pop->Login());
  EXPECT_NE(pop->StatusText().find("证书颁发者未知"), std::string::npos) << pop->StatusText();
}

// The words for Qt's verification errors: one reason per kind, each Qt text once.
TEST(TlsCertificateText, ReasonsThenQtTexts) {
  const auto qt = [](QSslError::SslError e) { return QSslError(e).errorString().toStdString(); };
  struct TCase {
    const char* name;
    QList<QSslError> errors;
    std::string text;
  } cases[] = {
      {"expired",
       {QSslError(QSslError::CertificateExpired)},
       "证书已过期（" + qt(QSslError::CertificateExpired) + "）"},
      {"not yet valid",
       {QSslError(QSslError::CertificateNotYetValid)},
       "证书尚未生效（" + qt(QSslError::CertificateNotYetValid) + "）"},
      {"two kinds",
       {QSslError(QSslError::HostNameMismatch), QSslError(QSslError::CertificateExpired)},
       "证书与服务器名称不符，证书已过期（" + qt(QSslError::HostNameMismatch) + "; " +
           qt(QSslError::CertificateExpired) + "）"},
      {"one kind in two errors",
       {QSslError(QSslError::SelfSignedCertificate),
        QSslError(QSslError::UnableToGetLocalIssuerCertificate),
        QSslError(QSslError::SelfSignedCertificate)},
       "证书颁发者未知（" + qt(QSslError::SelfSignedCertificate) + "; " +
           qt(QSslError::UnableToGetLocalIssuerCertificate) + "）"},
      {"another error",
       {QSslError(QSslError::CertificateSignatureFailed)},
       "证书无效（" + qt(QSslError::CertificateSignatureFailed) + "）"},
      {"none", {}, "证书无效"},
  };
  for (const TCase& c : cases) EXPECT_EQ(CertificateFailureText(c.errors), c.text) << c.name;
}

TEST_F(Pop3Tls, UnreadableCaFile) {
  server->ImplicitTls = true;
  pop->SetTlsMode(TTlsMode::Implicit);
  pop->SetTlsCaFile("/nonexistent/ca.pem");
  EXPECT_FALSE(pop->Login());
  EXPECT_NE(pop->StatusText().find("无法读取CA证书文件"), std::string::npos) << pop->StatusText();
  EXPECT_EQ(ev.errors.size(), 1u);
}

std::string FingerprintOf(const std::string& certFile) {
  const QList<QSslCertificate> certs =
      QSslCertificate::fromPath(QString::fromStdString(certFile), QSsl::Pem);
  return certs.isEmpty() ? std::string() : CertificateFingerprint(certs.first());
}

// A pinned certificate is the trust: a self-signed one (or one for another name) logs in
// without any CA, and a certificate other than the pinned one is refused with both
// fingerprints, even when a trusted CA signed it.
TEST_F(Pop3Tls, PinnedFingerprintReplacesTheCaCheck) {
  struct TCase {
    const char* name;
    std::string cert, key, caFile, pin;
    bool ok;
  } cases[] = {
      {"self-signed, pinned", TestCerts().selfCertFile, TestCerts().selfKeyFile, "",
       FingerprintOf(TestCerts().selfCertFile), true},
      {"another host's name, pinned", TestCerts().otherCertFile, TestCerts().otherKeyFile, "",
       FingerprintOf(TestCerts().otherCertFile), true},
      {"self-signed, another pin", TestCerts().selfCertFile, TestCerts().selfKeyFile, "",
       FingerprintOf(TestCerts().certFile), false},
      {"CA-signed, another pin", TestCerts().certFile, TestCerts().keyFile, TestCerts().caFile,
       FingerprintOf(TestCerts().selfCertFile), false},
  };
  for (TTlsMode mode : {TTlsMode::Implicit, TTlsMode::StartTls}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == TTlsMode::Implicit ? ", implicit" : ", STLS"));
      ASSERT_FALSE(c.pin.empty());
      ev = {};
      server = std::make_unique<TPop3TestServer>();
      server->Replies = {{"USER alice", "+OK\r\n"},
                         {"PASS s3cret-pw", "+OK\r\n"},
                         {"LIST", "+OK\r\n.\r\n"},
                         {"NOOP", "+OK\r\n"}};
      server->CertFile = c.cert;
      server->KeyFile = c.key;
      server->ImplicitTls = mode == TTlsMode::Implicit;
      pop = MakeComponent();
      pop->SetTlsCaFile(c.caFile);
      pop->SetTlsOptions({c.pin, "tls1.2", {}, {}});
      pop->SetTlsMode(mode);
      if (mode == TTlsMode::StartTls) UseStls();
      EXPECT_EQ(pop->Login(), c.ok) << pop->StatusText();
      Settle();
      EXPECT_EQ(CredentialsSent(), c.ok);
      if (c.ok) continue;
      ASSERT_EQ(ev.errors.size(), 1u);
      const std::string& text = ev.errors[0];
      EXPECT_NE(text.find("服务器证书的指纹与设定的不符"), std::string::npos) << text;
      EXPECT_NE(text.find("expected " + c.pin), std::string::npos) << text;
      EXPECT_NE(text.find("server " + FingerprintOf(c.cert)), std::string::npos) << text;
    }
  }
}

// EXTERNAL over TLS with a client certificate: no password is sent, only "AUTH EXTERNAL =";
// a certificate that cannot be read fails before anything is sent.
TEST_F(Pop3Tls, ExternalLoginWithAClientCertificate) {
  server->ImplicitTls = true;
  server->Replies = {{"CAPA", "+OK\r\nSASL EXTERNAL\r\n.\r\n"},
                     {"AUTH EXTERNAL =", "+OK welcome\r\n"},
                     {"LIST", "+OK\r\n.\r\n"},
                     {"NOOP", "+OK\r\n"}};
  pop->SetTlsMode(TTlsMode::Implicit);
  pop->SetLoginMethod(TLoginMethod::External);
  pop->SetPassword("");
  pop->SetTlsOptions({"", "", TestCerts().selfCertFile, TestCerts().selfKeyFile});
  EXPECT_TRUE(pop->Login()) << pop->StatusText();
  EXPECT_TRUE(server->Received("AUTH EXTERNAL ="));
  EXPECT_FALSE(CredentialsSent());
  Settle();

  ev = {};
  server = std::make_unique<TPop3TestServer>();
  server->CertFile = TestCerts().certFile;
  server->KeyFile = TestCerts().keyFile;
  server->ImplicitTls = true;
  pop = MakeComponent();
  pop->SetTlsCaFile(TestCerts().caFile);
  pop->SetTlsMode(TTlsMode::Implicit);
  pop->SetLoginMethod(TLoginMethod::External);
  pop->SetTlsOptions({"", "", "/nonexistent/client.pem", ""});
  EXPECT_FALSE(pop->Login());
  EXPECT_NE(pop->StatusText().find("无法读取客户端证书文件 /nonexistent/client.pem"),
            std::string::npos)
      << pop->StatusText();
  EXPECT_TRUE(server->Commands.empty());
}

TEST(TlsOptionsText, FingerprintsAndVersionsAreReadInTheirUsualForms) {
  const std::string hex(64, 'a');
  std::string colons = "SHA256:";
  for (int i = 0; i < 32; ++i) colons += (i ? ":" : "") + std::string("AA");
  EXPECT_EQ(NormalizeFingerprint(hex), colons);
  EXPECT_EQ(NormalizeFingerprint("sha256:" + hex), colons);
  EXPECT_EQ(NormalizeFingerprint(colons), colons);
  EXPECT_EQ(NormalizeFingerprint(hex.substr(2)), std::nullopt) << "31 bytes";
  EXPECT_EQ(NormalizeFingerprint("SHA1:" + hex), std::nullopt);
  EXPECT_EQ(NormalizeFingerprint(std::string(63, 'a') + "g"), std::nullopt);
  EXPECT_EQ(NormalizeTlsVersion("TLSv1.3"), "tls1.3");
  EXPECT_EQ(NormalizeTlsVersion("1.2"), "tls1.2");
  EXPECT_EQ(NormalizeTlsVersion("tls1.1"), std::nullopt);
}

}  // namespace
}  // namespace kv::test
