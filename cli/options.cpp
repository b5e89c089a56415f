#include "options.h"

#include <cstdio>
#include <optional>

#include "KvAccounts.h"
#include "KvEmailComponent.h"
#include "KvTlsConfig.h"
#include "network.h"

namespace kv::cli {

TOptionResult ParseServerOption(const std::vector<std::string>& args, std::size_t& i,
                                TServerOptions& o) {
  const std::string& a = args[i];
  const bool takesValue = a == "--host" || a == "--port" || a == "--tls" || a == "--ca-file" ||
                          a == "--user" || a == "--auth" || a == "--timeout" ||
                          a == "--tls-fingerprint" || a == "--tls-min-version" ||
                          a == "--tls-cert" || a == "--tls-key" || a == "--authzid";
  const bool flag = a == "--no-apop" || a == "--allow-plaintext";
  if (!takesValue && !flag) return TOptionResult::NotMine;
  auto fail = [](const std::string& text) {
    UsageError(text);
    return TOptionResult::UsageError;
  };
  if (takesValue && i + 1 >= args.size()) return fail("a value must follow " + a);
  const std::string value = takesValue ? args[++i] : std::string();
  if (a != "--timeout") o.serverGiven = true;
  if (a == "--host") {
    o.host = value;
  } else if (a == "--port") {
    const auto n = ParseNumber(value, 1, 65535);
    if (!n) return fail("--port takes a number from 1 to 65535");
    o.port = static_cast<int>(*n);
  } else if (a == "--tls") {
    const std::optional<TTlsMode> mode = ParseTlsMode(value);
    if (!mode) return fail("--tls takes none, starttls or tls");
    o.tls = *mode;
  } else if (a == "--ca-file") {
    o.caFile = value;
  } else if (a == "--tls-fingerprint") {
    const std::optional<std::string> pin = NormalizeFingerprint(value);
    if (!pin) return fail("--tls-fingerprint takes SHA256: and 32 bytes in hexadecimal");
    o.tlsOptions.fingerprint = *pin;
  } else if (a == "--tls-min-version") {
    const std::optional<std::string> version = NormalizeTlsVersion(value);
    if (!version) return fail("--tls-min-version takes tls1.2 or tls1.3");
    o.tlsOptions.minVersion = *version;
  } else if (a == "--tls-cert") {
    o.tlsOptions.certFile = value;
  } else if (a == "--tls-key") {
    o.tlsOptions.keyFile = value;
  } else if (a == "--authzid") {
    o.authzid = value;
  } else if (a == "--user") {
    o.user = value;
  } else if (a == "--no-apop") {
    o.apop = false;
  } else if (a == "--auth") {
    const std::optional<TLoginMethod> method = ParseLoginMethod(value);
    if (!method) return fail("--auth takes " + LoginMethodNames());
    o.auth = *method;
  } else if (a == "--allow-plaintext") {
    o.allowPlaintext = true;
  } else {
    // The component keeps milliseconds in 32 bits.
    const auto n = ParseNumber(value, 1, 4000000);
    if (!n) return fail("--timeout takes a number of seconds from 1 to 4000000");
    o.timeout = static_cast<unsigned>(*n);
  }
  return TOptionResult::Taken;
}

void SettleServerOptions(TServerOptions& o) {
  if (o.port == 0) o.port = o.tls == TTlsMode::Implicit ? 995 : 110;
}

void ApplyServerOptions(TKvPop3& pop, const TServerOptions& o) {
  pop.SetPop3Host(o.host);
  pop.SetPop3Port(o.port);
  pop.SetTlsMode(o.tls);
  pop.SetTlsCaFile(o.caFile);
  pop.SetTlsOptions(o.tlsOptions);
  pop.SetAuthzid(o.authzid);
  pop.SetUserName(o.user);
  pop.SetAutoAPOP(o.apop);
  pop.SetLoginMethod(o.auth);
  pop.SetAllowPlaintext(o.allowPlaintext);
  pop.SetTimeOutInterValue(o.timeout);
}

}  // namespace kv::cli
