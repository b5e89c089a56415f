// The entries of kvmail-cli's modules: the network module (fetch, sync, account) and the
// index module (index, search). The program loads a module only for its commands, so that
// show, --help and --version start without Qt, the POP3 component and the keyring library
// (the network module), or the store and SQLite (the index module). The modules lie at
// KVMAIL_CLI_MODULE and KVMAIL_CLI_INDEX_MODULE, paths relative to the program's directory
// that are the same in the build tree and in an install (cli/CMakeLists.txt sets both).
#pragma once

// Runs the command argv[1] with the arguments after it, as main would; returns the exit
// status. Exceptions reach the caller.
extern "C" __attribute__((visibility("default"))) int KvCliNetworkMain(int argc, char** argv);
extern "C" __attribute__((visibility("default"))) int KvCliIndexMain(int argc, char** argv);

namespace kv::cli {
inline constexpr char kNetworkEntry[] = "KvCliNetworkMain";
inline constexpr char kIndexEntry[] = "KvCliIndexMain";
}  // namespace kv::cli
