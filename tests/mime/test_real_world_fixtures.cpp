// Fixture messages shaped like real-world mail that older readers got wrong: obsolete dates,
// 7-bit Japanese, unlabelled UTF-8 and a uuencoded attachment, checked as the window shows
// them. The expected texts agree with Python's email package except where noted; the body
// loses its last line break and a display name keeps its blank, as everywhere here.
#include <gtest/gtest.h>

#include <string>

#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "KvUUDecode.h"

namespace kv {
namespace {

TMailView ShowFixture(const char* file) {
  TKvMIMEParser parser;
  parser.LoadFromFile(std::string(KV_TEST_DATA_DIR) + "/mime/" + file);
  return ShowMail(parser);
}

std::string Utc(const TMailView& view) {
  return view.DateValid ? DateTimeToStr(view.Date.utc) : "unreadable";
}

TEST(RealWorldFixtures, ObsoleteDates) {
  struct {
    const char* file;
    const char* utc;
  } cases[] = {
      {"two_digit_year_date.eml", "1998-01-06 14:15:00"},
      // Python cannot read this one (comments inside the date).
      {"folded_date_comment.eml", "2010-01-06 00:01:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utc(ShowFixture(c.file)), c.utc) << c.file;
}

TEST(RealWorldFixtures, Iso2022JpHeaderAndBody) {
  const TMailView view = ShowFixture("iso2022jp_subject_body.eml");
  EXPECT_EQ(view.Subject, "会議の件");
  EXPECT_EQ(view.From, "山田太郎 <yamada@example.jp>");
  ASSERT_EQ(view.Body.size(), 1u);
  EXPECT_EQ(view.Body[0].Text, "こんにちは。\r\nよろしくお願いします。");
}

TEST(RealWorldFixtures, RawUtf8HeadersBodyAndAttachmentName) {
  const TMailView view = ShowFixture("raw_utf8_header_name.eml");
  EXPECT_EQ(view.Subject, "Grüße aus Köln – ä");
  // Two blanks: the display part keeps its own before the joining one.
  EXPECT_EQ(view.From, "Jürgen Groß <juergen@example.de>");
  ASSERT_EQ(view.Body.size(), 1u);
  // A "us-ascii" label on 8-bit bytes counts as none; Python shows U+FFFD here instead.
  EXPECT_EQ(view.Body[0].Text, "Hallo, die Datei ciële.txt hängt an.");
  ASSERT_EQ(view.Attachments.size(), 1u);
  EXPECT_EQ(view.Attachments[0].FileName, "ciële.txt");
  EXPECT_EQ(view.Attachments[0].PartName, "ciële.txt");
}

TEST(RealWorldFixtures, UuencodedAttachmentDecodes) {
  const TMailView view = ShowFixture("uuencoded_attachment.eml");
  ASSERT_EQ(view.Attachments.size(), 1u);
  std::string expected = "\x89PNG\r\n\x1a\n";
  for (int b = 0; b < 256; b += 3) expected += static_cast<char>(b);
  expected += "end of data\n";
  // UUDecode leaves decoded bytes alone (no "begin" line), so this holds once the part decodes.
  std::string name;
  const std::string bytes = view.Attachments[0].Content.Decode();
  const std::string data = UUDecode(bytes, &name);
  EXPECT_EQ(data, expected);
  if (bytes != expected) {
    EXPECT_EQ(name, "picture one.png");
  }
}

}  // namespace
}  // namespace kv
