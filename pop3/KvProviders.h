// The mail providers kvmail knows by name (pop3/providers.ini, compiled in): their POP3
// servers, how their users log in, and their OAuth 2.0 endpoints. Plain C++.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KvPlatform.h"

namespace kv {

// How the provider's users prove who they are.
enum class TKvProviderPassword {
  OAuth,    // a sign-in in the browser; the access token goes to XOAUTH2 or OAUTHBEARER
  AppCode,  // an authorization code made in the provider's web settings, typed as the password
  Account,  // the account's own password
};

struct TKvProvider {
  std::string id;  // the section: gmail, microsoft, qq.com, ..., custom
  std::string name;
  std::vector<std::string> domains;  // lower case
  std::string host;                  // empty for custom
  int port = 0;
  TTlsMode tls = TTlsMode::Implicit;
  std::string auth;  // a login method's name
  TKvProviderPassword password = TKvProviderPassword::Account;
  std::string authorizationUrl, tokenUrl, deviceUrl, scope;
  std::string source;  // the provider's pages these values come from
};

// Every row of the table, in its order.
const std::vector<TKvProvider>& Providers();
const TKvProvider* FindProvider(std::string_view id);
// The row whose domains hold the domain of `address` (the part after the last "@", or the
// whole text), ignoring ASCII case; nullptr when none does.
const TKvProvider* ProviderForAddress(std::string_view address);
// The domain of an address, lower case; empty when there is none.
std::string AddressDomain(std::string_view address);

// Parses the table's text; `error` names the line at fault.
std::optional<std::vector<TKvProvider>> ParseProviders(std::string_view text, std::string& error);

}  // namespace kv
