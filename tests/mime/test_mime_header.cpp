// The header field list, field values, addresses, subjects, encoded words and boundaries.
#include <gtest/gtest.h>

#include "KvMIMEHeaderCodec.h"
#include "KvMIMEParser.h"
#include "mime_test_util.h"

namespace kv {
namespace {

using test::Crlf;

// The result owns its strings, so it can be compared after the local parser is gone.
std::vector<std::string> Fields(const std::string& message) {
  TKvMIMEParser p;
  p.LoadFromBytes(message);
  return p.Header().FFields.Entries();
}

TEST(MimeHeaderFields, EntriesKeepNameAndValueAsWritten) {
  // A line without a colon in front of a field is a fold that lost its blank, given back.
  const auto f = Fields(Crlf({"", "Subject: Hello", "X-Test : a", "Received: from a", "\tby b",
                              "\tfor c", "NoColonLine", "X-After: 1", "", "body: not a field"}));
  // The first colon of a field becomes "=" and the blank after it stays. The folds of one field
  // share a single entry behind it, joined by CRLF, so Received takes two entries. The empty line
  // in front of the header is skipped, and the one after X-After ends the list.
  const std::vector<std::string> expected = {"Subject= Hello", "X-Test = a", "Received= from a",
                                             "\tby b\r\n\tfor c\r\n NoColonLine", "X-After= 1"};
  EXPECT_EQ(f, expected);
}

TEST(MimeHeaderFields, GetFieldValue) {
  TKvMIMEParser p;
  p.LoadFromBytes(Crlf({"Subject: Hello", "X-Test : a", "Received: from a", "\tby b", "\tfor c",
                        "Received: second", "Content-Type: multipart/mixed;", "\tboundary=\"abc\"",
                        "", "--abc"}));
  const TKvMIMEHeader& h = p.Header();
  // Field names match without regard to case, and the value keeps the blank that followed the
  // colon.
  EXPECT_EQ(h.GetFieldValue("subject"), " Hello");
  EXPECT_EQ(h.GetFieldValue("X-Test"), "");  // the name kept its trailing blank
  EXPECT_EQ(h.GetFieldValue("X-Test "), " a");
  // Of two fields with the same name the first one answers, with its folds joined back on by CRLF.
  EXPECT_EQ(h.GetFieldValue("Received"), " from a\r\n\tby b\r\n\tfor c");
  EXPECT_EQ(h.GetFieldValue("Missing"), "");
  // A folded parameter holding "=" still continues the field, also as the last entry.
  EXPECT_EQ(h.GetContentType(), " multipart/mixed;\r\n\tboundary=\"abc\"");
}

// Entries are views of the message where it reads as they do, and copies where it does not
// (bare LF folds, a name holding "=", a fold given its blank): the list reads the same either
// way, and a copy of the header outlives the parser's next message.
TEST(MimeHeaderFields, EntriesReadTheSameWhereverTheyAreKept) {
  const std::vector<std::string_view> lines = {"",
                                               "Subject: Hello",
                                               "a=b: c",
                                               "Received: from a",
                                               "\tby b",
                                               "\tfor c",
                                               "NoColonLine",
                                               "X-Folded: x",
                                               " y=1",
                                               "X-Empty:",
                                               "",
                                               "body"};
  // The same list is expected for both line endings: a fold of the bare LF message is also joined
  // with CRLF.
  const std::vector<std::string> expected = {
      "Subject= Hello", "a=b= c", "Received= from a", "\tby b\r\n\tfor c\r\n NoColonLine",
      "X-Folded= x",    " y=1",   "X-Empty="};
  std::string crlf, lf;
  for (std::string_view line : lines) {
    crlf.append(line).append("\r\n");
    lf.append(line).append("\n");
  }
  for (const std::string& message : {crlf, lf}) {
    TKvMIMEParser p;
    p.LoadFromBytes(message);
    // The copy has to be taken before the second load, which replaces the message that its entries
    // may be views of. Reading it only afterwards shows that the copy keeps what it needs alive.
    const TKvMIMEHeader copy = p.Header();
    p.LoadFromBytes("Subject: other\r\n\r\n");
    EXPECT_EQ(copy.FFields.Entries(), expected);
    // The line "a=b: c" is stored as "a=b= c". Name and Value split an entry at its first "=", so
    // the name comes out as "a" and the value as "b= c".
    EXPECT_EQ(copy.FFields.Name(1), "a");
    EXPECT_EQ(copy.FFields.Value(1), "b= c");
    EXPECT_EQ(copy.GetFieldValue("a"), "b= c");
    // The entry " y=1" holds a "=" of its own, but its leading blank marks it as a continuation,
    // so it is added to the value instead of being read as a field.
    EXPECT_EQ(copy.GetFieldValue("x-folded"), " x\r\n y=1");
    EXPECT_EQ(copy.GetFieldValue("X-Empty"), "");
    EXPECT_EQ(copy.GetFieldValue("Received"), " from a\r\n\tby b\r\n\tfor c\r\n NoColonLine");
  }
}

struct TAddressCase {
  const char* name;
  const char* value;
  const char* expected;
};

class MimeAddress : public ::testing::TestWithParam<TAddressCase> {};

TEST_P(MimeAddress, FromAndTo) {
  const TAddressCase& c = GetParam();
  TKvMIMEParser p;
  // The same value goes into both fields, so one expected string covers GetFrom and GetTo.
  p.LoadFromBytes(std::string("From: ") + c.value + "\r\nTo: " + c.value + "\r\n\r\nx");
  EXPECT_EQ(p.Header().GetFrom(), c.expected);
  EXPECT_EQ(p.Header().GetTo(), c.expected);
}

// The result is the decoded name, a blank and the address in its brackets. A plain name keeps the
// blank it had before "<", so "Sales Desk <sd>" comes back with two blanks, while a decoded word
// gives "ABC <sd>" with one. In "=?gb2312?Q?=41BC?=" the "?=" right after the Q belongs to the
// text and must not be taken for the end of the word.
INSTANTIATE_TEST_SUITE_P(
    Cases, MimeAddress,
    ::testing::Values(
        TAddressCase{"bare", "sd", "sd"}, TAddressCase{"angle", "<sd>", "<sd>"},
        TAddressCase{"display_keeps_its_blank", "Sales Desk <sd>", "Sales Desk  <sd>"},
        TAddressCase{"b_word", "=?gb2312?B?QUJD?= <sd>", "ABC <sd>"},
        TAddressCase{"quoted_word", "\"=?gb2312?B?QUJD?=\" <sd>", "ABC <sd>"},
        TAddressCase{"q_text_starting_with_equals", "=?gb2312?Q?=41BC?= <sd>", "ABC <sd>"},
        TAddressCase{"no_angle", "sd (Sales)", "sd (Sales) <>"},
        TAddressCase{"first_address_only", "A <a>, B <b>", "A  <a>"},
        TAddressCase{"unknown_encoding_kept", "=?gb2312?X?abc?= <sd>", "=?gb2312?X?abc?=  <sd>"},
        TAddressCase{"text_around_word_stays", "Mr =?utf-8?Q?A_B?= <sd>", "Mr A B <sd>"},
        TAddressCase{"missing", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct TSubjectCase {
  const char* name;
  const char* value;
  // The decoded bytes in the charsets the words were written in, without conversion.
  const char* bytes;
  // The same subject after conversion to UTF-8.
  const char* utf8;
};

class MimeSubject : public ::testing::TestWithParam<TSubjectCase> {};

TEST_P(MimeSubject, DecodesEveryWord) {
  const TSubjectCase& c = GetParam();
  TKvMIMEParser p;
  p.LoadFromBytes(std::string("Subject: ") + c.value + "\r\n\r\nx");
  EXPECT_EQ(p.Header().GetSubject(), c.bytes);
  EXPECT_EQ(p.Header().GetSubjectUtf8(), c.utf8);
}

// In the split character the first word holds E4 B8 and the second AD, so converting word by word
// would break it. With two charsets the byte form mixes GBK D6 D0 with UTF-8 E6 96 87, and only
// the UTF-8 form reads as one text. A fold between two words vanishes in both forms; a fold in
// plain text stays in the byte form and becomes one blank in UTF-8. Without a declared charset, D6
// D0 is not valid UTF-8 and is read as GBK.
INSTANTIATE_TEST_SUITE_P(
    Cases, MimeSubject,
    ::testing::Values(
        TSubjectCase{"plain", "  Hello ", "Hello", "Hello"},
        TSubjectCase{"b_word", "=?gb2312?B?QUJD?=", "ABC", "ABC"},
        TSubjectCase{"text_around_stays", "Re: =?gb2312?B?QUJD?= x", "Re: ABC x", "Re: ABC x"},
        TSubjectCase{"space_between_words_goes", "=?gb2312?B?QUJD?= =?gb2312?B?REVG?=", "ABCDEF",
                     "ABCDEF"},
        TSubjectCase{"padded_first_word", "=?UTF-8?B?YQ==?= =?UTF-8?B?Yg==?=", "ab", "ab"},
        TSubjectCase{"underscore_is_blank_in_q", "=?utf-8?Q?a_b=5F?=", "a b_", "a b_"},
        TSubjectCase{"unknown_encoding_gives_its_text", "=?gb2312?X?abc?=", "abc", "abc"},
        TSubjectCase{"too_few_separators", "=?abc?=", "=?abc?=", "=?abc?="},
        // "中" in UTF-8 split over two words: joined as bytes before conversion.
        TSubjectCase{"character_split_across_words",
                     "=?UTF-8?B?5Lg=?= =?UTF-8?B?rQ==?=", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
        TSubjectCase{"gbk_word", "=?gbk?B?1tDOxA==?=", "\xD6\xD0\xCE\xC4",
                     "\xE4\xB8\xAD\xE6\x96\x87"},
        TSubjectCase{"two_charsets", "=?gbk?B?1tA=?= =?utf-8?B?5paH?=", "\xD6\xD0\xE6\x96\x87",
                     "\xE4\xB8\xAD\xE6\x96\x87"},
        TSubjectCase{"folded", "=?utf-8?Q?a?=\r\n =?utf-8?Q?b?= c\r\n d", "ab c\r\n d", "ab c d"},
        TSubjectCase{"raw_gbk_falls_back", "\xD6\xD0", "\xD6\xD0", "\xE4\xB8\xAD"}),
    [](const auto& info) { return std::string(info.param.name); });

// The shown form: one blank before "<", the name unquoted, an address without brackets as
// written, a bare address named by its comment.
TEST(MimeAddress, ShownForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"Sales Desk <sd>", "Sales Desk <sd>"},
      {"\"Desk, Sales\" <sd>", "Desk, Sales <sd>"},
      {"sd (Sales)", "Sales <sd>"},
      {"=?gb2312?B?QUJD?= <sd>", "ABC <sd>"},
      {"sd", "sd"},
  };
  for (const auto& [value, shown] : cases) {
    TKvMIMEParser p;
    p.LoadFromBytes(std::string("From: ") + value + "\r\n\r\nx");
    EXPECT_EQ(p.Header().GetFromUtf8(), shown) << value;
  }
}

TEST(MimeSubject, RawBytesReadInTheMessageCharset) {
  TKvMIMEParser p;
  p.LoadFromBytes(
      "Subject: \xE4\xB8\xAD =?gbk?B?1tA=?=\r\nFrom: \xE4\xB8\xAD <a@b>\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n");
  // The raw bytes are read as the utf-8 that Content-Type names, although that field comes after
  // the Subject, and the encoded word still uses its own gbk. The blank between raw text and a
  // word stays; only blanks between two words go.
  EXPECT_EQ(p.Header().GetSubjectUtf8(), "\xE4\xB8\xAD \xE4\xB8\xAD");
  EXPECT_EQ(p.Header().GetFromUtf8(), "\xE4\xB8\xAD <a@b>");
}

TEST(MimeSubject, SplitCharacterBytes) {
  // The bytes form joins the two words' bytes too.
  TKvMIMEParser p;
  p.LoadFromBytes("Subject: =?UTF-8?B?5Lit?= =?UTF-8?B?5paH?=\r\n\r\n");
  // Each word here holds one whole character, E4 B8 AD and E6 96 87. The blank between them is
  // dropped, which leaves six bytes.
  EXPECT_EQ(p.Header().GetSubject(), "\xE4\xB8\xAD\xE6\x96\x87");
}

TEST(MimeHeaderDate, ParsesOrRaises) {
  TKvMIMEParser p;
  p.LoadFromBytes("Date: Wed, 06 Jan 2010 12:34:56 +0800\r\n\r\nx");
  // Only the date is compared. The zone does not change it here, since 12:34 at +0800 is 04:34 UTC
  // on the same day.
  const TCivilDateTime c = DecodeDateTime(p.Header().GetDate());
  EXPECT_EQ(c.year, 2010);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 6);
  p.LoadFromBytes("Date: 06 Janvier 2010 10:00:00\r\n\r\nx");
  // A month name that cannot be read raises, and so does a field holding nothing but blanks.
  // Neither falls back to the current time.
  EXPECT_THROW(p.Header().GetDate(), EConvertError);
  p.LoadFromBytes("Date:   \r\n\r\nx");
  EXPECT_THROW(p.Header().GetDate(), EConvertError);
  p.LoadFromBytes("Subject: x\r\n\r\nx");
  // Without a Date field the current time is returned, so the check can only set a lower bound for
  // the year.
  const TCivilDateTime now = DecodeDateTime(p.Header().GetDate());
  EXPECT_GE(now.year, 2024);
}

struct TBoundaryCase {
  const char* name;
  const char* value;
  const char* expected;  // nullptr: the boundary error
};

class MimeReadBoundary : public ::testing::TestWithParam<TBoundaryCase> {};

TEST_P(MimeReadBoundary, Reads) {
  const TBoundaryCase& c = GetParam();
  // The null case has to be told apart first, since a string must not be compared with a null
  // pointer.
  if (c.expected == nullptr) {
    try {
      ReadBoundary(c.value);
      // Reached only when ReadBoundary returns normally. FAIL then records the failure and leaves
      // the test body.
      FAIL() << "no error";
    } catch (const EMIMEError& e) {
      EXPECT_STREQ(e.what(), kNoBoundaryText);
    }
  } else {
    EXPECT_EQ(ReadBoundary(c.value), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MimeReadBoundary,
    ::testing::Values(
        TBoundaryCase{"quoted", " multipart/mixed; boundary=\"abc\"", "--abc"},
        TBoundaryCase{"folded", " multipart/mixed;\r\n\tboundary=\"abc\"", "--abc"},
        TBoundaryCase{"unquoted_at_end", "multipart/mixed; boundary=abc", "--abc"},
        TBoundaryCase{"unquoted_before_other", "multipart/mixed; boundary=abc; x=y", "--abc"},
        TBoundaryCase{"unquoted_ends_at_blank", "multipart/mixed; boundary=abc x", "--abc"},
        TBoundaryCase{"type_parameter_first",
                      "multipart/related; type=\"multipart/alternative\"; boundary=\"xyz\"",
                      "--xyz"},
        TBoundaryCase{"word_elsewhere_does_not_count",
                      "multipart/mixed; x=\"boundary\"; boundary=\"real\"", "--real"},
        TBoundaryCase{"name_ignores_case", "multipart/mixed; BOUNDARY=\"Up\"", "--Up"},
        TBoundaryCase{"blanks_around_equals", "multipart/mixed; boundary = \"a b\"", "--a b"},
        TBoundaryCase{"quoted_semicolon", "multipart/mixed; boundary=\"a;b\"", "--a;b"},
        TBoundaryCase{"rfc2231", "multipart/mixed; boundary*=us-ascii''a%20b", "--a b"},
        TBoundaryCase{"trailing_blanks_in_quotes_kept", "multipart/mixed; boundary=\"ab  \"",
                      "--ab  "},
        TBoundaryCase{"folded_inside_quotes", "multipart/mixed; boundary=\"foo\r\n bar\"",
                      "--foo bar"},
        TBoundaryCase{"unclosed_quote", "multipart/mixed; boundary=\"ab ", "--ab"},
        TBoundaryCase{"longer_than_70",
                      "multipart/mixed; boundary=0123456789012345678901234567890123456789"
                      "01234567890123456789012345678901234567890123456789",
                      "--0123456789012345678901234567890123456789"
                      "01234567890123456789012345678901234567890123456789"},
        TBoundaryCase{"missing", "multipart/mixed", nullptr},
        TBoundaryCase{"empty", "multipart/mixed; boundary=\"\"", nullptr},
        TBoundaryCase{"blank", "multipart/mixed; boundary=\"  \"", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MimeParams, Rfc2231ContinuationsAndCharset) {
  TMIMEParam p;
  ASSERT_TRUE(
      FindParam("attachment; filename*0*=UTF-8''%E4%B8; filename*1*=%AD.txt", "filename", p));
  // The charset is named in piece 0 only and holds for the joined value. Piece 0 ends with E4 B8
  // and piece 1 starts with AD, so one character spans both, and Value holds the bytes
  // unconverted.
  EXPECT_EQ(p.Charset, "UTF-8");
  EXPECT_EQ(p.Value, "\xE4\xB8\xAD.txt");
  ASSERT_TRUE(FindParam("attachment; filename*1=\"b.txt\"; filename*0=\"a\"", "FILENAME", p));
  EXPECT_EQ(p.Value, "ab.txt");  // pieces in any order
  // The extended form wins over the plain one, whichever comes first.
  ASSERT_TRUE(FindParam("a; filename*=utf-8''x.txt; filename=\"y.txt\"", "filename", p));
  EXPECT_EQ(p.Value, "x.txt");
  EXPECT_FALSE(FindParam("attachment", "filename", p));
  // A parameter name without "=" counts as not found, not as found with an empty value.
  EXPECT_FALSE(FindParam("attachment; filename", "filename", p));
}

TEST(MimeParams, MediaType) {
  // The type is trimmed and put in lower case, and it ends before a semicolon or a comment. Text
  // without both a type and a subtype around the slash gives an empty string.
  EXPECT_EQ(MediaTypeOf(" Text/Plain; charset=gb2312"), "text/plain");
  EXPECT_EQ(MediaTypeOf("text/html(comment)"), "text/html");
  EXPECT_EQ(MediaTypeOf("text"), "");
  EXPECT_EQ(MediaTypeOf("/x"), "");
  EXPECT_EQ(MediaTypeOf(""), "");
}

}  // namespace
}  // namespace kv
