// Conversion to UTF-8 with its fallbacks.
#include <gtest/gtest.h>

#include "KvCharset.h"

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
        TCase{"lying_utf8_is_gb18030", "\xD6\xD0", "utf-8", "\xE4\xB8\xAD"},
        TCase{"translit_suffix_refused", "\xD6\xD0", "ASCII//TRANSLIT", "\xE4\xB8\xAD"},
        // Bytes GB18030 cannot read: Latin-1, and U+FFFD where Latin-1 has no character.
        TCase{"invalid_bytes_kept",
              "a\xFF"
              "b\x80",
              "",
              "a\xC3\xBF"
              "b\xEF\xBF\xBD"},
        TCase{"cut_off_sequence", "a\xD6", "gbk", "a\xC3\x96"},
        TCase{"nul_kept", std::string_view("a\0b", 3), "utf-8", std::string_view("a\0b", 3)},
        TCase{"utf16", std::string_view("a\0", 2), "UTF-16LE", "a"},
        // iconv writes code points above U+10FFFF in forms that are not UTF-8.
        TCase{"ucs4_beyond_unicode", "\x7F\xFF\xFF\xFF", "UCS-4", "\x7F\xC3\xBF\xC3\xBF\xC3\xBF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MimeCharset, Utf8Validation) {
  EXPECT_TRUE(IsValidUtf8("plain ascii text longer than eight"));
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(IsValidUtf8("abc\xE4\xB8"));       // cut off
}

}  // namespace
}  // namespace kv
