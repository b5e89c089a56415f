// Keeping secrets such as the POP3 password out of core dumps and freed memory.
#pragma once

#include <string>

namespace kv {

// Turns core dumps of this process off for good (soft and hard limit 0), so a crash cannot
// write the memory that holds a password to disk. Called first thing in main().
void DisableCoreDumps();

// Overwrites the string's whole buffer, its capacity included, with zeros the compiler may not
// drop, then empties it. The buffer stays allocated, so nothing of the secret is freed unwiped.
void SecureErase(std::string& secret);

}  // namespace kv
