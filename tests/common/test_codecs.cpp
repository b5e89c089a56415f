#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "KvCodecRules.h"
#include "KvEmailCommon.h"
#include "KvUUDecode.h"

using namespace std::string_literals;

namespace kv {
namespace {

using test::B64ByTheRules;
using test::QPByTheRules;

std::string OpenSslMd5(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr), 1);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

struct CodecCase {
  const char* name;
  std::string input, expected;
};

std::string CaseName(const ::testing::TestParamInfo<CodecCase>& info) {
  return info.param.name;
}

class QP : public ::testing::TestWithParam<CodecCase> {};

TEST_P(QP, Decodes) {
  const auto& c = GetParam();
  const std::string out = QPDecode(c.input);
  EXPECT_EQ(out, c.expected);
  EXPECT_LE(out.size(), c.input.size());
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, QP,
    ::testing::Values(
        CodecCase{"Escapes", "=41=42c", "ABc"}, CodecCase{"LowerCaseDigits", "=4a", "\x4a"},
        CodecCase{"MixedCaseDigits", "=c3=A4", "\xc3\xa4"},
        CodecCase{"SoftBreakCrLf", "ab=\r\ncd", "abcd"},
        CodecCase{"SoftBreakLf", "ab=\ncd", "abcd"}, CodecCase{"SoftBreakCr", "ab=\rcd", "abcd"},
        CodecCase{"SoftBreakLfCr", "ab=\n\rcd", "abcd"},
        CodecCase{"SoftBreakCrCrKeepsSecond", "ab=\r\rcd", "ab\rcd"},
        CodecCase{"NotHexStaysLiteral", "a=ZZb", "a=ZZb"},
        CodecCase{"HalfHexStaysLiteral", "a=4Zb", "a=4Zb"},
        CodecCase{"LiteralThenEscape", "==41", "=A"},
        CodecCase{"LiteralEqualsRun", "a===41", "a==A"}, CodecCase{"TrailingEquals", "abc=", "abc"},
        CodecCase{"EqualsOneByteLeft", "abc=4", "abc"},
        CodecCase{"EqualsOneByteLeftShort", "a=b", "a"}, CodecCase{"OnlyEquals", "=", ""},
        CodecCase{"EqualsSpaceNotABreak", "abc= \r\nx", "abc= \r\nx"},
        CodecCase{"HardBreaksAndBlanksStay", "a \r\nb_c\t\r\n", "a \r\nb_c\t\r\n"},
        CodecCase{"SoftBreakAtEnd", "abc=\r\n", "abc"},
        CodecCase{"NulAndHighBytesCopied", "a\0=00\xff"s, "a\0\0\xff"s},
        CodecCase{"EscapedEquals", "x=3Dy", "x=y"}, CodecCase{"Empty", "", ""}),
    CaseName);

class B64 : public ::testing::TestWithParam<CodecCase> {};

TEST_P(B64, Decodes) {
  const auto& c = GetParam();
  EXPECT_EQ(B64Decode(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, B64,
    ::testing::Values(
        CodecCase{"FullGroup", "QUJD", "ABC"}, CodecCase{"OnePad", "QUI=", "AB"},
        CodecCase{"TwoPads", "QQ==", "A"}, CodecCase{"ThreeValuesNoPad", "QUI", "AB"},
        CodecCase{"TwoValuesNoPad", "QQ", "A"}, CodecCase{"OneValueDropped", "Q", ""},
        CodecCase{"FiveValues", "QUJDR", "ABC"}, CodecCase{"PaddingEndsTheText", "QQ==QUJD", "A"},
        CodecCase{"OnePadEndsTheText", "QUI=QUJD", "AB"},
        CodecCase{"TextBehindThePaddingIsNoData", "ecO2dMOkIHZhYW4uCg== ignored",
                  "y\xC3\xB6t\xC3\xA4 vaan.\n"},
        CodecCase{"StrayPadInsideAGroupIsSkipped", "Q=UJD", "ABC"},
        CodecCase{"CrLfLines", "SGVsbG8s\r\nIHdv\r\ncmxk\r\n", "Hello, world"},
        CodecCase{"BlanksAndTabs", "SGVs bG8s\tIHdv cmxk", "Hello, world"},
        CodecCase{"ForeignPunctuation", "S!G#V$s%b&G(8)s*", "Hello,"},
        CodecCase{"HighAndNulBytes", "S\xc7G\0Vs\x80"s, "Hel"},
        CodecCase{"SplitGroupAcrossLine", "SG\r\nVs", "Hel"},
        CodecCase{
            "Alphabet",
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
            "P0BB"
            "QkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
            "AgYKD"
            "hIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
            "wMHCw8TF"
            "xsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==",
            [] {
              std::string s;
              for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
              return s;
            }()},
        CodecCase{"OnlyForeign", "=\r\n !", ""}, CodecCase{"Empty", "", ""}),
    CaseName);

// Base64 of random data with CR LF every 76 characters, then sprinkled with noise.
std::string NoisyBase64(std::mt19937& rng, std::size_t rawLen, int noisePerMille) {
  const std::string raw = RandomBytes(rng, rawLen);
  std::string enc(4 * ((rawLen + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(enc.data()),
                      reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(rawLen));
  enc.resize(static_cast<std::size_t>(n));
  static const char noise[] = {'\r', '\n', ' ', '\t', '=', '!', '\0', '\x80', '\xff', '-', '.'};
  std::string out;
  for (std::size_t i = 0; i < enc.size(); ++i) {
    if (i > 0 && i % 76 == 0) out += "\r\n";
    if (static_cast<int>(rng() % 1000) < noisePerMille) out += noise[rng() % sizeof noise];
    out += enc[i];
  }
  return out;
}

TEST(Codecs, B64MatchesTheRulesOnNoisyInput) {
  std::mt19937 rng(76);
  for (int round = 0; round < 600; ++round) {
    const std::size_t len = rng() % 700;
    const std::string text = NoisyBase64(rng, len, round % 3 == 0 ? 0 : (round % 3) * 40);
    std::size_t alphabet = 0;
    const std::string expected = B64ByTheRules(text, alphabet);
    const std::string out = B64Decode(text);
    ASSERT_EQ(out, expected) << "round " << round;
    ASSERT_LE(out.size() * 4, alphabet * 3);
  }
}

TEST(Codecs, B64RoundTripsOpenSslEncoding) {
  std::mt19937 rng(2045);
  for (std::size_t len : {0u, 1u, 2u, 3u, 4u, 56u, 57u, 58u, 1000u, 65536u}) {
    const std::string raw = RandomBytes(rng, len);
    std::string enc(4 * ((len + 2) / 3) + 1, '\0');
    enc.resize(static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(enc.data()),
        reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(len))));
    EXPECT_EQ(B64Decode(enc), raw) << len;
  }
}

// Exact-size buffers without a terminator, so AddressSanitizer sees any read past the end.
TEST(Codecs, DecodersReadNothingPastTheEnd) {
  std::mt19937 rng(8);
  for (std::size_t len = 0; len <= 40; ++len) {
    std::vector<char> b64(len), qp(len);
    for (std::size_t i = 0; i < len; ++i) {
      b64[i] = "QUJD"[i % 4];
      qp[i] = "ab=41=\r\n"[rng() % 9];
    }
    const std::string_view b64Text(b64.data(), len), qpText(qp.data(), len);
    EXPECT_EQ(B64Decode(b64Text).size(), len * 3 / 4) << len;
    EXPECT_EQ(QPDecode(qpText), QPByTheRules(std::string(qpText))) << len;
  }
}

// The pooled callers hand in a buffer that held the last body: its bytes must go, its
// memory must stay when it is large enough.
TEST(Codecs, DecodeIntoReplacesTheBytesAndKeepsTheBuffer) {
  std::mt19937 rng(77);
  const std::string raw = RandomBytes(rng, 3000);
  std::string enc(4 * 1000 + 1, '\0');
  enc.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(enc.data()),
                      reinterpret_cast<const unsigned char*>(raw.data()), 3000)));
  std::string out(10000, 'x');
  out.reserve(B64DecodedMax(enc.size()));
  const char* memory = out.data();
  B64DecodeInto(enc, out);
  EXPECT_EQ(out, raw);
  EXPECT_EQ(out.data(), memory);

  const std::string qp = "a=3Db=\r\nc";
  out.assign(5000, 'y');
  memory = out.data();
  QPDecodeInto(qp, out);
  EXPECT_EQ(out, "a=bc");
  EXPECT_EQ(out.data(), memory);

  // A body too large for the buffer grows it.
  std::string small = "zz";
  B64DecodeInto(enc, small);
  EXPECT_EQ(small, raw);
}

// A piecewise decoder fed `text` cut at `cuts` (ascending), its outputs joined.
template <class TDecoder>
std::string InPieces(std::string_view text, const std::vector<std::size_t>& cuts) {
  TDecoder decoder;
  std::string all, out;
  std::size_t pos = 0;
  for (const std::size_t cut : cuts) {
    decoder.Next(text.substr(pos, cut - pos), out);
    all += out;
    pos = cut;
  }
  decoder.Next(text.substr(pos), out);
  all += out;
  decoder.End(out);
  return all + out;
}

// Cut once at every place, and into runs of 1, 2, 3, 5 and 7 bytes.
std::vector<std::vector<std::size_t>> EveryCut(std::size_t size) {
  std::vector<std::vector<std::size_t>> all;
  for (std::size_t at = 0; at <= size; ++at) all.push_back({at});
  for (const std::size_t step : {1, 2, 3, 5, 7}) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = step; at < size; at += step) cuts.push_back(at);
    all.push_back(cuts);
  }
  return all;
}

void ExpectPiecesAsWhole(std::string_view text) {
  const std::string b64 = B64Decode(text), qp = QPDecode(text);
  std::string name;
  const bool uu = FindUUBegin(text, &name);
  const std::string uud = UUDecode(text);
  for (const auto& cuts : EveryCut(text.size())) {
    const std::string where =
        ::testing::PrintToString(text) + " cut at " + ::testing::PrintToString(cuts);
    ASSERT_EQ(InPieces<TB64Decoder>(text, cuts), b64) << where;
    ASSERT_EQ(InPieces<TQPDecoder>(text, cuts), qp) << where;
    // Without a "begin" line the whole decode gives the text back and the pieces nothing.
    ASSERT_EQ(InPieces<TUUDecoder>(text, cuts), uu ? uud : "") << where;
  }
}

// Every decoder fed its text in pieces gives exactly the whole decode, wherever the cuts
// fall: inside groups and escapes, between CR and LF, on broken and well-formed text.
TEST(Codecs, PiecewiseDecodersGiveTheWholeDecode) {
  const char* const texts[] = {"",
                               "Q",
                               "QU",
                               "QUI",
                               "QUJD",
                               "QUJDRA==",
                               "QU\r\nJD\r\nRA",
                               "QUJ=DRA",
                               "QQ==QUJD",
                               "ecO2dMOkIHZhYW4uCg== ignored",
                               "=QUJD=",
                               "QUJDRA=\r\n=",
                               "QU\nJ\rDR\r\rE",
                               "!!QU##JD$$\x80\xff",
                               "QUJD\rRUZH\rSA",
                               "=",
                               "==",
                               "=4",
                               "=41",
                               "=4=",
                               "=G1=1G",
                               "a=\r\nb",
                               "a=\nb",
                               "a=\rb",
                               "a=\n\rb",
                               "a=\r",
                               "abc=",
                               "abc==41",
                               "=a=a=a=a=a",
                               "==41==",
                               "x=4\r\n",
                               "soft=\r\n=\r\n=3D=3d=XY",
                               "line1\r\nline2=20\r\n=",
                               "begin 644 cat.txt\n#0V%T\n`\nend\n",
                               "junk\nbegin 644 c\r\n#0V%T\r\n`\r\nend\r\nafter\n",
                               "begin 644 c\n#0V%T",
                               "begin 644 c\n#0V\n$0V%T80\nbad line ~~\n\nend",
                               "begin 644 c\r#0V%T\rend\r",
                               "no begin here\n#0V%T\n"};
  for (const char* text : texts) ExpectPiecesAsWhole(text);

  // Noise of the bytes the decoders care about.
  std::mt19937 rng(4242);
  static const char bytes[] = "=\r\n0aF9gZ+/QUJD x`#\x00\xff";
  for (int round = 0; round < 300; ++round) {
    std::string text(rng() % 24, '\0');
    for (char& c : text) c = bytes[rng() % (sizeof(bytes) - 1)];
    if (round % 3 == 0) text = "begin 644 n\n" + text;
    ExpectPiecesAsWhole(text);
  }
}

TEST(Codecs, QPMatchesTheRulesOnNoisyInput) {
  std::mt19937 rng(1521);
  // Mostly escapes and line-break bytes, so every branch and the text's end are hit often.
  static const char pieces[] = "=\r\n0aF9gZ x\x00\xff";
  for (int round = 0; round < 3000; ++round) {
    const std::size_t len = rng() % 64;
    std::string text;
    for (std::size_t i = 0; i < len; ++i) text += pieces[rng() % (sizeof pieces - 1)];
    const std::string out = QPDecode(text);
    ASSERT_EQ(out, QPByTheRules(text)) << round;
    ASSERT_LE(out.size(), text.size());
  }
}

TEST(Codecs, MD5RFC1321Suite) {
  struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {[] {
         std::string s;
         for (int i = 0; i < 8; ++i) s += "1234567890";
         return s;
       }(),
       "57edf4a22be3c955ac49da2e2107b67a"},
      // APOP example of RFC 1939.
      {"<1896.697170952@dbc.mtview.ca.us>tanstaaf", "c4c9334bac560ecc979e58001b3e22fb"},
  };
  for (const auto& c : cases) {
    const std::string d = MD5Digest(c.input);
    EXPECT_EQ(d.size(), 16u);
    EXPECT_EQ(HexLower(d), c.hex) << c.input;
  }
}

TEST(Codecs, MD5AtBlockEdgesAndWithAnyByte) {
  std::mt19937 rng(1321);
  for (std::size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u}) {
    const std::string same(len, 'a');
    EXPECT_EQ(MD5Digest(same), OpenSslMd5(same)) << len;
    const std::string any = RandomBytes(rng, len);
    EXPECT_EQ(MD5Digest(any), OpenSslMd5(any)) << len;
  }
  EXPECT_EQ(HexLower(MD5Digest(std::string(1, '\0'))), "93b885adfe0da089cdf634904fd59f71");
  EXPECT_EQ(HexLower(MD5Digest(std::string(64, '\xff'))),
            HexLower(OpenSslMd5(std::string(64, '\xff'))));
}

TEST(Codecs, MD5MatchesOpenSslOnRandomInputs) {
  std::mt19937 rng(1992);
  for (int i = 0; i < 500; ++i) {
    const std::size_t len = i < 300 ? rng() % 300 : rng() % 20000;
    const std::string data = RandomBytes(rng, len);
    ASSERT_EQ(MD5Digest(data), OpenSslMd5(data)) << "length " << len;
  }
}

TEST(Codecs, HexLower) {
  EXPECT_EQ(HexLower(""), "");
  EXPECT_EQ(HexLower("\x00\x0f\xa0\xff"s), "000fa0ff");
}

}  // namespace
}  // namespace kv
