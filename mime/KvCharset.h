// Conversion of bytes in a named charset to UTF-8 (iconv of glibc).
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The charset every fallback uses: a superset of GBK and GB2312.
inline constexpr std::string_view kFallbackCharset = "GB18030";

// Converts `bytes` of `charset` to UTF-8. A missing or unknown charset, or bytes that
// are not valid in it, fall back to GB18030 for the whole text; bytes still invalid
// there are read as Latin-1, and those Latin-1 has no printable character for
// (0x80..0x9F) become U+FFFD. Never throws and never drops bytes.
std::string ToUtf8(std::string_view bytes, std::string_view charset);

bool IsValidUtf8(std::string_view bytes);
// Whether iconv knows the charset (after the aliases ToUtf8 applies).
bool IsKnownCharset(std::string_view charset);

}  // namespace kv
