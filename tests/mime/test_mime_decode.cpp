// The fast body paths give the same bytes as the reference decoders and readers.
#include <gtest/gtest.h>

#include <random>

#include "KvEmailCommon.h"
#include "KvMIMEDecode.h"
#include "KvMIMEParser.h"
#include "mime_test_util.h"

namespace kv {
namespace {

TEST(MimeDecode, Base64BodyMatchesB64Decode) {
  const std::string fixed[] = {
      "", "Q", "QQ", "QQ=", "QUI=", "QUJD", "QQ==QUJD", "QU\r\nJD", "Q U J D!", "\xFFQUJD\x80"};
  for (const auto& s : fixed) EXPECT_EQ(DecodeBase64Body(s), B64Decode(s)) << s;
  std::mt19937 rng(7);
  const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/+/==\r\n\r\n \t-.\x80\xFF";
  for (int round = 0; round < 2000; ++round) {
    std::string s(rng() % 200, ' ');
    for (char& c : s) c = chars[rng() % chars.size()];
    ASSERT_EQ(DecodeBase64Body(s), B64Decode(s)) << s;
  }
}

TEST(MimeDecode, ReadMessageFileErrorsNameTheFile) {
  try {
    ReadMessageFile("/");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read /: is a directory");
  }
  // A file whose size stat does not know.
  EXPECT_FALSE(ReadMessageFile("/proc/self/status").empty());
}

TEST(MimeDecode, DelimitersFoundWithBlanksAndAnyLeadByte) {
  // Blanks around a delimiter line, and a boundary set by hand that starts with a letter.
  for (const char* boundary : {"--b", "Xb"}) {
    TKvMIMEMulMixedPart mul;
    mul.FBoundary = boundary;
    const std::string b = boundary;
    mul.FLines.SetText("a-b\r\n -- x\r\n \t" + b + " \r\n\r\none-" + b + "\r\n" + b + "x\r\n" +
                       std::string(b.size(), '-') + "\n" + (b[0] == 'X' ? "xB" : b) +
                       "\r\n\r\ntwo\r\n" + b + "--");
    mul.Parse();
    ASSERT_EQ(mul.PartCount(), 2u) << boundary;
    EXPECT_EQ(test::AsText(mul.GetPart(0))->GetText(),
              "one-" + b + "\r\n" + b + "x\r\n" + std::string(b.size(), '-'));
    EXPECT_EQ(test::AsText(mul.GetPart(1))->GetText(), "two");
  }
}

}  // namespace
}  // namespace kv
