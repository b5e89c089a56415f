/*
 * Parses a mail file on its own thread, then queues a callback to the receiver's event loop; Take
 * hands over the parser or rethrows what the parse threw.
 */
#include "KvParseAhead.h"

#include <QMetaObject>

#include "KvMIMEParser.h"

namespace kv {

TKvParseAhead::TKvParseAhead(std::string file)
    : FFile(std::move(file)), FThread([this] {
        std::unique_ptr<TKvMIMEParser> parser;
        std::exception_ptr error;
        try {
          parser = std::make_unique<TKvMIMEParser>();
          parser->LoadFromFile(FFile);
        } catch (...) {
          parser.reset();
          error = std::current_exception();
        }
        // Locked only now, so that WhenDone, Take and Forget need not wait out the parse.
        const std::lock_guard lock(FMutex);
        FParser = std::move(parser);
        FError = error;
        FDone = true;
        PostIfDone();
      }) {}

TKvParseAhead::~TKvParseAhead() {
  Forget();
  FThread.join();
}

void TKvParseAhead::WhenDone(QObject* receiver, std::function<void()> done) {
  const std::lock_guard lock(FMutex);
  FReceiver = receiver;
  FCall = std::move(done);
  PostIfDone();
}

// Needs FMutex held. Whichever comes second, the parse's end or WhenDone, posts the call; clearing
// the receiver prevents a repeat.
void TKvParseAhead::PostIfDone() {
  if (!FDone || FReceiver == nullptr) return;
  QMetaObject::invokeMethod(FReceiver, std::move(FCall), Qt::QueuedConnection);
  FReceiver = nullptr;
  FCall = nullptr;
}

// Null before the parse is done and once the result is taken.
std::unique_ptr<TKvMIMEParser> TKvParseAhead::Take() {
  const std::lock_guard lock(FMutex);
  if (FError) {
    const std::exception_ptr error = FError;
    FError = nullptr;
    std::rethrow_exception(error);
  }
  return std::move(FParser);
}

// A call already queued still arrives.
void TKvParseAhead::Forget() {
  const std::lock_guard lock(FMutex);
  FReceiver = nullptr;
  FCall = nullptr;
}

}  // namespace kv
