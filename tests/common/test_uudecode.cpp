/*
 * Checks UUDecode in two ways. A table of fixed texts covers framing, padding, junk lines and
 * missing markers, and each row gives the bytes and file name expected. A round trip then encodes
 * pseudo-random data with a small local encoder and expects the same bytes back.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "KvUUDecode.h"

using namespace std::string_literals;

namespace kv {
namespace {

// The rows with NUL bytes need std::string and the s suffix, as a plain literal would end at the
// first NUL.
struct TUUCase {
  const char* name;
  std::string text, bytes, fileName;
};

void PrintTo(const TUUCase& c, std::ostream* os) {
  *os << c.name;
}

class UUDecodeCases : public ::testing::TestWithParam<TUUCase> {};

TEST_P(UUDecodeCases, Decodes) {
  const TUUCase& c = GetParam();
  // The stale value shows that the name is overwritten even when the text has none, as in NoName
  // and Empty.
  std::string name = "stale";
  EXPECT_EQ(UUDecode(c.text, &name), c.bytes);
  EXPECT_EQ(name, c.fileName);
  EXPECT_EQ(UUDecode(c.text), c.bytes);
}

// Encoded texts as Python's binascii.b2a_uu writes them, with and without backticks.
INSTANTIATE_TEST_SUITE_P(
    Codecs, UUDecodeCases,
    ::testing::Values(
        TUUCase{"Backticks", "begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n", "Cat", "cat.txt"},
        TUUCase{"BlanksAsZero", "begin 600 z\n&    __[]\n \nend\n", "\0\0\0\xff\xfe\xfd"s, "z"},
        TUUCase{"PartialGroups", "begin 644 p\n!00``\n\"04(`\n#04)#\n`\nend\n", "AABABC", "p"},
        // A transport dropped the trailing blanks: the missing characters are zeros.
        TUUCase{"StrippedTrailingBlanks", "begin 644 s\n&\n!00\nend\n", "\0\0\0\0\0\0A"s, "s"},
        TUUCase{"NameWithBlanks", "begin 0644 my file.txt  \r\n#0V%T\r\nend\r\n", "Cat",
                "my file.txt"},
        TUUCase{"NoName", "begin 644\n#0V%T\nend\n", "Cat", ""},
        TUUCase{"JunkAroundBlock",
                "Here is the file:\n\nbegin 644 a\n#0V%T\n`\nend\nsignature\n#04)#\n", "Cat", "a"},
        TUUCase{"JunkLinesInside", "begin 644 a\n#0V%T\n\nthis is not data\n#04)#\nend\n", "CatABC",
                "a"},
        TUUCase{"ChecksumCharacterIgnored", "begin 644 a\n#0V%TX\nend\n", "Cat", "a"},
        TUUCase{"NoEndLine", "begin 644 a\n#0V%T", "Cat", "a"},
        TUUCase{"ModeNotOctal", "begin 6x4 a\n#04)#\nbegin 644 b\n#0V%T\nend\n", "Cat", "b"},
        TUUCase{"OnlyTheFirstBlock", "begin 644 a\n#0V%T\nend\nbegin 644 b\n#04)#\nend\n", "Cat",
                "a"},
        TUUCase{"NoBeginStaysAsIs", "no begin here\n#0V%T\n", "no begin here\n#0V%T\n", ""},
        TUUCase{"IndentedBeginIsNotOne", " begin 644 a\n#0V%T\nend\n", " begin 644 a\n#0V%T\nend\n",
                ""},
        TUUCase{"Empty", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The classic encoder, with backticks or blanks for zero and 45 bytes a line.
std::string Encode(const std::string& data, bool backticks) {
  auto ch = [backticks](unsigned v) {
    // Keeps the low six bits, so callers can pass a shifted value with higher bits still set.
    v &= 0x3F;
    return static_cast<char>(v == 0 && backticks ? '`' : v + ' ');
  };
  std::string out = "begin 644 r.bin\n";
  for (std::size_t at = 0; at < data.size(); at += 45) {
    const std::size_t n = std::min<std::size_t>(45, data.size() - at);
    out += ch(static_cast<unsigned>(n));
    for (std::size_t i = 0; i < n; i += 3) {
      // Gives zero past the end of the line's data, so a last group of one or two bytes still
      // becomes four characters.
      auto b = [&](std::size_t k) {
        return i + k < n ? static_cast<unsigned char>(data[at + i + k]) : 0u;
      };
      // For "Cat" this is 0x436174, whose six-bit parts 16, 54, 5 and 52 become "0V%T".
      const unsigned v = b(0) << 16 | b(1) << 8 | b(2);
      out += {ch(v >> 18), ch(v >> 12), ch(v >> 6), ch(v)};
    }
    out += '\n';
  }
  return out + ch(0) + "\nend\n";
}

TEST(Codecs, UUDecodeRoundTripsEverySize) {
  std::mt19937 rng(1998);
  // Goes past three full lines of 45 bytes; size 0 gives just the begin, zero-length and end
  // lines.
  for (std::size_t size = 0; size <= 140; ++size) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    for (bool backticks : {true, false})
      ASSERT_EQ(UUDecode(Encode(data, backticks)), data) << size << " " << backticks;
  }
}

}  // namespace
}  // namespace kv
