// Message-IDs out of Message-ID, In-Reply-To and References fields. Plain C++.
//
// Mail in the wild puts comments, phrases, stray text and broken brackets into these fields, so
// the reader takes what looks like an id and skips the rest rather than failing.
#pragma once

#include <string_view>
#include <vector>

namespace kv {

// The ids of `text`, in order, without their angle brackets: each "<...>" with a non-blank
// inside (blanks at its ends trimmed; an id with blanks inside is junk and skipped). A text
// with no "<" at all is taken as ids separated by blanks (the way the index stores them, and
// the way some programs write a bare Message-ID). The views point into `text`.
std::vector<std::string_view> ParseMessageIds(std::string_view text);

// The first id of `text` as ParseMessageIds reads it, or empty.
std::string_view ParseMessageId(std::string_view text);

}  // namespace kv
