// The network half of kvmail-cli: fetch, sync and account, which need Qt, the POP3
// component and the keyring library. Built into the module the program loads for these
// commands only (network.cpp is its entry).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace kv::cli {

int RunFetch(const std::vector<std::string>& args, int argc, char** argv);
int RunAccount(const std::vector<std::string>& args, int argc, char** argv);
int RunSync(const std::vector<std::string>& args, int argc, char** argv);
// Several accounts (--account more than once, --all-accounts) or --watch: each account's sync
// a child process of its own (syncmany.cpp).
bool IsSyncOfMany(const std::vector<std::string>& args);
int RunSyncMany(const std::vector<std::string>& args);

// A whole decimal number from `min` to `max`, or nullopt.
std::optional<long> ParseNumber(const std::string& text, long min, long max);

// Runs the event loop until `done` holds, looking again after every batch of events, so
// that the end of an operation is seen at once. `limitMs` bounds the wait.
template <class Pred>
void PumpUntil(Pred done, qint64 limitMs) {
  QElapsedTimer clock;
  clock.start();
  // An event at the limit, so that the last wait cannot sleep past it.
  QTimer limit;
  limit.setSingleShot(true);
  limit.start(static_cast<int>(std::min<qint64>(limitMs, INT32_MAX)));
  while (!done() && clock.elapsed() <= limitMs) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

// One line from the terminal without echo (after `prompt` on stderr), or from standard input
// when it is not a terminal; nullopt at once on end of input or when the terminal fails.
// The one way the tool reads a password (fetch, account set-password).
std::optional<std::string> ReadSecretLine(const char* prompt);

}  // namespace kv::cli
