// What goes with the POP3 test server: a listener that hands over the socket descriptor, an
// event pump with a time-out, and throwaway TLS certificates made with the openssl command.
#pragma once

#include <QTcpServer>
#include <functional>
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

// A throwaway CA, a server certificate it signed for localhost and 127.0.0.1, one it signed
// for another host, and a self-signed one; made with the openssl command.
struct TTestCerts {
  bool ok = false;
  std::string dir, caFile, certFile, keyFile, otherCertFile, otherKeyFile, selfCertFile,
      selfKeyFile;
};
const TTestCerts& TestCerts();

}  // namespace kv::test
