// Setup from an address: the preset by domain, DNS SRV records from a local dnsmasq, and the
// usual names probed against scripted servers on their own loopback addresses (127.0.0.2,
// 127.0.0.3; a resolver stand-in maps the guessed names there, and every other name to
// 127.0.0.9, where nothing listens). A probe sends CAPA and QUIT and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <string>

#include "KvAccountSetup.h"
#include "KvPop3TestServer.h"

namespace kv::test {
namespace {

const char* const kCapa = "+OK\r\nUSER\r\nSASL PLAIN\r\n.\r\n";

TEST(AccountSetup, ThePresetAnswersWithoutAProbe) {
  const TKvSetup gmail = DiscoverServer("Ann@GMail.com");
  ASSERT_TRUE(gmail.server);
  EXPECT_EQ(gmail.server->host, "pop.gmail.com");
  EXPECT_EQ(gmail.server->port, 995);
  EXPECT_EQ(gmail.server->tls, TTlsMode::Implicit);
  EXPECT_FALSE(gmail.server->probed);
  const TKvAccount a = SuggestedAccount("g", "Ann@GMail.com", gmail);
  EXPECT_EQ(a.oauthProvider, "gmail");
  EXPECT_EQ(a.LoginMethod(), TLoginMethod::XOAuth2);
  EXPECT_EQ(a.EffectivePort(), 995);

  const TKvSetup qq = DiscoverServer("10001@qq.com");
  ASSERT_TRUE(qq.provider);
  EXPECT_EQ(qq.provider->password, TKvProviderPassword::AppCode);
  EXPECT_TRUE(SuggestedAccount("q", "10001@qq.com", qq).oauthProvider.empty());

  EXPECT_FALSE(DiscoverServer("no-domain").error.empty());
}

struct TGuessCase {
  const char* name;
  bool tlsOnPop;     // pop.D answers over TLS on the TLS port
  bool stlsOnMail;   // mail.D answers in plain text on the plain port and offers STLS
  const char* host;  // what is found; nullptr: nothing
  TTlsMode tls;
};

class AccountSetupGuess : public ::testing::TestWithParam<TGuessCase> {};

TEST_P(AccountSetupGuess, TheUsualNamesAreProbed) {
  const TGuessCase& c = GetParam();
  if (!TestCerts().ok) GTEST_SKIP() << "openssl could not make test certificates";
  // The TLS port on 127.0.0.2 and the plain one on 127.0.0.3: a probe the wrong way finds
  // nothing listening (a scripted server takes one connection at a time).
  auto tls = std::make_unique<TPop3TestServer>(QHostAddress("127.0.0.2"));
  auto plain = std::make_unique<TPop3TestServer>(QHostAddress("127.0.0.3"));
  ASSERT_NE(tls->Port(), 0) << "127.0.0.2 cannot be bound";
  ASSERT_NE(plain->Port(), 0) << "127.0.0.3 cannot be bound";
  const quint16 tlsPort = tls->Port(), plainPort = plain->Port();
  if (!c.tlsOnPop) tls.reset();
  if (!c.stlsOnMail) plain.reset();
  if (tls) {
    tls->ImplicitTls = true;
    tls->CertFile = TestCerts().certFile;
    tls->KeyFile = TestCerts().keyFile;
    tls->Replies["CAPA"] = kCapa;
  }
  if (plain) plain->Replies["CAPA"] = "+OK\r\nUSER\r\nSTLS\r\n.\r\n";

  TKvSetupOptions o;
  o.probeTimeoutMs = 3000;
  o.tlsPort = tlsPort;
  o.plainPort = plainPort;
  o.caFile = TestCerts().caFile;
  const std::map<std::string, std::string> names = {{"pop.example.test", "127.0.0.2"},
                                                    {"mail.example.test", "127.0.0.3"}};
  o.resolve = [&names](const std::string& host) {
    const auto it = names.find(host);
    return it == names.end() ? std::string("127.0.0.9") : it->second;
  };
  const TKvSetup setup = DiscoverServer("ann@example.test", o);
  if (c.host == nullptr) {
    EXPECT_FALSE(setup.server);
    EXPECT_EQ(setup.error, "找不到该邮箱的POP3服务器，请手动填写服务器地址");
  } else {
    ASSERT_TRUE(setup.server) << setup.error;
    EXPECT_EQ(setup.server->host, c.host);
    EXPECT_EQ(setup.server->tls, c.tls);
    EXPECT_EQ(setup.server->how, "guess");
  }
  EXPECT_EQ(setup.tried.size(), 8u);  // four names, two ways each
  // Nothing but CAPA and QUIT reached a server (a probe in the wrong way sends nothing).
  for (const TPop3TestServer* s : {tls.get(), plain.get()}) {
    if (s == nullptr) continue;
    for (const std::string& command : s->Commands)
      EXPECT_TRUE(command == "CAPA" || command == "QUIT") << command;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountSetupGuess,
    ::testing::Values(TGuessCase{"tls_on_pop", true, false, "pop.example.test", TTlsMode::Implicit},
                      TGuessCase{"stls_on_mail", false, true, "mail.example.test",
                                 TTlsMode::StartTls},
                      TGuessCase{"nothing_answers", false, false, nullptr, TTlsMode::None}),
    [](const auto& info) { return std::string(info.param.name); });

// QDnsLookup asks port 53 only, which needs root to bind.
TEST(AccountSetup, SrvRecordsFromALocalDnsServer) {
  if (geteuid() != 0) GTEST_SKIP() << "a DNS server on port 53 needs root";
  const QString dnsmasq = QStringLiteral("/usr/sbin/dnsmasq");
  if (!QFile::exists(dnsmasq)) GTEST_SKIP() << "dnsmasq is not installed (dnsmasq-base)";
  if (!TestCerts().ok) GTEST_SKIP() << "openssl could not make test certificates";
  TPop3TestServer server(QHostAddress("127.0.0.4"));
  server.ImplicitTls = true;
  server.CertFile = TestCerts().certFile;
  server.KeyFile = TestCerts().keyFile;
  server.Replies["CAPA"] = kCapa;
  const std::string port = std::to_string(server.Port());
  QProcess dns;
  dns.setProgram(dnsmasq);
  dns.setArguments({"--keep-in-foreground", "--no-resolv", "--no-hosts", "--bind-interfaces",
                    "--listen-address=127.0.0.77", "--port=53", "--pid-file=", "--user=",
                    QString::fromStdString("--srv-host=_pop3s._tcp.srv.test,pop.srv.test," + port),
                    "--address=/pop.srv.test/127.0.0.4"});
  dns.start();
  ASSERT_TRUE(dns.waitForStarted(5000));
  struct TStop {
    QProcess& p;
    ~TStop() {
      p.kill();
      p.waitForFinished(5000);
    }
  } stop{dns};
  // Up once it answers.
  TKvSetupOptions o;
  o.nameserver = "127.0.0.77";
  o.probeTimeoutMs = 3000;
  o.tlsPort = 1;  // the guesses find nothing
  o.plainPort = 1;
  TKvSetup setup;
  for (int i = 0; i < 20 && !setup.server && dns.state() == QProcess::Running; ++i) {
    setup = DiscoverServer("ann@srv.test", o);
    if (!setup.server) PumpUntil([] { return false; }, 100);
  }
  ASSERT_TRUE(setup.server) << setup.error << " / " << dns.readAllStandardError().toStdString();
  EXPECT_EQ(setup.server->host, "pop.srv.test");
  EXPECT_EQ(std::to_string(setup.server->port), port);
  EXPECT_EQ(setup.server->tls, TTlsMode::Implicit);
  EXPECT_EQ(setup.server->how, "SRV _pop3s._tcp.srv.test");
  EXPECT_TRUE(setup.server->answered);
  for (const std::string& command : server.Commands)
    EXPECT_TRUE(command == "CAPA" || command == "QUIT") << command;
}

}  // namespace
}  // namespace kv::test
