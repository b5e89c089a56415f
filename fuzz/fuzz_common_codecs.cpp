// QPDecode and B64Decode against their length bounds and a byte-at-a-time reading of their
// rules, and fed in pieces against their whole decode; MD5Digest against OpenSSL. Any
// difference aborts.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "KvCodecRules.h"
#include "KvEmailCommon.h"

using kv::test::B64ByTheRules;
using kv::test::QPByTheRules;

namespace {

// The text fed in pieces of `step` bytes, the outputs joined.
template <class TDecoder>
std::string InPieces(std::string_view text, std::size_t step) {
  TDecoder decoder;
  std::string all, out;
  for (std::size_t at = 0; at < text.size(); at += step) {
    decoder.Next(text.substr(at, step), out);
    all += out;
  }
  decoder.End(out);
  return all + out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string qp = kv::QPDecode(text);
  FUZZ_CHECK(qp.size() <= text.size());
  FUZZ_CHECK(qp == QPByTheRules(text));

  std::size_t alphabet = 0;
  const std::string expected = B64ByTheRules(text, alphabet);
  const std::string b64 = kv::B64Decode(text);
  FUZZ_CHECK(b64.size() * 4 <= alphabet * 3);
  FUZZ_CHECK(b64.size() == alphabet * 3 / 4);
  FUZZ_CHECK(b64 == expected);

  const std::size_t step = size > 0 ? 1 + data[0] % 17 : 1;
  FUZZ_CHECK(InPieces<kv::TQPDecoder>(text, step) == qp);
  FUZZ_CHECK(InPieces<kv::TB64Decoder>(text, step) == b64);

  const std::string md5 = kv::MD5Digest(text);
  unsigned char ref[EVP_MAX_MD_SIZE];
  unsigned int refLen = 0;
  FUZZ_CHECK(EVP_Digest(data, size, ref, &refLen, EVP_md5(), nullptr) == 1);
  FUZZ_CHECK(md5.size() == 16 && refLen == 16);
  FUZZ_CHECK(std::memcmp(md5.data(), ref, 16) == 0);
  return 0;
}
