// Whole files into memory, and byte buffers filled without a zero fill first.
#pragma once

#include <cstddef>
#include <string>

namespace kv {

// Sets the string to `n` bytes that `fill(char*)` writes, then to the length it returns,
// without zeroing them first where the library allows (the fill would be a second pass
// over the largest buffers). A string with capacity for `n` keeps its memory.
template <class Fill>
void FillString(std::string& s, std::size_t n, Fill&& fill) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  s.resize_and_overwrite(n, [&](char* data, std::size_t) { return fill(data); });
#else
  s.resize(n);
  s.resize(fill(s.data()));
#endif
}

// Buffers from this size on ask for transparent huge pages.
inline constexpr std::size_t kHugePageBufferMin = 8u << 20;

// An empty string with room for `capacity` bytes. From kHugePageBufferMin on, the 2 MiB pages
// that lie wholly inside it are marked for huge pages before they are first written: one
// fault and one zero fill per 2 MiB instead of 512, where the kernel offers them (in
// "madvise" mode, as on most desktops); elsewhere it is ordinary memory.
std::string LargeBuffer(std::size_t capacity);

// Gives an empty string with room for `capacity` bytes (a pool's buffer, say).
using TBufferSource = std::string (*)(std::size_t capacity);

// Replaces `out` with the whole file. Raises std::runtime_error "cannot open FILE: reason"
// or "cannot read FILE: reason"; `out` is unspecified then. With `textLength`, also where
// the first NUL byte stands (the size when there is none). With `take`, `out` is first
// replaced by the buffer it gives for the file's size; else `out` keeps its capacity, or is
// replaced by a LargeBuffer when a large file does not fit it.
void ReadFileInto(const std::string& path, std::string& out, std::size_t* textLength = nullptr,
                  TBufferSource take = nullptr);

// The whole file; raises as ReadFileInto.
std::string ReadFileBytes(const std::string& path);

}  // namespace kv
