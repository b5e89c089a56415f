// A text read a run at a time (TTextReader) is the text GetTextUtf8 gives, wherever the body
// and the runs are cut: the decoders and the charset conversion carry their state across.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "KvTextReader.h"

namespace kv {
namespace {

using namespace std::string_literals;

std::string Message(const std::string& charset, const std::string& encoding,
                    const std::string& body) {
  std::string m = "Subject: t\r\nContent-Type: text/html";
  if (!charset.empty()) m += "; charset=" + charset;
  return m + "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body;
}

struct TCase {
  const char* name;
  std::string charset, encoding, body;
};

const TCase kCases[] = {
    {"QP soft breaks inside characters", "utf-8", "quoted-printable",
     "<p>caf=C3=\r\n=A9 =E4=B8=\r\n=AD=E6=96=87</p>=\r\n<p>x=3D</p>=\r\n"},
    {"LF breaks, blank lines in front, a last dot line", "utf-8", "8bit",
     "\n\n<p>\xE4\xB8\xAD\xE6\x96\x87</p>\n\r<p>b</p>\n.\n\n"},
    {"UTF-8 with stray bytes, one cut off at the end", "utf-8", "8bit",
     "<p>a\xFF"
     "b\xE4\xB8</p>\xC0\x80\x85 \xF0\x9F\x98\x80\xED\xA0\x80\xC3"},
    {"labelled UTF-8, reads as GB18030", "utf-8", "8bit", "<p>\xD6\xD0\xCE\xC4</p>"},
    {"unlabelled GB18030", "", "8bit", "<p>\xD6\xD0\xCE\xC4 \x81\x30\x81\x30</p>"},
    {"unlabelled, neither UTF-8 nor GB18030", "", "8bit",
     "<p>\x80\xFF"
     "A\xE9</p>"},
    {"us-ascii on UTF-8", "us-ascii", "8bit", "<p>\xE4\xB8\xAD</p>"},
    {"gb2312 in quoted-printable", "gb2312", "quoted-printable",
     "<p>=D6=D0=CE=C4=B1=E0=C2=EB</p>=\r\n<p>=D6=\r\n=D0</p>"},
    {"shift_jis", "shift_jis", "8bit", "<p>\x93\xFA\x96\x7B\x8C\xEA</p>"},
    {"UTF-16 in base64 with line breaks", "utf-16", "base64",
     "//48AHAAPg\r\nAtTodlIABh\r\nAGIAYwA8AC\r\n8AcAA+AA0A\r\nCgA="},
    {"UTF-8 in base64 with line breaks", "utf-8", "base64",
     "PHA+5Li\r\nt5paH5a\r\n2X56ymP\r\nC9wPg0K\r\nPHA+w6k\r\n8L3A+"},
    {"ISO-2022-JP, shifts across pieces", "iso-2022-jp", "7bit",
     "<p>\x1B$BF|K\\8l\x1B(B abc \x1B$B$\"\x1B(B</p>"},
    {"HZ, converted whole", "hz-gb-2312", "7bit", "<p>~{VPND~} a~~b</p>"},
    {"Latin-1", "iso-8859-1", "quoted-printable", "<p>caf=E9 =80</p>"},
    {"a label that does not fit and no fallback reads", "iso-8859-8", "8bit",
     "<p>\xFF\xFB\x41</p>"},
    {"unknown label", "x-unknown-thing", "8bit", "<p>\xFF\xFE</p>"},
    {"all ASCII", "koi8-r", "7bit", "<p>plain</p>\r\n"},
    {"empty body", "utf-8", "base64", ""},
    {"unlabelled, its meta names the charset", "", "quoted-printable",
     "<html><head><meta charset=3D\"windows-1251\"></head>=\r\n<p>=CF=F0=E8=E2=E5=F2</p>"},
    {"us-ascii, the meta's http-equiv names it", "us-ascii", "8bit",
     "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">"
     "<p>\xF0\xD2\xC9\xD7\xC5\xD4</p>"},
    {"unlabelled Western text, guessed", "", "8bit",
     "<p>Gr\xFC\xDF"
     "e aus M\xFCnchen, sch\xF6ne Tage</p>"},
    {"windows-1252 bytes under a Latin-1 label", "latin1", "8bit", "<p>\x93q\x94 \x80 \x81</p>"},
};

std::string Joined(TTextReader& reader, std::size_t runBytes) {
  std::string joined;
  for (std::string run; !(run = reader.Next(runBytes)).empty();) {
    // Never a character split: a run ends before a lead byte or at the text's end.
    if (run.size() > runBytes) {
      EXPECT_EQ((static_cast<unsigned char>(run[1]) & 0xC0), 0x80u) << "only one long character";
    }
    joined += run;
  }
  return joined;
}

// An 8-bit body comes in one piece; the same bytes in quoted-printable come cut anywhere.
std::string QuotedPrintable(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 || ch == '=') {
      static const char kHex[] = "0123456789ABCDEF";
      out += '=';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

TEST(TextReader, RunsJoinedAreTheWholeConversion) {
  std::vector<TCase> cases(std::begin(kCases), std::end(kCases));
  for (const TCase& c : kCases)
    if (c.encoding == "8bit")
      cases.push_back({c.name, c.charset, "quoted-printable", QuotedPrintable(c.body)});
  for (const TCase& c : cases) {
    TKvMIMEParser whole;
    whole.LoadFromBytes(Message(c.charset, c.encoding, c.body));
    auto* part = dynamic_cast<TKvMIMETextPart*>(whole.RootPart());
    ASSERT_NE(part, nullptr) << c.name;
    const std::string body(part->FLines.RawText());
    const TMIMEEncoding encoding = part->FEncoding;
    const std::string expected = part->GetTextUtf8();
    for (std::size_t pieceInput : {1, 2, 3, 5, 7, 64 << 10}) {
      for (std::size_t runBytes : {1, 2, 3, 4, 7, 4096}) {
        auto holder = std::make_shared<const std::string>(body);
        TTextReader reader(holder, *holder, encoding, c.charset, pieceInput, true);
        ASSERT_EQ(Joined(reader, runBytes), expected)
            << c.name << " (" << c.encoding << "), pieces of " << pieceInput << ", runs of "
            << runBytes;
      }
    }
  }
}

// The guess of an unlabelled text reads its first 64 KiB, however the text comes: a text far
// longer, whose later bytes alone would read otherwise, gives the whole conversion in pieces.
TEST(TextReader, GuessedTextLongerThanItsSample) {
  std::string body;
  while (body.size() < (80 << 10))
    body +=
        "<p>Gr\xFC\xDF"
        "e aus M\xFCnchen, sch\xF6ne Tage</p>\r\n";
  body += "<p>\xD6\xD0\xCE\xC4</p>\r\n";
  TKvMIMEParser whole;
  whole.LoadFromBytes(Message("", "8bit", body));
  auto* part = dynamic_cast<TKvMIMETextPart*>(whole.RootPart());
  ASSERT_NE(part, nullptr);
  const std::string text(part->FLines.RawText());
  const std::string expected = part->GetTextUtf8();
  EXPECT_NE(expected.find("M\xC3\xBCnchen"), std::string::npos);
  for (std::size_t pieceInput : {7, 4096, 64 << 10}) {
    auto holder = std::make_shared<const std::string>(text);
    TTextReader reader(holder, *holder, part->FEncoding, "", pieceInput, true);
    EXPECT_EQ(Joined(reader, 4096), expected) << pieceInput;
  }
}

// The display hands a big HTML text of the message itself over as a reader when asked (a
// message inside it keeps its text), and the charset check of Defects() answers as it did.
TEST(TextReader, DisplayHandsOverAReaderWhenAsked) {
  const std::string html = "<p>caf=C3=A9 \xFF</p>=\r\n" + std::string(300, 'x');
  const std::string inner = "Subject: in\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" +
                            std::string(300, 'y') + "</p>\r\n";
  const std::string m =
      "Subject: t\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable"
      "\r\n\r\n" +
      html + "\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>small</p>\r\n--b\r\n" +
      "Content-Type: message/rfc822\r\n\r\n" + inner + "--b--\r\n";
  TKvMIMEParser plain, read;
  plain.LoadFromBytes(m);
  read.LoadFromBytes(m);
  const TMailView expected = ShowMail(plain);
  TMailView view = ShowMail(read, TShowOptions{.HtmlReaderFrom = 200});
  ASSERT_EQ(view.Body.size(), expected.Body.size());
  ASSERT_EQ(view.Body.size(), 4u);  // the big text, the small one, the heading, its text
  EXPECT_TRUE(view.Body[0].Reader != nullptr && view.Body[0].Text.empty());
  for (std::size_t i = 1; i < view.Body.size(); ++i) EXPECT_EQ(view.Body[i].Reader, nullptr);
  ReadTexts(view.Body);
  for (std::size_t i = 0; i < view.Body.size(); ++i) {
    EXPECT_EQ(view.Body[i].Reader, nullptr);
    EXPECT_EQ(view.Body[i].Text, expected.Body[i].Text) << i;
  }
  EXPECT_EQ(read.Defects(), plain.Defects());
  EXPECT_FALSE(plain.Defects().empty());  // "text labelled UTF-8 is not UTF-8"
}

}  // namespace
}  // namespace kv
