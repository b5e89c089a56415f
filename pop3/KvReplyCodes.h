// Server replies made readable: the response codes of RFC 2449 and RFC 3206 ("[AUTH]",
// "[IN-USE]", "[LOGIN-DELAY]", "[SYS/TEMP]", "[SYS/PERM]") get a Chinese sentence before
// the server's own text. The window and kvmail-cli both show the component's text, so
// the rule lives here once.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// "-ERR [AUTH] Authentication failed." -> "用户名或密码错误（-ERR [AUTH] Authentication
// failed.）". A reply without a known code comes back as it is. Codes are hierarchical: a
// sub-code the table does not know ("[SYS/TEMP/DISK]") reads as its nearest known parent.
std::string ReadableReply(std::string_view reply);

}  // namespace kv
