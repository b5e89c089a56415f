// Setting an account up from a mail address: the provider table by the address's domain;
// else the domain's DNS SRV records (RFC 6186: _pop3s._tcp, then _pop3._tcp); else the usual
// names (pop.D, pop3.D, mail.D, D) probed in parallel. A probe connects, checks the greeting
// (over TLS on the TLS port) and asks CAPA, then QUIT: nothing about the user is sent before
// the user has confirmed what was found. Needs a QCoreApplication; Discover waits in a local
// event loop, at most the probe time-out per step.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KvAccounts.h"
#include "KvPlatform.h"
#include "KvProviders.h"

namespace kv {

struct TKvServerCandidate {
  std::string host;
  int port = 0;
  TTlsMode tls = TTlsMode::Implicit;
  std::string how;  // "preset", "SRV _pop3s._tcp.D", "guess"
  // Filled by a probe:
  bool probed = false;
  bool answered = false;             // a "+OK" greeting (over TLS for Implicit)
  bool certificateVerified = false;  // the TLS certificate is valid for `host`
  std::vector<std::string> capabilities;
  std::string failure;  // why a probe found no server
};

struct TKvSetupOptions {
  int probeTimeoutMs = 5000;
  int tlsPort = 995;  // the ports guesses are probed on (tests use their own)
  int plainPort = 110;
  // The DNS server for SRV and the addresses of the names found (port 53); empty: the system's.
  std::string nameserver;
  // A stand-in for the resolver (tests): the address of a name, or empty for the usual way.
  std::function<std::string(const std::string& name)> resolve;
  // Extra CA certificates for the probes' verification (tests).
  std::string caFile;
};

struct TKvSetup {
  std::string domain;
  const TKvProvider* provider = nullptr;     // the preset row, when the domain has one
  std::optional<TKvServerCandidate> server;  // what was found; the user may change it
  std::vector<TKvServerCandidate> tried;     // every candidate looked at, in order
  std::string error;                         // when nothing was found
};

// What the address's domain leads to. The preset answers at once, without a probe.
TKvSetup DiscoverServer(const std::string& address, const TKvSetupOptions& options = {});

// The account a setup suggests (the user confirms or changes it before it is saved): server,
// user (the address), login method and the provider's sign-in.
TKvAccount SuggestedAccount(const std::string& name, const std::string& address,
                            const TKvSetup& setup);

// What the user must know about the password before the first login, in the interface
// language: an authorization code in place of the password, or a browser sign-in; empty when
// the account's own password is used.
std::string PasswordNote(const TKvSetup& setup);

}  // namespace kv
