#include "KvTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <fstream>

#include "KvChildProcess.h"

namespace kv::test {

bool PumpUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

namespace {

bool Run(const std::string& command) {
  const TChildRun run = RunChild({"/bin/sh", "-c", command}, {}, 60s);
  if (run.Status != 0) std::fprintf(stderr, "%s: %s", command.c_str(), run.Err.c_str());
  return run.Status == 0;
}

TTestCerts MakeCerts() {
  static QTemporaryDir dir;
  TTestCerts c;
  if (!dir.isValid()) return c;
  c.dir = dir.path().toStdString();
  const std::string d = c.dir + "/";
  c.caFile = d + "ca.crt";
  c.certFile = d + "server.crt";
  c.keyFile = d + "server.key";
  c.otherCertFile = d + "other.crt";
  c.otherKeyFile = d + "other.key";
  c.selfCertFile = d + "self.crt";
  c.selfKeyFile = d + "self.key";
  // P-256 keys: an RSA key takes a second or more to make on a busy machine, and each test
  // process makes four.
  const std::string newKey = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  auto sign = [&](const std::string& name, const std::string& san) {
    if (!Run(newKey + " -keyout " + d + name + ".key -subj /CN=" + name + " -out " + d + name +
             ".csr"))
      return false;
    {
      std::ofstream ext(d + name + ".ext");
      ext << "subjectAltName=" << san << "\n";
    }
    return Run("openssl x509 -req -in " + d + name + ".csr -CA " + c.caFile + " -CAkey " + d +
               "ca.key -CAcreateserial -days 2 -extfile " + d + name + ".ext -out " + d + name +
               ".crt");
  };

  c.ok = Run(newKey + " -x509 -keyout " + d + "ca.key -subj /CN=kvmail-test-ca -days 2 -out " +
             c.caFile) &&
         sign("server", "DNS:localhost,IP:127.0.0.1") && sign("other", "DNS:other.invalid") &&
         Run(newKey + " -x509 -keyout " + c.selfKeyFile +
             " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -days 2 "
             "-out " +
             c.selfCertFile);
  return c;
}

}  // namespace

const TTestCerts& TestCerts() {
  static const TTestCerts certs = MakeCerts();
  return certs;
}

TProgramRun RunProgram(const QString& program, const QStringList& args,
                       const std::map<QString, QString>& env, const QString& workDir, int ms) {
  std::vector<std::string> argv = {program.toStdString()};
  for (const QString& a : args) argv.push_back(a.toStdString());
  TChildOptions options;
  for (const auto& [name, value] : env) options.Env.push_back((name + '=' + value).toStdString());
  options.WorkDir = workDir.toStdString();
  options.Idle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
  TChildRun run = RunChild(std::move(argv), std::move(options), std::chrono::milliseconds(ms));
  return {run.Status, std::move(run.Out), std::move(run.Err)};
}

}  // namespace kv::test
