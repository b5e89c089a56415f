// Conversion of bytes in a named charset to UTF-8 (iconv of glibc).
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The charset every fallback uses: a superset of GBK and GB2312.
inline constexpr std::string_view kFallbackCharset = "GB18030";

// Converts `bytes` of `charset` to UTF-8. All-ASCII text in an ASCII-compatible charset is
// copied; the 7-bit charsets (ISO-2022-JP/-KR/-CN, HZ-GB-2312, UTF-7) are always converted.
// Without a usable label (none, unknown, or "us-ascii" on 8-bit bytes) the text is UTF-8 when
// it is valid UTF-8, else GB18030 when it reads cleanly, else Latin-1. Bytes a label does not
// fit are tried as UTF-8 and GB18030 in the same way, then converted with the label, its
// unreadable bytes as Latin-1. Latin-1 bytes without a printable character (0x80..0x9F)
// become U+FFFD. Never throws and never drops bytes.
std::string ToUtf8(std::string_view bytes, std::string_view charset);
// The same result, in the memory of `bytes` where it can be: text that needs no conversion
// (ASCII, or UTF-8 where the label or its absence means UTF-8) is handed on, and UTF-8 with
// stray bytes mended in place when the string has the room.
std::string ToUtf8(std::string&& bytes, std::string_view charset);

bool IsValidUtf8(std::string_view bytes);
// Whether iconv knows the charset (after the aliases ToUtf8 applies).
bool IsKnownCharset(std::string_view charset);

}  // namespace kv
