// Limits that keep hostile or broken mail from exhausting the stack, memory or time.
#pragma once

#include <cstddef>

namespace kv {

// Multipart levels that are split; a multipart nested deeper is kept whole as one
// attachment part.
inline constexpr int kMaxMultipartDepth = 100;
// Parts made for one message, the root included; delimiters beyond it make no part.
inline constexpr std::size_t kMaxParts = 10000;

}  // namespace kv
