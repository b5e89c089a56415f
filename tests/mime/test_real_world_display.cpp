// Fixture messages for the display rule on real-world shapes: messages forwarded inline and
// digest entries shown nested, attached messages named, a named cid: image listed, and raw
// UTF-8 header bytes in a message that declares another charset. Where Python's email
// package differs, the comment says why.
#include <gtest/gtest.h>

#include <string>

#include "KvMIMEParser.h"
#include "KvMailDisplay.h"

namespace kv {
namespace {

TMailView ShowFixture(const char* file) {
  TKvMIMEParser parser;
  parser.LoadFromFile(std::string(KV_TEST_DATA_DIR) + "/mime/" + file);
  return ShowMail(parser);
}

// One line per piece: its level as ">"s, then "from | date | subject" of a header block or
// "type: text" of a text.
std::string Outline(const TMailView& view) {
  std::string s;
  for (const TBodyPiece& p : view.Body) {
    s += std::string(static_cast<std::size_t>(p.Level), '>');
    if (p.Heading) {
      s += p.Heading->From + " | " +
           (p.Heading->DateValid ? DateTimeToStr(p.Heading->Date.utc) : "unreadable") + " | " +
           p.Heading->Subject;
    } else {
      s += (p.Html ? "html: " : "plain: ") + p.Text;
    }
    s += "\n";
  }
  return s;
}

std::string Rows(const TMailView& view) {
  std::string s;
  for (const TAttachmentRow& r : view.Attachments)
    s += r.PartName + " | " + r.FileName + " | " + std::to_string(r.Content.Size()) + "\n";
  return s;
}

TEST(RealWorldDisplay, MessagesForwardedInlineAndAttached) {
  const TMailView view = ShowFixture("forwarded_inline_messages.eml");
  EXPECT_EQ(Outline(view),
            "plain: Three messages below.\r\n"
            "\n"
            ">郭华 <guo.hua@example.com> | 2026-12-21 01:00:00 | Numbers <Q4> & notes\n"
            ">html: <p>Can you check the numbers?</p>\n"
            "plain: -- \r\nMa Lin\n");
  // The inline message's attachment joins the list; the attached ones are named by their
  // subject (Python offers no name for them).
  EXPECT_EQ(Rows(view),
            "q4.csv | q4.csv | 8\n"
            " | Plan: Q1_Q2.eml | 107\n"
            " | message-3.eml | 45\n");
}

TEST(RealWorldDisplay, DigestEntriesInTurn) {
  const TMailView view = ShowFixture("digest_two_entries.eml");
  EXPECT_EQ(Outline(view),
            "plain: Today's Topics:\r\n\r\n   1. Build broken (Hu Jun)\r\n"
            "   2. Re: Build broken (Zheng Wen)\r\n\n"
            ">Hu Jun <hu.jun@example.org> | 2026-12-23 01:15:00 | Build broken\n"
            ">plain: The nightly build fails at link time.\n"
            ">Zheng Wen <zheng.wen@example.com> | 2026-12-23 01:40:00 | Re: Build broken\n"
            ">plain: Fixed in the last commit.\n"
            "plain: _______________________________________________\r\ndev mailing list\n");
  EXPECT_EQ(Rows(view), "");
}

TEST(RealWorldDisplay, NamedCidImageListedAndStillInline) {
  const TMailView view = ShowFixture("related_named_images.eml");
  ASSERT_EQ(view.Body.size(), 1u);
  EXPECT_EQ(view.Body[0].Text, "<p>新标志：<img src=\"cid:logo@example.cn\"></p>");
  // The raw UTF-8 name reads as UTF-8 beside a GB2312 text; the unnamed image is not listed
  // (Python lists it without a name).
  EXPECT_EQ(Rows(view), "标志.png | 标志.png | 29\n");
  ASSERT_EQ(view.Inline.size(), 2u);
  EXPECT_EQ(view.Inline[0].ContentId, "logo@example.cn");
}

TEST(RealWorldDisplay, RawUtf8HeaderBesideLatin1Body) {
  const TMailView view = ShowFixture("raw_utf8_header_latin1_body.eml");
  EXPECT_EQ(view.Subject, "Grüße aus Köln 😀");
  EXPECT_EQ(view.From, "Jürgen Groß <juergen@example.de>");
  EXPECT_EQ(view.To, "Zoë <zoe@example.org>");
  ASSERT_EQ(view.Body.size(), 1u);
  EXPECT_EQ(view.Body[0].Text, "Schöne Grüße, bis Montag.");
}

}  // namespace
}  // namespace kv
