// Sub-commands of kvmail-cli. Each returns the process exit status:
// 0 success, 1 failure (one line on stderr), 2 bad usage.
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

namespace kv {
class TKvMIMEParser;

namespace cli {

int RunShow(const std::vector<std::string>& args);
int RunFetch(const std::vector<std::string>& args, int argc, char** argv);
int RunAccount(const std::vector<std::string>& args, int argc, char** argv);
int RunSync(const std::vector<std::string>& args, int argc, char** argv);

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

struct TPrintOptions {
  bool json = false;
  std::string saveDir;  // empty: save nothing
};
// Prints a parsed message as `show` does (text or JSON); shared by show and fetch. Text
// parts are consumed by the display walk, hence the mutable parser.
int PrintMessage(TKvMIMEParser& parser, const TPrintOptions& options);

void PrintUsage(bool toStderr);

}  // namespace cli
}  // namespace kv
