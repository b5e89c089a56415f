// File helpers the store's classes share: errors as std::system_error naming the file, writes
// and reads that survive EINTR. Internal to store/.
#pragma once

#include <string>
#include <string_view>

namespace kv::store {

[[noreturn]] void ThrowErrno(const std::string& what);
void FsyncOrThrow(int fd, const std::string& shown);
void WriteAll(int fd, std::string_view bytes, const std::string& shown);
std::string ReadAll(int fd, const std::string& shown);
int OpenDir(int at, const std::string& name, const std::string& shown);
bool IsHex16(std::string_view s);
// The folder part of `path` ("." for a bare name), and the name after the last "/".
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace kv::store
