// The address reader: mailboxes of an address field and their shown form.
//
// The expected mailboxes were generated with Python's email package
// (email.headerregistry through BytesParser with policy.default) and checked in; the rows
// marked "differs" are where we read a field otherwise, and why.
#include <gtest/gtest.h>

#include "KvAddress.h"
#include "KvMIMEParser.h"

namespace kv {
namespace {

struct TListCase {
  const char* name;
  const char* value;
  // "name|address" per mailbox, ";" between them; "" for an empty list.
  const char* mailboxes;
};

std::string Joined(const std::vector<TMailAddress>& list) {
  std::string out;
  for (const TMailAddress& a : list) {
    if (!out.empty()) out += ';';
    out += a.name + "|" + a.address;
  }
  return out;
}

class AddressList : public ::testing::TestWithParam<TListCase> {};

TEST_P(AddressList, ReadsEveryMailbox) {
  const TListCase& c = GetParam();
  EXPECT_EQ(Joined(ParseAddressList(c.value)), c.mailboxes) << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressList,
    ::testing::Values(
        // A quoted name that holds an address is a name: the address is the one in brackets.
        TListCase{"quoted_name_holding_an_address",
                  "\"Bank <service@bank.example> x\" <attacker@evil.example>",
                  "Bank <service@bank.example> x|attacker@evil.example"},
        TListCase{"every_recipient", "Lin <l@x.example>, Bob <b@x.example>",
                  "Lin|l@x.example;Bob|b@x.example"},
        TListCase{"bare", "a@x", "|a@x"}, TListCase{"angle", "<a@x>", "|a@x"},
        TListCase{"bare_local_part", "sd", "|sd"},
        TListCase{"quoted_with_comma", "\"Desk, Sales\" <sd@x>, b@x", "Desk, Sales|sd@x;|b@x"},
        TListCase{"comments_around_name_addr", "Name (c) <a@x> (d)", "Name|a@x"},
        // differs: Python drops the comment; mail programs show it as the name.
        TListCase{"comment_names_a_bare_address", "a@b (Alice), c@d", "Alice|a@b;|c@d"},
        TListCase{"group_flattened", "Team: a@x, \"B, C\" <b@x>;, d@x", "|a@x;B, C|b@x;|d@x"},
        TListCase{"empty_group", "undisclosed-recipients:;", ""},
        TListCase{"gb2312_word_in_quotes", "\"=?gb2312?B?1tDOxA==?=\" <a@x>", "中文|a@x"},
        TListCase{"iso_2022_jp_word", "=?iso-2022-jp?b?GyRCOzNFRBsoQg==?= <y@x>", "山田|y@x"},
        TListCase{"koi8_r_word", "=?koi8-r?b?8NLJ18XU?= <p@x>", "Привет|p@x"},
        TListCase{"windows_1251_word", "=?windows-1251?B?z/Do4uXy?= <p@x>", "Привет|p@x"},
        // differs: Python puts a blank between adjacent encoded words (two here), which
        // RFC 2047 §6.2 says to drop.
        TListCase{"two_charsets_adjacent", "=?utf-8?q?J=C3=BCrgen?= =?iso-8859-1?q?_Gro=DF?= <j@x>",
                  "Jürgen Groß|j@x"},
        TListCase{"q_word_holding_specials", "=?UTF-8?Q?a;b,c?= <m@x>", "a;b,c|m@x"},
        TListCase{"utf8_split_over_words", "=?utf-8?b?5Lit?= =?utf-8?b?5paH?= <z@x>", "中文|z@x"},
        // differs: Python leaves raw 8-bit bytes as surrogate escapes.
        TListCase{"raw_utf8_name", "Jürgen <j@x>", "Jürgen|j@x"},
        TListCase{"obsolete_phrase_with_dot", "John Q. Public <jqp@x>", "John Q. Public|jqp@x"},
        TListCase{"obsolete_route", "<@route,@r2:u@h>", "|u@h"},
        TListCase{"obsolete_blanks_around_dots", "john . doe @ x . y", "|john.doe@x.y"},
        TListCase{"unclosed_angle", "Name <a@x", "Name|a@x"},
        TListCase{"empty_elements", "a@x, , b@x", "|a@x;|b@x"},
        TListCase{"junk_after_mailbox", "A <a@x> junk", "A|a@x"},
        // differs: Python keeps the first mailbox alone; a missing comma loses nobody here.
        TListCase{"missing_comma", "A <a@x> B <b@x>", "A|a@x;B|b@x"},
        TListCase{"folded", "A\r\n <a@x>,\r\n\tB <b@x>", "A|a@x;B|b@x"},
        TListCase{"quoted_local_part", "\"a b\"@x", "|\"a b\"@x"},
        TListCase{"domain_literal", "a@[1.2.3.4]", "|a@[1.2.3.4]"},
        // differs: Python makes the name a quoted address; a backslash outside quotes is text.
        TListCase{"backslash_outside_quotes", "back\\slash <b@x>", "back\\slash|b@x"},
        // differs: Python takes the first address and drops the one in brackets, so the
        // sender's real address is lost; an unquoted name with "@" is still a name.
        TListCase{"unquoted_name_with_at", "service@bank.example <attacker@evil.example>",
                  "service@bank.example|attacker@evil.example"},
        // differs (the three below): Python makes up an address ("\"Hello world\"", "<>",
        // the whole text quoted); a field that holds none is shown as its text instead.
        TListCase{"words_are_no_address", "Hello world", ""}, TListCase{"lone_at", "@", ""},
        TListCase{"unclosed_quote", "\"unterminated <a@x>", ""}, TListCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddressList, RawBytesInTheDeclaredCharset) {
  // "Frösche" in ISO-8859-1 bytes, the message declaring that charset.
  const auto list = ParseAddressList("Fr\xF6sche <f@x>", "iso-8859-1");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Frösche");
}

// A huge field is read in one pass, however its mailboxes are joined (no recursion per
// mailbox to run out of stack).
TEST(AddressList, HugeFields) {
  std::string commas, bare;
  for (int i = 0; i < 100000; ++i) {
    commas += "a@x, ";
    bare += "<a@x>";
  }
  EXPECT_EQ(ParseAddressList(commas).size(), 100000u);
  EXPECT_EQ(ParseAddressList(bare).size(), 100000u);
  EXPECT_TRUE(ParseAddressList(std::string(300000, '(')).empty());
  EXPECT_TRUE(ParseAddressList(std::string(300000, '<')).empty());
}

TEST(AddressDisplay, ShownForm) {
  const std::pair<TMailAddress, const char*> cases[] = {
      {{"", "a@x"}, "a@x"},
      {{"Lin", "l@x"}, "Lin <l@x>"},
      {{"Desk, Sales", "sd@x"}, "Desk, Sales <sd@x>"},
      {{"L@X", "l@x"}, "l@x"},  // a name that is the address says nothing more
      {{"Bank <service@bank.example> x", "attacker@evil.example"},
       "\"Bank <service@bank.example> x\" <attacker@evil.example>"},
      {{"a\"b@c", "d@e"}, "\"a\\\"b@c\" <d@e>"},
  };
  for (const auto& [address, shown] : cases)
    EXPECT_EQ(FormatAddressForDisplay(address), shown) << address.name;
}

// What the window and kvmail-cli show of a From or To field.
TEST(AddressField, HeaderTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"Bank <service@bank.example> x\" <attacker@evil.example>",
       "\"Bank <service@bank.example> x\" <attacker@evil.example>"},
      {"Lin <l@x.example>, Bob <b@x.example>", "Lin <l@x.example>, Bob <b@x.example>"},
      {"undisclosed-recipients:;", "undisclosed-recipients:;"},
      {"=?utf-8?q?Hello?= world", "Hello world"},
      {"  a@x\r\n (Alice)", "Alice <a@x>"},
  };
  for (const auto& [value, shown] : cases) {
    TKvMIMEParser p;
    p.LoadFromBytes(std::string("From: ") + value + "\r\nTo: " + value + "\r\n\r\nx");
    EXPECT_EQ(p.Header().GetFromUtf8(), shown) << value;
    EXPECT_EQ(p.Header().GetToUtf8(), shown) << value;
  }
}

}  // namespace
}  // namespace kv
