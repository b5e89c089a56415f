#include "KvMIMEHeaderCodec.h"

#include <algorithm>
#include <map>

#include "KvCharset.h"
#include "KvEmailCommon.h"

namespace kv {

namespace {

bool IsWsp(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool AllWsp(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return IsWsp(c); });
}

struct TPiece {
  bool Word = false;    // a decoded B or Q word
  std::string Charset;  // of a word, upper case
  std::string Bytes;
};

std::string DecodeQWord(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '_', ' ');
  return QPDecode(s);
}

// Bytes of "%XX" escapes (RFC 2231); a "%" without two hex digits stays.
std::string PercentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

TDecodedText DecodeEncodedWords(std::string_view text, TUnknownWord unknown,
                                std::string_view defaultCharset) {
  std::vector<TPiece> pieces;
  auto addText = [&pieces](std::string_view s) {
    if (s.empty()) return;
    if (pieces.empty() || pieces.back().Word) pieces.push_back({});
    pieces.back().Bytes.append(s);
  };
  TDecodedText result;
  std::size_t pos = 0;
  std::size_t from = 0;  // where the search for the next "=?" starts
  bool lastWasWord = false;
  while (pos < text.size()) {
    const std::size_t start = text.find("=?", from);
    if (start == std::string_view::npos) break;
    const std::size_t q1 = text.find('?', start + 2);
    if (q1 == std::string_view::npos) break;
    std::string_view charset = text.substr(start + 2, q1 - start - 2);
    // A charset holds no white space; this "=?" is plain text, look further.
    if (charset.empty() || std::any_of(charset.begin(), charset.end(), IsWsp)) {
      from = start + 2;
      continue;
    }
    const std::size_t q2 = text.find('?', q1 + 1);
    if (q2 == std::string_view::npos) break;
    const std::size_t close = text.find("?=", q2 + 1);
    if (close == std::string_view::npos) break;
    const std::string_view encoding = text.substr(q1 + 1, q2 - q1 - 1);
    const std::string_view encoded = text.substr(q2 + 1, close - q2 - 1);
    const std::string_view before = text.substr(pos, start - pos);
    const bool isB = SameText(encoding, "B");
    const bool isQ = SameText(encoding, "Q");
    if (isB || isQ) {
      if (!(lastWasWord && AllWsp(before))) addText(before);
      // RFC 2231 lets a language follow the charset: "utf-8*en".
      const std::size_t star = charset.find('*');
      if (star != std::string_view::npos) charset = charset.substr(0, star);
      TPiece w;
      w.Word = true;
      w.Charset = UpperCaseAscii(charset);
      w.Bytes = isB ? B64Decode(encoded) : DecodeQWord(encoded);
      if (!pieces.empty() && pieces.back().Word && pieces.back().Charset == w.Charset)
        pieces.back().Bytes += w.Bytes;
      else
        pieces.push_back(std::move(w));
      result.HadWord = true;
      lastWasWord = true;
    } else {
      addText(before);
      addText(unknown == TUnknownWord::Keep ? text.substr(start, close + 2 - start) : encoded);
      lastWasWord = false;
    }
    pos = from = close + 2;
  }
  if (pos < text.size()) addText(text.substr(pos));
  for (const TPiece& p : pieces) {
    result.Bytes += p.Bytes;
    result.Utf8 += p.Word ? ToUtf8(p.Bytes, p.Charset) : HeaderBytesToUtf8(p.Bytes, defaultCharset);
  }
  return result;
}

std::string Unfold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      std::size_t j = i + 1;
      if (c == '\r' && j < text.size() && text[j] == '\n') ++j;
      if (j < text.size() && (text[j] == ' ' || text[j] == '\t')) {
        i = j - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

namespace {

struct TRawParam {
  std::string Name;  // lower case, as written (with "*" suffixes)
  std::string Value;
  bool Unclosed = false;
};

// name=value pairs separated by ";"; values quoted (with backslash escapes) or not
// (ending at ";" or white space). Junk between pairs is skipped.
std::vector<TRawParam> ParseRaw(std::string_view s) {
  std::vector<TRawParam> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto skipToSemicolon = [&] {
    bool quoted = false;
    for (; i < n; ++i) {
      if (quoted) {
        if (s[i] == '\\')
          ++i;
        else if (s[i] == '"')
          quoted = false;
      } else if (s[i] == '"') {
        quoted = true;
      } else if (s[i] == ';') {
        break;
      }
    }
  };
  while (i < n) {
    while (i < n && (IsWsp(s[i]) || s[i] == ';')) ++i;
    const std::size_t nameStart = i;
    while (i < n && s[i] != '=' && s[i] != ';' && !IsWsp(s[i]) && s[i] != '"') ++i;
    std::string_view name = s.substr(nameStart, i - nameStart);
    while (i < n && IsWsp(s[i])) ++i;
    if (name.empty() || i >= n || s[i] != '=') {
      if (i == nameStart && i < n) ++i;  // always move on
      skipToSemicolon();
      continue;
    }
    ++i;  // "="
    while (i < n && IsWsp(s[i])) ++i;
    std::string value;
    bool unclosed = false;
    if (i < n && s[i] == '"') {
      ++i;
      while (i < n && s[i] != '"') {
        // RFC 5322 section 2.2.3: a value is read unfolded, so a quoted value that spans
        // lines is one value (the line break goes, the blank behind it stays).
        if (s[i] == '\r' || s[i] == '\n') {
          ++i;
          continue;
        }
        if (s[i] == '\\' && i + 1 < n) ++i;
        value += s[i++];
      }
      if (i < n)
        ++i;  // closing quote
      else
        unclosed = true;
    } else {
      const std::size_t vs = i;
      while (i < n && s[i] != ';' && !IsWsp(s[i])) ++i;
      value.assign(s.substr(vs, i - vs));
    }
    out.push_back({LowerCaseAscii(name), std::move(value), unclosed});
    skipToSemicolon();
  }
  return out;
}

bool ParseSection(std::string_view digits, int& section) {
  if (digits.empty() || digits.size() > 4) return false;
  section = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    section = section * 10 + (c - '0');
  }
  return true;
}

// "charset'language'rest": the charset, and `value` cut to the rest. Without both
// quotes the whole value is text.
std::string TakeCharsetPrefix(std::string& value) {
  const std::size_t a = value.find('\'');
  if (a == std::string::npos) return {};
  const std::size_t b = value.find('\'', a + 1);
  if (b == std::string::npos) return {};
  std::string charset = value.substr(0, a);
  value.erase(0, b + 1);
  return charset;
}

std::vector<TMIMEParam> ParseParamList(std::string_view text) {
  std::vector<TMIMEParam> result;
  struct TSection {
    bool Encoded;
    std::string Value;
  };
  // Continuations by base name, merged once all pieces are seen (they may come in any
  // order); `slot` keeps the place of the first piece.
  std::map<std::string, std::map<int, TSection>> sections;
  std::map<std::string, std::size_t> slot;
  for (TRawParam& raw : ParseRaw(text)) {
    std::string_view name = raw.Name;
    bool encoded = false;
    if (!name.empty() && name.back() == '*') {
      encoded = true;
      name.remove_suffix(1);
    }
    const std::size_t star = name.find('*');
    int section = -1;
    if (star != std::string_view::npos && ParseSection(name.substr(star + 1), section)) {
      const std::string base(name.substr(0, star));
      if (!slot.count(base)) {
        slot[base] = result.size();
        result.push_back({base, {}, {}, true});
      }
      sections[base].emplace(section, TSection{encoded, std::move(raw.Value)});
      continue;
    }
    TMIMEParam p;
    p.Name = std::string(name);
    p.Extended = encoded;
    p.Unclosed = raw.Unclosed;
    p.Value = std::move(raw.Value);
    if (encoded) {
      p.Charset = TakeCharsetPrefix(p.Value);
      p.Value = PercentDecode(p.Value);
    }
    result.push_back(std::move(p));
  }
  for (auto& [base, parts] : sections) {
    TMIMEParam& p = result[slot[base]];
    bool first = true;
    for (auto& [index, sec] : parts) {
      std::string v = std::move(sec.Value);
      if (sec.Encoded) {
        if (first && index == 0) p.Charset = TakeCharsetPrefix(v);
        v = PercentDecode(v);
      }
      p.Value += v;
      first = false;
    }
  }
  return result;
}

}  // namespace

std::vector<TMIMEParam> ParseParams(std::string_view value) {
  const std::size_t semi = value.find(';');
  if (semi == std::string_view::npos) return {};
  return ParseParamList(value.substr(semi + 1));
}

std::vector<TMIMEParam> ParseParamPiece(std::string_view piece) {
  return ParseParamList(piece);
}

std::string_view ValueHead(std::string_view value) {
  return Trim(value.substr(0, value.find(';')));
}

bool FindParam(std::string_view value, std::string_view name, TMIMEParam& out, bool last) {
  bool found = false;
  for (TMIMEParam& p : ParseParams(value)) {
    if (!SameText(p.Name, name)) continue;
    // RFC 2231: a reader that understands the extended form prefers it.
    if (found && out.Extended && !p.Extended) continue;
    if (found && !last && out.Extended == p.Extended) continue;
    out = std::move(p);
    found = true;
  }
  return found;
}

std::string MediaTypeOf(std::string_view contentTypeValue) {
  std::string_view head = ValueHead(contentTypeValue);
  std::size_t end = 0;
  while (end < head.size() && !IsWsp(head[end]) && head[end] != '(') ++end;
  head = head.substr(0, end);
  const std::size_t slash = head.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == head.size()) return {};
  return LowerCaseAscii(head);
}

}  // namespace kv
