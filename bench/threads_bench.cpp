// Threading time for a whole mailbox: ComputeThreads over 100,000 generated records, or over
// the rows of an index database when one is named.
//
//   bench_threads [--count N] [--db INDEX.sqlite] [--runs R]
//
// Prints the fastest and the median of R runs (default 7) in milliseconds, and the number of
// threads found.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "KvThreads.h"

namespace {

struct TRecord {
  std::int64_t id = 0;
  std::string messageId, inReplyTo, references, subject;
  std::int64_t date = 0;
};

// Threads of 1 to 40 messages (most short), each reply with In-Reply-To and References to the
// root as the index stores them (bare ids, blank-separated, at most the last 10), mostly in
// date order; one reply in 20 has lost its references and has only "Re: subject".
std::vector<TRecord> Generate(std::size_t count) {
  std::mt19937_64 rng(21);
  std::vector<TRecord> out;
  out.reserve(count);
  std::int64_t date = 1767225600;
  std::geometric_distribution<int> size(0.25);
  while (out.size() < count) {
    int n = std::min(1 + size(rng), 40);
    std::size_t first = out.size();
    std::string subject = "Subject " + std::to_string(first) + " 季度报告";
    std::vector<std::size_t> members;
    for (int k = 0; k < n && out.size() < count; ++k) {
      TRecord r;
      r.id = static_cast<std::int64_t>(out.size() + 1);
      r.messageId = std::to_string(r.id) + ".kvbench@example.com";
      date += 60 + static_cast<std::int64_t>(rng() % 3600);
      r.date = date;
      r.subject = subject;
      if (k > 0) {
        const TRecord& parent = out[members[rng() % members.size()]];
        r.subject = "Re: " + subject;
        if (rng() % 20 != 0) {
          r.inReplyTo = parent.messageId;
          const std::string& refs = parent.references;
          r.references = refs.empty() ? parent.messageId : refs + " " + parent.messageId;
          // Keep at most the last 10 ids, as mailers trim them.
          std::size_t blanks = std::count(r.references.begin(), r.references.end(), ' ');
          while (blanks-- >= 10) r.references.erase(0, r.references.find(' ') + 1);
        }
      }
      members.push_back(out.size());
      out.push_back(std::move(r));
    }
  }
  // A few arrive out of order: neighbours swapped.
  for (std::size_t i = 1; i < out.size(); i += 1 + rng() % 50) std::swap(out[i - 1], out[i]);
  return out;
}

std::vector<TRecord> Load(const char* path) {
  std::vector<TRecord> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bench_threads: %s: %s\n", path, sqlite3_errmsg(db));
    std::exit(1);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT id, coalesce(message_id, ''), coalesce(in_reply_to, ''), "
                         "coalesce(refs, ''), subject, date_utc FROM messages",
                         -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bench_threads: %s: %s\n", path, sqlite3_errmsg(db));
    std::exit(1);
  }
  auto text = [&](int col) {
    const unsigned char* t = sqlite3_column_text(st, col);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  };
  while (sqlite3_step(st) == SQLITE_ROW)
    out.push_back({sqlite3_column_int64(st, 0), text(1), text(2), text(3), text(4),
                   sqlite3_column_int64(st, 5)});
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 100000;
  const char* db = nullptr;
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--count"))
      count = std::strtoul(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--db"))
      db = argv[i + 1];
    else if (!std::strcmp(argv[i], "--runs"))
      runs = std::atoi(argv[i + 1]);
  }
  std::vector<TRecord> records = db ? Load(db) : Generate(count);
  std::vector<kv::TThreadInput> in;
  in.reserve(records.size());
  for (const TRecord& r : records)
    in.push_back({r.id, r.messageId, r.inReplyTo, r.references, r.subject, r.date});

  std::vector<double> ms;
  std::size_t threads = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    std::vector<kv::TThreadPlace> places = kv::ComputeThreads(in);
    auto end = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    std::set<std::int64_t> ids;
    for (const kv::TThreadPlace& p : places) ids.insert(p.threadId);
    threads = ids.size();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("messages %zu threads %zu fastest_ms %.1f median_ms %.1f\n", in.size(), threads,
              ms.front(), ms[ms.size() / 2]);
  return 0;
}
