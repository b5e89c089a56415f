// The uuencode transfer decoder (Content-Transfer-Encoding x-uuencode, uuencode, x-uue).
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Decodes the first uuencoded block of `text`: from its "begin MODE NAME" line (MODE octal) up
// to the "end" line or the end of the text. Each line's first character gives its byte count;
// "`" and " " both stand for zero, and characters a transport stripped from a line's end count
// as zero. Lines that cannot be uuencode (characters outside " ".."`"), blank lines and
// everything before "begin" or behind "end" are skipped. A text without a "begin" line is
// returned unchanged. `fileName`, when given, receives the NAME of the "begin" line (empty
// without one), for use as the attachment's name.
std::string UUDecode(std::string_view text, std::string* fileName = nullptr);

}  // namespace kv
