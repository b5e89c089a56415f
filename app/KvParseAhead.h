// `kvmail FILE`: the file is read and parsed on a thread of its own from the program's
// start, while the application, the window and WebEngine come up. The window hears of the
// end through its event loop, so that nothing waits for the parse meanwhile: the window
// paints and its view loads its blank page beside it.
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kv {

class TKvMIMEParser;

class TKvParseAhead {
 public:
  explicit TKvParseAhead(std::string file);  // starts the parse
  ~TKvParseAhead();                          // waits for it
  TKvParseAhead(const TKvParseAhead&) = delete;
  TKvParseAhead& operator=(const TKvParseAhead&) = delete;

  const std::string& File() const { return FFile; }
  // Calls `done` on `receiver`'s thread, from its event loop, once the parse has ended (soon
  // after this call if it already has). Once; `done` takes the result with Take.
  void WhenDone(QObject* receiver, std::function<void()> done);
  // The parser, or the parse's failure thrown as LoadFromFile threw it. Once the parse has
  // ended; a second call gives nothing.
  std::unique_ptr<TKvMIMEParser> Take();
  // A parse still running calls no `done` when it ends: its receiver is about to go (and a
  // call already posted goes with it).
  void Forget();

 private:
  void PostIfDone();  // with FMutex held

  const std::string FFile;
  std::mutex FMutex;
  bool FDone = false;
  QObject* FReceiver = nullptr;
  std::function<void()> FCall;
  std::unique_ptr<TKvMIMEParser> FParser;
  std::exception_ptr FError;
  std::thread FThread;  // last: it starts once the rest is made
};

}  // namespace kv
