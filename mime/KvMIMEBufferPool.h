// Memory of large messages and attachments, kept for the next load. The window and the
// POP3 component load message after message; a fresh mapping of a large buffer costs
// as much in page faults as parsing it.
#pragma once

#include <cstddef>
#include <memory>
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
// `bytes` to share: when the last share goes on the thread that made it, the buffer goes
// back to that thread's pool; on another thread it is freed (each thread's pool is its own).
std::shared_ptr<const std::string> ShareBuffer(std::string bytes);

}  // namespace kv
