#include "KvTestSupport.h"

#include <QProcess>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <fstream>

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
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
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
  auto sign = [&](const std::string& name, const std::string& san) {
    if (!Run("openssl req -newkey rsa:2048 -nodes -keyout " + d + name + ".key -subj /CN=" + name +
             " -out " + d + name + ".csr"))
      return false;
    {
      std::ofstream ext(d + name + ".ext");
      ext << "subjectAltName=" << san << "\n";
    }
    return Run("openssl x509 -req -in " + d + name + ".csr -CA " + c.caFile + " -CAkey " + d +
               "ca.key -CAcreateserial -days 2 -extfile " + d + name + ".ext -out " + d + name +
               ".crt");
  };

  c.ok = Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d +
             "ca.key -subj /CN=kvmail-test-ca -days 2 -out " + c.caFile) &&
         sign("server", "DNS:localhost,IP:127.0.0.1") && sign("other", "DNS:other.invalid") &&
         Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + c.selfKeyFile +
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
  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : env) e.insert(name, value);
  p.setProcessEnvironment(e);
  p.setStandardInputFile(QProcess::nullDevice());
  if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
  p.start(program, args);
  TProgramRun run;
  if (!PumpUntil([&] { return p.state() == QProcess::NotRunning; }, ms)) {
    p.kill();
    p.waitForFinished();
    return run;
  }
  run.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.Out = p.readAllStandardOutput().toStdString();
  run.Err = p.readAllStandardError().toStdString();
  return run;
}

}  // namespace kv::test
