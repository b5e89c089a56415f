// Body decoding against its line-by-line definition, delimiter lines, and the buffer pool.
#include <gtest/gtest.h>

#include <random>

#include "KvBodyDecode.h"
#include "KvEmailCommon.h"
#include "KvMIMEBufferPool.h"
#include "KvMIMEParser.h"
#include "mime_test_util.h"

namespace kv {
namespace {

TEST(MimeDecode, DelimitersAtLineStartWithPaddingAndAnyLeadByte) {
  // A delimiter stands at the very start of its line; padding or other text may follow it.
  // An indented one is text. A boundary set by hand may start with a letter.
  for (const char* boundary : {"--b", "Xb"}) {
    TKvMIMEMulMixedPart mul;
    mul.FBoundary = boundary;
    const std::string b = boundary;
    mul.FLines.SetText("a-b\r\n -- x\r\n \t" + b + "\r\n" + b + " \t\r\n\r\none-" + b + "\r\n " +
                       b + "\r\n" + std::string(b.size(), '-') + "\n" + (b[0] == 'X' ? "xB" : b) +
                       "junk\r\n\r\ntwo\r\n" + b + "--");
    mul.Parse();
    ASSERT_EQ(mul.PartCount(), 2u) << boundary;
    EXPECT_EQ(test::AsText(mul.GetPart(0))->GetText(),
              "one-" + b + "\r\n " + b + "\r\n" + std::string(b.size(), '-'));
    EXPECT_EQ(test::AsText(mul.GetPart(1))->GetText(), "two");
  }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The body by the parser's rule: lines joined with CR LF, empty lines in front dropped,
// a last non-blank "." line ending the text, then the reference decoders.
std::string ReferenceBody(std::string_view body, TMIMEEncoding enc, bool dotEnds) {
  TKvMIMELines lines;
  lines.AssignView(body);
  std::vector<std::string_view> v = lines.ToVector();
  // A body ending in a break followed by nothing has no empty last line; one ending in
  // two breaks has.
  std::size_t last = v.size();
  if (dotEnds) {
    std::size_t k = v.size();
    while (k > 0 && Trim(v[k - 1]).empty()) --k;
    if (k > 0 && v[k - 1] == ".") last = k - 1;
  }
  std::string joined;
  bool started = false;
  for (std::size_t i = 0; i < last; ++i) {
    if (!started && v[i].empty()) continue;
    if (started) joined += "\r\n";
    joined += v[i];
    started = true;
  }
  if (enc == ME_Base64) return B64Decode(joined);
  if (enc == ME_QuotedPrintable) return QPDecode(joined);
  return joined;
}

TEST(MimeDecode, BodyMatchesTheLineByLineDefinition) {
  std::mt19937 rng(11);
  const std::string chars = "ab.= \t\r\n\r\n=0A=4f-";
  for (int round = 0; round < 20000; ++round) {
    std::string s(rng() % 40, ' ');
    for (char& c : s) c = chars[rng() % chars.size()];
    for (TMIMEEncoding enc : {ME_QuotedPrintable, ME_7Bit}) {
      for (bool dot : {false, true}) {
        ASSERT_EQ(DecodeBody(s, enc, dot), ReferenceBody(s, enc, dot))
            << "enc " << int(enc) << " dot " << dot << " [" << s << "]";
      }
    }
  }
}

// A part's body decoded piece by piece, at any piece size, is the whole decode: bodies with
// odd breaks (CR only, LF only, mixed), escapes and groups across the cuts, garbage, no
// final break.
TEST(MimeDecode, BodyInPiecesIsTheWholeDecode) {
  using namespace std::string_literals;
  std::vector<std::string> bodies = {"",
                                     "\r\n",
                                     "\n\n\r",
                                     "QUJD\r\nRA==\r\n",
                                     "\r\n\r\nQU\rJD\nRA",
                                     "a=\r\nb\n",
                                     "a=\rb\r",
                                     "x\r\r\ny=3D\n\n",
                                     "=4",
                                     "=",
                                     "line\nline2=\n",
                                     "a\r\n=\r\n=41\r\n",
                                     "soft=\r\n",
                                     "=\r\n\r\n",
                                     "t\xe9=E9=e9=\n\r\n",
                                     "begin 644 f\n#0V%T\n`\nend\n",
                                     "no begin\r\n",
                                     "begin 644 f\r\n#0V%T\r\n",
                                     "8bit \x00\xff\r\nlast\n\n"s};
  std::mt19937 rng(515);
  const std::string chars = "ab=\r\n\r\n=0A=4fQUJD `#\x00"s;
  for (int round = 0; round < 150; ++round) {
    std::string s(rng() % 30, ' ');
    for (char& c : s) c = chars[rng() % chars.size()];
    bodies.push_back(round % 4 == 0 ? "begin 644 r\n" + s : s);
  }
  for (const std::string& body : bodies) {
    for (TMIMEEncoding enc : {ME_Base64, ME_QuotedPrintable, ME_UUEncode, ME_7Bit, ME_Binary}) {
      const std::string whole = DecodeBody(body, enc, false, true);
      for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(5),
                                std::size_t(7), kDecodePieceInput}) {
        std::string joined;
        DecodeBodyPieces(
            body, enc, [&](std::string_view p) { joined += p; }, piece);
        ASSERT_EQ(joined, whole) << "enc " << int(enc) << " piece " << piece << " ["
                                 << ::testing::PrintToString(body) << "]";
      }
      // The text rule (a last "." line ends it, line breaks as CR LF) pulled the same way.
      const std::string text = DecodeBody(body, enc, true);
      for (std::size_t piece : {std::size_t(1), std::size_t(3), kDecodePieceInput}) {
        std::string joined;
        TBodyReader reader(body, enc, true, false, piece);
        for (std::string_view p; reader.Next(p);) joined += p;
        ASSERT_EQ(joined, text) << "text, enc " << int(enc) << " piece " << piece << " ["
                                << ::testing::PrintToString(body) << "]";
      }
      const TPartBytes handle(std::make_shared<const std::string>(body), body, enc);
      ASSERT_EQ(handle.Size(), whole.size());
      ASSERT_EQ(handle.Decode(), whole);
    }
  }
}

// A base64 body's fault is found wherever it stands in the body, long runs of clean lines
// before it or not.
TEST(MimeDecode, Base64FaultAnywhereInALongBody) {
  const std::string line = std::string(76, 'Q') + "\r\n";
  std::string clean;
  for (int i = 0; i < 40; ++i) clean += line;  // 3,040 letters: whole groups
  struct {
    std::size_t at;
    std::string put, detail;
  } const cases[] = {
      {0, "!", "byte 0x21 outside the alphabet"},
      {15, "\x80", "byte 0x80 outside the alphabet"},
      {16, "-", "byte 0x2d outside the alphabet"},
      {17, "=", "data behind the padding"},
      {2000, std::string(1, '\0'), "byte 0x00 outside the alphabet"},
      {clean.size(), "Q", "a length of 4n+1 characters"},
      {clean.size(), "QQ=", "wrong padding"},
      {clean.size(), "QQ==", ""},
      {clean.size() - 2, "\t \r\n", ""},
  };
  for (const auto& c : cases) {
    std::string body = clean;
    body.insert(c.at, c.put);
    TKvMIMEParser parser;
    parser.LoadFromBytes(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
        "application/x-a\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        body + "\r\n--b--\r\n");
    std::string found;
    for (const TMIMEDefect& d : parser.Defects())
      if (d.Kind == TDefectKind::BadBase64) found = d.Detail;
    EXPECT_EQ(found, c.detail) << c.at << " " << ::testing::PrintToString(c.put);
  }
}

// The charset check of a text part reads its body in pieces: a character cut between two
// pieces is still one character, a fault far into the body is still found.
TEST(MimeDecode, CharsetFaultAcrossPieces) {
  std::string utf8;  // "é" as escapes, soft line breaks between: 330 KB, cut anywhere
  for (int i = 0; i < 5000; ++i) utf8 += "=C3=A9=E4=BC=9A=F0=9F=98=80=C3=A9=\r\n";
  struct {
    std::string charset, encoding, body, detail;
  } const cases[] = {
      {"utf-8", "quoted-printable", utf8, ""},
      {"utf-8", "quoted-printable", utf8 + "=C3A", "text labelled UTF-8 is not UTF-8"},
      {"utf-8", "quoted-printable", utf8 + "=E4=BC", "text labelled UTF-8 is not UTF-8"},
      {"us-ascii", "quoted-printable", utf8, "8-bit text labelled us-ascii"},
      {"", "8bit", std::string(200000, 'a') + "\xe9", "8-bit text without a charset"},
      {"utf-8", "8bit", std::string(200000, 'a') + "\xe9", "text labelled UTF-8 is not UTF-8"},
      {"utf-8", "8bit", std::string(200000, 'a') + "\xc3\xa9\r\n.\r\n", ""},
      {"us-ascii", "7bit", std::string(200000, 'a'), ""},
      {"x-nobody", "8bit", "\xe9", "unknown charset \"x-nobody\""},
      {"iso-8859-1", "8bit", "\xe9", ""},
  };
  // The same whether the text was read for display first (the check then reuses what that
  // read found) or not.
  for (const bool readFirst : {false, true}) {
    for (const auto& c : cases) {
      TKvMIMEParser parser;
      parser.LoadFromBytes(
          "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain" +
          (c.charset.empty() ? std::string() : "; charset=" + c.charset) +
          "\r\nContent-Transfer-Encoding: " + c.encoding + "\r\n\r\n" + c.body + "\r\n--b--\r\n");
      if (readFirst) {
        auto* text = dynamic_cast<TKvMIMETextPart*>(
            static_cast<TKvMimeMulPart*>(parser.RootPart())->GetPart(0));
        ASSERT_NE(text, nullptr);
        EXPECT_FALSE(text->GetTextUtf8().empty());
      }
      std::string found;
      for (const TMIMEDefect& d : parser.Defects())
        if (d.Kind == TDefectKind::CharsetFallback) found = d.Detail;
      EXPECT_EQ(found, c.detail) << readFirst << " " << c.charset << " " << c.encoding << " "
                                 << c.body.size();
    }
  }
}

TEST(MimeDecode, CrLfCheckAndLineBreaks) {
  std::mt19937 rng(3);
  for (int round = 0; round < 5000; ++round) {
    std::string s(rng() % 70, 'x');
    for (char& c : s) c = "x\r\n"[rng() % 3];
    bool expected = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) expected = false;
      if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) expected = false;
    }
    ASSERT_EQ(AllBreaksCrLf(s), expected) << s;
    const char* br = FindLineBreak(s.data(), s.data() + s.size());
    ASSERT_EQ(static_cast<std::size_t>(br - s.data()),
              std::min(s.find('\r'), s.find('\n')) == std::string::npos
                  ? s.size()
                  : std::min(s.find('\r'), s.find('\n')));
  }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(MimeBufferPool, KeepsLargeBuffersOnly) {
  std::string big = TakeBuffer(kPooledBufferMin);
  const char* memory = big.data();
  big = "x";  // contents do not matter, the capacity does
  ReturnBuffer(std::move(big));
  std::string again = TakeBuffer(kPooledBufferMin / 2 * 2);
  EXPECT_EQ(again.data(), memory);
  EXPECT_TRUE(again.empty());
  std::string small = TakeBuffer(100);
  ReturnBuffer(std::move(small));
  ReturnBuffer(std::move(again));
  // A request larger than any kept buffer gets a new one.
  std::string larger = TakeBuffer(kPooledBufferMin * 2);
  EXPECT_NE(larger.data(), memory);
  EXPECT_GE(larger.capacity(), kPooledBufferMin * 2);
}

}  // namespace
}  // namespace kv
