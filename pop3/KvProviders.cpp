#include "KvProviders.h"

#include <charconv>
#include <map>

#include "KvProvidersData.h"  // generated from providers.ini: kProvidersIni

namespace kv {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::vector<std::string> SplitDomains(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const std::size_t comma = s.find(',');
    const std::string_view item = TrimBlanks(s.substr(0, comma));
    if (!item.empty()) out.push_back(Lower(item));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

bool Apply(TKvProvider& p, std::string_view key, std::string_view value, std::string& why) {
  const std::map<std::string_view, std::string*> texts = {
      {"name", &p.name},          {"host", &p.host},
      {"auth", &p.auth},          {"authorization-url", &p.authorizationUrl},
      {"token-url", &p.tokenUrl}, {"device-url", &p.deviceUrl},
      {"scope", &p.scope},        {"source", &p.source}};
  if (const auto it = texts.find(key); it != texts.end()) {
    *it->second = std::string(value);
  } else if (key == "domains") {
    p.domains = SplitDomains(value);
  } else if (key == "port") {
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), p.port);
    if (ec != std::errc() || end != value.data() + value.size() || p.port < 1 || p.port > 65535) {
      why = "port takes a number from 1 to 65535";
      return false;
    }
  } else if (key == "tls") {
    if (value == "tls")
      p.tls = TTlsMode::Implicit;
    else if (value == "starttls")
      p.tls = TTlsMode::StartTls;
    else if (value == "none")
      p.tls = TTlsMode::None;
    else {
      why = "tls takes none, starttls or tls";
      return false;
    }
  } else if (key == "password") {
    if (value == "oauth")
      p.password = TKvProviderPassword::OAuth;
    else if (value == "code")
      p.password = TKvProviderPassword::AppCode;
    else if (value == "account")
      p.password = TKvProviderPassword::Account;
    else {
      why = "password takes oauth, code or account";
      return false;
    }
  } else {
    why = "unknown key '" + std::string(key) + "'";
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<TKvProvider>> ParseProviders(std::string_view text, std::string& error) {
  std::vector<TKvProvider> rows;
  int number = 0;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    ++number;
    const auto fail = [&](const std::string& why) {
      error = "providers, line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    };
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return fail("a section is [name]");
      rows.push_back({});
      rows.back().id = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("a line is key = value");
    if (rows.empty()) return fail("a key before the first section");
    std::string why;
    if (!Apply(rows.back(), TrimBlanks(line.substr(0, eq)), TrimBlanks(line.substr(eq + 1)), why))
      return fail(why);
  }
  for (const TKvProvider& p : rows) {
    if (p.source.empty()) {
      error = "providers, [" + p.id + "]: no source";
      return std::nullopt;
    }
  }
  return rows;
}

const std::vector<TKvProvider>& Providers() {
  static const std::vector<TKvProvider> rows = [] {
    std::string error;
    // The table is part of the program and checked by its tests: a fault is a build fault.
    auto parsed = ParseProviders(kProvidersIni, error);
    return parsed ? std::move(*parsed) : std::vector<TKvProvider>{};
  }();
  return rows;
}

const TKvProvider* FindProvider(std::string_view id) {
  for (const TKvProvider& p : Providers())
    if (p.id == id) return &p;
  return nullptr;
}

std::string AddressDomain(std::string_view address) {
  address = TrimBlanks(address);
  const std::size_t at = address.rfind('@');
  if (at != std::string_view::npos) address.remove_prefix(at + 1);
  while (!address.empty() && address.back() == '.') address.remove_suffix(1);
  return Lower(address);
}

const TKvProvider* ProviderForAddress(std::string_view address) {
  const std::string domain = AddressDomain(address);
  if (domain.empty()) return nullptr;
  for (const TKvProvider& p : Providers())
    for (const std::string& d : p.domains)
      if (d == domain) return &p;
  return nullptr;
}

}  // namespace kv
