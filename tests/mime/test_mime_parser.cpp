// The message parser: root choice, preamble and epilogue, reloads, files and the limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KvMIMEParser.h"
#include "mime_test_util.h"

namespace kv {
namespace {

using test::AsMul;
using test::AsStream;
using test::AsText;
using test::Crlf;

struct TRootCase {
  const char* name;
  const char* contentType;  // nullptr: no Content-Type field
  std::string_view cls;
};

class MimeRoot : public ::testing::TestWithParam<TRootCase> {};

TEST_P(MimeRoot, ClassFollowsContentType) {
  const TRootCase& c = GetParam();
  std::string msg = "Subject: s\r\n";
  if (c.contentType) msg += std::string("Content-Type: ") + c.contentType + "\r\n";
  // The body carries a "--b" part for every case, because a multipart whose delimiter never
  // appears would be read as text and hide the class under test. For the other types these lines
  // are plain content.
  msg += "\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n";
  TKvMIMEParser p;
  p.LoadFromBytes(msg);
  ASSERT_NE(p.RootPart(), nullptr);
  EXPECT_EQ(p.RootPart()->ClassName(), c.cls);
}

// The whole type has to match: "text/plainx" is an attachment although it starts like a text type.
// A value without a slash counts as no type and gives text, and multipart/report has no class of
// its own and is split as mixed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MimeRoot,
    ::testing::Values(
        TRootCase{"plain", "text/plain; charset=gb2312", "TKvMIMETextPart"},
        TRootCase{"case_ignored", "Text/Plain", "TKvMIMETextPart"},
        TRootCase{"html", "text/html", "TKvMIMEHtmlPart"},
        TRootCase{"missing_is_text", nullptr, "TKvMIMETextPart"},
        TRootCase{"not_a_type_is_text", "plain", "TKvMIMETextPart"},
        TRootCase{"prefix_is_not_enough", "text/plainx", "TKvMIMEStreamPart"},
        TRootCase{"mixed", "multipart/mixed; boundary=b", "TKvMIMEMulMixedPart"},
        TRootCase{"related", "multipart/related; boundary=b", "TKvMIMEResPart"},
        TRootCase{"alternative", "MULTIPART/ALTERNATIVE; BOUNDARY=b", "TKvMIMETxtHtmlPart"},
        TRootCase{"report_as_mixed", "multipart/report; boundary=b", "TKvMIMEMulMixedPart"},
        TRootCase{"octet_stream", "application/octet-stream", "TKvMIMEStreamPart"},
        TRootCase{"image", "image/png", "TKvMIMEStreamPart"}),
    [](const auto& info) { return std::string(info.param.name); });

// The encoding is found although a blank stands before its colon, and the empty line in front of
// the header does not end it.
TEST(MimeParser, TextRootTakesEveryBodyLine) {
  TKvMIMEParser p;
  p.LoadFromBytes(Crlf({"", "Content-Type: text/plain; charset=gb2312",
                        "Content-Transfer-Encoding : base64", "", "SGVs", "", "bG8="}));
  auto* root = AsText(p.RootPart());
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->FEncodingKnown);
  EXPECT_EQ(root->FEncoding, ME_Base64);
  EXPECT_EQ(root->Charset(), "gb2312");
  // The empty line between the two base64 lines is kept as a body line and ignored by the decoder:
  // "SGVs" gives "Hel" and "bG8=" gives "lo".
  EXPECT_EQ(root->FLines.Count(), 3u);
  EXPECT_EQ(p.Header().FFields.Entry(0), "Content-Type= text/plain; charset=gb2312");
  EXPECT_EQ(root->GetText(), "Hello");
}

TEST(MimeParser, PlainRfc822MessageIsText) {
  TKvMIMEParser p;
  p.LoadFromBytes(Crlf({"From: a@b", "Subject: hi", "", "Dear: you", "line"}));
  auto* root = AsText(p.RootPart());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->FEncoding, ME_7Bit);
  // "Dear: you" looks like a field, but it comes after the empty line that ends the header.
  EXPECT_EQ(p.Header().FFields.Count(), 2u);  // body lines are not fields
  EXPECT_EQ(root->GetText(), "Dear: you\r\nline");
}

TEST(MimeParser, MultipartRootDropsPreambleAndEpilogue) {
  TKvMIMEParser p;
  p.LoadFromBytes(Crlf({"Content-Type: multipart/mixed;", "\tboundary=\"abc\"", "", "preamble",
                        "--ABC", "Content-Type: text/plain", "", "one", "--abc",
                        "Content-Type: text/html", "", "<b>two</b>", "--abc--", "epilogue", "."}));
  auto* root = AsMul(p.RootPart());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->FBoundary, "--abc");
  // The lines start at the first delimiter, so the preamble is gone. "--ABC" matches the boundary
  // "--abc" without regard to case and is stored as written.
  EXPECT_EQ(root->FLines.ToVector().front(), "--ABC");
  ASSERT_EQ(root->PartCount(), 2u);
  EXPECT_EQ(AsText(root->GetPart(0))->GetText(), "one");
  // The second part ends at "--abc--"; otherwise the epilogue and the final dot would show up in
  // its text.
  EXPECT_EQ(AsText(root->GetPart(1))->GetText(), "<b>two</b>");
}

TEST(MimeParser, MultipartWithoutUsableBoundaryIsItsBodyAsText) {
  // Three ways to have no usable boundary: no parameter at all, the word only as the value of
  // another parameter, and a boundary that no body line matches.
  for (const char* type : {"multipart/mixed", "multipart/related; type=\"boundary\"",
                           "multipart/mixed; boundary=never"}) {
    TKvMIMEParser p;
    const std::string msg = std::string("Content-Type: ") + type + "\r\n\r\npre\r\n--x\r\n";
    p.LoadFromBytes(msg);
    auto* root = AsText(p.RootPart());
    ASSERT_NE(root, nullptr) << type;
    // The part reports text/plain although the message header still says multipart.
    EXPECT_EQ(root->MediaType(), "text/plain");
    EXPECT_EQ(root->GetText(), "pre\r\n--x") << type;
    ASSERT_EQ(p.Defects().size(), 1u);
    EXPECT_EQ(p.Defects()[0].Kind, TDefectKind::MissingBoundary);
    // The defect belongs to the root, whose part path is empty.
    EXPECT_EQ(p.Defects()[0].Part, "");
  }
}

TEST(MimeParser, AttachmentRootReadsTheMessageHeader) {
  TKvMIMEParser p;
  p.LoadFromBytes(Crlf({"Subject: file", "Content-Type: application/pdf; name=\"r.pdf\"",
                        "Content-Disposition: attachment", "Content-Transfer-Encoding: base64", "",
                        "SGVsbG8="}));
  auto* root = AsStream(p.RootPart());
  ASSERT_TRUE(root);
  // The disposition gives no filename, so the name comes from the Content-Type parameter.
  EXPECT_EQ(root->FFileName, "r.pdf");
  EXPECT_EQ(root->Data(), "Hello");
}

TEST(MimeParser, EmptyHeaderOnlyAndNul) {
  TKvMIMEParser p;
  p.LoadFromBytes("");
  // Empty input gives no root part at all, while a header without a body gives a text part with
  // empty text. Callers have to expect a null root.
  EXPECT_EQ(p.RootPart(), nullptr);
  EXPECT_EQ(p.Header().FFields.Count(), 0u);
  p.LoadFromBytes("Subject: only a header");
  ASSERT_NE(AsText(p.RootPart()), nullptr);
  EXPECT_EQ(AsText(p.RootPart())->GetText(), "");
  // A NUL is a byte like any other.
  const std::string withNul("Subject: a\r\n\r\nbody\0hidden\r\n", 27);
  p.LoadFromBytes(withNul);
  // The length is given because a plain literal would end at the NUL: 4 bytes for "body", 1 for
  // the NUL and 6 for "hidden". The final line break is not part of the text.
  EXPECT_EQ(AsText(p.RootPart())->GetText(), std::string("body\0hidden", 11));
  EXPECT_EQ(p.RawBytes(), withNul);
}

TEST(MimeParser, ReloadReplacesEverything) {
  TKvMIMEParser p;
  p.LoadFromBytes("Subject: one\r\nX-A: 1\r\n\r\nfirst");
  TMemoryStream s;
  s.Write("junk");
  s.Write("Subject: two\r\n\r\nsecond");
  // Loading starts at the stream's position, so the four bytes of "junk" are skipped.
  s.Position = 4;
  p.LoadFromStream(s);
  EXPECT_EQ(p.Header().FFields.Count(), 1u);
  EXPECT_EQ(p.Header().GetSubject(), "two");
  EXPECT_EQ(AsText(p.RootPart())->GetText(), "second");
}

TEST(MimeParser, FileErrorsNameTheFileAndChangeNothing) {
  TKvMIMEParser p;
  p.LoadFromBytes("Subject: kept\r\n\r\nx");
  try {
    p.LoadFromFile("/nonexistent/dir/mail.eml");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/mail.eml"), std::string::npos);
  }
  // The failed load must leave the header and the part tree of the earlier message in place.
  EXPECT_EQ(p.Header().GetSubject(), "kept");
  ASSERT_NE(p.RootPart(), nullptr);

  const auto path = std::filesystem::temp_directory_path() / "kvmime-load.eml";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded. Binary mode keeps the bare LF line ends.
  std::ofstream(path, std::ios::binary) << "Subject: file\n\nbody\n";
  p.LoadFromFile(path.string());
  EXPECT_EQ(p.Header().GetSubject(), "file");
  EXPECT_EQ(AsText(p.RootPart())->GetText(), "body");
  // A NUL does not end the text of a file either, past the first read chunk as well.
  std::string big = "Subject: nul\n\n" + std::string(3u << 20, 'x');
  big += std::string("\0tail", 5);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << big;
  p.LoadFromFile(path.string());
  // 3 MiB of x plus the NUL and "tail" make 3145733 bytes.
  EXPECT_EQ(AsText(p.RootPart())->GetText().size(), (3u << 20) + 5);
  EXPECT_EQ(p.RawBytes(), big);
  std::filesystem::remove(path);
}

// `levels` multiparts, each holding the next one, the innermost a text part.
std::string Nested(int levels) {
  // The head opens the levels from the outside in, and each closing line goes in front of the
  // tail. Two levels thus end with "--b1--" and then "--b0--". From eleven levels on, "--b1" is a
  // prefix of "--b10", so delimiters have to match as whole lines.
  std::string head, tail;
  for (int i = 0; i < levels; ++i) {
    const std::string b = "b" + std::to_string(i);
    head += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
    tail = "--" + b + "--\r\n" + tail;
  }
  return head + "Content-Type: text/plain\r\n\r\ndeep\r\n" + tail;
}

TEST(MimeLimits, NestingStopsAtTheLimit) {
  TKvMIMEParser p;
  p.LoadFromBytes(Nested(kMaxMultipartDepth + 50));
  int levels = 0;
  TKvMIMEPart* part = p.RootPart();
  while (auto* mul = AsMul(part)) {
    ++levels;
    ASSERT_EQ(mul->PartCount(), 1u);
    part = mul->GetPart(0);
  }
  // The root counts as the first level.
  EXPECT_EQ(levels, kMaxMultipartDepth);
  // The deeper part is kept whole as one attachment.
  auto* kept = AsStream(part);
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->Data().find("deep"), std::string_view::npos);

  // Exactly at the limit nothing is cut off, and the innermost text is still reached as a text
  // part.
  p.LoadFromBytes(Nested(kMaxMultipartDepth));
  part = p.RootPart();
  while (auto* mul = AsMul(part)) part = mul->GetPart(0);
  ASSERT_NE(AsText(part), nullptr);
  EXPECT_EQ(AsText(part)->GetText(), "deep");
}

// Counts the part itself as well as those below it, so the result includes the root.
std::size_t CountParts(TKvMIMEPart* part) {
  std::size_t n = 1;
  if (auto* mul = AsMul(part))
    for (std::size_t i = 0; i < mul->PartCount(); ++i)
      n += CountParts(mul->GetPart(static_cast<long>(i)));
  return n;
}

TEST(MimeLimits, PartCountIsCapped) {
  std::string msg = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (std::size_t i = 0; i < kMaxParts + 100; ++i) msg += "--b\r\n\r\nx\r\n";
  msg += "--b--\r\n";
  TKvMIMEParser p;
  p.LoadFromBytes(msg);
  // The message holds 100 sub-parts more than the cap. Since the root is counted too, at most
  // kMaxParts - 1 of them become parts.
  EXPECT_EQ(CountParts(p.RootPart()), kMaxParts);
}

}  // namespace
}  // namespace kv
