// Memory of large messages and attachments, kept for the next load. The window and the
// POP3 component load message after message; a fresh mapping of a large buffer costs
// as much in page faults as parsing it.
#pragma once

#include <cstddef>
#include <string>

namespace kv {

// Buffers below this size come and go through malloc as usual.
inline constexpr std::size_t kPooledBufferMin = 32u << 20;
// Buffers kept per thread, and the most each may hold.
inline constexpr std::size_t kPooledBufferSlots = 2;
inline constexpr std::size_t kPooledBufferMax = 256u << 20;

// An empty string with room for `capacity` bytes, reused when one is kept.
std::string TakeBuffer(std::size_t capacity);
// Keeps a large buffer for a later TakeBuffer; others are simply freed.
void ReturnBuffer(std::string&& buffer);

// Sets the string to `n` bytes that `fill(char*)` writes, then to the length it returns,
// without zeroing them first where the library allows.
template <class Fill>
void FillString(std::string& s, std::size_t n, Fill&& fill) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  s.resize_and_overwrite(n, [&](char* data, std::size_t) { return fill(data); });
#else
  s.resize(n);
  s.resize(fill(s.data()));
#endif
}

}  // namespace kv
