#include "KvTlsConfig.h"

#include <openssl/x509.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>
#include <mutex>

#include "KvPop3Text.h"

namespace kv {

namespace {

// The system's own store, which Qt trusts already: many environments point the variables
// at it, and reading it again costs hundreds of certificates per process.
bool IsSystemStore(const QString& path, bool isDir) {
  const QString real = QFileInfo(path).canonicalFilePath();
  if (real.isEmpty()) return false;
  const QString dirs[] = {QString::fromUtf8(X509_get_default_cert_dir()),
                          QStringLiteral("/etc/ssl/certs")};
  for (const QString& dir : dirs) {
    const QString systemDir = QFileInfo(dir).canonicalFilePath();
    if (systemDir.isEmpty()) continue;
    if (isDir ? real == systemDir : QFileInfo(real).canonicalPath() == systemDir) return true;
  }
  return !isDir &&
         real == QFileInfo(QString::fromUtf8(X509_get_default_cert_file())).canonicalFilePath();
}

QList<QSslCertificate> FromEnvironment(const QString& file, const QString& dirs) {
  QList<QSslCertificate> certs;
  if (!file.isEmpty() && !IsSystemStore(file, false))
    certs += QSslCertificate::fromPath(file, QSsl::Pem);
  for (const QString& dir : dirs.split(u':', Qt::SkipEmptyParts)) {
    if (IsSystemStore(dir, true)) continue;
    // Hashed names ("5ed36f99.0") and plain ones alike: every file that holds PEM.
    certs += QSslCertificate::fromPath(QDir(dir).filePath(QStringLiteral("*")), QSsl::Pem,
                                       QSslCertificate::PatternSyntax::Wildcard);
  }
  return certs;
}

// Reading the stores costs hundreds of certificates a connection, and the variables often
// name the system's own store: read once per value, and only what the system lacks is kept.
struct TTrustCache {
  std::mutex Lock;
  bool HaveSystem = false;
  QList<QSslCertificate> System;
  bool HaveExtra = false;
  QString File, Dirs;
  QList<QSslCertificate> Extra;  // from the environment, not in System
};

TTrustCache& Cache() {
  static TTrustCache cache;
  return cache;
}

const QList<QSslCertificate>& SystemLocked(TTrustCache& cache) {
  if (!cache.HaveSystem) {
    cache.System = QSslConfiguration::systemCaCertificates();
    cache.HaveSystem = true;
  }
  return cache.System;
}

const QList<QSslCertificate>& ExtraLocked(TTrustCache& cache) {
  const QString file = qEnvironmentVariable("SSL_CERT_FILE");
  const QString dirs = qEnvironmentVariable("SSL_CERT_DIR");
  if (cache.HaveExtra && cache.File == file && cache.Dirs == dirs) return cache.Extra;
  cache.File = file;
  cache.Dirs = dirs;
  cache.HaveExtra = true;
  cache.Extra.clear();
  const QList<QSslCertificate> named = FromEnvironment(file, dirs);
  if (named.isEmpty()) return cache.Extra;
  QSet<QSslCertificate> known(SystemLocked(cache).begin(), SystemLocked(cache).end());
  for (const QSslCertificate& cert : named) {
    if (known.contains(cert)) continue;
    known.insert(cert);
    cache.Extra << cert;
  }
  return cache.Extra;
}

TKvPop3Text Reason(QSslError::SslError error) {
  switch (error) {
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
    case QSslError::InvalidCaCertificate:
      return TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "证书颁发者未知")};
    case QSslError::HostNameMismatch:
      return TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "证书与服务器名称不符")};
    case QSslError::CertificateExpired:
      return TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "证书已过期")};
    case QSslError::CertificateNotYetValid:
      return TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "证书尚未生效")};
    case QSslError::CertificateRevoked:
      return TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "证书已被吊销")};
    case QSslError::NoPeerCertificate:
      return TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器没有出示证书")};
    default:
      return TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "证书无效")};
  }
}

}  // namespace

QList<QSslCertificate> EnvironmentCaCertificates() {
  TTrustCache& cache = Cache();
  const std::lock_guard<std::mutex> lock(cache.Lock);
  return ExtraLocked(cache);
}

bool ConfigureTls(QSslSocket& socket, const std::string& caFile, std::string& error) {
  QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
  conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
  conf.setProtocol(QSsl::SecureProtocols);
  QList<QSslCertificate> own;
  if (!caFile.empty()) {
    own = QSslCertificate::fromPath(QString::fromStdString(caFile), QSsl::Pem);
    if (own.isEmpty()) {
      error = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "无法读取CA证书文件 ")} + caFile;
      return false;
    }
  }
  TTrustCache& cache = Cache();
  const std::lock_guard<std::mutex> lock(cache.Lock);
  const QList<QSslCertificate>& extra = ExtraLocked(cache);
  // Adding certificates turns off the on-demand system store, so list it explicitly; with
  // nothing to add, the system store stays on demand.
  if (!extra.isEmpty() || !own.isEmpty()) conf.setCaCertificates(SystemLocked(cache) + extra + own);
  socket.setSslConfiguration(conf);
  return true;
}

std::string CertificateFailureText(const QList<QSslError>& errors) {
  QStringList reasons, texts;
  for (const QSslError& e : errors) {
    const QString reason = QString::fromStdString(Reason(e.error()).Text());
    if (!reasons.contains(reason)) reasons << reason;
    if (!texts.contains(e.errorString())) texts << e.errorString();
  }
  if (reasons.isEmpty())
    reasons << QString::fromStdString(Reason(QSslError::UnspecifiedError).Text());
  QString text = reasons.join(QStringLiteral("，"));
  if (!texts.isEmpty()) text += QStringLiteral("（") + texts.join(QStringLiteral("; ")) + u'）';
  return text.toStdString();
}

}  // namespace kv
