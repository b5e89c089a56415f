// The mailbox window on a big indexed Maildir, timed from inside the program:
//   first     from the empty window shown to the list's first screenful painted (the index
//             opened and reconciled, the ids read, the rows in view read and painted)
//   end       a jump to the last row, painted
//   sort      re-sorting by subject, by sender and by size, each painted (the slowest)
//   peak      VmHWM of the process (the view's helper processes not counted)
// With --fetch N, a background fetch of N new messages (written and indexed on the fetch's
// thread, in batches, as a sync does) while the window runs; with --pop3 HOST PORT USER the
// window's own 收取 instead (the retriever on the fetch's thread, the password in
// KVMAIL_PASSWORD), of whatever that mailbox holds:
//   stall     the longest gap of a 5 ms timer of the window's event loop
//   appear    the longest time from a delivery's notice on the window's thread (or, with
//             --fetch, the batch's delivery) to its rows in the list
//   bench_mailbox_window MAILDIR [--fetch N | --pop3 HOST PORT USER]
// One line of key=value pairs on stdout.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvAccounts.h"
#include "KvIndex.h"
#include "KvIndexMailSource.h"
#include "KvMailWebView.h"
#include "KvMessageListModel.h"
#include "KvSourceWorker.h"
#include "MailboxWindow.h"

namespace {

using TClock = std::chrono::steady_clock;

double Ms(TClock::time_point from, TClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Runs the event loop until `done` holds or `limitMs` passed, looking every 20 ms.
template <class Pred>
void WaitFor(Pred done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  QTimer wake;
  wake.start(20);
  while (!done() && clock.elapsed() < limitMs)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Paints the list now, as the screen would show it.
void Paint(QTreeView* list) {
  list->viewport()->repaint();
}

}  // namespace

int main(int argc, char** argv) {
  kv::LimitMallocArenas();  // as kvmail does
  kv::PrepareWebEngine();
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: bench_mailbox_window MAILDIR [--fetch N]\n");
    return 2;
  }
  const QString maildir = args.at(1);
  const int fetch = args.size() > 3 && args.at(2) == u"--fetch" ? args.at(3).toInt() : 0;
  const bool pop3 = args.size() > 5 && args.at(2) == u"--pop3";

  // The Maildir as an account of a settings folder of the run's own.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  kv::TKvAccount account;
  account.name = "bench";
  account.host = pop3 ? args.at(3).toStdString() : "127.0.0.1";
  account.port = pop3 ? args.at(4).toInt() : 0;
  account.user = pop3 ? args.at(5).toStdString() : "bench";
  account.maildir = QFile::encodeName(maildir).toStdString();
  std::string error;
  if (!kv::SaveAccount(account, error)) {
    std::fprintf(stderr, "bench_mailbox_window: %s\n", error.c_str());
    return 1;
  }

  TMailboxWindow window(kv::OpenMailSource);
  window.resize(1200, 800);
  window.show();
  Settle();
  bool reconciled = false;
  QObject::connect(&window, &TMailboxWindow::ListReconciled, &window, [&] { reconciled = true; });
  const TClock::time_point empty = TClock::now();
  window.LoadAccounts();
  Paint(window.List);
  const TClock::time_point first = TClock::now();
  const int rows = window.Model->TotalCount();
  // The rest once the reconcile that opening began has ended, as after any start.
  WaitFor([&] { return reconciled; }, 60000);
  // and the columns' orders read ahead (a few seconds after the start).
  WaitFor([&] { return window.Model->HasOrders(); }, 60000);

  window.List->setFocus();
  window.List->setCurrentIndex(window.Model->index(0, 0));
  Settle();
  const TClock::time_point endStart = TClock::now();
  // The End key, as the user presses it.
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
  QCoreApplication::sendEvent(window.List, &end);
  Paint(window.List);
  const double endMs = Ms(endStart, TClock::now());

  double sortMs = 0;
  for (kv::TMailColumn column :
       {kv::TMailColumn::Subject, kv::TMailColumn::From, kv::TMailColumn::Size}) {
    const TClock::time_point at = TClock::now();
    window.List->header()->setSortIndicator(int(column), Qt::AscendingOrder);
    Paint(window.List);
    sortMs = std::max(sortMs, Ms(at, TClock::now()));
  }
  window.List->header()->setSortIndicator(int(kv::TMailColumn::Date), Qt::DescendingOrder);
  Paint(window.List);

  double stallMs = 0, appearMs = 0;
  int fetched = 0;
  if (pop3) {
    // Deliveries as the window hears of them, and when; rows as the list shows them.
    std::vector<std::pair<int, TClock::time_point>> heard;
    const int before = window.Model->MessageCount();
    int told = 0;
    QObject::connect(&window, &TMailboxWindow::MailDelivered, &window, [&](int count) {
      told += count;
      heard.push_back({before + told, TClock::now()});
    });
    std::size_t seen = 0;
    const auto check = [&] {
      const int now = window.Model->MessageCount();
      for (; seen < heard.size() && heard[seen].first <= now; ++seen)
        appearMs = std::max(appearMs, Ms(heard[seen].second, TClock::now()));
    };
    QObject::connect(window.Model, &QAbstractItemModel::rowsInserted, &window, check);
    QObject::connect(window.Model, &QAbstractItemModel::modelReset, &window, check);
    QElapsedTimer beat;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, &window, [&] {
      if (beat.isValid()) stallMs = std::max(stallMs, double(beat.elapsed()));
      beat.restart();
    });
    bool done = false;
    QString failure;
    QObject::connect(&window, &TMailboxWindow::FetchDone, &window,
                     [&](int, int count, const QString& error) {
                       done = true;
                       fetched = count;
                       failure = error;
                     });
    ticker.start();
    window.Fetch(0);
    QElapsedTimer limit;
    limit.start();
    while (!done && limit.elapsed() < 600000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The rows of the last deliveries come with the reconcile after the end.
    WaitFor([&] { return seen >= heard.size(); }, 60000);
    ticker.stop();
    if (!failure.isEmpty()) {
      std::fprintf(stderr, "bench_mailbox_window: %s\n", qPrintable(failure));
      return 1;
    }
  }
  if (fetch > 0) {
    // The fetch's deliveries: how many rows the list should have after each batch, and when.
    std::mutex lock;
    std::vector<std::pair<int, TClock::time_point>> batches;
    const int before = window.Model->TotalCount();
    const std::string dir = maildir.toStdString();
    window.MakeFetchJob = [&](const kv::TKvAccount&, const std::string&, std::string&) {
      return kv::TKvFetchJob([&, dir, fetch, before](kv::TKvFetchEvents& events) {
        kv::TKvIndex index(dir);
        constexpr int kBatch = 50;
        std::vector<std::string> files;
        for (int i = 0; i < fetch; ++i) {
          const std::string name = "new/bench-fetch." + std::to_string(i) + ".host";
          std::ofstream out(dir + "/" + name, std::ios::binary);
          out << "From: Fetch Bench <bench@example.org>\nTo: me@example.org\nSubject: 新邮件 " << i
              << " delivery report\nMessage-ID: <bench-fetch-" << i
              << "@example.org>\nDate: Mon, 04 Jan 2027 12:00:00 +0000\n\n"
              << std::string(4000, 'x') << "\n";
          out.close();
          files.push_back(name);
          if (files.size() == kBatch || i + 1 == fetch) {
            index.AddFiles(files);
            {
              const std::lock_guard<std::mutex> hold(lock);
              batches.push_back({before + i + 1, TClock::now()});
            }
            for (const std::string& f : files) events.delivered(f);
            events.progress(std::size_t(i + 1), std::size_t(fetch));
            files.clear();
          }
        }
        return kv::TKvFetchResult{true, {}, std::size_t(fetch)};
      });
    };
    std::size_t seen = 0;
    QObject::connect(window.Model, &QAbstractItemModel::rowsInserted, &window, [&] {
      const int now = window.Model->TotalCount();
      const std::lock_guard<std::mutex> hold(lock);
      for (; seen < batches.size() && batches[seen].first <= now; ++seen)
        appearMs = std::max(appearMs, Ms(batches[seen].second, TClock::now()));
    });
    QElapsedTimer beat;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, &window, [&] {
      if (beat.isValid()) stallMs = std::max(stallMs, double(beat.elapsed()));
      beat.restart();
    });
    bool done = false;
    QObject::connect(&window, &TMailboxWindow::FetchDone, &window, [&] { done = true; });
    ticker.start();
    window.Fetch(0);
    QElapsedTimer limit;
    limit.start();
    while (!done && limit.elapsed() < 600000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ticker.stop();
    // Rows that came with the last reload after the end.
    QCoreApplication::processEvents();
    // What this run added goes again, so that the next run starts from the same mailbox.
    for (int i = 0; i < fetch; ++i)
      QFile::remove(maildir + QStringLiteral("/new/bench-fetch.%1.host").arg(i));
  }

  std::printf("rows=%d first_ms=%.1f end_ms=%.1f sort_ms=%.1f peak_mb=%.1f", rows, Ms(empty, first),
              endMs, sortMs, double(PeakKb()) / 1024.0);
  if (fetch > 0) std::printf(" fetch=%d stall_ms=%.1f appear_ms=%.1f", fetch, stallMs, appearMs);
  if (pop3)
    std::printf(" pop3_fetched=%d stall_ms=%.1f appear_ms=%.1f", fetched, stallMs, appearMs);
  std::printf("\n");
  return 0;
}
