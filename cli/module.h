// The entry of kvmail-cli's network module (fetch, sync, account). The program loads the
// module only for these commands, so that show, --help and --version start without Qt, the
// POP3 component and the keyring library. The module lies at KVMAIL_CLI_MODULE, a path
// relative to the program's directory that is the same in the build tree and in an install
// (cli/CMakeLists.txt sets both).
#pragma once

// Runs the command argv[1] with the arguments after it, as main would; returns the exit
// status. Exceptions reach the caller.
extern "C" __attribute__((visibility("default"))) int KvCliNetworkMain(int argc, char** argv);

namespace kv::cli {
inline constexpr char kNetworkEntry[] = "KvCliNetworkMain";
}  // namespace kv::cli
