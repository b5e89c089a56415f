// The TLS trust both programs use, in one place: the system's CA store, the OpenSSL
// conventions SSL_CERT_FILE and SSL_CERT_DIR, and the account's own CA file; and the words
// a refused certificate is reported in.
#pragma once

#include <QList>
#include <optional>
#include <string>
#include <string_view>

class QSslCertificate;
class QSslError;
class QSslSocket;

namespace kv {

// Sets `socket` to verify its peer against the system store, the certificates named by
// SSL_CERT_FILE (a PEM file) and SSL_CERT_DIR (folders, ":" between them), and `caFile`
// when given. False, with the reason in `error`, when `caFile` holds no certificate; the
// environment's files are taken as OpenSSL takes them: what cannot be read is skipped.
bool ConfigureTls(QSslSocket& socket, const std::string& caFile, std::string& error);

// The account's further TLS settings: a pinned certificate in place of the CA check, and the
// oldest protocol accepted.
struct TTlsOptions {
  std::string fingerprint;  // "SHA256:AB:CD:…" (NormalizeFingerprint), empty: none
  std::string minVersion;   // "tls1.2" or "tls1.3", empty: the library's secure default
  // A client certificate and its key (PEM), shown to a server that asks (EXTERNAL logins).
  std::string certFile, keyFile;
};
bool ConfigureTls(QSslSocket& socket, const std::string& caFile, const TTlsOptions& options,
                  std::string& error);

// "SHA256:" and 32 bytes in hexadecimal with ":" between them, upper case; the hex digits may
// be given without colons or the prefix, in either case. nullopt for anything else.
std::optional<std::string> NormalizeFingerprint(std::string_view text);
// "SHA256:…" of a certificate, as NormalizeFingerprint writes it.
std::string CertificateFingerprint(const QSslCertificate& certificate);
// "tls1.2" or "tls1.3" ("1.2", "TLSv1.3" … read too); nullopt for others.
std::optional<std::string> NormalizeTlsVersion(std::string_view text);
// The sentence for a pinned certificate that the server does not show: both fingerprints.
std::string FingerprintMismatchText(const std::string& expected, const std::string& presented);

// What SSL_CERT_FILE and SSL_CERT_DIR add to the system's store, read once for each value
// of the two variables.
QList<QSslCertificate> EnvironmentCaCertificates();

// Why a certificate was refused, in Chinese ("证书颁发者未知", "证书与服务器名称不符",
// "证书已过期", ...), then Qt's own texts once, in parentheses.
std::string CertificateFailureText(const QList<QSslError>& errors);

}  // namespace kv
