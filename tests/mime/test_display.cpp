// The display rule on small in-memory messages: which texts become the body, which parts
// become attachment rows and cid resources.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "KvMIMELimits.h"
#include "KvMIMEParser.h"
#include "KvMailDisplay.h"

namespace kv {
namespace {

// LF-ended text to CR LF, as messages travel.
std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TMailView Show(std::string_view message) {
  TKvMIMEParser parser;
  parser.LoadFromBytes(Crlf(message));
  return ShowMail(parser);
}

// "html:text|plain:text" of the body, a message's header block as "msg:subject", each
// piece inside a message with one ">" per level; and "file(size)" of the rows.
std::string Pieces(const TMailView& view) {
  std::string s;
  for (const TBodyPiece& p : view.Body) {
    if (!s.empty()) s += "|";
    s += std::string(static_cast<std::size_t>(p.Level), '>');
    if (p.Heading) {
      s += "msg:" + p.Heading->Subject;
    } else {
      s += (p.Notice ? "notice:" : p.Html ? "html:" : "plain:") + p.Text;
    }
  }
  return s;
}

std::string Rows(const TMailView& view) {
  std::string s;
  for (const TAttachmentRow& r : view.Attachments) {
    if (!s.empty()) s += " ";
    s += r.FileName + "(" + std::to_string(r.Content.Size()) + ")";
  }
  return s;
}

constexpr std::string_view kHead = "From: a@example.com\nSubject: t\n";

std::string Part(std::string_view type, std::string_view body, std::string_view extra = {}) {
  return "Content-Type: " + std::string(type) + "\n" + std::string(extra) + "\n" +
         std::string(body) + "\n";
}
std::string Attachment(std::string_view file, std::string_view base64) {
  return Part("application/octet-stream", base64,
              "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"" +
                  std::string(file) + "\"\n");
}
std::string Image(std::string_view cid, std::string_view base64) {
  return Part("image/png", base64,
              "Content-Transfer-Encoding: base64\nContent-ID: <" + std::string(cid) + ">\n");
}
// A message/rfc822 part holding `message` (after its own header lines).
std::string Message(std::string_view message, std::string_view extra = {}) {
  return "Content-Type: message/rfc822\n" + std::string(extra) + "\n" + std::string(message);
}
std::string Multi(std::string_view subtype, std::string_view boundary,
                  std::initializer_list<std::string> parts, std::string_view params = {}) {
  std::string m = "Content-Type: multipart/" + std::string(subtype) + "; boundary=\"" +
                  std::string(boundary) + "\"" + std::string(params) + "\n\n";
  for (const std::string& p : parts) m += "--" + std::string(boundary) + "\n" + p;
  return m + "--" + std::string(boundary) + "--\n";
}

struct TDisplayCase {
  const char* name;
  std::string message;  // after kHead
  const char* pieces;
  const char* rows;
};

class DisplayRule : public ::testing::TestWithParam<TDisplayCase> {};

TEST_P(DisplayRule, PiecesAndRows) {
  const TMailView view = Show(std::string(kHead) + GetParam().message);
  EXPECT_EQ(Pieces(view), GetParam().pieces);
  EXPECT_EQ(Rows(view), GetParam().rows);
  // A printer that takes each piece as it is made gets the same pieces at the same levels.
  TKvMIMEParser parser;
  parser.LoadFromBytes(Crlf(std::string(kHead) + GetParam().message));
  TMailView taken;
  TShowOptions options;
  options.OnPiece = [&](TBodyPiece&& piece) { taken.Body.push_back(std::move(piece)); };
  const TMailView rest = ShowMail(parser, options);
  EXPECT_TRUE(rest.Body.empty());
  EXPECT_EQ(Pieces(taken), GetParam().pieces);
  EXPECT_EQ(Rows(rest), GetParam().rows);
}

const std::string kPlain = Part("text/plain", "plain text");
const std::string kHtml = Part("text/html", "<p>html</p>");

INSTANTIATE_TEST_SUITE_P(
    Shapes, DisplayRule,
    ::testing::Values(
        TDisplayCase{"TextRootIsTheOnePiece", Part("text/plain", "hello"), "plain:hello", ""},
        // The parser makes a single part sent as an attachment an attachment part.
        TDisplayCase{"TextRootSentAsAttachmentIsARow",
                     Part("text/plain", "hello", "Content-Disposition: attachment; filename=a\n"),
                     "", "a(5)"},
        TDisplayCase{"MixedKeepsEveryTextInOrder",
                     Multi("mixed", "b", {kPlain, Part("text/plain", "footer")}),
                     "plain:plain text|plain:footer", ""},
        TDisplayCase{"MixedTextAttachmentIsARowNotAPiece",
                     Multi("mixed", "b",
                           {kPlain, Part("text/plain", "file text",
                                         "Content-Disposition: attachment; filename=\"n.txt\"\n")}),
                     "plain:plain text", "n.txt(9)"},
        TDisplayCase{"AlternativeTakesHtml", Multi("alternative", "b", {kPlain, kHtml}),
                     "html:<p>html</p>", ""},
        TDisplayCase{"AlternativeTakesFirstHtml",
                     Multi("alternative", "b", {kHtml, Part("text/html", "<p>second</p>")}),
                     "html:<p>html</p>", ""},
        TDisplayCase{"AlternativeWithoutHtmlTakesLastPlain",
                     Multi("alternative", "b", {kPlain, Part("text/plain", "richer plain")}),
                     "plain:richer plain", ""},
        TDisplayCase{"AlternativeFindsHtmlInRelated",
                     Multi("alternative", "a",
                           {kPlain, Multi("related", "r", {kHtml, Image("i@x", "iVBORw0=")})}),
                     "html:<p>html</p>", ""},
        TDisplayCase{"RelatedTakesItsFirstPart",
                     Multi("related", "r", {kHtml, Image("i@x", "iVBORw0=")}), "html:<p>html</p>",
                     ""},
        TDisplayCase{"RelatedTakesTheStartPart",
                     Multi("related", "r",
                           {Image("i@x", "iVBORw0="),
                            Part("text/html", "<p>root</p>", "Content-ID: <root@x>\n")},
                           "; start=\"<root@x>\""),
                     "html:<p>root</p>", ""},
        TDisplayCase{"RelatedRootAlternative",
                     Multi("related", "r",
                           {Multi("alternative", "a", {kPlain, kHtml}), Image("i@x", "iVBORw0=")}),
                     "html:<p>html</p>", ""},
        TDisplayCase{
            "MixedRelatedWithHtmlDirectlyInside",
            Multi("mixed", "m", {Multi("related", "r", {kHtml}), Attachment("a.bin", "eA==")}),
            "html:<p>html</p>", "a.bin(1)"},
        TDisplayCase{"AttachmentsAtAnyDepth",
                     Multi("mixed", "m1",
                           {Multi("mixed", "m2",
                                  {kPlain, Multi("mixed", "m3", {Attachment("deep.bin", "eHl6")})}),
                            Multi("alternative", "a", {kHtml, Attachment("in-alt.bin", "eA==")}),
                            Multi("related", "r", {kHtml, Attachment("in-rel.bin", "eA==")})}),
                     "plain:plain text|html:<p>html</p>|html:<p>html</p>",
                     "deep.bin(3) in-alt.bin(1) in-rel.bin(1)"},
        TDisplayCase{"SignedIsWalkedLikeMixed",
                     Multi("signed", "s",
                           {Multi("mixed", "m", {kPlain, Attachment("a.bin", "eA==")}),
                            Part("application/pgp-signature", "sig")},
                           "; protocol=\"application/pgp-signature\""),
                     "plain:plain text", "a.bin(1) part-2.asc(3)"},
        // Boundaries "a" and "a--": the line "--a--" opens the inner part, it does not close
        // the outer one; the longest declared boundary that matches a line wins.
        TDisplayCase{
            "LongestMatchingBoundaryWins",
            Multi("mixed", "a", {kPlain, Multi("mixed", "a--", {Part("text/plain", "deep")})}),
            "plain:plain text|plain:deep", ""},
        TDisplayCase{"InlineImageIsNoRow", Multi("mixed", "m", {kPlain, Image("i@x", "iVBORw0=")}),
                     "plain:plain text", ""},
        // A named part without an attachment disposition: listed inside related,
        // alternative and signed (a cid: image, a signature), and wherever it is not shown.
        TDisplayCase{"RelatedListsNamedImage",
                     Multi("related", "r",
                           {kHtml,
                            Part("image/png; name=\"logo.png\"", "iVBORw0=",
                                 "Content-Transfer-Encoding: base64\nContent-ID: <i@x>\n"),
                            Part("image/gif", "R0lG",
                                 "Content-Transfer-Encoding: base64\n"
                                 "Content-Disposition: inline; filename=\"dot.gif\"\n")}),
                     "html:<p>html</p>", "logo.png(5) dot.gif(3)"},
        TDisplayCase{"AlternativeListsNamedPart",
                     Multi("alternative", "a",
                           {kPlain, Part("application/pdf; name=\"same.pdf\"",
                                         "JVBERg==", "Content-Transfer-Encoding: base64\n")}),
                     "plain:plain text", "same.pdf(4)"},
        TDisplayCase{"SignedListsNamedSignature",
                     Multi("signed", "s",
                           {kPlain, Part("application/pgp-signature; name=\"signature.asc\"",
                                         "c2ln", "Content-Transfer-Encoding: base64\n")},
                           "; protocol=\"application/pgp-signature\""),
                     "plain:plain text", "signature.asc(3)"},
        TDisplayCase{"MixedNamedImageWithoutContentIdIsARow",
                     Multi("mixed", "m",
                           {kPlain, Part("image/png; name=\"x.png\"",
                                         "iVBORw0=", "Content-Transfer-Encoding: base64\n")}),
                     "plain:plain text", "x.png(5)"},
        // A message/rfc822 part without an attachment disposition is shown: its header
        // block, then its own pieces one level in; its rows join the list.
        TDisplayCase{"InlineMessageShownNested",
                     Multi("mixed", "m",
                           {kPlain,
                            Message("Subject: inner\n" + Multi("mixed", "i",
                                                               {Part("text/html", "<p>inner</p>"),
                                                                Attachment("in.bin", "eHl6")})),
                            Part("text/plain", "after")}),
                     "plain:plain text|>msg:inner|>html:<p>inner</p>|plain:after", "in.bin(3)"},
        TDisplayCase{"MessageInsideMessage",
                     Message("Subject: one\n" + Message("Subject: two\n\ndeep\n")),
                     ">msg:one|>>msg:two|>>plain:deep", ""},
        TDisplayCase{
            "DigestEntriesInTurn",
            Multi("digest", "d",
                  {Message("Subject: first\n\none\n"), Message("Subject: second\n\ntwo\n")}),
            ">msg:first|>plain:one|>msg:second|>plain:two", ""},
        // An attached message is a row: its own name, else its Subject as a file name, else
        // "message-N.eml" with N its row.
        TDisplayCase{"AttachedMessageRows",
                     Multi("mixed", "m",
                           {Message("Subject: named\n\nx\n",
                                    "Content-Disposition: attachment; filename=\"saved.eml\"\n"),
                            Message("Subject: ..Re: a/b\\c\t d  \n\nx\n",
                                    "Content-Disposition: attachment\n"),
                            Message("From: a@x\n\nx\n", "Content-Disposition: attachment\n")}),
                     "", "saved.eml(19) Re: a_b_c d.eml(30) message-3.eml(14)"},
        TDisplayCase{"NothingToShow", Multi("mixed", "m", {Attachment("only.bin", "eA==")}), "",
                     "only.bin(1)"},
        TDisplayCase{"AttachmentRoot",
                     "Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n"
                     "Content-Disposition: attachment; filename=\"doc.pdf\"\n\nJVBERg==\n",
                     "", "doc.pdf(4)"}),
    [](const ::testing::TestParamInfo<TDisplayCase>& info) { return info.param.name; });

// Mail as senders build it, from tests/data/mime: each piece as "kind:first line", and the
// rows. Parts no view shows are listed (the inline picture with a Content-ID is shown);
// calendar and report parts are text where nothing else is; encrypted and external bodies
// say so in a notice; folded parameters and boundaries with blanks or shared prefixes.
struct TFixtureCase {
  const char* file;
  const char* pieces;
  const char* rows;
};

class DisplayFixture : public ::testing::TestWithParam<TFixtureCase> {};

TEST_P(DisplayFixture, PiecesAndRows) {
  TKvMIMEParser parser;
  parser.LoadFromFile(std::string(KV_TEST_DATA_DIR) + "/mime/" + GetParam().file);
  TMailView view = ShowMail(parser);
  for (TBodyPiece& p : view.Body) p.Text = p.Text.substr(0, p.Text.find('\r'));
  EXPECT_EQ(Pieces(view), GetParam().pieces);
  EXPECT_EQ(Rows(view), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Mail, DisplayFixture,
    ::testing::Values(
        TFixtureCase{"unshown_leaves.eml", "html:<p>Before the PDF.</p>|html:<p>After the PDF.</p>",
                     "doc.pdf(9) a.bin(4) part-3.png(5)"},
        TFixtureCase{"calendar_only.eml", "plain:BEGIN:VCALENDAR", "part-1.ics(116)"},
        TFixtureCase{"delivery_report.eml", "plain:Your message could not be delivered.",
                     "part-1.txt(112) part-2.txt(37)"},
        TFixtureCase{"delivery_status_only.eml",
                     "plain:Reporting-MTA: dns; mx.example.com|plain:From: you@example.org",
                     "part-1.txt(112) part-2.txt(37)"},
        TFixtureCase{"pgp_encrypted.eml", "notice:此邮件已加密（OpenPGP），未解密",
                     "part-1.pgp(12) encrypted.asc(91)"},
        TFixtureCase{"smime_encrypted.eml", "notice:此邮件已加密（S/MIME），未解密",
                     "smime.p7m(23)"},
        TFixtureCase{"folded_parameters.eml", "plain:Grüße", "a long name.txt(3)"},
        TFixtureCase{"external_body.eml",
                     "plain:The file is on the server.|"
                     "notice:正文在邮件之外（URL），未下载：URL=http://example.com/pub/big.iso, "
                     "name=big.iso|"
                     "notice:正文在邮件之外（anon-ftp），未下载：name=file.tar.gz, "
                     "site=ftp.example.org, directory=pub",
                     ""},
        TFixtureCase{"boundary_trailing_blanks.eml", "plain:first part|plain:second part", ""},
        TFixtureCase{"boundary_prefixes.eml",
                     "plain:outer first|html:<p>inner html</p>|plain:padded inner", ""}),
    [](const auto& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      std::erase(name, '_');
      return name;
    });

// The near-miss line of a boundary declared with blanks stays in the part's text.
TEST(Display, BoundaryWithBlanksMatchesOnlyWhole) {
  TKvMIMEParser parser;
  parser.LoadFromFile(std::string(KV_TEST_DATA_DIR) + "/mime/boundary_trailing_blanks.eml");
  const TMailView view = ShowMail(parser);
  ASSERT_EQ(view.Body.size(), 2u);
  EXPECT_EQ(view.Body[0].Text, "first part\r\n--tb\r\nstill the first part");
}

TEST(Display, EmptyMessageHasNoBody) {
  const TMailView view = Show("");
  EXPECT_TRUE(view.Body.empty());
  EXPECT_TRUE(view.Attachments.empty());
  EXPECT_FALSE(view.DateValid);
}

TEST(Display, InlineResourcesCarryTheirContentId) {
  const TMailView view =
      Show(std::string(kHead) +
           Multi("related", "r",
                 {Part("text/html", "<img src=\"cid:logo@x\">"), Image("logo@x", "iVBORw0KGgo="),
                  Part("text/css", "p{}", "Content-ID: < style@x >\n")}));
  ASSERT_EQ(view.Inline.size(), 2u);
  EXPECT_EQ(view.Inline[0].ContentId, "logo@x");
  EXPECT_EQ(view.Inline[0].ContentType, "image/png");
  EXPECT_EQ(view.Inline[0].Content.Decode(), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(view.Inline[1].ContentId, "style@x");
  EXPECT_EQ(view.Inline[1].Content.Decode(), "p{}");
}

TEST(Display, HeaderTextsAsUtf8) {
  // "会议" in GBK, as an encoded word, in the subject and the sender's name.
  const TMailView view = Show(
      "Subject: =?GBK?B?u+HS6Q==?=\nFrom: =?GBK?B?u+HS6Q==?= <a@x>\nTo: b@x\n"
      "Date:  Wed, 06 Jan 2010 12:34:56 +0800 \n\nbody\n");
  EXPECT_EQ(view.Subject, "会议");
  EXPECT_NE(view.From.find("会议"), std::string::npos) << view.From;
  EXPECT_NE(view.From.find("<a@x>"), std::string::npos) << view.From;
  EXPECT_EQ(view.To, "b@x");
  EXPECT_EQ(view.DateRaw, "Wed, 06 Jan 2010 12:34:56 +0800");
  ASSERT_TRUE(view.DateValid);
  const TCivilDateTime utc = DecodeDateTime(view.Date.utc);
  EXPECT_EQ(utc.day, 6);
  EXPECT_EQ(utc.hour, 4);
  EXPECT_EQ(utc.minute, 34);
}

TEST(Display, DateRawKeptWhenUnreadableOrMissing) {
  struct {
    const char* header;
    const char* raw;
  } const cases[] = {
      {"Date: 31 Foo 2010 10:00:00\n", "31 Foo 2010 10:00:00"},
      {"Date: Tue,\n 22 Dec 2026 01:02:03 +0000\n", "Tue, 22 Dec 2026 01:02:03 +0000"},
      {"Date:    \n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const TMailView view = Show(std::string(c.header) + "Subject: s\n\nbody\n");
    EXPECT_EQ(view.DateRaw, c.raw) << c.header;
    EXPECT_EQ(view.DateValid, std::string_view(c.raw).find("Dec") != std::string_view::npos)
        << c.header;
    EXPECT_EQ(Pieces(view), "plain:body");
  }
}

TEST(Display, ViewOutlivesTheParse) {
  TKvMIMEParser parser;
  parser.LoadFromBytes(
      Crlf(std::string(kHead) + Multi("mixed", "m", {kPlain, Attachment("a.bin", "SGVsbG8=")})));
  const TMailView first = ShowMail(parser);
  parser.LoadFromBytes(Crlf(std::string(kHead) + Part("text/plain", "second")));
  const TMailView second = ShowMail(parser);
  ASSERT_EQ(first.Attachments.size(), 1u);
  EXPECT_EQ(first.Attachments[0].Content.Decode(), "Hello");
  EXPECT_EQ(Pieces(first), "plain:plain text");
  EXPECT_EQ(Pieces(second), "plain:second");
  EXPECT_TRUE(second.Attachments.empty());
}

// Without a copy a row holds the part's body undecoded, with a share of the message's bytes:
// it decodes when asked, also after the parser has loaded the next message.
TEST(Display, WithoutCopyRowsDecodeWhenAsked) {
  TKvMIMEParser parser;
  parser.LoadFromBytes(Crlf(
      std::string(kHead) +
      Multi("mixed", "m",
            {kPlain, Attachment("a.bin", "SGVsbG8="),
             Part("text/plain", "file text", "Content-Disposition: attachment; filename=n.txt\n"),
             Image("i@x", "iVBORw0KGgo=")})));
  const TMailView view = ShowMail(parser, TShowOptions{.CopyData = false});
  ASSERT_EQ(view.Attachments.size(), 2u);
  EXPECT_EQ(view.Attachments[0].Content.AsIs().data(), nullptr);  // base64, not decoded yet
  EXPECT_EQ(view.Attachments[0].Content.Size(), 5u);
  EXPECT_EQ(view.Attachments[1].Content.AsIs(), "file text");  // a text part's bytes as read
  ASSERT_EQ(view.Inline.size(), 1u);
  EXPECT_EQ(view.Inline[0].Content.Size(), 8u);

  // The option holds for that call only; a copy is decoded at once.
  parser.LoadFromBytes(Crlf(std::string(kHead) + Multi("mixed", "m", {Attachment("b", "eA==")})));
  EXPECT_EQ(view.Attachments[0].Content.Decode(), "Hello");
  EXPECT_EQ(view.Inline[0].Content.Decode(), std::string("\x89PNG\r\n\x1a\n", 8));
  const TMailView copied = ShowMail(parser);
  ASSERT_EQ(copied.Attachments.size(), 1u);
  EXPECT_EQ(copied.Attachments[0].Content.AsIs(), "x");
}

TEST(Display, NestedMessageHeadingAndRowsWithoutCopy) {
  TKvMIMEParser parser;
  parser.LoadFromBytes(
      Crlf(std::string(kHead) +
           Multi("mixed", "m",
                 {Message("From: =?UTF-8?B?6YOt5Y2O?= <guo@x>\nDate: Mon, 21 Dec 2026 09:00:00 "
                          "+0800\nSubject: =?UTF-8?Q?caf=C3=A9?=\n" +
                          Multi("mixed", "i", {kPlain, Attachment("in.bin", "SGVsbG8=")}))})));
  const TMailView view = ShowMail(parser, TShowOptions{.CopyData = false});
  ASSERT_EQ(view.Body.size(), 2u);
  ASSERT_TRUE(view.Body[0].Heading);
  EXPECT_EQ(view.Body[0].Heading->From, "郭华 <guo@x>");
  EXPECT_EQ(view.Body[0].Heading->Subject, "café");
  ASSERT_TRUE(view.Body[0].Heading->DateValid);
  EXPECT_EQ(DateTimeToStr(view.Body[0].Heading->Date.utc), "2026-12-21 01:00:00");
  EXPECT_TRUE(view.Body[0].Text.empty());
  // The row reads the nested message's part, which the view keeps past the next load.
  parser.LoadFromBytes(Crlf(std::string(kHead) + Part("text/plain", "next")));
  ASSERT_EQ(view.Attachments.size(), 1u);
  EXPECT_EQ(view.Attachments[0].Content.Decode(), "Hello");
}

// Inline messages nested past the depth limit, or past what one view may parse, are listed
// as files instead; the walk ends either way.
TEST(Display, NestedMessagesWithinLimits) {
  std::string deep = "Subject: bottom\n\nbottom\n";
  for (int i = 0; i < kMaxMultipartDepth + 50; ++i)
    deep = "Subject: s" + std::to_string(i) + "\n" + Message(deep);
  const TMailView nested = Show(deep);
  std::size_t headings = 0;
  for (const TBodyPiece& p : nested.Body) headings += p.Heading ? 1 : 0;
  EXPECT_EQ(headings, std::size_t(kMaxMultipartDepth));
  EXPECT_EQ(nested.Body.back().Level, kMaxMultipartDepth);
  ASSERT_EQ(nested.Attachments.size(), 1u);
  // The root is s149; s148 down to s49 are shown.
  EXPECT_EQ(nested.Attachments[0].FileName, "s48.eml");

  const std::string digest =
      std::string(kHead) + Multi("digest", "d",
                                 {Message("Subject: one\n\n1\n"), Message("Subject: two\n\n22\n"),
                                  Message("Subject: three\n\n3\n")});
  struct {
    TShowOptions options;
    const char* pieces;
    const char* rows;
  } const cases[] = {
      {{.MaxNestedMessageBytes = 40}, ">msg:one|>plain:1|>msg:two|>plain:22", "three.eml(19)"},
      {{.MaxNestedMessageBytes = 18}, ">msg:one|>plain:1", "two.eml(18) three.eml(19)"},
      {{.MaxNestedMessageParts = 1}, ">msg:one|>plain:1", "two.eml(18) three.eml(19)"},
  };
  for (const auto& c : cases) {
    TKvMIMEParser parser;
    parser.LoadFromBytes(Crlf(digest));
    const TMailView view = ShowMail(parser, c.options);
    EXPECT_EQ(Pieces(view), c.pieces);
    EXPECT_EQ(Rows(view), c.rows);
  }
}

// Nesting past the limit and very many parts end the walk without exhausting the stack.
TEST(Display, HostileShapesEnd) {
  std::string deep = Part("text/plain", "bottom");
  for (int i = 0; i < kMaxMultipartDepth + 50; ++i)
    deep = Multi("mixed", "d" + std::to_string(i), {deep});
  const TMailView nested = Show(std::string(kHead) + deep);
  EXPECT_LE(nested.Body.size(), 1u);

  std::string many = "Content-Type: multipart/mixed; boundary=m\n\n";
  for (std::size_t i = 0; i < kMaxParts + 100; ++i) many += "--m\nContent-Type: text/plain\n\nx\n";
  const TMailView wide = Show(std::string(kHead) + many + "--m--\n");
  EXPECT_EQ(wide.Body.size(), kMaxParts - 1);
}

}  // namespace
}  // namespace kv
