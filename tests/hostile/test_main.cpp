// The component needs an application object for its event loop, and it writes "test.mht"
// into the current directory: the tests run in a temporary one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

#include "KvTestSupport.h"
#include "KvTlsConfig.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  // Libraries and certificates load once, on first use; loaded here, they do not count
  // against the first test's memory bound.
  QSslSocket::supportsSsl();
  QSslConfiguration::systemCaCertificates();
  kv::EnvironmentCaCertificates();
  kv::test::TestCerts();
  QTemporaryDir dir;
  if (!dir.isValid() || !QDir::setCurrent(dir.path())) return 2;
  return RUN_ALL_TESTS();
}
