// Waiting on page signals in the window tests: an event loop that ends at the signal
// or at a time-out, never a polling sleep.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <memory>

// Counts a signal from the moment it is made, so a signal that comes before Wait()
// is not missed.
class TSignalCounter {
 public:
  template <class Sender, class Signal>
  TSignalCounter(const Sender* sender, Signal signal) {
    QObject::connect(sender, signal, &FContext, [this] {
      ++FCount;
      if (FLoop) FLoop->quit();
    });
  }
  // True once the signal has come `count` times, false after `timeoutMs`.
  bool Wait(int count = 1, int timeoutMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (FCount < count && clock.elapsed() < timeoutMs) {
      QEventLoop loop;
      FLoop = &loop;
      QTimer::singleShot(int(timeoutMs - clock.elapsed()) + 1, &loop, &QEventLoop::quit);
      loop.exec();
      FLoop = nullptr;
    }
    return FCount >= count;
  }
  int Count() const { return FCount; }

 private:
  QObject FContext;
  int FCount = 0;
  QEventLoop* FLoop = nullptr;
};

// Runs the event loop for `ms` milliseconds: for checks that something did not happen.
inline void Spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// For state that has no signal (a button's enabled flag, an image's decoding): checks
// `done` every 20 ms for at most `timeoutMs`.
template <class Pred>
bool WaitUntil(Pred done, int timeoutMs = 15000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    Spin(20);
  }
  return true;
}

// Evaluates `script` in the application's world of `page` and returns its result.
inline QVariant RunJs(QWebEnginePage* page, const QString& script, int timeoutMs = 10000) {
  struct TState {
    QVariant Result;
    bool Done = false;
    QEventLoop Loop;
  };
  auto state = std::make_shared<TState>();
  page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [state](const QVariant& result) {
    state->Result = result;
    state->Done = true;
    state->Loop.quit();
  });
  if (!state->Done) {
    QTimer::singleShot(timeoutMs, &state->Loop, &QEventLoop::quit);
    state->Loop.exec();
  }
  return state->Result;
}
