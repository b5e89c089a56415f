// Conversion to UTF-8 with its fallbacks.
#include <gtest/gtest.h>

#include <string>

#include "KvCharset.h"
#include "KvMIMEHeaderCodec.h"

namespace kv {
namespace {

struct TCase {
  const char* name;
  std::string_view bytes;
  const char* charset;
  std::string_view expected;
};

class MimeCharset : public ::testing::TestWithParam<TCase> {};

TEST_P(MimeCharset, ToUtf8) {
  const TCase& c = GetParam();
  EXPECT_EQ(ToUtf8(c.bytes, c.charset), c.expected);
  EXPECT_EQ(ToUtf8(std::string(c.bytes), c.charset), c.expected) << "from an owned buffer";
}

// A large body that is already UTF-8 is handed on and one with stray bytes mended where it
// lies; one in another charset is converted.
TEST(MimeCharsetBuffer, TextThatStaysKeepsItsMemory) {
  for (const char* charset : {"utf-8", "", "us-ascii"}) {
    std::string text = std::string(64, 'a') + "\xE4\xB8\xAD";
    const char* data = text.data();
    EXPECT_EQ(ToUtf8(std::move(text), charset).data(), data) << charset;
  }
  std::string mended = std::string(64, 'a') + "\xFF\xE4\xB8\xAD\x85" + "b";
  mended.reserve(256);
  const char* at = mended.data();
  const std::string result = ToUtf8(std::move(mended), "utf-8");
  EXPECT_EQ(result, std::string(64, 'a') + "\xEF\xBF\xBD\xE4\xB8\xAD\xEF\xBF\xBD" + "b");
  EXPECT_EQ(result.data(), at);
  std::string latin = std::string(64, 'a') + "\xE9";
  EXPECT_EQ(ToUtf8(std::move(latin), "iso-8859-1"), std::string(64, 'a') + "\xC3\xA9");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MimeCharset,
    ::testing::Values(
        TCase{"ascii", "plain", "", "plain"},
        TCase{"utf8", "\xE4\xB8\xAD", "utf-8", "\xE4\xB8\xAD"},
        TCase{"utf8_alias", "\xE4\xB8\xAD", "UTF8", "\xE4\xB8\xAD"},
        TCase{"gbk", "\xD6\xD0\xCE\xC4", "GBK", "\xE4\xB8\xAD\xE6\x96\x87"},
        // A GBK-only character under the gb2312 label.
        TCase{"gb2312_label_on_gbk", "\x81\x40", "gb2312", "\xE4\xB8\x82"},
        TCase{"latin1", "caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
        TCase{"quoted_name", "caf\xE9", "\"ISO-8859-1\"", "caf\xC3\xA9"},
        TCase{"missing_is_gb18030", "\xD6\xD0", "", "\xE4\xB8\xAD"},
        TCase{"unknown_is_gb18030", "\xD6\xD0", "x-nonsense", "\xE4\xB8\xAD"},
        // A UTF-8 label stays UTF-8 whatever else the bytes would read as (GB18030 here).
        TCase{"utf8_label_stays_utf8", "\xD6\xD0", "utf-8", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Unlabelled: valid UTF-8 first ("ä", which GB18030 would read as another character).
        TCase{"missing_utf8_first", "\xC3\xA4", "", "\xC3\xA4"},
        TCase{"us_ascii_label_is_no_label", "ci\xC3\xABle", "us-ascii", "ci\xC3\xABle"},
        TCase{"us_ascii_label_on_gbk", "\xD6\xD0", "ANSI_X3.4-1968", "\xE4\xB8\xAD"},
        TCase{"lying_gbk_label_on_utf8", "\xE4\xB8\xAD", "gbk", "\xE4\xB8\xAD"},
        // Not GB18030 as a whole: the whole text is Latin-1 ("\xE9j" alone would be a GB pair).
        TCase{"latin1_when_not_gb18030", "d\xE9j\xE0 vu", "", "d\xC3\xA9j\xC3\xA0 vu"},
        // A UTF-8 label with one stray byte keeps its other characters.
        TCase{"utf8_with_stray_byte", "\xE4\xB8\xAD\xFF", "utf-8", "\xE4\xB8\xAD\xEF\xBF\xBD"},
        // Each byte of a sequence beyond U+10FFFF is one U+FFFD; the rest stays UTF-8.
        TCase{"utf8_beyond_unicode_alone", "\xF4\x90\x80\x80\xE4\xB8\xAD", "utf-8",
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE4\xB8\xAD"},
        // 7-bit charsets go through the conversion although every byte is ASCII.
        TCase{"iso2022jp", "\x1B$B$3$s$K$A$O\x1B(B", "ISO-2022-JP",
              "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"},
        TCase{"iso2022jp_vendor_row", "\x1B$B-!\x1B(B", "iso-2022-jp", "\xE2\x91\xA0"},
        TCase{"iso2022jp_broken_keeps_rest", "\x1B$B$3\x1B(Bok\x1B$", "ISO-2022-JP",
              "\xE3\x81\x93ok\x1B$"},
        TCase{"iso2022kr", "\x1B$)C\x0E\x30\x21\x0F!", "ISO-2022-KR", "\xEA\xB0\x80!"},
        TCase{"hz", "~{VPND~}a~~b~\nc", "HZ-GB-2312",
              "\xE4\xB8\xAD\xE6\x96\x87"
              "a~bc"},
        TCase{"hz_unclosed_run_ends_at_line", "~{VP\nVP", "hz-gb-2312", "\xE4\xB8\xAD\nVP"},
        TCase{"utf7", "Hi +AKM-1", "utf-7",
              "Hi \xC2\xA3"
              "1"},
        TCase{"shift_jis_ascii_as_is", "C:\\dir~", "Shift_JIS", "C:\\dir~"},
        TCase{"translit_suffix_refused", "\xD6\xD0", "ASCII//TRANSLIT", "\xE4\xB8\xAD"},
        // Bytes GB18030 cannot read: Latin-1, and U+FFFD where Latin-1 has no character.
        TCase{"invalid_bytes_kept",
              "a\xFF"
              "b\x80",
              "",
              "a\xC3\xBF"
              "b\xE2\x82\xAC"},  // read alone as windows-1252
        TCase{"cut_off_sequence", "a\xD6", "gbk", "a\xC3\x96"},
        TCase{"nul_kept", std::string_view("a\0b", 3), "utf-8", std::string_view("a\0b", 3)},
        TCase{"utf16", std::string_view("a\0", 2), "UTF-16LE", "a"},
        // iconv writes code points above U+10FFFF in forms that are not UTF-8.
        TCase{"ucs4_beyond_unicode", "\x7F\xFF\xFF\xFF", "UCS-4", "\x7F\xC3\xBF\xC3\xBF\xC3\xBF"}),
    [](const auto& info) { return std::string(info.param.name); });

// A text labelled UTF-8 stays UTF-8: each invalid run is one U+FFFD, as the WHATWG decoder
// (and Python's "replace") reads it; the piecewise reader gives the same (test_text_reader).
TEST(MimeCharset, Utf8LabelReplacesInvalidRuns) {
  const std::string bad = "\xEF\xBF\xBD";
  const std::pair<std::string_view, std::string> cases[] = {
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + bad + bad + bad + "b" + bad + "c" + bad + bad + "d"},
      {"\xE2\x82"
       "A",
       bad + "A"},                        // a cut sequence is one
      {"\xC0\x80", bad + bad},            // an overlong lead is never a start
      {"\xED\xA0\x80", bad + bad + bad},  // nor a surrogate's second byte
      {"x\xF0\x90\x80", "x" + bad},       // cut off by the end
      // The junk behind base64 padding was read as GB18030 whole ("y枚t盲").
      {"y\xC3\xB6t\xC3\xA4 vaan.\n\x8a\x77\xa5\x9e",
       "y\xC3\xB6t\xC3\xA4 vaan.\n" + bad + "w" + bad + bad},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(ToUtf8(bytes, "utf-8"), expected) << ::testing::PrintToString(bytes);
    std::string owned(bytes);
    owned.reserve(owned.size() + 64);
    EXPECT_EQ(ToUtf8(std::move(owned), "UTF8"), expected) << "mended in place";
  }
}

// Labels as browsers read them (the WHATWG table), and unlabelled 8-bit text guessed where
// the guess is sure, GB18030 and windows-1252 after it.
TEST(MimeCharset, LabelsAndGuesses) {
  const TCase cases[] = {
      {"latin1_label_is_windows_1252", "\x93q\x94 \x80 \x85", "iso-8859-1",
       "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC \xE2\x80\xA6"},
      {"latin1_alias", "\x96", "latin1", "\xE2\x80\x93"},
      {"windows_1252_unassigned_byte",
       "a\x81"
       "b",
       "windows-1252",
       "a\xEF\xBF\xBD"
       "b"},
      {"ks_c_5601_is_windows_949", "\xC7\xD1\x81\x41", "ks_c_5601-1987",
       "\xED\x95\x9C\xEA\xB0\x82"},
      {"euc_kr_is_windows_949", "\x81\x41", "euc-kr", "\xEA\xB0\x82"},
      {"iso_8859_9_is_windows_1254", "\xFD\x80", "iso-8859-9", "\xC4\xB1\xE2\x82\xAC"},
      {"tis_620_is_windows_874", "\xA1\x85", "tis-620", "\xE0\xB8\x81\xE2\x80\xA6"},
      {"gb2312_is_gb18030", "\x81\x30\x81\x30", "gb2312", "\xC2\x80"},
      // Unlabelled (or us-ascii over 8-bit bytes): the guess.
      {"frosche_unlabelled", "Fr\xF6sche", "", "Fr\xC3\xB6sche"},
      {"frosche_us_ascii", "Fr\xF6sche und Kr\xF6ten", "us-ascii",
       "Fr\xC3\xB6sche und Kr\xC3\xB6ten"},
      {"german_text",
       "Gr\xFC\xDF"
       "e aus M\xFCnchen, sch\xF6ne Tage",
       "",
       "Gr\xC3\xBC\xC3\x9F"
       "e aus M\xC3\xBCnchen, sch\xC3\xB6ne Tage"},
      {"turkish_text",
       "T\xFCrk\xE7"
       "e \xE7"
       "al\xFD\xFEma \xF0\xFC\xFE",
       "",
       "T\xC3\xBCrk\xC3\xA7"
       "e \xC3\xA7"
       "al\xC4\xB1\xC5\x9Fma \xC4\x9F\xC3\xBC\xC5\x9F"},
      {"thai_text", "\xC0\xD2\xC9\xD2\xE4\xB7\xC2 \xCA\xC7\xD1\xCA\xB4\xD5\xA4\xC3\xD1\xBA", "",
       "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 "
       "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5\xE0\xB8\x84"
       "\xE0\xB8\xA3\xE0\xB8\xB1\xE0\xB8\x9A"},
      // Short Chinese texts that the detector takes for Western ones stay Chinese.
      {"gbk_report", "\xB1\xA8\xB8\xE6", "", "\xE6\x8A\xA5\xE5\x91\x8A"},
      {"gbk_attachment", "\xB8\xBD\xBC\xFE", "", "\xE9\x99\x84\xE4\xBB\xB6"},
      {"gbk_name", "\xB9\xF9\xBB\xAA", "", "\xE9\x83\xAD\xE5\x8D\x8E"},
      // ... or for Thai and Turkish ones.
      {"gbk_taken_for_thai", "\xD0\xCA\xB9\xCC\xC0\xC2", "",
       "\xE6\x83\xBA\xE5\x9B\xBA\xE7\xBC\x86"},
      {"gbk_taken_for_turkish", "\xC0\xDC\xD0\xFD\xD1\xBD\xB0\xC9", "",
       "\xE5\x84\xA1\xE6\x97\x8B\xE5\x91\x80\xE5\x90\xA7"},
      {"gbk_sentence",
       "\xC4\xE3\xBA\xC3\xA3\xAC\xB8\xBD\xBC\xFE\xCA\xC7\xB5\xDA\xCB\xC4\xBC\xBE\xB6\xC8\xB1\xA8"
       "\xB8\xE6",
       "",
       "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE9\x99\x84\xE4\xBB\xB6\xE6\x98\xAF\xE7\xAC\xAC"
       "\xE5\x9B\x9B\xE5\xAD\xA3\xE5\xBA\xA6\xE6\x8A\xA5\xE5\x91\x8A"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ToUtf8(c.bytes, c.charset), c.expected) << c.name;
    EXPECT_EQ(ToUtf8(std::string(c.bytes), c.charset), c.expected) << c.name << ", owned";
  }
  // Header bytes of old Western mail, no charset declared anywhere.
  EXPECT_EQ(HeaderBytesToUtf8("Fr\xF6sche"), "Fr\xC3\xB6sche");
}

TEST(MimeCharset, HtmlMetaCharset) {
  const std::pair<const char*, const char*> cases[] = {
      {"<meta charset=windows-1251>", "WINDOWS-1251"},
      {"<HTML><META CHARSET='koi8-r'/>", "KOI8-R"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">",
       "WINDOWS-1252"},
      {"<meta name=x><meta charset=\"gbk\">", "GB18030"},
      {"<meta charset=utf-16>", ""},  // a page read as ASCII cannot be UTF-16
      {"<meta charset=no-such-thing>", ""},
      {"<p>charset=koi8-r</p>", ""},
  };
  for (const auto& [html, name] : cases) EXPECT_EQ(HtmlMetaCharset(html), name) << html;
  // Only the first 1,024 bytes count.
  EXPECT_EQ(HtmlMetaCharset(std::string(1020, ' ') + "<meta charset=koi8-r>"), "");
  // A label of the part wins over the page; none (or us-ascii) lets the page say.
  const std::string page = "<meta charset=koi8-r>";
  EXPECT_EQ(TextCharset("iso-8859-5", true, page), "iso-8859-5");
  EXPECT_EQ(TextCharset("", true, page), "KOI8-R");
  EXPECT_EQ(TextCharset("us-ascii", true, page), "KOI8-R");
  EXPECT_EQ(TextCharset("", false, page), "");
}

TEST(MimeCharset, EncodedWordsInSevenBitCharsets) {
  struct {
    const char* word;
    const char* utf8;
  } cases[] = {
      {"=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=",
       "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"},
      // One character's escape sequences split over two words.
      {"=?iso-2022-jp?B?GyRCJDM=?= =?iso-2022-jp?B?JHMbKEI=?=", "\xE3\x81\x93\xE3\x82\x93"},
      {"=?HZ-GB-2312?B?fntWUE5Efn0=?=", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"=?UTF-7?Q?Hi_+AKM-1?=",
       "Hi \xC2\xA3"
       "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeEncodedWords(c.word, TUnknownWord::Keep).Utf8, c.utf8) << c.word;
}

// Raw header bytes: UTF-8 first whatever the message declares, then an ASCII-based declared
// charset, then the unlabelled fallback.
TEST(MimeCharset, HeaderBytes) {
  const TCase cases[] = {
      {"utf8_under_latin1_label",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "iso-8859-1",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"utf8_under_gbk_label", "\xF0\x9F\x98\x80", "gb2312", "\xF0\x9F\x98\x80"},
      // Not UTF-8: the declared charset, where GB18030 would read "\xFCl" as one character.
      {"latin1_under_its_label", "M\xFCller", "ISO-8859-1", "M\xC3\xBCller"},
      {"koi8r_under_its_label", "\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"gbk_without_label", "\xD6\xD0\xCE\xC4", "", "\xE4\xB8\xAD\xE6\x96\x87"},
      // A label a header cannot be written in counts as none.
      {"gbk_under_utf16_label", "\xD6\xD0", "UTF-16", "\xE4\xB8\xAD"},
      {"ascii_under_utf16_label", "Hi", "UTF-16LE", "Hi"},
      {"us_ascii_label_on_latin1", "d\xE9j\xE0 vu", "us-ascii", "d\xC3\xA9j\xC3\xA0 vu"},
      // Raw 7-bit Japanese in the header of a message that declares it.
      {"iso2022jp_under_its_label", "\x1B$B$3$s\x1B(B", "ISO-2022-JP", "\xE3\x81\x93\xE3\x82\x93"},
      {"escape_without_label", "\x1B$B$3$s\x1B(B", "", "\x1B$B$3$s\x1B(B"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(HeaderBytesToUtf8(c.bytes, c.charset), c.expected) << c.name;
}

TEST(MimeCharset, Utf8Validation) {
  EXPECT_TRUE(IsValidUtf8("plain ascii text longer than eight"));
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(IsValidUtf8("abc\xE4\xB8"));       // cut off
  // The same on every byte of a longer text, where it is read in blocks.
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  for (std::size_t at = 0; at <= text.size(); ++at) {
    const std::string head = text.substr(0, at), tail = text.substr(at);
    EXPECT_TRUE(IsValidUtf8(head + "\xE4\xB8\xAD" + tail)) << at;
    EXPECT_TRUE(IsValidUtf8(head + "\xF0\x9F\x98\x80\xC3\xA9" + tail)) << at;
    EXPECT_FALSE(IsValidUtf8(head + "\xED\xA0\x80" + tail)) << at;
    EXPECT_FALSE(IsValidUtf8(head + "\xE4\xB8" + tail)) << at;
    EXPECT_FALSE(IsValidUtf8(head + "\x85" + tail)) << at;
  }
}

}  // namespace
}  // namespace kv
