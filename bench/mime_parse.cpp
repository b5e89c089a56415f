// bench_mime: our parser against GMime 3 on the same files in the same run. Each parse reads
// the file, builds the tree and decodes every leaf part (the bytes are forced); the header
// texts the window shows are read as well. INPUT/copy is the bound beside them: the same
// bytes copied once in warm memory.
//
//   bench_mime --data=DIR [benchmark flags]   time (DIR written by mime_gen)
//   bench_mime --peak-rss FILE|DIR            peak memory of one parse, each in a new process
//   bench_mime --cold-time SMALL BIG           wall time of one parse in a new process
//   bench_mime --parse-once=ours|gmime|none FILE|DIR   (the child of the two above)
#include <fcntl.h>
#include <gmime/gmime.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "KvFileBytes.h"
#include "KvMIMEParser.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- ours --------------------------------------------------------------------------------

std::size_t DecodeOurs(kv::TKvMIMEPart& part) {
  if (auto* text = dynamic_cast<kv::TKvMIMETextPart*>(&part)) {
    std::string bytes = text->GetText();
    benchmark::DoNotOptimize(bytes.data());
    return bytes.size();
  }
  if (auto* stream = dynamic_cast<kv::TKvMIMEStreamPart*>(&part)) {
    // An attachment decodes when its bytes are first asked for: asking here decodes every
    // leaf, as the peer does.
    std::string_view bytes = stream->Data();
    benchmark::DoNotOptimize(bytes.data());
    return bytes.size();
  }
  std::size_t total = 0;
  if (auto* multipart = dynamic_cast<kv::TKvMimeMulPart*>(&part)) {
    for (std::size_t i = 0; i < multipart->PartCount(); ++i)
      total += DecodeOurs(*multipart->GetPart(static_cast<long>(i)));
  }
  return total;
}

std::size_t ParseOurs(const std::string& path) {
  kv::TKvMIMEParser parser;
  parser.LoadFromFile(path);
  std::size_t total = parser.Header().GetSubjectUtf8().size() +
                      parser.Header().GetFromUtf8().size() + parser.Header().GetToUtf8().size();
  if (kv::TKvMIMEPart* root = parser.RootPart()) total += DecodeOurs(*root);
  return total;
}

// ---- GMime -------------------------------------------------------------------------------

void DecodeGMimeLeaf(GMimeObject* /*parent*/, GMimeObject* part, gpointer total) {
  if (!GMIME_IS_PART(part)) return;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (content == nullptr) return;
  GMimeStream* sink = g_mime_stream_null_new();
  g_mime_data_wrapper_write_to_stream(content, sink);
  *static_cast<std::size_t*>(total) += GMIME_STREAM_NULL(sink)->written;
  g_object_unref(sink);
}

std::size_t AddressesLength(InternetAddressList* list) {
  if (list == nullptr) return 0;
  char* text = internet_address_list_to_string(list, nullptr, FALSE);
  const std::size_t n = text ? std::strlen(text) : 0;
  g_free(text);
  return n;
}

// GMime streams from the file, as a mail store would use it.
std::size_t ParseGMime(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  GMimeStream* stream = g_mime_stream_fs_new(fd);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (message == nullptr) return 0;
  std::size_t total = 0;
  if (const char* subject = g_mime_message_get_subject(message)) total += std::strlen(subject);
  total += AddressesLength(g_mime_message_get_from(message));
  total += AddressesLength(g_mime_message_get_to(message));
  g_mime_message_foreach(message, DecodeGMimeLeaf, &total);
  g_object_unref(message);
  return total;
}

// ---- runs --------------------------------------------------------------------------------

using TParseFn = std::size_t (*)(const std::string&);

// A message file, or every .eml file of a folder in name order (up to `limit`).
std::vector<std::string> Inputs(const fs::path& path, std::size_t limit = SIZE_MAX) {
  std::vector<std::string> files;
  if (!fs::is_directory(path)) return {path.string()};
  for (const auto& entry : fs::directory_iterator(path))
    if (entry.path().extension() == ".eml") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  if (files.size() > limit) files.resize(limit);
  return files;
}

std::int64_t TotalSize(const std::vector<std::string>& files) {
  std::int64_t size = 0;
  for (const std::string& f : files) size += static_cast<std::int64_t>(fs::file_size(f));
  return size;
}

void Run(benchmark::State& state, TParseFn parse, const std::vector<std::string>& files) {
  std::size_t decoded = 0;
  for (auto _ : state) {
    decoded = 0;
    for (const std::string& f : files) decoded += parse(f);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * TotalSize(files));
  state.counters["input_MB"] = static_cast<double>(TotalSize(files)) / 1e6;
  state.counters["decoded_MB"] = static_cast<double>(decoded) / 1e6;
}

// What no parse of the bytes can beat: copying them once, from memory into memory that was
// written before (the files read beforehand, the target buffer reused), in the same run.
void RunCopy(benchmark::State& state, const std::vector<std::string>& files) {
  std::vector<std::string> bytes;
  std::size_t largest = 0;
  for (const std::string& f : files) {
    bytes.push_back(kv::ReadFileBytes(f));
    largest = std::max(largest, bytes.back().size());
  }
  std::string target(largest, '\0');
  for (auto _ : state) {
    for (const std::string& b : bytes) {
      std::memcpy(target.data(), b.data(), b.size());
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalSize(files));
  state.counters["input_MB"] = static_cast<double>(TotalSize(files)) / 1e6;
}

void RegisterAll(const fs::path& dir) {
  struct TInput {
    std::string name;
    std::vector<std::string> files;
  };
  std::vector<TInput> inputs;
  for (const char* name : {"big_mixed_100mb", "big_mixed_10mb", "qp_html_20mb", "qp_html_2mb",
                           "parts_10000", "parts_1000", "headers_50000", "headers_5000"}) {
    inputs.push_back({name, Inputs(dir / (std::string(name) + ".eml"))});
  }
  inputs.push_back({"folder_10000", Inputs(dir / "folder")});
  inputs.push_back({"folder_1000", Inputs(dir / "folder", 1000)});
  for (const TInput& in : inputs) {
    benchmark::RegisterBenchmark((in.name + "/copy").c_str(),
                                 [files = in.files](benchmark::State& s) { RunCopy(s, files); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0)
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
          return *std::min_element(v.begin(), v.end());
        });
    for (const auto& [who, fn] : {std::pair<const char*, TParseFn>{"ours", ParseOurs},
                                  std::pair<const char*, TParseFn>{"gmime", ParseGMime}}) {
      benchmark::RegisterBenchmark(
          (in.name + "/" + who).c_str(),
          [fn = fn, files = in.files](benchmark::State& s) { Run(s, fn, files); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(1.0)
          // Other work on the machine only ever adds time: the fastest repetition is the
          // steadiest figure for the growth check.
          ->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
          });
    }
  }
}

// Peak resident memory (kB) of a new process that parses `path` once with `who`; with
// `wallMs`, also its wall time.
long PeakRss(const char* self, const char* who, const std::string& path, double* wallMs = nullptr) {
  const std::string flag = std::string("--parse-once=") + who;
  char* argv[] = {const_cast<char*>(self), const_cast<char*>(flag.c_str()),
                  const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  if (wallMs != nullptr)
    *wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return usage.ru_maxrss;
}

// Wall time (ms) of one parse in a new process, less that of a process that only starts:
// every parse then gets fresh memory, as the first message of a program does. The fastest of
// nine runs, since other work on the machine only ever adds time.
double ColdMs(const char* self, const char* who, const std::string& path) {
  const auto fastest = [&](const char* w) {
    std::vector<double> t(9);
    for (double& ms : t) PeakRss(self, w, path, &ms);
    return *std::min_element(t.begin(), t.end());
  };
  return fastest(who) - fastest("none");
}

}  // namespace

int main(int argc, char** argv) {
  g_mime_init();
  std::string data;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--parse-once=") && i + 1 < argc) {
      const std::string_view who = a.substr(13);
      const TParseFn fn = who == "ours" ? ParseOurs : who == "gmime" ? ParseGMime : nullptr;
      std::size_t total = 0;
      if (fn != nullptr)
        for (const std::string& f : Inputs(argv[i + 1])) total += fn(f);
      benchmark::DoNotOptimize(total);
      return 0;
    }
    if (a == "--peak-rss" && i + 1 < argc) {
      const std::string path = argv[i + 1];
      const double size = static_cast<double>(TotalSize(Inputs(path)));
      const long base = PeakRss("/proc/self/exe", "none", path);
      std::printf("%-24s %10s %12s %8s\n", "parse", "peak kB", "over base kB", "x size");
      std::printf("%-24s %10ld %12s %8s\n", "none (process only)", base, "-", "-");
      for (const char* who : {"ours", "gmime"}) {
        const long peak = PeakRss("/proc/self/exe", who, path);
        std::printf("%-24s %10ld %12ld %8.2f\n", who, peak, peak - base,
                    static_cast<double>(peak) * 1024.0 / size);
      }
      std::printf("input: %s, %.1f MB\n", path.c_str(), size / 1e6);
      return 0;
    }
    if (a == "--cold-time" && i + 2 < argc) {
      const std::string small = argv[i + 1], big = argv[i + 2];
      const double ratio = static_cast<double>(TotalSize(Inputs(big))) /
                           static_cast<double>(TotalSize(Inputs(small)));
      for (const char* who : {"ours", "gmime"}) {
        const double ts = ColdMs("/proc/self/exe", who, small);
        const double tb = ColdMs("/proc/self/exe", who, big);
        std::printf("cold %s %s %s %.3f %.3f %.3f %.2f\n", who, fs::path(small).stem().c_str(),
                    fs::path(big).stem().c_str(), ratio, ts, tb, tb / ts);
      }
      return 0;
    }
    if (a.starts_with("--data=")) {
      data = std::string(a.substr(7));
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (data.empty() || !fs::exists(fs::path(data) / "folder")) {
    std::fprintf(stderr, "bench_mime: run mime_gen DIR first, then bench_mime --data=DIR\n");
    return 2;
  }
  RegisterAll(data);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
