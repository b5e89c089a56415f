#include "KvQuery.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <new>

namespace kv {

namespace {

using TKind = TQueryNode::TKind;

// Deeper nesting than this is refused, so a hostile query cannot exhaust the stack.
constexpr int kMaxDepth = 64;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}
bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// Characters (UTF-8 lead bytes) before byte `offset`, plus one.
std::size_t CharacterPosition(std::string_view text, std::size_t offset) {
  std::size_t n = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  return n;
}

// Something the full-text index can find: a letter, a digit, or any non-ASCII character.
bool HasSearchableText(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || IsDigit(c) || IsAsciiLetter(c)) return true;
  }
  return false;
}

bool IsCjk(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0x3130 && c <= 0x318F) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// The last code point of `s[0, end)` and where it begins; a broken sequence reads as U+FFFD.
char32_t LastCodePoint(std::string_view s, std::size_t& end) {
  std::size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80 && end - start < 3)
    --start;
  if (start == 0 && end == 0) return 0;
  --start;
  auto lead = static_cast<unsigned char>(s[start]);
  std::size_t len = end - start;
  char32_t c = 0xFFFD;
  if (len == 1 && lead < 0x80) c = lead;
  if (len == 2 && (lead & 0xE0) == 0xC0) c = lead & 0x1F;
  if (len == 3 && (lead & 0xF0) == 0xE0) c = lead & 0x0F;
  if (len == 4 && (lead & 0xF8) == 0xF0) c = lead & 0x07;
  if (c != 0xFFFD && len > 1)
    for (std::size_t i = start + 1; i < end; ++i) c = (c << 6) | (s[i] & 0x3F);
  end = start;
  return c;
}

// A word that ends in two or more CJK characters is already whole: the index cuts such runs
// into overlapping pairs, and a pair is never the beginning of a longer token.
bool EndsInCjkPair(std::string_view s) {
  std::size_t end = s.size();
  if (end == 0 || !IsCjk(LastCodePoint(s, end))) return false;
  return end > 0 && IsCjk(LastCodePoint(s, end));
}

struct TFieldInfo {
  std::string_view name;
  enum { Text, Has, Is, Date } kind;
  TQueryField field;
};
constexpr std::array<TFieldInfo, 12> kFields = {{
    {"from", TFieldInfo::Text, TQueryField::Sender},
    {"to", TFieldInfo::Text, TQueryField::Recipients},
    {"cc", TFieldInfo::Text, TQueryField::Recipients},
    {"subject", TFieldInfo::Text, TQueryField::Subject},
    {"body", TFieldInfo::Text, TQueryField::Body},
    {"attachment", TFieldInfo::Text, TQueryField::Attachments},
    {"file", TFieldInfo::Text, TQueryField::Attachments},
    {"has", TFieldInfo::Has, TQueryField::Any},
    {"is", TFieldInfo::Is, TQueryField::Any},
    {"tag", TFieldInfo::Is, TQueryField::Any},
    {"flag", TFieldInfo::Is, TQueryField::Any},
    {"date", TFieldInfo::Date, TQueryField::Any},
}};

struct TStateWord {
  std::string_view name;
  char flag;
  bool set;
};
constexpr std::array<TStateWord, 13> kStates = {{
    {"unread", 'S', false},
    {"read", 'S', true},
    {"seen", 'S', true},
    {"flagged", 'F', true},
    {"starred", 'F', true},
    {"unflagged", 'F', false},
    {"replied", 'R', true},
    {"answered", 'R', true},
    {"passed", 'P', true},
    {"forwarded", 'P', true},
    {"draft", 'D', true},
    {"deleted", 'T', true},
    {"trashed", 'T', true},
}};

constexpr std::string_view kDateHelp =
    "可以写 2026-12-24、2026-12、2026、7d、2w、3m、1y、12h、today、yesterday，"
    "或用“..”连成范围，如 2026-12..2027-01、..2026-12、2w..";

enum class TTok { End, LParen, RParen, And, Or, Not, Term };

struct TToken {
  TTok kind = TTok::End;
  std::size_t pos = 0;       // byte offset of the token
  std::string_view field;    // before ':', or empty
  std::string_view value;    // a word, a quoted text, or a field's value
  std::size_t valuePos = 0;  // byte offset of the value
  bool quoted = false;
};

// Stands for a malformed query inside the parser; never leaves ParseQuery.
struct TSyntaxError {
  std::size_t offset;
  std::string message;  // without the position
};

class TParser {
 public:
  TParser(std::string_view text, const TQueryOptions& options) : FText(text) {
    FNow = options.now ? options.now : static_cast<std::int64_t>(std::time(nullptr));
  }

  TQueryNode Parse() {
    Next();
    if (FTok.kind == TTok::End) return TQueryNode{};
    TQueryNode root = ParseOr(0);
    if (FTok.kind == TTok::RParen) Fail(FTok.pos, "这个“)”没有配对的“(”");
    if (FTok.kind != TTok::End) Fail(FTok.pos, "这里的写法无法识别");
    return root;
  }
  bool AsksForDeleted() const { return FAsksDeleted; }

 private:
  [[noreturn]] void Fail(std::size_t offset, std::string message) {
    throw TSyntaxError{offset, std::move(message)};
  }

  void Next();
  bool StartsTerm() const {
    return FTok.kind == TTok::Term || FTok.kind == TTok::LParen || FTok.kind == TTok::Not;
  }
  TQueryNode ParseOr(int depth);
  TQueryNode ParseAnd(int depth);
  TQueryNode ParseUnary(int depth);
  TQueryNode ParseTerm(const TToken& t);
  TQueryNode TextNode(const TToken& t, TQueryField field);
  TQueryNode DateNode(const TToken& t);
  // The span [from, to) of one date; a relative date or "now" is the instant alone.
  bool DateSpan(std::string_view s, std::int64_t& from, std::int64_t& to, bool& instant) const;

  std::string_view FText;
  std::int64_t FNow = 0;
  std::size_t FAt = 0;
  TToken FTok;
  bool FAsksDeleted = false;
};

void TParser::Next() {
  while (FAt < FText.size() && IsBlank(FText[FAt])) ++FAt;
  TToken t;
  t.pos = FAt;
  if (FAt >= FText.size()) {
    FTok = t;
    return;
  }
  char c = FText[FAt];
  if (c == '(' || c == ')') {
    t.kind = c == '(' ? TTok::LParen : TTok::RParen;
    ++FAt;
    FTok = t;
    return;
  }
  if (c == '-') {
    t.kind = TTok::Not;
    ++FAt;
    FTok = t;
    return;
  }
  t.kind = TTok::Term;
  auto readQuoted = [&]() {
    std::size_t open = FAt++;
    std::size_t close = FText.find('"', FAt);
    if (close == std::string_view::npos) Fail(open, "引号没有结束");
    t.value = FText.substr(FAt, close - FAt);
    t.valuePos = open;
    t.quoted = true;
    FAt = close + 1;
  };
  if (c == '"') {
    readQuoted();
    FTok = t;
    return;
  }
  std::size_t start = FAt;
  while (FAt < FText.size() && IsAsciiLetter(FText[FAt])) ++FAt;
  if (FAt > start && FAt < FText.size() && FText[FAt] == ':') {
    t.field = FText.substr(start, FAt - start);
    ++FAt;
    if (FAt < FText.size() && FText[FAt] == '"') {
      readQuoted();
      FTok = t;
      return;
    }
  } else {
    FAt = start;
  }
  std::size_t valueStart = FAt;
  while (FAt < FText.size() && !IsBlank(FText[FAt]) && FText[FAt] != '(' && FText[FAt] != ')' &&
         FText[FAt] != '"')
    ++FAt;
  t.value = FText.substr(valueStart, FAt - valueStart);
  t.valuePos = valueStart;
  if (t.field.empty() && (t.value == "AND" || t.value == "OR" || t.value == "NOT"))
    t.kind = t.value == "AND" ? TTok::And : t.value == "OR" ? TTok::Or : TTok::Not;
  FTok = t;
}

TQueryNode TParser::ParseOr(int depth) {
  TQueryNode left = ParseAnd(depth);
  if (FTok.kind != TTok::Or) return left;
  TQueryNode node;
  node.kind = TKind::Or;
  node.children.push_back(std::move(left));
  while (FTok.kind == TTok::Or) {
    TToken op = FTok;
    Next();
    if (!StartsTerm()) Fail(op.pos, "“OR”后面缺少搜索条件");
    node.children.push_back(ParseAnd(depth));
  }
  return node;
}

TQueryNode TParser::ParseAnd(int depth) {
  if (FTok.kind == TTok::And || FTok.kind == TTok::Or)
    Fail(FTok.pos, std::string(FTok.kind == TTok::And ? "“AND”" : "“OR”") + "前面缺少搜索条件");
  if (FTok.kind == TTok::RParen) Fail(FTok.pos, "这个“)”没有配对的“(”");
  TQueryNode first = ParseUnary(depth);
  TQueryNode node;
  node.kind = TKind::And;
  node.children.push_back(std::move(first));
  for (;;) {
    if (FTok.kind == TTok::And) {
      TToken op = FTok;
      Next();
      if (!StartsTerm()) Fail(op.pos, "“AND”后面缺少搜索条件");
    } else if (!StartsTerm()) {
      break;
    }
    node.children.push_back(ParseUnary(depth));
  }
  if (node.children.size() == 1) return std::move(node.children.front());
  return node;
}

TQueryNode TParser::ParseUnary(int depth) {
  if (depth > kMaxDepth) Fail(FTok.pos, "搜索条件嵌套太深");
  TToken t = FTok;
  if (t.kind == TTok::Not) {
    bool dash = FText[t.pos] == '-';
    Next();
    // "-" negates only what follows it directly.
    if (!StartsTerm() || (dash && FTok.pos != t.pos + 1))
      Fail(t.pos, std::string(dash ? "“-”" : "“NOT”") + "后面缺少搜索条件");
    TQueryNode node;
    node.kind = TKind::Not;
    node.children.push_back(ParseUnary(depth + 1));
    return node;
  }
  if (t.kind == TTok::LParen) {
    Next();
    if (FTok.kind == TTok::RParen) Fail(t.pos, "括号里没有搜索条件");
    if (FTok.kind == TTok::End) Fail(t.pos, "这个“(”没有配对的“)”");
    TQueryNode inner = ParseOr(depth + 1);
    if (FTok.kind != TTok::RParen) Fail(t.pos, "这个“(”没有配对的“)”");
    Next();
    return inner;
  }
  Next();
  return ParseTerm(t);
}

TQueryNode TParser::TextNode(const TToken& t, TQueryField field) {
  std::string_view text = t.value;
  if (!t.quoted)
    while (!text.empty() && text.back() == '*') text.remove_suffix(1);  // an explicit prefix
  std::string shown = t.field.empty() ? std::string() : std::string(t.field) + ":";
  if (t.quoted && text.find_first_not_of(" \t\r\n\f") == std::string_view::npos)
    Fail(t.valuePos, (shown.empty() ? "" : "“" + shown + "”后面的") + "引号里是空的");
  if (!HasSearchableText(text))
    Fail(t.valuePos, "“" + shown + std::string(t.value) + "”里没有可以查找的文字");
  TQueryNode node;
  node.kind = TKind::Text;
  node.field = field;
  node.text = std::string(text);
  node.prefix = !t.quoted && !EndsInCjkPair(text);
  return node;
}

TQueryNode TParser::ParseTerm(const TToken& t) {
  if (t.field.empty()) return TextNode(t, TQueryField::Any);
  std::string name = LowerAscii(t.field);
  const TFieldInfo* info = nullptr;
  for (const TFieldInfo& f : kFields)
    if (f.name == name) info = &f;
  if (!info)
    Fail(t.pos, "搜索字段“" + std::string(t.field) +
                    ":”未知；可用的有 from:、to:、cc:、subject:、body:、attachment:、has:、"
                    "is:、date:（要找含冒号的文字，请加引号）");
  if (t.value.empty() && !t.quoted)
    Fail(t.pos, "“" + std::string(t.field) + ":”后面缺少要找的内容");
  std::string value = LowerAscii(t.value);
  switch (info->kind) {
    case TFieldInfo::Text:
      return TextNode(t, info->field);
    case TFieldInfo::Has: {
      if (value != "attachment" && value != "attachments" && value != "attach")
        Fail(t.pos, "“" + std::string(t.field) + ":" + std::string(t.value) +
                        "”未知；可用的只有 has:attachment");
      TQueryNode node;
      node.kind = TKind::HasAttachment;
      return node;
    }
    case TFieldInfo::Is: {
      for (const TStateWord& s : kStates) {
        if (s.name != value) continue;
        if (s.flag == 'T') FAsksDeleted = true;
        TQueryNode node;
        node.kind = TKind::Flag;
        node.flag = s.flag;
        if (s.set) return node;
        TQueryNode negated;
        negated.kind = TKind::Not;
        negated.children.push_back(std::move(node));
        return negated;
      }
      Fail(t.pos, "“" + std::string(t.field) + ":" + std::string(t.value) +
                      "”未知；可用的有 is:unread、is:read、is:flagged、is:unflagged、"
                      "is:replied、is:draft、is:deleted");
    }
    case TFieldInfo::Date:
      return DateNode(t);
  }
  Fail(t.pos, "这里的写法无法识别");
}

bool TParser::DateSpan(std::string_view s, std::int64_t& from, std::int64_t& to,
                       bool& instant) const {
  // Civil dates and "today" are in the machine's local zone (TZ), as the user reads dates.
  auto localMidnight = [](int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
  };
  std::string lower = LowerAscii(s);
  instant = false;
  std::time_t now = static_cast<std::time_t>(FNow);
  std::tm local{};
  localtime_r(&now, &local);
  if (lower == "today" || lower == "yesterday") {
    int back = lower == "today" ? 0 : 1;
    from = localMidnight(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday - back);
    to = localMidnight(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday - back + 1);
    return true;
  }
  if (lower == "now") {
    from = to = FNow;
    instant = true;
    return true;
  }
  // A count and a unit: 7d, 2w, 3m, 1y, 12h, back from now.
  if (lower.size() >= 2 && IsDigit(lower[0]) && IsAsciiLetter(lower.back())) {
    std::string_view digits = std::string_view(lower).substr(0, lower.size() - 1);
    if (digits.size() > 6) return false;
    int n = 0;
    for (char c : digits) {
      if (!IsDigit(c)) return false;
      n = n * 10 + (c - '0');
    }
    std::tm tm = local;
    tm.tm_isdst = -1;
    switch (lower.back()) {
      case 'h':
        from = FNow - std::int64_t{3600} * n;
        break;
      case 'd':
        tm.tm_mday -= n;
        from = std::mktime(&tm);
        break;
      case 'w':
        tm.tm_mday -= 7 * n;
        from = std::mktime(&tm);
        break;
      case 'm':
        tm.tm_mon -= n;
        from = std::mktime(&tm);
        break;
      case 'y':
        tm.tm_year -= n;
        from = std::mktime(&tm);
        break;
      default:
        return false;
    }
    to = from;
    instant = true;
    return true;
  }
  // YYYY, YYYY-MM or YYYY-MM-DD.
  int parts[3] = {0, 0, 0};
  int count = 0;
  std::size_t i = 0;
  while (count < 3) {
    std::size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    std::size_t len = i - start;
    if (len != (count == 0 ? 4u : 2u) && !(count > 0 && len == 1)) return false;
    int v = 0;
    for (std::size_t k = start; k < i; ++k) v = v * 10 + (s[k] - '0');
    parts[count++] = v;
    if (i == s.size()) break;
    if (s[i] != '-') return false;
    ++i;
  }
  if (i != s.size()) return false;
  int year = parts[0], month = parts[1], day = parts[2];
  if (year < 1970 || year > 9999) return false;
  if (count >= 2 && (month < 1 || month > 12)) return false;
  if (count == 3) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  }
  if (count == 1) {
    from = localMidnight(year, 1, 1);
    to = localMidnight(year + 1, 1, 1);
  } else if (count == 2) {
    from = localMidnight(year, month, 1);
    to = localMidnight(year, month + 1, 1);
  } else {
    from = localMidnight(year, month, day);
    to = localMidnight(year, month, day + 1);
  }
  return true;
}

TQueryNode TParser::DateNode(const TToken& t) {
  std::string_view v = t.value;
  std::size_t dots = v.find("..");
  auto bad = [&]() {
    Fail(t.pos, "日期“" + std::string(v) + "”无法识别；" + std::string(kDateHelp));
  };
  TQueryNode node;
  node.kind = TKind::Date;
  std::int64_t from = 0, to = 0;
  bool instant = false;
  if (dots == std::string_view::npos) {
    if (!DateSpan(v, from, to, instant)) bad();
    node.from = from;
    if (!instant) node.to = to;  // a relative date alone: from then on
    return node;
  }
  std::string_view a = v.substr(0, dots), b = v.substr(dots + 2);
  if (a.empty() && b.empty()) bad();
  if (!a.empty()) {
    if (!DateSpan(a, from, to, instant)) bad();
    node.from = from;
  }
  if (!b.empty()) {
    if (!DateSpan(b, from, to, instant)) bad();
    node.to = to;
  }
  if (node.from && node.to && *node.from >= *node.to)
    Fail(t.pos, "日期范围“" + std::string(v) + "”的起点不早于终点");
  return node;
}

// ---- Compiling ------------------------------------------------------------------------------

std::string_view ColumnName(TQueryField f) {
  switch (f) {
    case TQueryField::Any:
      return "";
    case TQueryField::Subject:
      return "subject";
    case TQueryField::Sender:
      return "sender";
    case TQueryField::Recipients:
      return "recipients";
    case TQueryField::Body:
      return "body";
    case TQueryField::Attachments:
      return "attachments";
  }
  return "";
}

// The FTS5 expression of a whole subtree, when FTS5 alone can say it (FTS5 has no NOT
// without something before it).
std::optional<std::string> FtsExpression(const TQueryNode& n) {
  switch (n.kind) {
    case TKind::Text:
      return FtsPhrase(n);
    case TKind::Or: {
      std::string out = "(";
      for (const TQueryNode& c : n.children) {
        std::optional<std::string> e = FtsExpression(c);
        if (!e) return std::nullopt;
        if (out.size() > 1) out += " OR ";
        out += *e;
      }
      return out + ")";
    }
    case TKind::And: {
      std::string positive;
      std::vector<std::string> negative;
      for (const TQueryNode& c : n.children) {
        bool isNot = c.kind == TKind::Not;
        std::optional<std::string> e = FtsExpression(isNot ? c.children.front() : c);
        if (!e) return std::nullopt;
        if (isNot) {
          negative.push_back(std::move(*e));
        } else {
          positive += positive.empty() ? "(" : " AND ";
          positive += *e;
        }
      }
      if (positive.empty()) return std::nullopt;
      std::string out = positive + ")";
      for (const std::string& e : negative) {
        out.insert(0, "(");
        out += " NOT ";
        out += e;
        out += ')';
      }
      return out;
    }
    default:
      return std::nullopt;
  }
}

constexpr std::string_view kFtsLeaf = "id IN (SELECT rowid FROM fts WHERE fts MATCH ?)";

void Compile(const TQueryNode& n, TSqlWhere& out) {
  if (std::optional<std::string> e = FtsExpression(n)) {
    out.sql += kFtsLeaf;
    out.params.emplace_back(std::move(*e));
    return;
  }
  switch (n.kind) {
    case TKind::All:
      out.sql += "1";
      return;
    case TKind::Text:  // always an FTS5 expression
      return;
    case TKind::Not:
      out.sql += "NOT (";
      Compile(n.children.front(), out);
      out.sql += ")";
      return;
    case TKind::Flag:
      out.sql += "instr(flags, '";
      out.sql += n.flag;
      out.sql += "') > 0";
      return;
    case TKind::HasAttachment:
      out.sql += "attachment_count > 0";
      return;
    case TKind::Date:
      out.sql += "(date_utc <> 0";
      if (n.from) {
        out.sql += " AND date_utc >= ?";
        out.params.emplace_back(*n.from);
      }
      if (n.to) {
        out.sql += " AND date_utc < ?";
        out.params.emplace_back(*n.to);
      }
      out.sql += ")";
      return;
    case TKind::And:
    case TKind::Or:
      break;
  }
  // The full-text children go to FTS5 together; the rest are conditions of their own.
  bool isAnd = n.kind == TKind::And;
  std::string_view join = isAnd ? " AND " : " OR ";
  std::vector<const TQueryNode*> rest;
  std::string together, excluded;
  for (const TQueryNode& c : n.children) {
    bool isNot = isAnd && c.kind == TKind::Not;
    std::optional<std::string> e = FtsExpression(isNot ? c.children.front() : c);
    if (!e) {
      rest.push_back(&c);
      continue;
    }
    std::string& to = isNot ? excluded : together;
    to += to.empty() ? "(" : (isNot || !isAnd ? " OR " : " AND ");
    to += *e;
  }
  std::size_t terms = 0;
  out.sql += "(";
  if (!together.empty()) {
    out.sql += kFtsLeaf;
    out.params.emplace_back(together + ")");
    ++terms;
  }
  if (!excluded.empty()) {
    if (terms++) out.sql += join;
    out.sql += "id NOT IN (SELECT rowid FROM fts WHERE fts MATCH ?)";
    out.params.emplace_back(excluded + ")");
  }
  for (const TQueryNode* c : rest) {
    if (terms++) out.sql += join;
    Compile(*c, out);
  }
  out.sql += ")";
}

std::string LocalTime(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace

TParsedQuery ParseQuery(std::string_view text, const TQueryOptions& options) {
  TParsedQuery out;
  TParser parser(text, options);
  try {
    out.root = parser.Parse();
  } catch (const TSyntaxError& e) {
    out.error.position = CharacterPosition(text, e.offset);
    out.error.message =
        "搜索条件第 " + std::to_string(out.error.position) + " 个字符处：" + e.message + "。";
    return out;
  }
  out.includeDeleted = options.includeDeleted || parser.AsksForDeleted();
  return out;
}

TSqlWhere CompileQuery(const TParsedQuery& query) {
  TSqlWhere out;
  if (!query.root) {
    out.sql = "0";
    return out;
  }
  if (!query.includeDeleted) out.sql = "instr(flags, 'T') = 0 AND ";
  Compile(*query.root, out);
  return out;
}

std::string FtsPhrase(const TQueryNode& text) {
  std::string out;
  std::string_view column = ColumnName(text.field);
  if (!column.empty()) {
    out += '{';
    out += column;
    out += "} : ";
  }
  out += '"';
  for (char c : text.text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  if (text.prefix) out += '*';
  return out;
}

std::string DescribeQuery(const TQueryNode& n) {
  switch (n.kind) {
    case TKind::All:
      return "*";
    case TKind::Text:
      return FtsPhrase(n);
    case TKind::Not:
      return "NOT " + DescribeQuery(n.children.front());
    case TKind::Flag:
      return std::string("flag:") + n.flag;
    case TKind::HasAttachment:
      return "has:attachment";
    case TKind::Date:
      return "date[" + (n.from ? LocalTime(*n.from) : std::string()) + "," +
             (n.to ? LocalTime(*n.to) : std::string()) + ")";
    case TKind::And:
    case TKind::Or: {
      std::string out = "(";
      for (const TQueryNode& c : n.children) {
        if (out.size() > 1) out += n.kind == TKind::And ? " AND " : " OR ";
        out += DescribeQuery(c);
      }
      return out + ")";
    }
  }
  return "";
}

}  // namespace kv
