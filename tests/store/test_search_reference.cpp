// The index against a brute-force scan: a generated Maildir of 5,000 messages whose every
// field the generator knows, indexed for real; each query's results through the index equal
// the messages a plain scan of the known fields finds, in the same order (newest first).
//
// The scan reads words by the index's stated rule, written out plainly here: letters and
// digits make words, case folded and accents taken off; runs of CJK characters become
// overlapping pairs (a lone one stays itself); everything else separates. A term matches when
// its words appear in a row in one field, the last one beginning a longer word where the
// query reads it as a prefix.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KvIndex.h"
#include "KvQuery.h"

namespace fs = std::filesystem;

namespace {

// ---- Words by the index's rule ------------------------------------------------------------

std::vector<char32_t> Decode(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (s[i + k] & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

void Encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsCjk(char32_t c) {
  return c >= 0x4E00 && c <= 0x9FFF;
}

// The letters of the generated text with accents, and what they fold to.
char32_t Fold(char32_t c) {
  static const std::map<char32_t, char32_t> kAccents = {
      {U'é', 'e'}, {U'è', 'e'}, {U'ë', 'e'}, {U'É', 'e'}, {U'à', 'a'}, {U'ä', 'a'},
      {U'Å', 'a'}, {U'å', 'a'}, {U'ö', 'o'}, {U'Ö', 'o'}, {U'ü', 'u'}, {U'Ü', 'u'},
      {U'ï', 'i'}, {U'ç', 'c'}, {U'ñ', 'n'}, {U'Ë', 'e'}};
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
  auto it = kAccents.find(c);
  return it == kAccents.end() ? 0 : it->second;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  std::vector<char32_t> cs = Decode(text);
  std::size_t i = 0;
  while (i < cs.size()) {
    if (IsCjk(cs[i])) {
      std::size_t j = i;
      while (j < cs.size() && IsCjk(cs[j])) ++j;
      for (std::size_t k = i; k < j; ++k) {
        if (j - i > 1 && k + 1 == j) break;
        std::string w;
        Encode(cs[k], w);
        if (j - i > 1) Encode(cs[k + 1], w);
        out.push_back(w);
      }
      i = j;
    } else if (Fold(cs[i])) {
      std::string w;
      while (i < cs.size() && !IsCjk(cs[i]) && Fold(cs[i])) Encode(Fold(cs[i++]), w);
      out.push_back(w);
    } else {
      ++i;
    }
  }
  return out;
}

// ---- The generated mailbox ------------------------------------------------------------------

struct TPerson {
  std::string name, addr;
};

struct TMessage {
  std::string file;  // relative to the Maildir
  std::int64_t date = 0;
  std::string flags;
  std::string subject;
  TPerson from;
  std::vector<TPerson> to, cc;
  std::string body;  // the text a reader sees
  std::vector<std::string> attachments;
  // The index's columns as words.
  std::vector<std::string> words[5];  // subject, sender, recipients, body, attachments
};

const std::vector<TPerson> kPeople = {
    {"Lin Wei", "lin.wei@example.com"},     {"Ann Lee", "ann@example.org"},
    {"Bob Stone", "bob@stone.example.net"}, {"张伟", "zhangwei@example.cn"},
    {"王芳", "wangfang@example.cn"},        {"Zoë Müller", "zoe@example.de"},
    {"", "noreply@shop.example.com"},       {"Åsa Öberg", "asa.oberg@example.se"},
    {"李娜 (财务部)", "lina@example.cn"},   {"Delivery Team", "delivery@example.com"}};

const std::vector<std::string> kEnglish = {
    "report",   "quarterly", "delivery", "deliver", "deliverable", "meeting",  "budget",
    "schedule", "project",   "review",   "invoice", "customer",    "contract", "Q4",
    "2026",     "R&D",       "café",     "naïve",   "élan",        "résumé",   "update",
    "lunch",    "notes",     "plan",     "travel",  "approval",    "e-mail",   "deadline",
    "Müller",   "ZOË",       "team",     "status",  "release",     "test"};
const std::vector<std::string> kChinese = {"季度", "报告", "会议", "预算",     "项目",    "进度",
                                           "审核", "发票", "客户", "合同",     "部门",    "经理",
                                           "总结", "计划", "出差", "季度报告", "项目进度"};
const std::vector<std::string> kNames = {"report.pdf",     "季度报告-2026.pdf", "photo 01.jpg",
                                         "budget_Q4.xlsx", "合同.docx",         "invoice-88.pdf",
                                         "café menu.png",  "notes.bin"};

std::string Base64(std::string_view in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0, line = 0;
  while (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? k[v & 63] : '=';
    i += 3;
    if (++line == 19) {
      out += '\n';
      line = 0;
    }
  }
  return out + '\n';
}

std::string QuotedPrintable(std::string_view in) {
  std::string out;
  int col = 0;
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += '\n';
      col = 0;
      continue;
    }
    char buf[4];
    bool plain = c >= 33 && c <= 126 && c != '=';
    if (plain || c == ' ') {
      buf[0] = static_cast<char>(c);
      buf[1] = 0;
    } else {
      std::snprintf(buf, sizeof buf, "=%02X", c);
    }
    int len = static_cast<int>(std::strlen(buf));
    if (col + len > 72) {
      out += "=\n";
      col = 0;
    }
    out += buf;
    col += len;
  }
  return out + '\n';
}

std::string ToGbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string out(utf8.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size(), outLeft = out.size();
  char* o = out.data();
  std::size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  EXPECT_NE(rc, static_cast<std::size_t>(-1));
  out.resize(out.size() - outLeft);
  return out;
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string EncodedWord(const std::string& text, bool q) {
  if (IsAscii(text)) return text;
  if (!q) {
    std::string b = Base64(text);
    b.pop_back();
    b.erase(std::remove(b.begin(), b.end(), '\n'), b.end());
    return "=?UTF-8?B?" + b + "?=";
  }
  std::string out = "=?utf-8?q?";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    char buf[4];
    if (c == ' ')
      out += '_';
    else if (c < 0x80 && std::isalnum(c))
      out += static_cast<char>(c);
    else {
      std::snprintf(buf, sizeof buf, "=%02X", c);
      out += buf;
    }
  }
  return out + "?=";
}

std::string Address(const TPerson& p, bool q) {
  if (p.name.empty()) return p.addr;
  std::string name = EncodedWord(p.name, q);
  if (name == p.name && p.name.find('(') != std::string::npos) name = '"' + name + '"';
  return name + " <" + p.addr + ">";
}

class TGenerator {
 public:
  explicit TGenerator(unsigned seed) : FRng(seed) {}

  // Writes `count` messages into `dir` (a Maildir) and returns what each says.
  std::vector<TMessage> Write(const fs::path& dir, int count, std::int64_t start) {
    for (const char* sub : {"tmp", "new", "cur"}) fs::create_directories(dir / sub);
    std::vector<TMessage> out;
    std::int64_t date = start;
    for (int i = 0; i < count; ++i) {
      date += 600 + static_cast<std::int64_t>(FRng() % 18000);
      out.push_back(One(dir, i, date));
    }
    return out;
  }

 private:
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[FRng() % v.size()];
  }
  bool Chance(int percent) { return static_cast<int>(FRng() % 100) < percent; }

  std::string Paragraph(bool chinese) {
    std::string p;
    int n = 4 + FRng() % 14;
    for (int k = 0; k < n; ++k) {
      if (chinese) {
        p += Pick(kChinese);
        if (k + 1 < n && Chance(25)) p += Chance(50) ? "，" : "。";
        if (k + 1 < n && Chance(10)) p += " ";
      } else {
        if (k) p += Chance(8) ? ", " : " ";
        p += Pick(kEnglish);
      }
    }
    return p + (chinese ? "。" : ".");
  }

  TMessage One(const fs::path& dir, int i, std::int64_t date) {
    TMessage m;
    m.date = date;
    bool chinese = Chance(50);
    m.from = Pick(kPeople);
    for (int k = 1 + FRng() % 2; k > 0; --k) m.to.push_back(Pick(kPeople));
    if (Chance(30)) m.cc.push_back(Pick(kPeople));
    std::string base = chinese ? Pick(kChinese) + Pick(kChinese) + " " + Pick(kEnglish)
                               : Pick(kEnglish) + " " + Pick(kEnglish) + " " + Pick(kChinese);
    const char* prefixes[] = {"", "", "", "Re: ", "回复：", "Fwd: ", "RE[2]: "};
    m.subject = prefixes[FRng() % 7] + base;
    std::vector<std::string> paragraphs;
    for (int k = 1 + FRng() % 6; k > 0; --k)
      paragraphs.push_back(Paragraph(chinese ? Chance(80) : Chance(15)));
    for (const std::string& p : paragraphs) m.body += p + "\n";

    static const std::vector<std::string> kFlags = {"",   "",  "S", "S",  "S",  "RS",
                                                    "FS", "F", "T", "ST", "DS", "PS"};
    m.flags = Pick(kFlags);
    int attachments = Chance(12) ? 1 + FRng() % 2 : 0;
    for (int k = 0; k < attachments; ++k) m.attachments.push_back(Pick(kNames));

    // The text part: plain (UTF-8 8bit, quoted-printable, or GBK base64), HTML, or both.
    int kind = FRng() % 10;
    std::string textPart;
    auto plain = [&](int how) {
      if (how == 0)
        return "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
               m.body;
      if (how == 1)
        return "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: "
               "quoted-printable\n\n" +
               QuotedPrintable(m.body);
      return "Content-Type: text/plain; charset=GBK\nContent-Transfer-Encoding: base64\n\n" +
             Base64(ToGbk(m.body));
    };
    auto html = [&]() {
      std::string h =
          "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
          "<html><head><style>p { color: teal }</style></head><body>\n";
      for (const std::string& p : paragraphs) {
        std::string escaped;
        for (char c : p) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
        h += "<p>" + escaped + "</p>\n";
      }
      return h + "</body></html>\n";
    };
    bool gbkOk = true;
    for (char32_t c : Decode(m.body))
      gbkOk = gbkOk && (c < 0x80 || IsCjk(c) || c == U'，' || c == U'。');
    if (kind < 5) {
      textPart = plain(kind < 2 ? 0 : kind < 4 || !gbkOk ? 1 : 2);
    } else if (kind < 7) {
      textPart = html();
    } else {
      std::string b = "alt" + std::to_string(i);
      textPart = "Content-Type: multipart/alternative; boundary=\"" + b + "\"\n\n--" + b + "\n" +
                 plain(0) + "--" + b + "\n" + html() + "--" + b + "--\n";
    }

    std::string msg;
    msg += "Return-Path: <" + m.from.addr + ">\n";
    msg += "Message-ID: <" + std::to_string(i) + ".ref@example.com>\n";
    char dateText[64];
    int zones[] = {480, 0, -300, 60, 330};
    int zone = zones[FRng() % 5];
    std::time_t shifted = static_cast<std::time_t>(date + zone * 60);
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    std::strftime(dateText, sizeof dateText, "%a, %d %b %Y %H:%M:%S", &tm);
    char zoneText[8];
    std::snprintf(zoneText, sizeof zoneText, " %c%02d%02d", zone < 0 ? '-' : '+',
                  std::abs(zone) / 60, std::abs(zone) % 60);
    msg += std::string("Date: ") + dateText + zoneText + "\n";
    bool q = Chance(50);
    msg += "From: " + Address(m.from, q) + "\n";
    auto list = [&](const std::vector<TPerson>& people) {
      std::string s;
      for (const TPerson& p : people) s += (s.empty() ? "" : ",\n ") + Address(p, q);
      return s;
    };
    msg += "To: " + list(m.to) + "\n";
    if (!m.cc.empty()) msg += "Cc: " + list(m.cc) + "\n";
    msg += "Subject: " + EncodedWord(m.subject, !q) + "\n";
    msg += "MIME-Version: 1.0\n";
    if (m.attachments.empty()) {
      msg += textPart;
    } else {
      std::string b = "mix" + std::to_string(i);
      msg += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n--" + b + "\n" + textPart;
      for (std::size_t k = 0; k < m.attachments.size(); ++k) {
        const std::string& name = m.attachments[k];
        std::string bytes(200 + FRng() % 800, '\0');
        for (char& c : bytes) c = static_cast<char>(FRng());
        msg += "--" + b + "\nContent-Type: application/octet-stream; name=\"" +
               EncodedWord(name, false) + "\"\nContent-Disposition: attachment;";
        if (IsAscii(name) || k % 2) {
          msg += " filename=\"" + EncodedWord(name, false) + "\"\n";
        } else {
          msg += " filename*=UTF-8''";
          for (char ch : name) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(ch));
            msg += buf;
          }
          msg += "\n";
        }
        msg += "Content-Transfer-Encoding: base64\n\n" + Base64(bytes);
      }
      msg += "--" + b + "--\n";
    }

    std::string name = std::to_string(1700000000 + i) + ".M" + std::to_string(i) + "P1.ref";
    m.file = m.flags.empty() && Chance(60) ? "new/" + name : "cur/" + name + ":2," + m.flags;
    std::ofstream(dir / m.file, std::ios::binary) << msg;

    m.words[0] = Words(m.subject);
    m.words[1] = Words(m.from.name + " " + m.from.addr);
    for (const auto* people : {&m.to, &m.cc})
      for (const TPerson& p : *people)
        for (std::string& w : Words(p.name + " " + p.addr)) m.words[2].push_back(std::move(w));
    m.words[3] = Words(m.body);
    for (const std::string& a : m.attachments)
      for (std::string& w : Words(a)) m.words[4].push_back(std::move(w));
    return m;
  }

  std::mt19937 FRng;
};

// ---- The scan -------------------------------------------------------------------------------

bool Contains(const std::vector<std::string>& words, const std::vector<std::string>& term,
              bool prefix) {
  if (term.empty() || words.size() < term.size()) return false;
  for (std::size_t i = 0; i + term.size() <= words.size(); ++i) {
    std::size_t k = 0;
    for (; k < term.size(); ++k) {
      const std::string& w = words[i + k];
      bool last = k + 1 == term.size();
      if (last && prefix ? !w.starts_with(term[k]) : w != term[k]) break;
    }
    if (k == term.size()) return true;
  }
  return false;
}

bool Matches(const kv::TQueryNode& n, const TMessage& m) {
  using K = kv::TQueryNode::TKind;
  switch (n.kind) {
    case K::All:
      return true;
    case K::And:
      return std::all_of(n.children.begin(), n.children.end(),
                         [&](const kv::TQueryNode& c) { return Matches(c, m); });
    case K::Or:
      return std::any_of(n.children.begin(), n.children.end(),
                         [&](const kv::TQueryNode& c) { return Matches(c, m); });
    case K::Not:
      return !Matches(n.children.front(), m);
    case K::Flag:
      return m.flags.find(n.flag) != std::string::npos;
    case K::HasAttachment:
      return !m.attachments.empty();
    case K::Date:
      return m.date != 0 && (!n.from || m.date >= *n.from) && (!n.to || m.date < *n.to);
    case K::Text: {
      std::vector<std::string> term = Words(n.text);
      if (n.field == kv::TQueryField::Any)
        return std::any_of(std::begin(m.words), std::end(m.words),
                           [&](const auto& w) { return Contains(w, term, n.prefix); });
      return Contains(m.words[static_cast<int>(n.field) - 1], term, n.prefix);
    }
  }
  return false;
}

class SearchReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    FDir = std::make_unique<fs::path>(fs::temp_directory_path() /
                                      ("kvmail-search-ref-" + std::to_string(getpid())));
    fs::remove_all(*FDir);
    // From 2025-06-01 on; the last message comes a little before 2027-01.
    FMessages = std::make_unique<std::vector<TMessage>>(
        TGenerator(21).Write(*FDir / "Maildir", 5000, 1748707200));
    FNow = FMessages->back().date + 86400;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*FDir);
    FDir.reset();
    FMessages.reset();
  }

  // The files a scan finds, newest first.
  static std::vector<std::string> Scan(const kv::TParsedQuery& q) {
    std::vector<const TMessage*> found;
    for (const TMessage& m : *FMessages)
      if ((q.includeDeleted || m.flags.find('T') == std::string::npos) && Matches(*q.root, m))
        found.push_back(&m);
    std::sort(found.begin(), found.end(),
              [](const TMessage* a, const TMessage* b) { return a->date > b->date; });
    std::vector<std::string> files;
    for (const TMessage* m : found) files.push_back(m->file);
    return files;
  }

  // The files the index finds for the compiled query, newest first.
  static std::vector<std::string> Search(sqlite3* db, const kv::TParsedQuery& q) {
    kv::TSqlWhere where = kv::CompileQuery(q);
    std::string sql = "SELECT file FROM messages WHERE " + where.sql + " ORDER BY date_utc DESC";
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db) << " in " << sql;
    for (std::size_t i = 0; i < where.params.size(); ++i) {
      int n = static_cast<int>(i + 1);
      if (auto* v = std::get_if<std::int64_t>(&where.params[i]))
        sqlite3_bind_int64(st, n, *v);
      else
        sqlite3_bind_text(st, n, std::get<std::string>(where.params[i]).c_str(), -1,
                          SQLITE_TRANSIENT);
    }
    std::vector<std::string> files;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      files.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db) << " in " << sql;
    sqlite3_finalize(st);
    return files;
  }

  static inline std::unique_ptr<fs::path> FDir;
  static inline std::unique_ptr<std::vector<TMessage>> FMessages;
  static inline std::int64_t FNow = 0;
};

const char* const kQueries[] = {
    // words, prefixes, phrases
    "report", "deliver", "delivery", "deliv", "Q4", "2026", "R&D", "e-mail", "notes",
    "\"quarterly report\"", "\"report quarterly\"", "quarterly report", "\"project schedule\"",
    // Chinese, Japanese and Korean words, inside longer runs
    "报告", "季度", "季度报告", "度报", "项目进度", "会议 预算", "\"季度 报告\"", "报", "财务部",
    // case and accents
    "cafe", "CAFÉ", "naive", "elan", "resume", "zoe", "muller", "asa",
    // fields
    "from:lin", "from:\"Lin Wei\"", "from:example.com", "from:张伟", "from:王", "to:ann", "cc:bob",
    "to:zhangwei", "subject:report", "subject:回复", "subject:季度", "body:lunch", "attachment:pdf",
    "attachment:季度报告", "attachment:cafe", "file:photo", "has:attachment",
    // states
    "is:unread", "is:read", "is:flagged", "is:replied", "is:deleted", "is:draft",
    // dates
    "date:2026-12", "date:2026-03..2026-04", "date:..2025-07", "date:2026-06-15", "date:7d",
    "date:3m", "date:2026", "date:2026-12-01..", "date:yesterday",
    // combinations
    "report has:attachment", "from:lin date:2026", "季度报告 OR budget", "meeting -is:read",
    "(report OR 报告) AND NOT has:attachment", "-report", "NOT (from:lin OR from:ann)",
    "delivery is:flagged", "报告 date:2026-01..2026-06", "subject:report OR attachment:report",
    "is:deleted report", "quarterly -\"quarterly report\"", "from:lin OR to:lin -is:unread",
    "(会议 OR meeting) (预算 OR budget) date:..2026-06", "color", "teal"};

// Equal lists, or a short account of the first difference (the lists run to thousands).
::testing::AssertionResult SameFiles(const std::vector<std::string>& got,
                                     const std::vector<std::string>& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
  return ::testing::AssertionFailure()
         << got.size() << " found, " << expected.size() << " expected; first difference at " << i
         << ": " << (i < got.size() ? got[i] : "(end)") << " instead of "
         << (i < expected.size() ? expected[i] : "(end)");
}

TEST_F(SearchReference, EveryQueryFindsWhatAScanFinds) {
  kv::TIndexOptions options;
  options.databasePath = (*FDir / "index.sqlite").string();
  kv::TKvIndex index((*FDir / "Maildir").string(), options);
  kv::TIndexStats stats = index.Reconcile();
  ASSERT_EQ(stats.added, FMessages->size());
  ASSERT_EQ(stats.skipped, 0u);

  std::size_t nonEmpty = 0;
  for (const char* text : kQueries) {
    kv::TParsedQuery q = kv::ParseQuery(text, {.now = FNow});
    ASSERT_TRUE(q.root) << text << ": " << q.error.message;
    std::vector<std::string> expected = Scan(q);
    EXPECT_TRUE(SameFiles(Search(index.Database(), q), expected)) << text;
    nonEmpty += !expected.empty();
    // The index's own entry point reads the query the same way (relative dates aside: its
    // "now" is the clock).
    kv::TParsedQuery later = kv::ParseQuery(text, {.now = FNow + 86400 * 3});
    if (kv::DescribeQuery(*later.root) == kv::DescribeQuery(*q.root)) {
      kv::TIndexListRequest request;
      request.query = text;
      std::vector<std::string> listed;
      for (const kv::TIndexRow& row : index.List(request)) listed.push_back(row.file);
      EXPECT_TRUE(SameFiles(listed, expected)) << "List: " << text;
      EXPECT_EQ(index.Count(text), static_cast<std::int64_t>(expected.size())) << text;
    }
  }
  // The queries find something, mostly: a scan that finds nothing proves little.
  EXPECT_GE(nonEmpty, std::size(kQueries) - 6);
}

}  // namespace
