/*
 * Keeps a few large string buffers for reuse, so that loading one big message after another need
 * not map fresh memory each time. TakeBuffer hands a kept buffer out, ReturnBuffer takes one back,
 * and ShareBuffer ties the return to the end of the last share. The store is thread-local and so
 * needs no lock.
 */
#include "KvMIMEBufferPool.h"

#include <thread>
#include <vector>

#include "KvFileBytes.h"

namespace kv {

namespace {

std::vector<std::string>& Pool() {
  thread_local std::vector<std::string> pool;
  return pool;
}

}  // namespace

std::string TakeBuffer(std::size_t capacity) {
  std::string s;
  if (capacity >= kPooledBufferMin) {
    auto& pool = Pool();
    // The smallest kept buffer that fits, so a big one stays for a big message.
    std::size_t best = pool.size();
    for (std::size_t i = 0; i < pool.size(); ++i)
      if (pool[i].capacity() >= capacity &&
          (best == pool.size() || pool[i].capacity() < pool[best].capacity()))
        best = i;
    if (best < pool.size()) {
      s = std::move(pool[best]);
      pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(best));
      s.clear();
      return s;
    }
  }
  return LargeBuffer(capacity);
}

void ReturnBuffer(std::string&& buffer) {
  const std::size_t cap = buffer.capacity();
  // A buffer refused here or below is not moved from, so it stays with the caller and is freed
  // there.
  if (cap < kPooledBufferMin || cap > kPooledBufferMax) return;
  auto& pool = Pool();
  if (pool.size() >= kPooledBufferSlots) {
    // Replace the smallest kept buffer if this one is larger.
    std::size_t smallest = 0;
    for (std::size_t i = 1; i < pool.size(); ++i)
      if (pool[i].capacity() < pool[smallest].capacity()) smallest = i;
    // With 40 and 100 MiB kept, a returning 64 MiB buffer takes the place of the 40, while one of
    // 36 MiB is turned away.
    if (pool[smallest].capacity() >= cap) return;
    pool[smallest] = std::move(buffer);
    return;
  }
  pool.push_back(std::move(buffer));
}

namespace {

struct TSharedBuffer {
  std::string Bytes;
  std::thread::id Owner = std::this_thread::get_id();
  explicit TSharedBuffer(std::string bytes) : Bytes(std::move(bytes)) {}
  TSharedBuffer(const TSharedBuffer&) = delete;
  TSharedBuffer& operator=(const TSharedBuffer&) = delete;
  ~TSharedBuffer() {
    if (std::this_thread::get_id() == Owner) ReturnBuffer(std::move(Bytes));
  }
};

}  // namespace

std::shared_ptr<const std::string> ShareBuffer(std::string bytes) {
  auto shared = std::make_shared<TSharedBuffer>(std::move(bytes));
  // The pointer is taken before `shared` is moved from. The result points at the string but owns
  // the whole TSharedBuffer, whose destructor does the return.
  const std::string* view = &shared->Bytes;
  return {std::move(shared), view};
}

}  // namespace kv
