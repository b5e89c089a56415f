// B64Decode, QPDecode and MD5Digest beside OpenSSL, GMime and memcpy on the same inputs.
// Inputs are built once, deterministically; every benchmark reports bytes of input per second.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BenchEncoders.h"
#include "KvEmailCommon.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

std::string PseudoRandomBytes(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  std::uint64_t x = seed;
  for (std::size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(s.data() + i, &x, std::min<std::size_t>(8, n - i));
  }
  return s;
}

// 64 MiB of base64 in lines of 76 characters, each ended by CR LF.
const std::string& Base64Input() {
  static const std::string text = [] {
    constexpr std::size_t kLine = 78;
    const std::size_t lines = 64 * kMiB / kLine;
    const std::string raw = PseudoRandomBytes(lines * 57, 0x9e3779b97f4a7c15ull);
    std::string t(lines * kLine, '\0');
    for (std::size_t i = 0; i < lines; ++i) {
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(t.data() + i * kLine),
                      reinterpret_cast<const unsigned char*>(raw.data() + i * 57), 57);
      t[i * kLine + 76] = '\r';
      t[i * kLine + 77] = '\n';
    }
    return t;
  }();
  return text;
}

const std::string& QPInput() {
  static const std::string text = [] {
    static const char* const kBlock[] = {
        "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
        "style=\"background-color: #f4f4f4;\">\r\n",
        "<tr><td align=\"center\" style=\"padding: 20px 0 20px 0;\">\r\n",
        "<p style=\"margin: 0 0 12px 0; font-family: Arial, sans-serif; font-size: 14px; "
        "line-height: 20px; color: #333333;\">Dear customer, thank you for your order. Your "
        "package has been shipped and should arrive within three to five business days.</p>\r\n",
        "<p style=\"margin: 0 0 12px 0;\">\xe6\x82\xa8\xe7\x9a\x84\xe8\xae\xa2\xe5\x8d\x95\xe5\xb7"
        "\xb2\xe5\x8f\x91\xe8\xb4\xa7\xef\xbc\x8c\xe9\xa2\x84\xe8\xae\xa1\xe4\xb8\x89\xe8\x87\xb3"
        "\xe4\xba\x94\xe4\xb8\xaa\xe5\xb7\xa5\xe4\xbd\x9c\xe6\x97\xa5\xe5\x86\x85\xe9\x80\x81\xe8"
        "\xbe\xbe\xe3\x80\x82</p>\r\n",
        "<a href=\"https://shop.example.com/orders/track?id=20100106&amp;lang=en\" "
        "style=\"color: #0066cc; text-decoration: underline;\">Track your package</a><br>\r\n",
        "<p style=\"margin: 0; font-size: 12px; color: #999999;\">You receive this message "
        "because you placed an order with us. Questions? Reply to this mail or call our "
        "service line, Monday to Friday, 9:00 to 18:00.</p>\r\n",
        "</td></tr></table>\r\n",
    };
    std::string html =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=utf-8\"></head><body>\r\n";
    std::string block;
    for (const char* line : kBlock) block += line;
    std::string t = kv::bench::QuotedPrintable(html);
    const std::string encodedBlock = kv::bench::QuotedPrintable(block);
    while (t.size() + encodedBlock.size() <= 64 * kMiB) t += encodedBlock;
    return t;
  }();
  return text;
}

const std::string& Md5Input() {
  static const std::string data = PseudoRandomBytes(256 * kMiB, 0x1234567887654321ull);
  return data;
}

void Finish(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

// ---- base64 ----

void BM_B64Decode(benchmark::State& state) {
  const std::string& in = Base64Input();
  for (auto _ : state) {
    std::string out = kv::B64Decode(in);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state, in.size());
}

void BM_B64_OpenSSL_DecodeBlock_Lines(benchmark::State& state) {
  const std::string& in = Base64Input();
  std::vector<unsigned char> out(in.size());
  for (auto _ : state) {
    const char* p = in.data();
    const char* const end = p + in.size();
    unsigned char* o = out.data();
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
      const char* lineEnd = nl ? nl : end;
      int len = static_cast<int>(lineEnd - p);
      if (len > 0 && p[len - 1] == '\r') --len;
      const int n = EVP_DecodeBlock(o, reinterpret_cast<const unsigned char*>(p), len);
      if (n > 0) o += n;
      p = nl ? nl + 1 : end;
    }
    benchmark::DoNotOptimize(o);
  }
  Finish(state, in.size());
}

void BM_B64_OpenSSL_DecodeUpdate(benchmark::State& state) {
  const std::string& in = Base64Input();
  std::vector<unsigned char> out(in.size() + 64);
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  for (auto _ : state) {
    EVP_DecodeInit(ctx);
    int n = 0, total = 0;
    EVP_DecodeUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(in.data()),
                     static_cast<int>(in.size()));
    total += n;
    EVP_DecodeFinal(ctx, out.data() + total, &n);
    total += n;
    benchmark::DoNotOptimize(total);
  }
  EVP_ENCODE_CTX_free(ctx);
  Finish(state, in.size());
}

void BM_B64_GMime(benchmark::State& state) {
  const std::string& in = Base64Input();
  std::vector<unsigned char> out(in.size());
  for (auto _ : state) {
    int st = 0;
    guint32 save = 0;
    const std::size_t n = g_mime_encoding_base64_decode_step(
        reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data(), &st, &save);
    benchmark::DoNotOptimize(n);
  }
  Finish(state, in.size());
}

// memcpy of the input, the bound. The copy lands at the source's offset within its page, as
// a copy between two separately mapped buffers would; other offsets slow the copy down here.
void CopyBound(benchmark::State& state, const std::string& in) {
  const auto offset = reinterpret_cast<std::uintptr_t>(in.data()) % 4096;
  std::vector<char> buffer(in.size() + 8192);
  char* out =
      buffer.data() + (4096 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096) + offset;
  for (auto _ : state) {
    std::memcpy(out, in.data(), in.size());
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  Finish(state, in.size());
}

void BM_B64_Memcpy(benchmark::State& state) {
  CopyBound(state, Base64Input());
}

// The same call with every output on pages fresh from the kernel (glibc's default for blocks
// this large): shows what first touch costs beside the decoding itself.
class FreshPages {
 public:
  FreshPages() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    malloc_trim(0);
  }
  ~FreshPages() { mallopt(M_MMAP_THRESHOLD, kHeapReuse); }
  static constexpr int kHeapReuse = 1 << 30;
};

void BM_B64Decode_FreshPages(benchmark::State& state) {
  const std::string& in = Base64Input();
  FreshPages fresh;
  for (auto _ : state) {
    std::string out = kv::B64Decode(in);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state, in.size());
}

// ---- quoted-printable ----

void BM_QPDecode(benchmark::State& state) {
  const std::string& in = QPInput();
  for (auto _ : state) {
    std::string out = kv::QPDecode(in);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state, in.size());
}

void BM_QPDecode_FreshPages(benchmark::State& state) {
  const std::string& in = QPInput();
  FreshPages fresh;
  for (auto _ : state) {
    std::string out = kv::QPDecode(in);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state, in.size());
}

void BM_QP_GMime(benchmark::State& state) {
  const std::string& in = QPInput();
  std::vector<unsigned char> out(in.size());
  for (auto _ : state) {
    int st = 0;
    guint32 save = 0;
    const std::size_t n = g_mime_encoding_quoted_decode_step(
        reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data(), &st, &save);
    benchmark::DoNotOptimize(n);
  }
  Finish(state, in.size());
}

void BM_QP_Memcpy(benchmark::State& state) {
  CopyBound(state, QPInput());
}

// ---- MD5 ----

void BM_MD5Digest(benchmark::State& state) {
  const std::string& in = Md5Input();
  for (auto _ : state) {
    std::string d = kv::MD5Digest(in);
    benchmark::DoNotOptimize(d.data());
  }
  Finish(state, in.size());
}

void BM_MD5_OpenSSL_EVP(benchmark::State& state) {
  const std::string& in = Md5Input();
  unsigned char md[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    unsigned int len = 0;
    EVP_Digest(in.data(), in.size(), md, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(md);
  }
  Finish(state, in.size());
}

void BM_MD5_Memcpy(benchmark::State& state) {
  CopyBound(state, Md5Input());
}

}  // namespace

BENCHMARK(BM_B64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B64Decode_FreshPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B64_OpenSSL_DecodeBlock_Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B64_OpenSSL_DecodeUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B64_GMime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B64_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPDecode_FreshPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QP_GMime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QP_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5Digest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5_OpenSSL_EVP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5_Memcpy)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Freed outputs stay in the heap and the next call reuses them, as in a long-running viewer
  // after its first large message; the peers write into buffers they keep, so this compares
  // the decoding work. The *_FreshPages rows show the cost of new pages.
  mallopt(M_MMAP_THRESHOLD, FreshPages::kHeapReuse);
  mallopt(M_TRIM_THRESHOLD, FreshPages::kHeapReuse);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
