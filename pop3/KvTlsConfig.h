// The TLS trust both programs use, in one place: the system's CA store, the OpenSSL
// conventions SSL_CERT_FILE and SSL_CERT_DIR, and the account's own CA file; and the words
// a refused certificate is reported in.
#pragma once

#include <QList>
#include <string>

class QSslCertificate;
class QSslError;
class QSslSocket;

namespace kv {

// Sets `socket` to verify its peer against the system store, the certificates named by
// SSL_CERT_FILE (a PEM file) and SSL_CERT_DIR (folders, ":" between them), and `caFile`
// when given. False, with the reason in `error`, when `caFile` holds no certificate; the
// environment's files are taken as OpenSSL takes them: what cannot be read is skipped.
bool ConfigureTls(QSslSocket& socket, const std::string& caFile, std::string& error);

// What SSL_CERT_FILE and SSL_CERT_DIR add to the system's store, read once for each value
// of the two variables.
QList<QSslCertificate> EnvironmentCaCertificates();

// Why a certificate was refused, in Chinese ("证书颁发者未知", "证书与服务器名称不符",
// "证书已过期", ...), then Qt's own texts once, in parentheses.
std::string CertificateFailureText(const QList<QSslError>& errors);

}  // namespace kv
