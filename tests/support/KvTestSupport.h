// What goes with the POP3 test server: a listener that hands over the socket descriptor, an
// event pump with a time-out, and throwaway TLS certificates made with the openssl command.
#pragma once

#include <QStringList>
#include <QTcpServer>
#include <functional>
#include <map>
#include <string>

namespace kv::test {

class TListener : public QTcpServer {
 public:
  std::function<void(qintptr)> OnIncoming;

 protected:
  void incomingConnection(qintptr descriptor) override {
    if (OnIncoming) OnIncoming(descriptor);
  }
};

// Pumps events until `done` or `ms` elapse; true when done.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);
void Pump(int ms);

// A program run to its end while this process's event loop serves it (the scripted server
// lives here): its exit status (128 + N when signal N ended it; -1 when it did not end within
// `ms` and was killed, which the log says), stdout and stderr. Standard input is empty; `env`
// is added to this process's environment.
struct TProgramRun {
  int Status = -1;
  std::string Out, Err;
};
TProgramRun RunProgram(const QString& program, const QStringList& args,
                       const std::map<QString, QString>& env, const QString& workDir = {},
                       int ms = 60000);

// A throwaway CA, a server certificate it signed for localhost and 127.0.0.1, one it signed
// for another host, and a self-signed one; made with the openssl command.
struct TTestCerts {
  bool ok = false;
  std::string dir, caFile, certFile, keyFile, otherCertFile, otherKeyFile, selfCertFile,
      selfKeyFile;
};
const TTestCerts& TestCerts();

}  // namespace kv::test
