// The key that names one mailbox: account name, server host:port and user. The accounts, the
// retriever's UID record and the local index all name a mailbox by it.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The fields joined by NUL bytes, so that no two keys differ only in where one field ends.
inline std::string MailboxKey(std::string_view name, std::string_view host, int port,
                              std::string_view user) {
  std::string key;
  key.append(name).append(1, '\0').append(host).append(":").append(std::to_string(port));
  key.append(1, '\0').append(user);
  return key;
}

}  // namespace kv
