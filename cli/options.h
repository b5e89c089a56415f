// The server and login options that fetch and sync share: one parser, one way onto the
// component.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "KvPlatform.h"
#include "KvSasl.h"

namespace kv {
class TKvPop3;

namespace cli {

struct TServerOptions {
  std::string host;
  int port = 0;  // 0: the mode's usual port
  TTlsMode tls = TTlsMode::None;
  std::string caFile;
  TTlsOptions tlsOptions;  // --tls-fingerprint, --tls-min-version, --tls-cert, --tls-key
  std::string authzid;     // --authzid
  std::string user;
  bool apop = true;
  TLoginMethod auth = TLoginMethod::Auto;
  bool allowPlaintext = false;
  unsigned timeout = 60;
  bool serverGiven = false;  // any of them but --timeout was given
};

enum class TOptionResult { Taken, NotMine, UsageError };

// Takes args[i] (and moves `i` over its value) when it is one of the shared options; a
// usage error has been printed when that is the answer.
TOptionResult ParseServerOption(const std::vector<std::string>& args, std::size_t& i,
                                TServerOptions& o);
// The usual port of the mode when none was given.
void SettleServerOptions(TServerOptions& o);
// Everything but the password.
void ApplyServerOptions(TKvPop3& pop, const TServerOptions& o);

}  // namespace cli
}  // namespace kv
