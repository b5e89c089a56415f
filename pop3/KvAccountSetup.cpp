#include "KvAccountSetup.h"

#include <QDnsLookup>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "KvPop3Text.h"

namespace kv {
namespace {

constexpr TKvPop3Text kNothingFound =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "找不到该邮箱的POP3服务器，请手动填写服务器地址")};
constexpr TKvPop3Text kNoDomain = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "邮件地址无效")};

constexpr TKvPop3Text kAppCodeNote = TKvPop3Text{
    QT_TRANSLATE_NOOP("TKvPop3",
                      "该邮箱用授权码登录：请在邮箱网页版的设置中开启POP3服务并生成授权码，"
                      "用授权码代替密码")};
constexpr TKvPop3Text kOAuthNote = TKvPop3Text{QT_TRANSLATE_NOOP(
    "TKvPop3", "该邮箱使用浏览器登录（OAuth 2.0），需要您在服务商处注册的客户端ID")};

constexpr std::size_t kMaxProbeBytes = 16 * 1024;  // a greeting and a CAPA list

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Runs the event loop until `done` holds or `ms` have passed.
template <class Pred>
void WaitFor(Pred done, int ms) {
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (done() || clock.elapsed() >= ms) loop.quit();
  });
  tick.start(10);
  if (!done()) loop.exec();
}

// The records of one DNS question on the chosen server, or none after the time-out.
std::unique_ptr<QDnsLookup> Lookup(QDnsLookup::Type type, const std::string& name,
                                   const TKvSetupOptions& o) {
  auto lookup = std::make_unique<QDnsLookup>(type, Q(name));
  if (!o.nameserver.empty()) lookup->setNameserver(QHostAddress(Q(o.nameserver)));
  lookup->lookup();
  WaitFor([&] { return lookup->isFinished(); }, o.probeTimeoutMs);
  if (!lookup->isFinished()) lookup->abort();
  return lookup;
}

// Where to connect for `host`: the stand-in's address, the chosen DNS server's, or the name.
std::string Address(const std::string& host, const TKvSetupOptions& o) {
  if (o.resolve) {
    if (std::string a = o.resolve(host); !a.empty()) return a;
  }
  if (!o.nameserver.empty()) {
    const auto lookup = Lookup(QDnsLookup::A, host, o);
    if (lookup->error() == QDnsLookup::NoError && !lookup->hostAddressRecords().isEmpty())
      return lookup->hostAddressRecords().first().value().toString().toStdString();
  }
  return host;
}

// One probe: connect (TLS for Implicit), the greeting, CAPA, QUIT.
class TProbe {
 public:
  TProbe(TKvServerCandidate& c, const TKvSetupOptions& o) : FC(c) {
    FC.probed = true;
    FSocket = std::make_unique<QSslSocket>();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!o.caFile.empty()) tls.addCaCertificates(Q(o.caFile));
    FSocket->setSslConfiguration(tls);
    QSslSocket* s = FSocket.get();
    FC.certificateVerified = c.tls == TTlsMode::Implicit;
    QObject::connect(s, &QSslSocket::sslErrors, s, [this, s] {
      // The probe only looks; the login later verifies for real.
      FC.certificateVerified = false;
      s->ignoreSslErrors();
    });
    QObject::connect(s, &QSslSocket::readyRead, s, [this] { Read(); });
    QObject::connect(s, &QSslSocket::errorOccurred, s, [this, s] {
      if (!FDone) End(s->errorString().toStdString());
    });
    const std::string address = Address(c.host, o);
    if (c.tls == TTlsMode::Implicit)
      s->connectToHostEncrypted(Q(address), static_cast<quint16>(c.port), Q(c.host));
    else
      s->connectToHost(Q(address), static_cast<quint16>(c.port));
  }
  bool Done() const { return FDone; }
  void TimeOut() {
    if (!FDone) End("no answer in time");
  }

 private:
  void Read() {
    FInput += FSocket->readAll().toStdString();
    if (FInput.size() > kMaxProbeBytes) return End("too much data");
    for (std::size_t eol; !FDone && (eol = FInput.find("\r\n")) != std::string::npos;) {
      const std::string line = FInput.substr(0, eol);
      FInput.erase(0, eol + 2);
      if (!FGreeted) {
        FGreeted = true;
        if (!line.starts_with("+OK")) return End("no +OK greeting");
        FC.answered = true;
        FSocket->write("CAPA\r\n");
      } else if (!FCapaStarted) {
        FCapaStarted = true;
        if (!line.starts_with("+OK")) return Quit();  // no CAPA: still a server
      } else if (line == ".") {
        return Quit();
      } else {
        FC.capabilities.push_back(line);
      }
    }
  }
  void Quit() {
    if (FC.tls == TTlsMode::None) {
      for (const std::string& cap : FC.capabilities)
        if (cap == "STLS" || cap.starts_with("STLS ")) FC.tls = TTlsMode::StartTls;
    }
    FSocket->write("QUIT\r\n");
    FSocket->disconnectFromHost();
    FDone = true;
  }
  void End(const std::string& why) {
    if (!FC.answered) FC.failure = why;
    FSocket->abort();
    FDone = true;
  }

  TKvServerCandidate& FC;
  std::unique_ptr<QSslSocket> FSocket;
  std::string FInput;
  bool FGreeted = false, FCapaStarted = false, FDone = false;
};

// Probes every candidate at once; each has until the time-out.
void ProbeAll(std::vector<TKvServerCandidate>& candidates, const TKvSetupOptions& o) {
  std::vector<std::unique_ptr<TProbe>> probes;
  probes.reserve(candidates.size());
  for (TKvServerCandidate& c : candidates) probes.push_back(std::make_unique<TProbe>(c, o));
  WaitFor(
      [&] {
        return std::all_of(probes.begin(), probes.end(), [](const auto& p) { return p->Done(); });
      },
      o.probeTimeoutMs);
  for (auto& p : probes) p->TimeOut();
}

TKvServerCandidate Candidate(std::string host, int port, TTlsMode tls, std::string how) {
  TKvServerCandidate c;
  c.host = std::move(host);
  c.port = port;
  c.tls = tls;
  c.how = std::move(how);
  return c;
}

// Better first: an answer, then TLS with a good certificate, STLS, TLS with a doubtful one,
// and plain text last; ties keep the order of the list.
int Rank(const TKvServerCandidate& c) {
  if (!c.answered) return 9;
  if (c.tls == TTlsMode::Implicit) return c.certificateVerified ? 0 : 2;
  return c.tls == TTlsMode::StartTls ? 1 : 3;
}

std::optional<TKvServerCandidate> Best(const std::vector<TKvServerCandidate>& candidates) {
  const auto best =
      std::min_element(candidates.begin(), candidates.end(),
                       [](const auto& a, const auto& b) { return Rank(a) < Rank(b); });
  if (best == candidates.end() || !best->answered) return std::nullopt;
  return *best;
}

}  // namespace

TKvSetup DiscoverServer(const std::string& address, const TKvSetupOptions& o) {
  TKvSetup setup;
  setup.domain = AddressDomain(address);
  if (setup.domain.empty() || address.find('@') == std::string::npos) {
    setup.error = kNoDomain.Text();
    return setup;
  }
  setup.provider = ProviderForAddress(address);
  if (setup.provider != nullptr && !setup.provider->host.empty()) {
    TKvServerCandidate c;
    c.host = setup.provider->host;
    c.port = setup.provider->port;
    c.tls = setup.provider->tls;
    c.how = "preset " + setup.provider->id;
    setup.tried.push_back(c);
    setup.server = c;
    return setup;
  }

  // RFC 6186: a target of "." says the service is not offered there.
  std::vector<TKvServerCandidate> srv;
  for (const auto& [service, tls] :
       {std::pair{"_pop3s._tcp.", TTlsMode::Implicit}, std::pair{"_pop3._tcp.", TTlsMode::None}}) {
    const std::string name = service + setup.domain;
    const auto lookup = Lookup(QDnsLookup::SRV, name, o);
    if (lookup->error() != QDnsLookup::NoError) continue;
    for (const QDnsServiceRecord& r : lookup->serviceRecords()) {
      std::string target = r.target().toStdString();
      while (!target.empty() && target.back() == '.') target.pop_back();
      if (target.empty() || r.port() == 0) continue;
      srv.push_back(Candidate(target, r.port(), tls, "SRV " + name));
    }
  }
  if (!srv.empty()) {
    ProbeAll(srv, o);
    setup.tried = srv;
    if ((setup.server = Best(srv))) return setup;
  }

  std::vector<TKvServerCandidate> guesses;
  for (const std::string& host :
       {"pop." + setup.domain, "pop3." + setup.domain, "mail." + setup.domain, setup.domain}) {
    guesses.push_back(Candidate(host, o.tlsPort, TTlsMode::Implicit, "guess"));
    guesses.push_back(Candidate(host, o.plainPort, TTlsMode::None, "guess"));
  }
  ProbeAll(guesses, o);
  setup.tried.insert(setup.tried.end(), guesses.begin(), guesses.end());
  setup.server = Best(guesses);
  if (!setup.server) setup.error = kNothingFound.Text();
  return setup;
}

std::string PasswordNote(const TKvSetup& setup) {
  if (setup.provider == nullptr) return {};
  switch (setup.provider->password) {
    case TKvProviderPassword::AppCode:
      return kAppCodeNote.Text();
    case TKvProviderPassword::OAuth:
      return kOAuthNote.Text();
    case TKvProviderPassword::Account:
      break;
  }
  return {};
}

TKvAccount SuggestedAccount(const std::string& name, const std::string& address,
                            const TKvSetup& setup) {
  TKvAccount a;
  a.name = name;
  a.user = address;
  if (setup.server) {
    a.host = setup.server->host;
    a.tls = setup.server->tls;
    a.port =
        setup.server->port == (a.tls == TTlsMode::Implicit ? 995 : 110) ? 0 : setup.server->port;
  }
  if (setup.provider != nullptr) {
    a.auth = setup.provider->auth;
    if (setup.provider->password == TKvProviderPassword::OAuth)
      a.oauthProvider = setup.provider->id;
  }
  return a;
}

}  // namespace kv
