#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "KvSecure.h"

namespace kv {
namespace {

// The whole buffer must be wiped, also the tail a shorter value left behind, and the buffer
// must stay the string's so its bytes can be checked (and nothing unwiped was freed).
TEST(Secure, SecureEraseZeroesTheWholeCapacity) {
  struct {
    const char* name;
    std::size_t written, kept;
  } cases[] = {
      {"short, in the string object", 10, 10},
      {"long, shortened before the wipe", 4000, 12},
  };
  for (const auto& c : cases) {
    std::string secret(c.written, 'p');
    secret.resize(c.kept);
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    ASSERT_GE(capacity, c.written) << c.name;

    SecureErase(secret);

    EXPECT_TRUE(secret.empty()) << c.name;
    ASSERT_EQ(secret.data(), buffer) << c.name;
    ASSERT_EQ(secret.capacity(), capacity) << c.name;
    const char* firstLeft = std::find_if(buffer, buffer + capacity, [](char b) { return b != 0; });
    EXPECT_EQ(firstLeft - buffer, std::ptrdiff_t(capacity)) << c.name << ": a byte is left here";
  }
}

}  // namespace
}  // namespace kv
