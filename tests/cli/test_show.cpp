// End-to-end: run kvmail-cli show on the fixture messages and read what it prints.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli_run.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = KVMAIL_FIXTURES;

// ---- A strict JSON reader: rejects what a careless writer gets wrong (raw control
// characters, bad escapes, invalid UTF-8, trailing bytes). -----------------------------

struct TJson;
using TJsonArray = std::vector<TJson>;
using TJsonObject = std::map<std::string, TJson>;

struct TJson {
  std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<TJsonArray>,
               std::shared_ptr<TJsonObject>>
      v;
  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(v); }
  const std::string& Str() const { return std::get<std::string>(v); }
  double Num() const { return std::get<double>(v); }
  const TJsonArray& Arr() const { return *std::get<std::shared_ptr<TJsonArray>>(v); }
  const TJsonObject& Obj() const { return *std::get<std::shared_ptr<TJsonObject>>(v); }
  const TJson& operator[](const std::string& key) const { return Obj().at(key); }
  const TJson& operator[](std::size_t i) const { return Arr().at(i); }
};

class TJsonReader {
 public:
  explicit TJsonReader(std::string_view text) : s_(text) {}

  TJson Document() {
    TJson value = Value();
    Space();
    if (i_ != s_.size()) Fail("trailing bytes");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("JSON: " + what + " at byte " + std::to_string(i_));
  }
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }
  bool Eat(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Eat(c)) Fail(std::string("expected ") + c);
  }
  bool Word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  TJson Value() {
    Space();
    if (i_ >= s_.size()) Fail("unexpected end");
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      auto obj = std::make_shared<TJsonObject>();
      if (!Eat('}')) {
        do {
          Space();
          std::string key = String();
          Expect(':');
          if (!obj->emplace(key, Value()).second) Fail("duplicate key " + key);
        } while (Eat(','));
        Expect('}');
      }
      return {obj};
    }
    if (c == '[') {
      ++i_;
      auto arr = std::make_shared<TJsonArray>();
      if (!Eat(']')) {
        do arr->push_back(Value());
        while (Eat(','));
        Expect(']');
      }
      return {arr};
    }
    if (c == '"') return {String()};
    if (Word("null")) return {nullptr};
    if (Word("true")) return {true};
    if (Word("false")) return {false};
    std::size_t end = i_;
    while (end < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[end])) ||
                               std::string_view("+-.eE").find(s_[end]) != std::string_view::npos))
      ++end;
    if (end == i_) Fail("unexpected byte");
    const double number = std::stod(std::string(s_.substr(i_, end - i_)));
    i_ = end;
    return {number};
  }

  unsigned Hex4() {
    if (i_ + 4 > s_.size()) Fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= h - '0';
      else if (h >= 'a' && h <= 'f')
        v |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F')
        v |= h - 'A' + 10;
      else
        Fail("bad \\u escape");
    }
    return v;
  }

  static void PutUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string String() {
    if (i_ >= s_.size() || s_[i_] != '"') Fail("expected a string");
    ++i_;
    std::string out;
    while (true) {
      if (i_ >= s_.size()) Fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) Fail("raw control character in a string");
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) Fail("unterminated escape");
        const char e = s_[i_++];
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            std::uint32_t cp = Hex4();
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (!Word("\\u")) Fail("lone high surrogate");
              const unsigned lo = Hex4();
              if (lo < 0xDC00 || lo > 0xDFFF) Fail("bad low surrogate");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              Fail("lone low surrogate");
            }
            PutUtf8(out, cp);
            break;
          }
          default:
            Fail("bad escape");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      // A UTF-8 sequence, checked for shortest form and range.
      const std::size_t n = (c & 0xE0) == 0xC0   ? 2
                            : (c & 0xF0) == 0xE0 ? 3
                            : (c & 0xF8) == 0xF0 ? 4
                                                 : 0;
      if (n == 0 || i_ + n > s_.size()) Fail("invalid UTF-8");
      std::uint32_t cp = c & (0x7F >> n);
      for (std::size_t k = 1; k < n; ++k) {
        const unsigned char t = static_cast<unsigned char>(s_[i_ + k]);
        if ((t & 0xC0) != 0x80) Fail("invalid UTF-8");
        cp = (cp << 6) | (t & 0x3F);
      }
      const std::uint32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
      if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail("invalid UTF-8");
      out.append(s_.substr(i_, n));
      i_ += n;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// ---- Running the program -------------------------------------------------------------

using kv::test::ReadAll;
using kv::test::TRun;

class ShowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvmail-show-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tmp_ = pattern;
  }
  void TearDown() override { fs::remove_all(tmp_); }

  TRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), KVMAIL_CLI);
    return kv::test::RunCli(std::move(args));
  }

  TJson ShowJson(const std::string& fixture) {
    TRun run = Run({"show", "--json", (kFixtures / fixture).string()});
    EXPECT_EQ(run.status, 0) << fixture << ": " << run.err;
    EXPECT_EQ(run.err, "") << fixture;
    return TJsonReader(run.out).Document();
  }

  fs::path tmp_;
};

// "type(child,child)" of the part tree, so a whole tree fits in one expectation.
std::string TypeTree(const TJson& node) {
  std::string s = node["type"].Str();
  const TJsonArray& parts = node["parts"].Arr();
  if (parts.empty()) return s;
  s += "(";
  for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? "," : "") + TypeTree(parts[i]);
  return s + ")";
}

std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

struct TPiece {
  const char* type;
  const char* text;  // compared after trailing line breaks are cut
};
struct TAttachment {
  const char* name;
  const char* filename;
  int size;
  const char* sha256;
};
struct TCase {
  const char* fixture;
  const char* subject;
  std::vector<const char*> fromHas, toHas;
  const char* date;  // nullptr: JSON null
  std::vector<TPiece> body;
  std::vector<TAttachment> attachments;
  const char* tree;
};

const TCase kCases[] = {
    {"mixed_alternative_attachments.eml",
     "第四季度报告",
     {"李伟", "<li.wei@example.com>"},
     {"张三", "<zhang.san@example.org>"},
     "2026-12-14T01:15:00Z",
     {{"text/html", "<html><body><p>张三，你好：</p><p>附件是第四季度报告。</p></body></html>"}},
     {{"report-q4.pdf", "report-q4.pdf", 83,
       "78a89c6ac3d0fb6e94ff83c65f0bcc6e0ab50baf3ad1ff0f4c4cc47da4eab656"},
      {"figures.csv", "figures.csv", 30,
       "7d4f2728586284aa9bdc003ef79b993e8275bc205b9efefc872f6fcae15e9b40"}},
     "multipart/mixed(multipart/alternative(text/plain,text/html),application/pdf,text/csv)"},
    {"html_inline_image_attachment.eml",
     "Contract draft with logo",
     {"Wang Fang", "<wang.fang@example.net>"},
     {"Zhao Min", "<zhao.min@example.org>"},
     "2026-12-15T21:40:12Z",
     {{"text/html",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=us-ascii\">"
       "</head><body><p>Please find the draft attached.</p><img src=\"cid:logo@example.com\" "
       "alt=\"logo\"></body></html>"}},
     // The cid: image names a file: listed as well, so it can be saved.
     {{"logo.png", "logo.png", 69,
       "2aed3b44e22718a344a6ab58d253c73a322fbab5a208ccf9fa0e7538ff32f643"},
      {"合同.docx", "合同.docx", 281,
       "0c1ed61eed0abd96876d564f06758b349fc1a638e799f50c425bc8e71c97564a"}},
     "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png)),"
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document)"},
    {"related_alternative.eml",
     "Photo from the trip",
     {"Chen Jie"},
     {"Liu Yang"},
     "2026-12-16T08:05:33Z",
     {{"text/html",
       "<html><body><div>Here it is.</div><img src=\"cid:A1B2C3D4-photo\"></body></html>"}},
     {{"photo.png", "photo.png", 69,
       "2aed3b44e22718a344a6ab58d253c73a322fbab5a208ccf9fa0e7538ff32f643"}},
     "multipart/related(multipart/alternative(text/plain,text/html),image/png)"},
    {"gbk_8bit_plain.eml",
     "会议通知",
     {"王强", "<wang.qiang@example.cn>"},
     {"team"},
     "2026-12-17T02:00:00Z",
     {{"text/plain", "各位好：\r\n明天上午十点在三楼会议室开会。"}},
     {},
     "text/plain"},
    {"utf8_quoted_printable.eml",
     "你好 QP",
     {"Sun Li"},
     {"Zhou Tao"},
     "2026-12-18T22:59:59Z",
     {{"text/plain",
       "你好，世界！这一行很长，需要软换行才能放进七十六个字符以内，所以编码器会把它拆开。\r\n"
       "Second line = 2."}},
     {},
     "text/plain"},
    {"rfc822_no_mime.eml",
     "Maintenance tonight",
     {"admin@old.example.edu"},
     {"users@old.example.edu"},
     "2026-12-19T15:00:00Z",
     {{"text/plain",
       "The server will be down from 22:00 to 23:00.\r\nContent-Type: looks like a header but "
       "is body text.\r\n\r\n-- admin"}},
     {},
     "text/plain"},
    {"signed_mixed_attachment.eml",
     "Signed build log",
     {"Ma Lin"},
     {"ci@example.org"},
     "2026-12-20T12:00:00Z",
     {{"text/plain", "Log attached."}},
     {{"build.log", "build.log", 40,
       "325379a1158eeb47d5cdbbd9bc93949abd7adc058a24cb15df78484fa29b95f9"},
      {"OpenPGP_signature.asc", "OpenPGP_signature.asc", 92,
       "87cbf734849444d7488df314f0de10b53065f0b6e3ce69a81c6eb772ef632de3"}},
     "multipart/signed(multipart/mixed(text/plain,application/octet-stream),"
     "application/pgp-signature)"},
    {"forwarded_message_rfc822.eml",
     "Fwd: Original question",
     {"Ma Lin"},
     {"Xu Ke"},
     "2026-12-21T02:30:00Z",
     {{"text/plain", "See the forwarded message."}},
     {{"", "Original question.eml", 206,
       "06ed4abcce58c636f0cc67b39f4688ac34e26639a459df32b42df1d643f1904c"}},
     "multipart/mixed(text/plain,message/rfc822)"},
    {"folded_headers.eml",
     "Folded 汉字 subject",
     {"Zheng Wen", "<zheng.wen@example.com>"},
     {"a@example.org"},
     "2026-12-22T01:02:03Z",
     {{"text/plain", "Folded headers above."}},
     {},
     "multipart/mixed(text/plain)"},
    {"boundary_unclosed.eml",
     "Cut short",
     {"sender@example.com"},
     {"you@example.org"},
     "2026-12-22T03:00:00Z",
     {{"text/plain", "Body before the attachment."}},
     {{"data.bin", "data.bin", 48,
       "4dbdc2b2b62cb00749785bc84202236dbc3777d74660611b8e58812f0cfde6c3"}},
     "multipart/mixed(text/plain,application/octet-stream)"},
    {"mailing_list_footer.eml",
     "[dev] Release 2.1 tomorrow",
     {"Hu Jun"},
     {"dev@lists.example.org"},
     "2026-12-23T10:00:00Z",
     {{"text/plain", "The release is planned for tomorrow."},
      {"text/plain",
       "_______________________________________________\r\ndev mailing list\r\n"
       "https://lists.example.org/mailman/listinfo/dev"}},
     {},
     "multipart/mixed(text/plain,text/plain)"},
    {"html_root_bad_date.eml",
     "",
     {"robot@example.com"},
     {"you@example.org"},
     nullptr,
     {{"text/html", "<p>No subject &amp; no usable date.</p>"}},
     {},
     "text/html"},
    {"attachment_names.eml",
     "Attachment names",
     {"tester@example.com"},
     {"you@example.org"},
     "2026-12-24T12:00:00Z",
     {{"text/plain", "Eight attachments, one inline image."}},
     {{"plain.csv", "plain.csv", 8,
       "a64a34aacbdacd17c0c52c867be14c6b9dab76b5e7348392eb829431fbba3a33"},
      {"", "unquoted.txt", 1, "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"},
      {"fallback.bin", "fallback.bin", 1,
       "a1fce4363854ff888cff4b8e7875d600c2682390412a8cf79b37d0b11148b0fa"},
      {"evil.txt", "../../evil.txt", 4,
       "b5c1fb2efc6d6b4674c2fdcc48ce01b43a3b7c03763c0c3355de0099ee0f8c73"},
      {"", "C:\\Users\\li\\win.txt", 3,
       "823a3180dad3c9c3c4dea43ab2baf9f04bac9c3a7711745ff5f702551496d735"},
      {"empty.dat", "empty.dat", 0,
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"", "lower.bin", 1, "594e519ae499312b29433b7dd8a97ff068defcba9755b6d5d00e84c524d67b06"},
      // Inline in mixed without a Content-ID: no view shows it, so it is listed.
      {"spacer.gif", "spacer.gif", 14,
       "2f41918f848b5fb01cd6731a4f8e50a6d5bb3b78fcc34d0a419052672fb72af3"},
      {"notes.txt", "notes.txt", 17,
       "0057061a4f16934b96f73f579167f795c4d4c20d8c501fc495197c550af51110"}},
     "multipart/mixed(text/plain,text/csv,application/octet-stream,application/octet-stream,"
     "application/octet-stream,application/octet-stream,application/octet-stream,"
     "application/octet-stream,image/gif,"
     "text/plain)"},
    {"saved_download_dot.eml",
     "Saved with the dot",
     {"old@example.com"},
     {"you@example.org"},
     "2026-12-25T00:00:00Z",
     {{"text/plain", "first line\r\n.\r\nsecond paragraph after a dot line"}},
     {},
     "text/plain"},
    // The display's own line for what it cannot show; the encrypted parts are rows.
    {"pgp_encrypted.eml",
     "Encrypted",
     {"sender@example.com"},
     {"you@example.org"},
     "2027-01-04T09:00:00Z",
     {{"notice", "此邮件已加密（OpenPGP），未解密"}},
     {{"", "part-1.pgp", 12, "771a7e027f9c9914c7e60a3b59ec73cda422d88e9f2e5915b87a67fe14c81675"},
      {"encrypted.asc", "encrypted.asc", 91,
       "f4d4a7d04a80a68ff94b17266567ee7f442c6d078244e406fcfd0e2b1a0444ce"}},
     "multipart/encrypted(application/pgp-encrypted,application/octet-stream)"},
};

TEST_F(ShowTest, JsonOfEachFixture) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.fixture);
    TJson j;
    ASSERT_NO_THROW(j = ShowJson(c.fixture));
    EXPECT_EQ(j.Obj().size(), 10u);
    EXPECT_EQ(j["subject"].Str(), c.subject);
    for (const char* s : c.fromHas)
      EXPECT_NE(j["from"].Str().find(s), std::string::npos) << j["from"].Str();
    for (const char* s : c.toHas)
      EXPECT_NE(j["to"].Str().find(s), std::string::npos) << j["to"].Str();
    if (c.date == nullptr) {
      EXPECT_TRUE(j["date"].IsNull());
    } else {
      EXPECT_EQ(j["date"].Str(), c.date);
    }
    ASSERT_EQ(j["body"].Arr().size(), c.body.size());
    for (std::size_t i = 0; i < c.body.size(); ++i) {
      EXPECT_EQ(j["body"][i].Obj().size(), 2u);
      EXPECT_EQ(j["body"][i]["type"].Str(), c.body[i].type);
      EXPECT_EQ(TrimEnd(j["body"][i]["text"].Str()), c.body[i].text);
    }
    ASSERT_EQ(j["attachments"].Arr().size(), c.attachments.size());
    for (std::size_t i = 0; i < c.attachments.size(); ++i) {
      const TJson& a = j["attachments"][i];
      EXPECT_EQ(a.Obj().size(), 4u);
      EXPECT_EQ(a["name"].Str(), c.attachments[i].name);
      EXPECT_EQ(a["filename"].Str(), c.attachments[i].filename);
      EXPECT_EQ(a["size"].Num(), c.attachments[i].size);
      EXPECT_EQ(a["sha256"].Str(), c.attachments[i].sha256);
    }
    EXPECT_EQ(TypeTree(j["parts"]), c.tree);
  }
}

// Every message file in the fixture folder gives one valid JSON object; none is refused.
TEST_F(ShowTest, EveryFixtureGivesJson) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kFixtures)) {
    if (entry.path().extension() != ".eml") continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    TRun run = Run({"show", "--json", entry.path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    TJson j;
    ASSERT_NO_THROW(j = TJsonReader(run.out).Document()) << run.out;
    for (const char* key :
         {"subject", "from", "to", "date", "body", "attachments", "parts", "defects"})
      EXPECT_EQ(j.Obj().count(key), 1u) << key;
    for (const TJson& d : j["defects"].Arr()) {
      EXPECT_EQ(d.Obj().size(), 3u);
      EXPECT_FALSE(d["kind"].Str().empty());
      EXPECT_FALSE(d["detail"].Str().empty());
      EXPECT_NO_THROW((void)d["part"].Str());
    }
  }
  EXPECT_GE(files, 16);
}

// Defects by IMAP section number ("" for the message header), with their kind and detail.
TEST_F(ShowTest, DefectsAsPartKindDetail) {
  const TJson j = ShowJson("defects_decoding.eml");
  const TJsonArray& d = j["defects"].Arr();
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[2]["part"].Str(), "");
  EXPECT_EQ(d[2]["kind"].Str(), "unreadable-date");
  EXPECT_EQ(d[2]["detail"].Str(), "\"sometime next week\"");
  EXPECT_EQ(d[5]["part"].Str(), "3");
  EXPECT_EQ(d[5]["kind"].Str(), "bad-base64");
  EXPECT_TRUE(ShowJson("attachment_names.eml")["defects"].Arr().empty());
}

TEST_F(ShowTest, PartClassesInTheTree) {
  const TJson j = ShowJson("html_inline_image_attachment.eml");
  const TJson& alt = j["parts"]["parts"][0];
  EXPECT_EQ(j["parts"]["class"].Str(), "TKvMIMEMulMixedPart");
  EXPECT_EQ(alt["class"].Str(), "TKvMIMETxtHtmlPart");
  EXPECT_EQ(alt["parts"][0]["class"].Str(), "TKvMIMETextPart");
  EXPECT_EQ(alt["parts"][1]["class"].Str(), "TKvMIMEResPart");
  EXPECT_EQ(alt["parts"][1]["parts"][0]["class"].Str(), "TKvMIMEHtmlPart");
  EXPECT_EQ(alt["parts"][1]["parts"][1]["class"].Str(), "TKvMIMEStreamPart");
  EXPECT_EQ(j["parts"]["parts"][1]["class"].Str(), "TKvMIMEStreamPart");
}

// Quotes, backslashes, tabs and control characters are escaped; bytes that are not UTF-8
// in a body that claims to be still come out as valid JSON.
TEST_F(ShowTest, JsonEscapesAndInvalidBytes) {
  const TJson j = ShowJson("json_escapes.eml");
  EXPECT_EQ(j["subject"].Str(), "tab\tand \"quotes\" and \\ and ctl\x01x end");
  EXPECT_EQ(j["from"].Str(), "Quote \"Me\" <q@example.com>");
  EXPECT_NE(j["to"].Str().find("back\\slash"), std::string::npos);
  const std::string text = j["body"][0]["text"].Str();
  EXPECT_EQ(text.rfind("valid text then invalid ", 0), 0u) << text;
  EXPECT_NE(text.find(" bytes and an escape \x1b[0m"), std::string::npos) << text;

  // A content type is raw header bytes, never converted: the writer still emits UTF-8.
  const fs::path raw = tmp_ / "raw-type.eml";
  std::ofstream(raw, std::ios::binary)
      << "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: application/x-\xff\xfe\r\n\r\ndata\r\n--b--\r\n";
  TRun run = Run({"show", "--json", raw.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  TJson tree;
  ASSERT_NO_THROW(tree = TJsonReader(run.out).Document()) << run.out;
  EXPECT_EQ(tree["parts"]["parts"][0]["type"].Str(), "application/x-\xEF\xBF\xBD\xEF\xBF\xBD");
}

// A long body comes out whole in both forms, whichever byte of a 16-byte block an escape,
// a control character or a UTF-8 character falls on.
TEST_F(ShowTest, LongBodyEscapedWhereverTheBytesFall) {
  const std::string bad = "\xEF\xBF\xBD";
  std::string body, shown;
  for (std::size_t at = 0; at < 34; ++at) {
    const std::string before(at, 'x'), after(33 - at, 'y');
    body += before + "\"\\\x01\x7f\t\xE4\xB8\xAD" + after + "\r\n";
    shown += before + "\"\\" + bad + bad + "\t\xE4\xB8\xAD" + after + "\n";
  }
  const fs::path message = tmp_ / "long.eml";
  std::ofstream(message, std::ios::binary)
      << "Subject: s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
      << body;
  TRun run = Run({"show", "--json", message.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  TJson j;
  ASSERT_NO_THROW(j = TJsonReader(run.out).Document()) << run.out;
  EXPECT_EQ(j["body"][0]["text"].Str(), body.substr(0, body.size() - 2));  // no final break
  run = Run({"show", message.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\n\n" + shown), std::string::npos) << run.out;
}

// Quoted-printable with CRLF line ends, every byte but printable ASCII escaped.
std::string QuotedPrintableLines(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    if (column >= 70) {
      out += "=\r\n";
      column = 0;
    }
    if (c >= 0x21 && c <= 0x7E && c != '=') {
      out += static_cast<char>(c);
      ++column;
    } else {
      out += {'=', hex[c >> 4], hex[c & 15]};
      column += 3;
    }
  }
  return out;
}

// A body too big to be held whole is converted and written a run at a time: both forms
// still give the whole text, a CR LF cut between two runs stays one line end, and escapes
// and characters fall wherever the runs end.
TEST_F(ShowTest, BigBodyWrittenInRuns) {
  const std::string bad = "\xEF\xBF\xBD";
  std::string body, shown;
  // ASCII lines whose last CR is the 65,536th byte: the first run ends between CR and LF.
  for (int i = 0; i < 655; ++i) body += std::string(98, 'a') + "\r\n";
  body += std::string(35, 'b') + "\r\n";
  shown = body;
  for (std::size_t at = 0; (at = shown.find("\r\n", at)) != std::string::npos;)
    shown.replace(at, 2, "\n");
  for (std::size_t k = 0; body.size() < 400 * 1024; ++k) {
    const std::string before(k % 97, 'x'), after(k % 13, 'y');
    body += before + "\"\\\x01\x7f\t\xE4\xB8\xAD\xC2\x85" + after + "\r\n";
    shown += before + "\"\\" + bad + bad + "\t\xE4\xB8\xAD" + bad + after + "\n";
  }
  const struct {
    const char* type;
    const char* encoding;
  } cases[] = {{"text/plain", "8bit"}, {"text/html", "quoted-printable"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    const fs::path message = tmp_ / "big.eml";
    std::ofstream(message, std::ios::binary)
        << "Subject: s\r\nContent-Type: " << c.type
        << "; charset=utf-8\r\nContent-Transfer-Encoding: " << c.encoding << "\r\n\r\n"
        << (std::string_view(c.encoding) == "8bit" ? body : QuotedPrintableLines(body));
    TRun run = Run({"show", "--json", message.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    TJson j;
    ASSERT_NO_THROW(j = TJsonReader(run.out).Document());
    EXPECT_EQ(j["body"][0]["text"].Str(), body.substr(0, body.size() - 2));
    run = Run({"show", message.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::size_t start = run.out.find("\n\n");
    ASSERT_NE(start, std::string::npos);
    EXPECT_TRUE(run.out.substr(start + 2) == shown) << "text output differs";
  }
}

TEST_F(ShowTest, TextOutput) {
  TRun run = Run({"show", (kFixtures / "mixed_alternative_attachments.eml").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("标题：第四季度报告\n时间：", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\n发送给："), std::string::npos);
  EXPECT_NE(run.out.find("\n来自： "), std::string::npos);
  EXPECT_NE(run.out.find("<p>附件是第四季度报告。</p>"), std::string::npos);
  EXPECT_NE(run.out.find("report-q4.pdf\treport-q4.pdf\t83\n"), std::string::npos);
  EXPECT_NE(run.out.find("figures.csv\tfigures.csv\t30\n"), std::string::npos);

  run = Run({"show", (kFixtures / "html_root_bad_date.eml").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("无标题  \n时间：sometime next week\n", 0), 0u) << run.out;

  // Control characters of a message never reach the terminal; line ends are LF.
  run = Run({"show", (kFixtures / "json_escapes.eml").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x01'), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("an escape \xEF\xBF\xBD[0m"), std::string::npos) << run.out;
}

// A quoted name that holds an address cannot pass for the sender's address, and every
// recipient is shown; JSON also gives each mailbox's name and address.
TEST_F(ShowTest, AddressesWhole) {
  const fs::path message = tmp_ / "addresses.eml";
  std::ofstream(message, std::ios::binary)
      << "From: \"Bank <service@bank.example> x\" <attacker@evil.example>\r\n"
         "To: Lin <l@x.example>, =?utf-8?b?6YOt5Y2O?= <b@x.example>\r\n"
         "Subject: s\r\n\r\nbody\r\n";
  TRun run = Run({"show", message.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\n发送给：Lin <l@x.example>, 郭华 <b@x.example>\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n来自： \"Bank <service@bank.example> x\" <attacker@evil.example>\n"),
            std::string::npos)
      << run.out;

  run = Run({"show", "--json", message.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  TJson j;
  ASSERT_NO_THROW(j = TJsonReader(run.out).Document()) << run.out;
  EXPECT_EQ(j["from"].Str(), "\"Bank <service@bank.example> x\" <attacker@evil.example>");
  ASSERT_EQ(j["from_addresses"].Arr().size(), 1u);
  EXPECT_EQ(j["from_addresses"][0]["name"].Str(), "Bank <service@bank.example> x");
  EXPECT_EQ(j["from_addresses"][0]["address"].Str(), "attacker@evil.example");
  EXPECT_EQ(j["to"].Str(), "Lin <l@x.example>, 郭华 <b@x.example>");
  ASSERT_EQ(j["to_addresses"].Arr().size(), 2u);
  EXPECT_EQ(j["to_addresses"][1]["name"].Str(), "郭华");
  EXPECT_EQ(j["to_addresses"][1]["address"].Str(), "b@x.example");
}

// Charsets as mail programs read them: a UTF-8 body stays UTF-8 (base64 ends at its
// padding), Latin-1 labels mean windows-1252, an unlabelled page's <meta> names its charset,
// and unlabelled Western bytes read as Western text, in the header and the body alike.
TEST_F(ShowTest, CharsetFixtures) {
  const struct {
    const char* fixture;
    const char* subject;
    const char* from;
    const char* text;
    const char* defect;  // the one defect kind, or ""
  } cases[] = {
      {"charset_utf8_base64_junk.eml", "Base64 with junk behind its padding",
       "Aino <aino@example.fi>", "yötä vaan.", "bad-base64"},
      {"charset_latin1_windows_bytes.eml", "Quotes “and” euro €", "Doe, Jane <jane@example.com>",
       "“Smart quotes” cost €20 – café.", ""},
      {"charset_html_meta.eml", "Meta charset", "Ivan <ivan@example.ru>",
       "<html><head><meta charset=\"windows-1251\"></head><body><p>Привет</p></body></html>",
       "charset-fallback"},
      {"charset_unlabelled_western.eml", "Frösche und Kröten", "Jörg Müller <joerg@example.de>",
       "Grüße aus München, schöne Tage!", "charset-fallback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const TJson j = ShowJson(c.fixture);
    EXPECT_EQ(j["subject"].Str(), c.subject);
    EXPECT_EQ(j["from"].Str(), c.from);
    ASSERT_EQ(j["body"].Arr().size(), 1u);
    EXPECT_EQ(TrimEnd(j["body"][0]["text"].Str()), c.text);
    ASSERT_EQ(j["defects"].Arr().size(), *c.defect ? 1u : 0u);
    if (*c.defect) {
      EXPECT_EQ(j["defects"][0]["kind"].Str(), c.defect);
    }
  }
  // A group's members are every recipient.
  const TJson group = ShowJson("charset_latin1_windows_bytes.eml");
  EXPECT_EQ(group["to"].Str(), "a@example.com, B, C <b@example.com>, d@example.com");
  EXPECT_EQ(group["to_addresses"].Arr().size(), 3u);
}

// A message forwarded inline: its header block and texts indented one level in the text
// output, and in JSON a "message/rfc822" piece with the block's fields and a level on each
// piece inside it.
TEST_F(ShowTest, NestedMessage) {
  const std::string fixture = (kFixtures / "forwarded_inline_messages.eml").string();
  TRun run = Run({"show", fixture});
  ASSERT_EQ(run.status, 0) << run.err;
  // The time line is in the local zone.
  EXPECT_NE(run.out.find("\nThree messages below.\n\n"
                         "  来自： 郭华 <guo.hua@example.com>\n"
                         "  时间：2026-12-2"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n  标题：Numbers <Q4> & notes\n\n"
                         "  <p>Can you check the numbers?</p>\n\n"
                         "-- \nMa Lin\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\tPlan: Q1_Q2.eml\t107\n\tmessage-3.eml\t45\n"), std::string::npos);

  const TJson j = ShowJson("forwarded_inline_messages.eml");
  ASSERT_EQ(j["body"].Arr().size(), 4u);
  const TJson& heading = j["body"][1];
  EXPECT_EQ(heading.Obj().size(), 5u);
  EXPECT_EQ(heading["type"].Str(), "message/rfc822");
  EXPECT_EQ(heading["from"].Str(), "郭华 <guo.hua@example.com>");
  EXPECT_EQ(heading["date"].Str(), "2026-12-21T01:00:00Z");
  EXPECT_EQ(heading["subject"].Str(), "Numbers <Q4> & notes");
  EXPECT_EQ(heading["level"].Num(), 1);
  EXPECT_EQ(j["body"][2]["type"].Str(), "text/html");
  EXPECT_EQ(j["body"][2]["level"].Num(), 1);
  EXPECT_EQ(j["body"][3].Obj().count("level"), 0u);
}

TEST_F(ShowTest, ExitStatus) {
  const std::string fixture = (kFixtures / "rfc822_no_mime.eml").string();
  struct {
    std::vector<std::string> args;
    int status;
  } const cases[] = {
      {{"show"}, 2},
      {{"show", "--json"}, 2},
      {{"show", "--bogus", fixture}, 2},
      {{"show", fixture, fixture}, 2},
      {{"show", "--save-attachments"}, 2},
      {{"show", fixture, "--json"}, 0},
      {{"show", "--", fixture}, 0},
      {{"show", (tmp_ / "missing.eml").string()}, 1},
  };
  for (const auto& c : cases) {
    TRun run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back();
    if (c.status != 0) {
      EXPECT_FALSE(run.err.empty());
    }
  }
  TRun missing = Run({"show", (tmp_ / "missing.eml").string()});
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
  EXPECT_NE(missing.err.find("missing.eml"), std::string::npos) << missing.err;
}

TEST_F(ShowTest, SaveAttachmentsUnderSafeNames) {
  const fs::path dir = tmp_ / "saved";
  fs::create_directories(dir);
  // What the folder holds already is never replaced, a symbolic link included: the rows of
  // those names get the next free one.
  std::ofstream(dir / "unquoted.txt") << "old content";
  std::ofstream(tmp_ / "outside.txt") << "outside";
  fs::create_symlink(tmp_ / "outside.txt", dir / "plain.csv");

  TRun run = Run(
      {"show", "--save-attachments", dir.string(), (kFixtures / "attachment_names.eml").string()});
  ASSERT_EQ(run.status, 0) << run.err;

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"empty.dat", "evil.txt", "fallback.bin", "lower.bin",
                                      "notes.txt", "plain (2).csv", "plain.csv", "spacer.gif",
                                      "unquoted (2).txt", "unquoted.txt", "win.txt"}));
  EXPECT_EQ(ReadAll(dir / "plain (2).csv"), "a,b\r\n1,2");
  EXPECT_TRUE(fs::is_symlink(dir / "plain.csv"));
  EXPECT_EQ(ReadAll(tmp_ / "outside.txt"), "outside");
  EXPECT_EQ(ReadAll(dir / "unquoted.txt"), "old content");
  EXPECT_EQ(ReadAll(dir / "unquoted (2).txt"), "x");
  EXPECT_EQ(ReadAll(dir / "evil.txt"), "evil");
  EXPECT_EQ(ReadAll(dir / "win.txt"), "win");
  EXPECT_EQ(fs::file_size(dir / "empty.dat"), 0u);
  EXPECT_EQ(ReadAll(dir / "notes.txt"), "remember the milk");
  EXPECT_FALSE(fs::exists(tmp_ / "evil.txt"));
}

// Rows of one name are saved side by side; a row that cannot be saved is reported and the
// later rows are still written, and the run ends with status 1.
TEST_F(ShowTest, SaveGoesOnAfterAFailedRow) {
  // A folder path near PATH_MAX: the short names fit, the longest cannot be created.
  fs::path dir = tmp_;
  while (dir.string().size() < 3900) dir /= std::string(200, 'd');
  fs::create_directories(dir);
  const std::string longName = std::string(250, 'L') + ".txt";
  std::string mail =
      "Subject: rows\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (const std::string& name : {std::string("a.txt"), longName, std::string("a.txt")})
    mail +=
        "--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"" +
        name + "\"\r\n\r\n" + name.substr(0, 1) + "\r\n";
  mail += "--b--\r\n";
  const fs::path message = tmp_ / "rows.eml";
  std::ofstream(message, std::ios::binary) << mail;

  TRun run = Run({"show", "--save-attachments", dir.string(), message.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.err.rfind("kvmail-cli: attachment 2: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(longName), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("\n附件名称\t文件名称\t大小\n"), std::string::npos) << run.out;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a (2).txt", "a.txt"}));  // no temporary file
}

// A field is one line of output whatever it holds: line ends, controls and hidden
// characters of a subject or a file name show as escapes.
TEST_F(ShowTest, FieldsStayOnOneLine) {
  struct {
    const char* word;  // the subject as one encoded word
    const char* shown;
  } const cases[] = {
      {"=?UTF-8?Q?a=0Ab?=", "a\\nb"},
      {"=?UTF-8?Q?a=0D=0AFrom:_x?=", "a\\r\\nFrom: x"},
      {"=?UTF-8?Q?a=09b?=", "a\\tb"},
      {"=?UTF-8?Q?a=1B[31mb?=", "a\\x1b[31mb"},
      {"=?UTF-8?Q?a=C2=9Bb?=", "a\\xc2\\x9bb"},
      {"=?UTF-8?Q?a=E2=80=AEb=E2=80=8B?=", "a\\u{202E}b\\u{200B}"},
      {"=?UTF-8?Q?a=5Cnb?=", "a\\\\nb"},
      {"=?UTF-8?B?5a2j5bqm?=", "季度"},
  };
  const fs::path message = tmp_ / "field.eml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    std::ofstream(message, std::ios::binary)
        << "Subject: " << c.word
        << "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nline one\r\nline two\r\n"
           "--b\r\nContent-Type: application/octet-stream\r\n"
           "Content-Disposition: attachment; filename=\""
        << c.word << "\"\r\n\r\nx\r\n--b--\r\n";
    TRun run = Run({"show", message.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("标题：" + std::string(c.shown) + "\n时间：", 0), 0u) << run.out;
    // The body keeps its lines; the row is one line with the name escaped as the subject.
    EXPECT_NE(run.out.find("\nline one\nline two\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n\t" + std::string(c.shown) + "\t1\n"), std::string::npos) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 10) << run.out;
  }
}

TEST_F(ShowTest, SaveWithNonAsciiName) {
  TRun run = Run({"show", "--json", "--save-attachments", tmp_.string(),
                  (kFixtures / "html_inline_image_attachment.eml").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fs::file_size(tmp_ / "合同.docx"), 281u);
  EXPECT_NO_THROW(TJsonReader(run.out).Document());
}

}  // namespace
