#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "KvEmailCommon.h"
#include "KvTerminalText.h"
#include "KvUtf8.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace kv {
namespace {

// What a server or a mail sends reaches the terminal without its control characters.
TEST(Text, ForTerminalReplacesControlCharacters) {
  const std::string bad = "\xEF\xBF\xBD";
  const struct {
    std::string_view in;
    std::string out;
  } cases[] = {
      {"a\x1b[31mred", "a" + bad + "[31mred"},           // an escape sequence
      {"x\x07\x7fy", "x" + bad + bad + "y"},             // bell, DEL
      {"\xC2\x9B[2J", bad + "[2J"},                      // C1 CSI
      {"\xC2\xA0\xC3\xA9\t\n", "\xC2\xA0\xC3\xA9\t\n"},  // text, tab and LF stay
      {"one\r\ntwo\rthree", "one\ntwo\nthree"},          // line ends as LF
      {"nul\0here"sv, "nul" + bad + "here"},
  };
  for (const auto& c : cases) EXPECT_EQ(ForTerminal(c.in), c.out) << c.in;
}

// The same replacements wherever they fall in a longer text: on each byte of a 16-byte
// block, across two blocks and at the very end.
// One character's bytes: its length and code point, or 0 for bytes that are not one.
TEST(Text, Utf8SequenceAtReadsOneCharacter) {
  const struct {
    std::string_view bytes;
    std::size_t length;
    char32_t cp;
  } cases[] = {
      {"a", 1, U'a'},
      {"\xC3\xA9x", 2, U'\u00E9'},
      {"\xE4\xB8\xAD", 3, U'\u4E2D'},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
      {"\xC0\xAF", 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0},      // overlong
      {"\xF0\x80\x80\xAF", 0, 0},  // overlong
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xE4\xB8", 0, 0},  // cut off at the end
      {"\xE4\x41\xAD", 0, 0},
      {"\x80", 0, 0},  // a continuation byte alone
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(Utf8SequenceAt(c.bytes, 0, &cp), c.length) << c.bytes;
    if (c.length) {
      EXPECT_EQ(cp, c.cp) << c.bytes;
    }
    // Read from inside a longer text, the sequence is the same.
    const std::string padded = "z" + std::string(c.bytes);
    EXPECT_EQ(Utf8SequenceAt(padded, 1), c.length) << c.bytes;
  }
}

TEST(Text, ForTerminalAtEveryPosition) {
  const std::string bad = "\xEF\xBF\xBD";
  const struct {
    std::string_view in;
    std::string out;
  } marks[] = {
      {"\x1b", bad},    {"\x7f", bad}, {"\0"sv, bad},  {"\xC2\x85", bad},
      {"\xC2", "\xC2"}, {"\r", "\n"},  {"\r\n", "\n"}, {"\xC2\xA0", "\xC2\xA0"},
      {"\t\n", "\t\n"},
  };
  const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  for (const auto& m : marks) {
    for (std::size_t at = 0; at <= filler.size(); ++at) {
      const std::string head = filler.substr(0, at), tail = filler.substr(at);
      EXPECT_EQ(ForTerminal(head + std::string(m.in) + tail), head + m.out + tail)
          << "mark " << testing::PrintToString(std::string(m.in)) << " at " << at;
    }
  }
}

TEST(Text, TrimRemovesControlBytesAndBlankOnly) {
  EXPECT_EQ(Trim(" \t\r\n\x01 ab c \x1f\0"sv), "ab c");
  EXPECT_EQ(Trim("\x21x\x7f"), "\x21x\x7f");
  EXPECT_EQ(Trim("\xa0x\xa0"), "\xa0x\xa0");  // high bytes are not blanks
  EXPECT_EQ(Trim("  \t "), "");
}

TEST(Text, SameTextFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(SameText("Jan", "jAN"));
  EXPECT_FALSE(SameText("Jan", "Jan "));
  EXPECT_FALSE(SameText("\xe4", "\xc4"));         // Latin-1 a-umlaut vs A-umlaut stay apart
  EXPECT_FALSE(SameText("[", "{"));               // 0x5B vs 0x7B: only letters fold
  EXPECT_TRUE(SameText("\xb0\x61", "\xb0\x41"));  // a GBK trail byte in a..z folds
  EXPECT_TRUE(StartsWithText("Content-Type: x", "content-type:"));
  EXPECT_FALSE(StartsWithText("Con", "content"));
  EXPECT_EQ(UpperCaseAscii("ab\xe4z"), "AB\xe4Z");
  EXPECT_EQ(LowerCaseAscii("AB\xc4Z"), "ab\xc4z");
}

struct FieldCase {
  const char* name;
  std::string text;
  int index;
  std::string delimiter;
  std::string expected;
};

void PrintTo(const FieldCase& c, std::ostream* os) {
  *os << c.name;
}

class DelimitedField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(DelimitedField, Gives) {
  const auto& c = GetParam();
  EXPECT_EQ(GetDelimitedField(c.text, c.index, c.delimiter), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Text, DelimitedField,
    ::testing::Values(FieldCase{"EmptyFieldBetweenDelimiters", "a,,b", 2, ",", ""},
                      FieldCase{"FieldAfterEmptyOne", "a,,b", 3, ",", "b"},
                      FieldCase{"BeyondLastField", "a,,b", 4, ",", ""},
                      FieldCase{"LeadingDelimiterMakesEmptyFirst", ",a", 1, ",", ""},
                      FieldCase{"AfterLeadingDelimiter", ",a", 2, ",", "a"},
                      FieldCase{"TrailingDelimiterMakesEmptyLast", "a,", 2, ",", ""},
                      FieldCase{"NoDelimiterWholeText", "abc", 1, ";", "abc"},
                      FieldCase{"IndexZero", "abc", 0, ";", ""},
                      FieldCase{"IndexNegative", "abc", -1, ";", ""},
                      FieldCase{"EmptyText", "", 1, ",", ""},
                      FieldCase{"TwoBlanksShift", "6  Jan", 2, " ", ""},
                      FieldCase{"TwoBlanksShiftedField", "6  Jan", 3, " ", "Jan"},
                      FieldCase{"DelimiterIgnoresCase", "aXyb", 2, "xY", "b"},
                      FieldCase{"MultiByteDelimitersInARow", "a----b", 2, "--", ""},
                      FieldCase{"MultiByteDelimitersInARowLast", "a----b", 3, "--", "b"},
                      FieldCase{"MultiByteDelimiterNoOverlap", "a---b", 2, "--", "-b"},
                      FieldCase{"Untrimmed", "Wed, 06 Jan 2010", 2, ",", " 06 Jan 2010"},
                      FieldCase{"NulEndsText", "a,b\0,c"s, 3, ",", ""},
                      FieldCase{"NulCutsField", "a,b\0x,c"s, 2, ",", "b"},
                      FieldCase{"HighBytesNotFolded",
                                "a\xe4"
                                "b\xc4"
                                "c",
                                2, "\xc4", "c"},
                      // An empty delimiter splits nothing: the text is its only field.
                      FieldCase{"EmptyDelimiterWholeText", "a,b", 1, "", "a,b"},
                      FieldCase{"EmptyDelimiterNoSecond", "a,b", 2, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct BetweenCase {
  const char* name;
  std::string text, start, end, expected;
};

void PrintTo(const BetweenCase& c, std::ostream* os) {
  *os << c.name;
}

class TextBetween : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(TextBetween, Gives) {
  const auto& c = GetParam();
  EXPECT_EQ(GetTextBetween(c.text, c.start, c.end), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Text, TextBetween,
    ::testing::Values(BetweenCase{"FirstStartFirstEndBehind", "a<b<c>d", "<", ">", "b<c"},
                      BetweenCase{"AdjacentMarkers", "<>", "<", ">", ""},
                      BetweenCase{"NoEndMarker", "x<y", "<", ">", ""},
                      BetweenCase{"NoStartMarker", "x>y", "<", ">", ""},
                      BetweenCase{"EndBeforeStartIgnored", "a>b<c>d", "<", ">", "c"},
                      BetweenCase{"MarkersMayNotOverlap", "=?=", "=?", "?=", ""},
                      BetweenCase{"CaseSensitive", "BOUNDARY", "b", "y", ""},
                      BetweenCase{"EqualMarkers", "boundary=\"abc\"; x=\"y\"", "\"", "\"", "abc"},
                      BetweenCase{"EmptyStartMarker", "abc", "", "c", ""},
                      BetweenCase{"EmptyEndMarker", "abc", "a", "", ""},
                      BetweenCase{"NulIsOrdinary", "<a\0b>"s, "<", ">", "a\0b"s},
                      BetweenCase{"MultiByteMarkers", "=?gbk?B?xyz?=", "?B?", "?=", "xyz"},
                      BetweenCase{"ApopStamp", "+OK ready <1896.697@dbc.mtview.ca.us>", "<", ">",
                                  "1896.697@dbc.mtview.ca.us"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplaceCase {
  const char* name;
  std::string text, oldText, newText;
  unsigned flags;
  std::string expected;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << c.name;
}

class Replace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replace, Gives) {
  const auto& c = GetParam();
  EXPECT_EQ(ReplaceText(c.text, c.oldText, c.newText, c.flags), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Text, Replace,
    ::testing::Values(
        ReplaceCase{"MailListAll", "1 200\r\n2 300", " ", "=", rfReplaceAll, "1=200\r\n2=300"},
        ReplaceCase{"MailListFirstOnly", "1 200\r\n2 300", " ", "=", 0, "1=200\r\n2 300"},
        ReplaceCase{"BothFlags", "ABC abc", "b", "x", rfReplaceAll | rfIgnoreCase, "AxC axc"},
        ReplaceCase{"AllCaseSensitive", "ABC abc", "b", "x", rfReplaceAll, "ABC axc"},
        ReplaceCase{"FirstIgnoringCase", "ABC abc", "b", "x", rfIgnoreCase, "AxC abc"},
        ReplaceCase{"NoOverlap", "aaa", "aa", "b", rfReplaceAll, "ba"},
        ReplaceCase{"EmptyNewDeletes", "a-b-c", "-", "", rfReplaceAll, "abc"},
        ReplaceCase{"NoOccurrenceShorterNew", "abc", "xyz", "q", rfReplaceAll, "abc"},
        ReplaceCase{"EmptyText", "", "a", "b", rfReplaceAll, ""},
        ReplaceCase{"EmptyOld", "abc", "", "x", rfReplaceAll, "abc"},
        ReplaceCase{"GrowsEveryOccurrence", "a.a.a", ".", "<->", rfReplaceAll, "a<->a<->a"},
        ReplaceCase{"OccurrenceAtEnd", "abab", "ab", "X", rfReplaceAll, "XX"},
        ReplaceCase{"NoOccurrencePastEnd", "xa", "ab", "X", rfReplaceAll | rfIgnoreCase, "xa"},
        ReplaceCase{"HighBytesNotFolded", "\xe4\xc4", "\xc4", "!", rfReplaceAll | rfIgnoreCase,
                    "\xe4!"},
        // A NUL in the text is its end for the match test, but copying keeps it.
        ReplaceCase{"NulNotMatched", "a\0a"s, "a\0"s, "x", rfReplaceAll, "a\0a"s},
        ReplaceCase{"NulCopied", "a\0 b"s, " ", "=", rfReplaceAll, "a\0=b"s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Text, FindTextFrom) {
  struct {
    std::string pattern, text;
    std::size_t offset, expected;
  } cases[] = {
      {"ab", "abab", 2, 3}, {"ab", "abab", 4, 0}, {"ab", "abab", 0, 0},
      {"ab", "abab", 1, 1}, {"", "abab", 1, 0},   {"ab", "", 1, 0},
      {"b", "abab", 9, 0},  {"AB", "abab", 1, 0}, {"\0b"s, "a\0b"s, 1, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindTextFrom(c.pattern, c.text, c.offset), c.expected)
        << c.pattern << " in " << c.text << " from " << c.offset;
}

TEST(Text, MatchTextAtComparesUpToTheNulOfQ) {
  EXPECT_TRUE(MatchTextAt("", "xyz", 0));
  EXPECT_TRUE(MatchTextAt("abc", "xyz", 0));
  EXPECT_FALSE(MatchTextAt("Abc", "ab", 5));  // p goes on where q ends
  EXPECT_TRUE(MatchTextAt("Ab", "ab", 5));
  EXPECT_TRUE(MatchTextAt("ABCD", "abc", 3));
  EXPECT_FALSE(MatchTextAt("AB", "abc", 3));
  EXPECT_FALSE(MatchTextAt("[", "{", 1));
}

TEST(Text, MatchBytesAt) {
  EXPECT_TRUE(MatchBytesAt("Abc", "ab", 2, true));
  EXPECT_FALSE(MatchBytesAt("Abc", "ab", 5, true));  // same answer as MatchTextAt
  EXPECT_TRUE(MatchBytesAt("Ab", "ab", 5, true));
  EXPECT_FALSE(MatchBytesAt("Abc", "ab", 2, false));
  EXPECT_TRUE(MatchBytesAt("abc", "ab", 2, false));
  EXPECT_TRUE(MatchBytesAt("abc", "zz", 0, false));
  EXPECT_TRUE(MatchBytesAt("abc", "zz", -1, false));
  // Case-sensitive: the text's NUL never matches, not even a NUL in the pattern.
  const char text[] = {'a', '\0', 'b', '\0'};
  const char pattern[] = {'a', '\0', 'b'};
  EXPECT_FALSE(MatchBytesAt(text, pattern, 3, false));
  EXPECT_FALSE(MatchBytesAt("a", "ab", 2, false));
}

}  // namespace
}  // namespace kv
