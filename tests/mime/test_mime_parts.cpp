// Transfer encodings, the part factory, text parts, the multipart split and attachment parts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "KvBodyDecode.h"
#include "KvContentTypeDb.h"
#include "KvMIMEParser.h"
#include "mime_test_util.h"

namespace kv {
namespace {

using test::AsMul;
using test::AsStream;
using test::AsText;
using test::ParsedPart;

// Case does not matter, but the name has to match as a whole: "base64 (comment)" is not recognised
// and falls back to 7bit, as an empty name does.
TEST(MimeEncoding, Names) {
  const std::pair<const char*, TMIMEEncoding> cases[] = {
      {"BASE64", ME_Base64},
      {"Quoted-Printable", ME_QuotedPrintable},
      {"7BIT", ME_7Bit},
      {"8bit", ME_8Bit},
      {"binary", ME_Binary},
      {"x-uuencode", ME_UUEncode},
      {"UUENCODE", ME_UUEncode},
      {"x-uue", ME_UUEncode},
      {"", ME_7Bit},
      {"base64 (comment)", ME_7Bit},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(GetTransferEncoding(name), expected) << name;
}

// Gives the type lookup a small database of its own, so the results do not depend on the type
// lists installed on the machine.
class MimePartClass : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("kvmime-db-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "types") << "image/jpeg\napplication/pdf\nmultipart/signed\n";
    // An alias line holds the alias first and then the type it stands for.
    std::ofstream(dir_ / "aliases") << "image/pjpeg image/jpeg\n";
    std::ofstream(dir_ / "mime.types") << "# comment\ntext/csv csv\n";
    // The three lists are the type files, the alias files and the mime.types files. The last one
    // also names a file that does not exist, which the lookup has to pass over.
    SetContentTypeDbPaths({{(dir_ / "types").string()},
                           {(dir_ / "aliases").string()},
                           {(dir_ / "mime.types").string(), (dir_ / "missing").string()}});
  }
  void TearDown() override {
    // The paths set in SetUp outlast the fixture object, so they are put back for the tests that
    // follow, before the files they name are deleted.
    SetContentTypeDbPaths(DefaultContentTypeDbPaths());
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(MimePartClass, TableThenDatabase) {
  // The first rows have a class of their own; the rest are attachment parts when the database
  // knows the type, and give an empty class when it does not. Case and blanks around the type do
  // not matter.
  const std::pair<const char*, std::string_view> cases[] = {
      {" Text/HTML ", TKvMIMEHtmlPart::kClassName},
      {"text/plain", TKvMIMETextPart::kClassName},
      {"MULTIPART/MIXED", TKvMIMEMulMixedPart::kClassName},
      {"multipart/related", TKvMIMEResPart::kClassName},
      {"multipart/alternative", TKvMIMETxtHtmlPart::kClassName},
      {"application/octet-stream", TKvMIMEStreamPart::kClassName},
      {" image/jpeg", TKvMIMEStreamPart::kClassName},
      {"IMAGE/PJPEG", TKvMIMEStreamPart::kClassName},  // an alias
      {"text/csv", TKvMIMEStreamPart::kClassName},     // /etc/mime.types
      {"", TKvMIMEStreamPart::kClassName},             // names the database itself
      {"x-unknown/thing", ""},
  };
  for (const auto& [type, expected] : cases) {
    const TKvMIMEPartClass c = GetPartClass(type);
    EXPECT_EQ(c.Name, expected) << type;
    EXPECT_EQ(static_cast<bool>(c), !expected.empty()) << type;
    // An empty class has nothing to create, so Create is called only when the lookup found one.
    if (c) {
      EXPECT_EQ(c.Create()->ClassName(), expected);
    }
  }
  // As the parser asks: the table still answers, anything else is an attachment part.
  EXPECT_EQ(GetPartClass(" Text/HTML ", true).Name, TKvMIMEHtmlPart::kClassName);
  // With the second argument set, the type that gave an empty class above gives an attachment
  // part, so the caller always gets something to create.
  EXPECT_EQ(GetPartClass("x-unknown/thing", true).Name, TKvMIMEStreamPart::kClassName);
}

// The split makes its parts through the factory, with the fallbacks for multipart types
// without a class of their own and for texts sent as attachments.
TEST_F(MimePartClass, SplitMakesPartsThroughTheFactory) {
  TKvMIMEParser p;
  // multipart/signed is known to the database, multipart/x-new to nobody.
  p.LoadFromBytes(R"(Content-Type: multipart/mixed; boundary=b

--b
Content-Type: multipart/signed; boundary=c

--c

signed
--c--
--b
Content-Type: multipart/x-new; boundary=d

--d

new
--d--
--b
Content-Type: image/jpeg

jpeg
--b
Content-Type: x-unknown/thing

thing
--b
Content-Type: text/html
Content-Disposition: attachment; filename=a.html

<p>
--b

plain
--b--
)");
  auto* root = AsMul(p.RootPart());
  ASSERT_TRUE(root);
  // In message order: both multiparts split as mixed, whether the database knows them or not; the
  // image, the unknown type and the html sent as an attachment become attachment parts; the part
  // without a header is text.
  const std::string_view expected[] = {
      TKvMIMEMulMixedPart::kClassName, TKvMIMEMulMixedPart::kClassName,
      TKvMIMEStreamPart::kClassName,   TKvMIMEStreamPart::kClassName,
      TKvMIMEStreamPart::kClassName,   TKvMIMETextPart::kClassName,
  };
  // The count has to be right before the loop, which uses each part without a null check.
  ASSERT_EQ(root->PartCount(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(root->GetPart(static_cast<long>(i))->ClassName(), expected[i]) << i;
  // The signed part was really split at its own boundary c, not just given the class name.
  EXPECT_EQ(AsText(AsMul(root->GetPart(0))->GetPart(0))->GetText(), "signed");
  EXPECT_EQ(AsStream(root->GetPart(4))->FFileName, "a.html");
}

TEST(MimeTextPart, EncodingFromOwnHeaderOnly) {
  auto base64 = ParsedPart<TKvMIMETextPart>(
      {"Content-Type: text/plain", "Content-Transfer-Encoding: base64", "", "SGVsbG8="});
  EXPECT_EQ(base64->GetText(), "Hello");
  // Without a Content-Transfer-Encoding the body is 7bit, and a body line that looks like
  // one does not count.
  auto plain = ParsedPart<TKvMIMETextPart>(
      {"Content-Type: text/plain", "", "SGVsbG8=", "Content-Transfer-Encoding: base64"});
  EXPECT_EQ(plain->FEncoding, ME_7Bit);
  EXPECT_EQ(plain->GetText(), "SGVsbG8=\r\nContent-Transfer-Encoding: base64");
  // Field names and encoding names are both matched without regard to case, while the charset is
  // returned as written. In the body "=3D" stands for "=".
  auto lower = ParsedPart<TKvMIMETextPart>({"content-transfer-encoding: QUOTED-PRINTABLE",
                                            "content-type: text/plain; charset=GBK", "", "a=3Db"});
  EXPECT_EQ(lower->FEncoding, ME_QuotedPrintable);
  EXPECT_EQ(lower->Charset(), "GBK");
  EXPECT_EQ(lower->GetText(), "a=b");
}

struct TTextCase {
  const char* name;
  std::vector<std::string_view> lines;
  const char* expected;
};

class MimeGetText : public ::testing::TestWithParam<TTextCase> {};

TEST_P(MimeGetText, BodyLines) {
  const TTextCase& c = GetParam();
  TKvMIMETextPart part;
  // The part is filled by hand here, header lines first. Parse has to run before GetText, since it
  // finds the encoding and the start of the body.
  for (auto l : c.lines) part.FLines.Add(l);
  part.Parse();
  EXPECT_EQ(part.GetText(), c.expected);
  // GetText gives up the body lines on the first call, so a caller that needs the text twice has
  // to keep it.
  EXPECT_EQ(part.GetText(), "");  // consumed
}

// Empty lines at the start of the body are dropped, those at the end stay: "x" and two empty lines
// join to "x", CRLF, CRLF. A line with a single dot ends the text only when nothing but blank
// lines follows. Without an empty line to end the header, the last line is taken as the body.
INSTANTIATE_TEST_SUITE_P(
    Cases, MimeGetText,
    ::testing::Values(
        TTextCase{"qp_with_final_dot",
                  {"Content-Transfer-Encoding: quoted-printable", "", "a=3Db", "."},
                  "a=b"},
        TTextCase{"leading_empty_lines_vanish", {"X: y", "", "", "", "x", "", "y"}, "x\r\n\r\ny"},
        TTextCase{"trailing_empty_lines_stay", {"X: y", "", "x", "", ""}, "x\r\n\r\n"},
        TTextCase{"no_empty_line_gives_last_line", {"a: b", "c: d"}, "c: d"},
        TTextCase{"dot_inside_is_text", {"", "a", ".", "b"}, "a\r\n.\r\nb"},
        TTextCase{"dot_then_blanks_ends", {"", "a", ".", "", "  "}, "a"},
        TTextCase{"only_dot", {"", "."}, ""},
        TTextCase{"qp_soft_break_across_lines",
                  {"Content-Transfer-Encoding: quoted-printable", "", "a=", "b"},
                  "ab"},
        TTextCase{"empty", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MimeTextPart, LineBreaksOfAnyKindJoinWithCrLf) {
  TKvMIMEParser p;
  p.LoadFromBytes("Content-Type: text/plain\n\nx\ry\n\nz\r\n");
  // A lone CR, a lone LF and a CRLF each end a line, so the body has the four lines "x", "y", an
  // empty one and "z". They are joined by CRLF, and the break after the last one is dropped.
  EXPECT_EQ(AsText(p.RootPart())->GetText(), "x\r\ny\r\n\r\nz");
}

TEST(MimeSplit, SubPartsTakeTheirLinesUpToTheCloseDelimiter) {
  auto mul = std::make_unique<TKvMIMEMulMixedPart>();
  // The boundary is stored with its leading dashes and has to be set before Parse, which splits at
  // it.
  mul->FBoundary = "--b";
  for (auto l : {"preamble", "--b", "Content-Type: text/plain", "", "hi", "--B ", "", "second",
                 "--b--", "tail", "--b", "Content-Type: text/html", "", "epilogue part"})
    mul->FLines.Add(l);
  mul->Parse();
  // "--B " starts the second part in spite of its case and trailing blank. Nothing after "--b--"
  // counts, not even another "--b" line with a header of its own.
  ASSERT_EQ(mul->PartCount(), 2u);
  auto* first = AsText(mul->GetPart(0));
  auto* second = AsText(mul->GetPart(1));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->ClassName(), "TKvMIMETextPart");
  EXPECT_EQ(first->GetText(), "hi");
  // Without a Content-Type of its own a sub-part is text/plain.
  EXPECT_EQ(second->ClassName(), "TKvMIMETextPart");
  EXPECT_EQ(second->GetText(), "second");
  // An index out of range gives null at either end, so the result can be tested instead of the
  // index.
  EXPECT_EQ(mul->GetPart(-1), nullptr);
  EXPECT_EQ(mul->GetPart(2), nullptr);
  EXPECT_FALSE(mul->FLines.Empty());  // the multipart's own lines stay
}

TEST(MimeSplit, NoDelimiterNoParts) {
  // With an empty boundary the multipart has no parts, although one of its lines starts with
  // dashes.
  auto mul = ParsedPart<TKvMIMEMulMixedPart>({"a", "--c", "b"});
  EXPECT_EQ(mul->PartCount(), 0u);  // no boundary set
  TKvMIMEMulMixedPart m2;
  m2.FBoundary = "--b";
  // A delimiter has to start in the first column; trailing blanks are accepted, leading ones are
  // not.
  m2.FLines.Add(" --b");  // indented: text
  m2.FLines.Add("x");
  m2.Parse();
  EXPECT_EQ(m2.PartCount(), 0u);
}

struct TClassCase {
  const char* name;
  const char* header;  // the sub-part's header lines
  std::string_view cls;
};

class MimeSplitClass : public ::testing::TestWithParam<TClassCase> {};

TEST_P(MimeSplitClass, ClassFromOwnHeader) {
  const TClassCase& c = GetParam();
  TKvMIMEParser p;
  // The body holds an "--in" line so that the multipart cases find their boundary. To the other
  // types it is plain content.
  p.LoadFromBytes(std::string("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n") +
                  c.header +
                  "\r\n\r\n--in\r\n\r\nbody\r\n--b\r\nContent-Type: image/png\r\n\r\n--b--\r\n");
  auto* root = AsMul(p.RootPart());
  ASSERT_TRUE(root);
  ASSERT_EQ(root->PartCount(), 2u);
  EXPECT_EQ(root->GetPart(0)->ClassName(), c.cls);
  // The image part shows that the first part ended at the outer "--b" line, even when it was a
  // multipart with its own delimiter left open.
  EXPECT_EQ(root->GetPart(1)->ClassName(), TKvMIMEStreamPart::kClassName);
}

// An attachment disposition wins over a text type, and message/rfc822 is kept whole instead of
// being parsed as a message. The last case carries the empty line inside its header text, so its
// Content-Type lands in the body and has no effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, MimeSplitClass,
    ::testing::Values(
        TClassCase{"html_any_case", "content-type: TEXT/HTML; charset=utf-8", "TKvMIMEHtmlPart"},
        TClassCase{"none_is_text", "X-Other: 1", "TKvMIMETextPart"},
        TClassCase{"not_a_type_is_text", "Content-Type: garbage", "TKvMIMETextPart"},
        TClassCase{"unknown_type_is_attachment", "Content-Type: x-foo/bar", "TKvMIMEStreamPart"},
        TClassCase{"message_rfc822", "Content-Type: message/rfc822", "TKvMIMEStreamPart"},
        TClassCase{"text_attachment_kept_as_attachment",
                   "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt",
                   "TKvMIMEStreamPart"},
        TClassCase{"signed_splits_as_mixed",
                   "Content-Type: multipart/signed; protocol=\"x\";\r\n boundary=\"in\"",
                   "TKvMIMEMulMixedPart"},
        TClassCase{"folded_alternative", "Content-Type: multipart/alternative;\r\n\tboundary=in",
                   "TKvMIMETxtHtmlPart"},
        TClassCase{"related", "Content-Type: multipart/related; boundary=in", "TKvMIMEResPart"},
        TClassCase{"body_type_line_does_not_count", "X-A: 1\r\n\r\nContent-Type: text/html",
                   "TKvMIMETextPart"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MimeSplit, NestedMultipartWithoutBoundaryIsText) {
  TKvMIMEParser p;
  const std::string msg =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
      "multipart/alternative\r\n\r\nwords\r\n--b--\r\n";
  p.LoadFromBytes(msg);
  auto* root = AsMul(p.RootPart());
  ASSERT_TRUE(root);
  ASSERT_EQ(root->PartCount(), 1u);
  ASSERT_NE(AsText(root->GetPart(0)), nullptr);
  // The rule for the root holds for nested parts too: without a boundary the body is kept as text
  // instead of being lost in a multipart without parts.
  EXPECT_EQ(AsText(root->GetPart(0))->GetText(), "words");
}

TEST(MimeStreamPart, NamesAndData) {
  auto part = ParsedPart<TKvMIMEStreamPart>(
      {"Content-Type: application/octet-stream;", "\tname=\"a.txt\"",
       "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
       "\tfilename=\"a.txt\"", "", "SGVsbG8="});
  // The file name comes from the disposition and the part name from the Content-Type.
  EXPECT_EQ(part->FFileName, "a.txt");
  EXPECT_EQ(part->FPartName, "a.txt");
  EXPECT_EQ(part->DataSize(), 5);
  EXPECT_EQ(part->Data(), "Hello");
  // The type value keeps its parameters and its fold; the content type next to it is cut to the
  // bare type.
  EXPECT_EQ(part->FTypeValue, "application/octet-stream;\r\n\tname=\"a.txt\"");
  EXPECT_EQ(part->FContentType, "application/octet-stream");
  // Unlike a multipart, an attachment part keeps no lines after parsing; its bytes are reached
  // through Data.
  EXPECT_TRUE(part->FLines.Empty());
  TMemoryStream out;
  out.Write("0123456789");
  // Saving writes at the stream's position and overwrites what is there: five bytes from position
  // 2 replace "23456" and leave the position at 7.
  out.Position = 2;
  part->SaveToStream(out);
  EXPECT_EQ(out.Data, "01Hello789");
  EXPECT_EQ(out.Position, 7u);
}

// A parsed attachment is decoded when its bytes are first asked for, once, also when threads
// ask at the same time; its handle decodes after the parser is gone.
TEST(MimeStreamPart, DecodedWhenAskedOnceAndOutlivesTheParser) {
  auto parser = std::make_unique<TKvMIMEParser>();
  parser->LoadFromBytes(
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/png\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nSGVs\r\nbG8=\r\n--b\r\nContent-Type: "
      "application/x-a\r\n\r\nas is\r\n--b--\r\n");
  auto* root = AsMul(parser->RootPart());
  ASSERT_TRUE(root);
  auto* b64 = AsStream(root->GetPart(0));
  auto* plain = AsStream(root->GetPart(1));
  ASSERT_TRUE(b64 && plain);
  const TPartBytes kept = b64->Content();
  // This has to come before the first Data call. AsIs gives bytes only when the body can be used
  // undecoded, so a null pointer here means base64 that still waits for its decode.
  EXPECT_EQ(kept.AsIs().data(), nullptr);  // not decoded at parse
  // Sized before the threads start, since each thread writes through a reference to its own
  // element and the vector must not move them.
  std::vector<std::string_view> seen(4);
  std::vector<std::thread> threads;
  for (std::string_view& slot : seen) threads.emplace_back([&slot, b64] { slot = b64->Data(); });
  // The slots may be read only after every thread has ended.
  for (std::thread& t : threads) t.join();
  for (const std::string_view v : seen) {
    EXPECT_EQ(v, "Hello");
    // Equal addresses show that the threads share one decoded buffer; separate decodes could give
    // equal text at different places.
    EXPECT_EQ(v.data(), seen[0].data());  // one decode
  }
  // A body without a transfer encoding is viewed in the message, not copied.
  const std::string_view raw = parser->RawBytes();
  EXPECT_EQ(plain->Data(), "as is");
  // The view has to start inside the parser's own message bytes.
  EXPECT_TRUE(plain->Data().data() >= raw.data() && plain->Data().data() < raw.data() + raw.size());
  // Both handles are taken while the parser lives. After the reset the parts and the views taken
  // from the parser must not be used any more; only the handles keep their bytes.
  const TPartBytes asIs = plain->Content();
  parser.reset();
  EXPECT_EQ(kept.Decode(), "Hello");
  // The size is that of the decoded data, not of the eight base64 characters.
  EXPECT_EQ(kept.Size(), 5u);
  EXPECT_EQ(asIs.AsIs(), "as is");
}

struct TNameCase {
  const char* name;
  const char* disposition;
  const char* type;
  const char* fileName;
  const char* partName;
  const char* fileNameUtf8;
};

class MimeAttachmentNames : public ::testing::TestWithParam<TNameCase> {};

TEST_P(MimeAttachmentNames, Read) {
  const TNameCase& c = GetParam();
  TKvMIMEStreamPart part;
  part.FLines.Add(std::string("Content-Type: ") + c.type);
  // An empty disposition means no such field at all, not a field with an empty value.
  if (*c.disposition) part.FLines.Add(std::string("Content-Disposition: ") + c.disposition);
  part.FLines.Add("");
  part.FLines.Add("x");
  part.Parse();
  // The file name holds the decoded bytes in their own charset, and the UTF-8 field holds the same
  // name converted. The two differ only when the name is not UTF-8 already.
  EXPECT_EQ(part.FFileName, c.fileName);
  EXPECT_EQ(part.FPartName, c.partName);
  EXPECT_EQ(part.FFileNameUtf8, c.fileNameUtf8);
  // Without a Content-Transfer-Encoding the body is kept as 7bit.
  EXPECT_EQ(part.Data(), "x");
}

// Names are read only for an attachment disposition, so an inline part has none even with a name
// parameter. Of two filename parameters the last one counts, and an empty or missing one falls
// back to the Content-Type name. In the GBK cases the name keeps D6 D0, while the UTF-8 form holds
// E4 B8 AD.
INSTANTIATE_TEST_SUITE_P(
    Cases, MimeAttachmentNames,
    ::testing::Values(
        TNameCase{"b_word", "attachment; filename=\"=?gbk?B?YS50eHQ=?=\"", "a/b", "a.txt", "",
                  "a.txt"},
        TNameCase{"q_word", "attachment; filename=\"=?gbk?Q?a=2Etxt?=\"", "a/b", "a.txt", "",
                  "a.txt"},
        TNameCase{"q_text_starting_with_equals", "attachment; filename=\"=?gbk?Q?=61.txt?=\"",
                  "a/b", "a.txt", "", "a.txt"},
        TNameCase{"text_around_word_stays", "attachment; filename=\"x=?gbk?B?YS50eHQ=?=y\"", "a/b",
                  "xa.txty", "", "xa.txty"},
        TNameCase{"unknown_encoding_undecoded", "attachment; filename=\"=?gbk?X?YS50eHQ=?=\"",
                  "a/b", "=?gbk?X?YS50eHQ=?=", "", "=?gbk?X?YS50eHQ=?="},
        TNameCase{"inline_has_no_names", "inline; filename=\"a.txt\"", "a/b; name=\"n\"", "", "",
                  ""},
        TNameCase{"last_filename_wins", "attachment; filename=\"a\"; filename=\"b\"", "a/b", "b",
                  "", "b"},
        TNameCase{"unquoted", "attachment; filename=a.txt", "a/b", "a.txt", "", "a.txt"},
        TNameCase{"disposition_any_case", "ATTACHMENT; FileName=\"a.txt\"", "a/b", "a.txt", "",
                  "a.txt"},
        TNameCase{"empty_filename_falls_back_to_name", "attachment; filename=\"\"",
                  "a/b; name=\"n.pdf\"", "n.pdf", "n.pdf", "n.pdf"},
        TNameCase{"missing_filename_falls_back_to_name", "attachment", "a/b; name=n.pdf", "n.pdf",
                  "n.pdf", "n.pdf"},
        TNameCase{"rfc2231_utf8", "attachment; filename*=UTF-8''%E4%B8%AD.txt", "a/b",
                  "\xE4\xB8\xAD.txt", "", "\xE4\xB8\xAD.txt"},
        TNameCase{"rfc2231_continuations_gbk",
                  "attachment;\r\n filename*0*=gbk''%D6%D0;\r\n filename*1*=%CE%C4.doc", "a/b",
                  "\xD6\xD0\xCE\xC4.doc", "", "\xE4\xB8\xAD\xE6\x96\x87.doc"},
        TNameCase{"raw_gbk_name", "attachment; filename=\"\xD6\xD0.txt\"", "a/b", "\xD6\xD0.txt",
                  "", "\xE4\xB8\xAD.txt"},
        TNameCase{"no_disposition", "", "a/b; name=\"n\"", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MimeStreamPart, HeaderEndsAtFirstEmptyLine) {
  // No Content-Transfer-Encoding: still a body, kept as 7bit, with its names.
  auto csv =
      ParsedPart<TKvMIMEStreamPart>({"content-type: text/csv; name=t.csv",
                                     "content-disposition: attachment", "", "a,b", "", "c,d"});
  EXPECT_EQ(csv->FFileName, "t.csv");
  // Only the first empty line ends the header; the second one belongs to the data.
  EXPECT_EQ(csv->Data(), "a,b\r\n\r\nc,d");
  // An empty Content-Transfer-Encoding is 7bit too; the header ends at the empty line.
  auto empty = ParsedPart<TKvMIMEStreamPart>({"Content-Transfer-Encoding:", "", "x"});
  EXPECT_EQ(empty->FEncoding, ME_7Bit);
  EXPECT_EQ(empty->Data(), "x");
  auto qp =
      ParsedPart<TKvMIMEStreamPart>({"Content-Transfer-Encoding: quoted-printable", "", "a=", "b"});
  // The soft break at the end of "a=" joins the two lines, as it does in a text part.
  EXPECT_EQ(qp->Data(), "ab");
  auto none = ParsedPart<TKvMIMEStreamPart>({"Content-Type: a/b"});
  // Without an empty line there is no body, so the data is empty. A text part differs here: it
  // takes the last line as its text.
  EXPECT_EQ(none->DataSize(), 0);
  TMemoryStream out;
  none->SaveToStream(out);
  EXPECT_EQ(out.Size(), 0u);
}

TEST(MimeStreamPart, HeaderValuesRunToTheEndOfTheLine) {
  auto part = ParsedPart<TKvMIMEStreamPart>({"Content-Type: image/png;", "continued-without-colon",
                                             "Content-Location: http://example.com/a:b",
                                             "Content-Base: http://example.com/",
                                             "Content-ID: <img1@x>", ""});
  // A field is cut at its first colon only, so the later colons stay in the value.
  EXPECT_EQ(part->FContentLocation, "http://example.com/a:b");
  EXPECT_EQ(part->FContentBase, "http://example.com/");
  // The id is returned without its angle brackets.
  EXPECT_EQ(part->ContentIdValue(), "img1@x");
  // A line without a colon is taken as a fold of the field before it and is given the missing
  // blank.
  EXPECT_EQ(part->FTypeValue, "image/png;\r\n continued-without-colon");
  EXPECT_EQ(part->MediaType(), "image/png");
}

TEST(MimeStreamPart, DecodeParamValue) {
  // The argument is a whole "name=value" text, split at its first "=", so the later ones inside
  // the encoded word do no harm. Without any "=" the result is empty.
  EXPECT_EQ(TKvMIMEStreamPart::DecodeParamValue("filename=\"=?gbk?B?YS50eHQ=?=\""), "a.txt");
  EXPECT_EQ(TKvMIMEStreamPart::DecodeParamValue("name=\"plain\""), "plain");
  EXPECT_EQ(TKvMIMEStreamPart::DecodeParamValue("name"), "");
}

}  // namespace
}  // namespace kv
