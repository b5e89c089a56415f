// The parser on real-world mail: header ends, boundaries, multiparts without a usable
// boundary, digests, exact bytes of identity bodies, uuencode, and the defect list. Each
// fixture shows one class of fault; what Python's email package gives differs where a
// comment says so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "KvPartHeaderScan.h"
#include "mime_test_util.h"

namespace kv {
namespace {

using test::AsMul;
using test::AsStream;
using test::Crlf;

// The part tree as "type(sub,sub)".
std::string Tree(const TKvMIMEPart& part) {
  std::string out = part.MediaType();
  if (const auto* mul = dynamic_cast<const TKvMimeMulPart*>(&part)) {
    out += "(";
    for (std::size_t i = 0; i < mul->PartCount(); ++i)
      out += (i ? "," : "") + Tree(*mul->GetPart(static_cast<long>(i)));
    out += ")";
  }
  return out;
}

// The defects as "part kind" items.
std::vector<std::string> DefectList(const TKvMIMEParser& p) {
  std::vector<std::string> out;
  for (const TMIMEDefect& d : p.Defects())
    out.push_back(d.Part + " " + std::string(DefectKindName(d.Kind)));
  return out;
}

struct TAttachment {
  const char* fileName;
  std::string bytes;
};

struct TFixtureCase {
  const char* file;
  const char* subject;
  const char* tree;
  std::vector<std::string> body;
  std::vector<TAttachment> attachments;
  std::vector<std::string> defects;
};

const TFixtureCase kFixtures[] = {
    // Python ends the header at the fold that lost its blank and shows the rest as text.
    {"colonless_header_lines.eml",
     "A long subject that a server wrapped without its blank",
     "multipart/mixed(text/plain,application/zip)",
     {"The text begins right below its header.\r\n"},
     {{"Attachment.zip", B64Decode("UEsDBAoAAAAAAIdO4kAAAAAAAAAAAAAAAAAEABwAYS50eHRVVAkAA1Uu")}},
     {" mbox-from-line", " colon-less-header-line", " colon-less-header-line",
      "1 colon-less-header-line", "2 colon-less-header-line"}},
    {"boundary_never_occurs.eml",
     "Inner boundary never occurs",
     "multipart/mixed(text/plain)",
     {"The sender's program forgot the inner delimiters.\r\nIt still wrote this text."},
     {},
     {"1 missing-boundary"}},
    // Python gives the root its whole body, the final line break included.
    {"boundary_missing.eml",
     "No boundary",
     "text/plain",
     {"--whatever\r\nContent-Type: text/plain\r\n\r\ntext\r\n--whatever--"},
     {},
     {" missing-boundary"}},
    // Python matches a delimiter only with padding behind it, so "--=_b1 (the second part)"
    // stays text there and the message has two parts.
    {"boundary_lines.eml",
     "Boundary lines",
     "multipart/mixed(text/plain,multipart/alternative(text/plain,text/html),text/plain)",
     {"An indented delimiter is text:\r\n --=_b1", "<p>html alternative</p>",
      "The closing delimiter is missing."},
     {},
     {" missing-closing-delimiter"}},
    {"digest_entries.eml",
     "Digest, Vol 1, Issue 2",
     "multipart/digest(message/rfc822,message/rfc822,text/plain)",
     // Each entry is shown nested: its header block ("" here, not compared), then its body.
     {"", "Hello from Alice.", "", "Hello from Bob.", "A typed entry stays text."},
     {},
     {}},
    {"binary_exact_bytes.eml",
     "Exact bytes",
     "multipart/mixed(text/plain,application/octet-stream,image/x-raw,text/plain)",
     {"Hi \u20ac", "The last part is kept."},
     {{"data.bin", std::string("\0\1LF\nCR\rCRLF\r\n\0\xff", 16)},
      {"raw.img", std::string("\n\nraw\0", 6)}},
     {}},
    {"uuencoded_attachment.eml",
     "A uuencoded attachment",
     "multipart/mixed(text/plain,application/octet-stream)",
     {"The picture is attached."},
     {{"pic.bin", ""}},  // bytes checked below
     {}},
    // Python records only the base64 faults (when the body is decoded); it keeps unknown
    // encoded words as written and reads no dates at parse time.
    {"defects_decoding.eml",
     "not-an-encoding and more",
     "multipart/mixed(text/plain,text/plain,application/octet-stream)",
     {"Text in a charset nobody knows.", ""},
     {{"bad.bin", "Hello world"}},
     {" undecodable-encoded-word", " undecodable-encoded-word", " unreadable-date",
      "1 charset-fallback", "2 charset-fallback", "3 bad-base64"}},
};

TEST(RealWorldParser, Fixtures) {
  for (const TFixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.file);
    TKvMIMEParser p;
    p.LoadFromFile(std::string(KV_TEST_DATA_DIR) + "/mime/" + c.file);
    ASSERT_NE(p.RootPart(), nullptr);
    EXPECT_EQ(Tree(*p.RootPart()), c.tree);
    const TMailView view = ShowMail(p);
    EXPECT_EQ(view.Subject, c.subject);
    ASSERT_EQ(view.Body.size(), c.body.size());
    for (std::size_t i = 0; i < c.body.size(); ++i)
      if (!c.body[i].empty()) {
        EXPECT_EQ(view.Body[i].Text, c.body[i]) << i;
      }
    ASSERT_EQ(view.Attachments.size(), c.attachments.size());
    for (std::size_t i = 0; i < c.attachments.size(); ++i) {
      EXPECT_EQ(view.Attachments[i].FileName, c.attachments[i].fileName);
      if (!c.attachments[i].bytes.empty()) {
        EXPECT_EQ(view.Attachments[i].Content.Decode(), c.attachments[i].bytes) << i;
      }
    }
    // Read after the display has consumed the text parts, as kvmail-cli does.
    EXPECT_EQ(DefectList(p), c.defects);
  }
}

TEST(RealWorldParser, UuencodeDecodesAndNamesAPartWithoutName) {
  std::string expected = "\x89PNG\r\n\x1a\n";
  for (int b = 0; b < 256; b += 3) expected += static_cast<char>(b);
  expected += "end of data\n";
  TKvMIMEParser p;
  p.LoadFromFile(std::string(KV_TEST_DATA_DIR) + "/mime/uuencoded_attachment.eml");
  EXPECT_EQ(AsStream(AsMul(p.RootPart())->GetPart(1))->Data(), expected);
  // Without a name of its own the part takes the begin line's.
  p.LoadFromBytes(
      Crlf({"Content-Type: multipart/mixed; boundary=u", "", "--u",
            "Content-Type: application/octet-stream", "Content-Transfer-Encoding: x-uue", "",
            "begin 644 a b.txt", "#86)C", "`", "end", "--u--"}));
  auto* part = AsStream(AsMul(p.RootPart())->GetPart(0));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->Data(), "abc");
  EXPECT_EQ(part->FFileName, "a b.txt");
  EXPECT_EQ(ShowMail(p).Attachments.size(), 1u);
}

struct TDelimiterCase {
  const char* line;
  TDelimiter kind;
};

TEST(RealWorldParser, DelimiterLines) {
  const TDelimiterCase cases[] = {
      {"--b", TDelimiter::Open},
      {"--b--", TDelimiter::Close},
      {"--b \t ", TDelimiter::Open},
      {"--b-- ", TDelimiter::Close},
      {"--b trailing text", TDelimiter::Open},
      {"--B", TDelimiter::Open},
      {"--bx", TDelimiter::Open},
      {" --b", TDelimiter::None},
      {"\t--b--", TDelimiter::None},
      {"-b", TDelimiter::None},
      {"--", TDelimiter::None},
      {"", TDelimiter::None},
  };
  for (const TDelimiterCase& c : cases) EXPECT_EQ(DelimiterKind(c.line, "--b"), c.kind) << c.line;
}

// A nested multipart whose boundary begins with its parent's keeps its own delimiters, at
// any depth below.
TEST(RealWorldParser, LongerNestedBoundaryIsNotTheParents) {
  TKvMIMEParser p;
  p.LoadFromBytes(Crlf({"Content-Type: multipart/mixed; boundary=b",
                        "",
                        "--b",
                        "Content-Type: multipart/mixed; boundary=bx",
                        "",
                        "--bx",
                        "Content-Type: multipart/alternative; boundary=bxy",
                        "",
                        "--bxy",
                        "",
                        "one",
                        "--bxy",
                        "",
                        "two",
                        "--bxy--",
                        "--bx--",
                        "--b",
                        "",
                        "three",
                        "--b--"}));
  ASSERT_NE(p.RootPart(), nullptr);
  EXPECT_EQ(Tree(*p.RootPart()),
            "multipart/mixed(multipart/mixed(multipart/alternative(text/plain,text/plain)),"
            "text/plain)");
  EXPECT_TRUE(p.Defects().empty());
}

struct THeaderEndCase {
  const char* name;
  std::string message;
  const char* subject;
  const char* body;
};

// The first line that is no field ends the header and is the body's first line, unless a
// field follows it (a fold without its blank); the same in a sub-part.
TEST(RealWorldParser, HeaderEndsAtALineThatIsNoField) {
  const THeaderEndCase cases[] = {
      {"root_text", Crlf({"Subject: s", "just text", "and more: text", "", "x"}), "s",
       "just text\r\nand more: text\r\n\r\nx"},
      {"root_broken_fold", Crlf({"Subject: long", "tail", "To: a@b", "", "x"}), "long tail", "x"},
      {"field_name_with_blank_is_no_field", Crlf({"Subject: s", "Dear Bob: hello", "", "x"}), "s",
       "Dear Bob: hello\r\n\r\nx"},
      {"obsolete_blank_before_colon", Crlf({"Subject : s", "", "x"}), "", "x"},
      {"last_line", Crlf({"Subject: s", "text"}), "s", "text"},
      {"sub_part",
       Crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: text/plain",
             "body right away", "", "more", "--b--"}),
       "", "body right away\r\n\r\nmore"},
  };
  for (const THeaderEndCase& c : cases) {
    TKvMIMEParser p;
    p.LoadFromBytes(c.message);
    const TMailView view = ShowMail(p);
    EXPECT_EQ(view.Subject, c.subject) << c.name;
    ASSERT_EQ(view.Body.size(), 1u) << c.name;
    EXPECT_EQ(view.Body[0].Text, c.body) << c.name;
  }
}

TEST(RealWorldParser, MboxFromLineOnlyFirst) {
  TKvMIMEParser p;
  p.LoadFromBytes(Crlf({"From a@b Tue Dec 22 02:00:00 2026", "Subject: s", "", "From me"}));
  EXPECT_EQ(p.Header().GetSubject(), "s");
  EXPECT_EQ(ShowMail(p).Body.at(0).Text, "From me");
  EXPECT_EQ(DefectList(p), std::vector<std::string>{" mbox-from-line"});
}

}  // namespace
}  // namespace kv
