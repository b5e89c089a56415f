#include "KvAddress.h"

#include <cstddef>

#include "KvCharset.h"
#include "KvEmailCommon.h"
#include "KvMIMEHeaderCodec.h"

namespace kv {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The specials that give an address its structure; "." is part of an atom here, so that
// the obsolete phrase "John Q. Public" and the dotted local part read as words.
// Blanks around a name go; control characters stay for the display's own filter to show.
std::string TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool IsStructural(char c) {
  return c == '<' || c == '>' || c == ':' || c == ';' || c == '@' || c == ',';
}

// The length of the encoded word "=?charset?enc?text?=" at `i`, 0 when none starts there.
// It is taken whole even with specials in its text, as senders write them ("a;b" in Q).
std::size_t EncodedWordAt(std::string_view s, std::size_t i) {
  if (s.compare(i, 2, "=?") != 0) return 0;
  const std::size_t q1 = s.find('?', i + 2);
  if (q1 == std::string_view::npos || q1 == i + 2) return 0;
  const std::size_t q2 = s.find('?', q1 + 1);
  if (q2 == std::string_view::npos) return 0;
  const std::size_t close = s.find("?=", q2 + 1);
  if (close == std::string_view::npos) return 0;
  for (std::size_t k = i; k < close; ++k)
    if (IsBlank(s[k])) return 0;
  return close + 2 - i;
}

enum class TKind { Word, Quoted, Literal, Special };

struct TToken {
  TKind Kind;
  std::string Text;     // a word as written, a quoted string's content, "[...]", a special
  bool BlankBefore;     // white space or a comment stood before it
  std::size_t Comment;  // index+1 into the comments read before it, 0 for none
};

struct TLexed {
  std::vector<TToken> Tokens;
  std::vector<std::string> Comments;
  // The comments after the last token, for "a@b (Alice)" at the field's end.
  std::size_t TrailingComment = 0;
};

TLexed Lex(std::string_view s) {
  TLexed out;
  const std::size_t n = s.size();
  std::size_t i = 0;
  bool blank = false;
  std::size_t comment = 0;
  auto push = [&](TKind kind, std::string text) {
    out.Tokens.push_back({kind, std::move(text), blank, comment});
    blank = false;
    comment = 0;
  };
  while (i < n) {
    const char c = s[i];
    if (IsBlank(c)) {
      blank = true;
      ++i;
    } else if (c == '(') {
      // Comments nest; an unclosed one runs to the end.
      std::string text;
      int depth = 1;
      for (++i; i < n && depth > 0; ++i) {
        if (s[i] == '\\' && i + 1 < n) {
          text += s[++i];
          continue;
        }
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) break;
        if (s[i] != '\r' && s[i] != '\n') text += s[i];  // folded lines join
      }
      if (i < n) ++i;
      out.Comments.push_back(std::move(text));
      comment = out.Comments.size();
      blank = true;
    } else if (c == '"') {
      // An unclosed quoted string runs to the end.
      std::string text;
      for (++i; i < n && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < n) ++i;
        if (s[i] != '\r' && s[i] != '\n') text += s[i];
      }
      if (i < n) ++i;
      push(TKind::Quoted, std::move(text));
    } else if (c == '[') {
      const std::size_t end = s.find(']', i);
      const std::size_t stop = end == std::string_view::npos ? n : end + 1;
      push(TKind::Literal, std::string(s.substr(i, stop - i)));
      i = stop;
    } else if (IsStructural(c)) {
      push(TKind::Special, std::string(1, c));
      ++i;
    } else if (c == ')') {
      ++i;  // a stray closing parenthesis says nothing
    } else {
      std::string text;
      while (i < n && !IsBlank(s[i]) && !IsStructural(s[i]) && s[i] != '"' && s[i] != '(' &&
             s[i] != ')' && s[i] != '[') {
        if (const std::size_t word = EncodedWordAt(s, i)) {
          text.append(s.substr(i, word));
          i += word;
          continue;
        }
        text += s[i++];  // a backslash escapes only inside quotes and comments
      }
      push(TKind::Word, std::move(text));
    }
  }
  out.TrailingComment = comment;
  return out;
}

bool IsSpecial(const TToken& t, char c) {
  return t.Kind == TKind::Special && t.Text[0] == c;
}

// A quoted local part keeps its quotes where it needs them ("a b"@x).
std::string LocalWord(const TToken& t) {
  if (t.Kind != TKind::Quoted) return t.Text;
  bool plain = !t.Text.empty();
  for (char c : t.Text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || c == '"' || c == '\\' || c == '(' || c == ')' || c == '[' || c == ']' ||
        IsStructural(c))
      plain = false;
  }
  if (plain) return t.Text;
  std::string q = "\"";
  for (char c : t.Text) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

class TReader {
 public:
  TReader(const TLexed& lexed, std::string_view charset) : FLex(lexed), FCharset(charset) {}

  // False when some piece of the field is not an address.
  bool ReadList(std::vector<TMailAddress>& out) {
    while (FPos < Count()) {
      if (IsSpecial(At(), ',') || IsSpecial(At(), ';')) {
        ++FPos;  // an empty element, or the end of a group that never began
        continue;
      }
      if (!ReadAddress(out, false)) return false;
    }
    return true;
  }

 private:
  std::size_t Count() const { return FLex.Tokens.size(); }
  const TToken& At() const { return FLex.Tokens[FPos]; }

  // One mailbox, or a group of them; stops in front of the "," or ";" that ends it.
  bool ReadAddress(std::vector<TMailAddress>& out, bool inGroup) {
    const std::size_t phraseStart = FPos;
    while (FPos < Count() && !IsSpecial(At(), '<') && !IsSpecial(At(), ':') &&
           !IsSpecial(At(), ',') && !IsSpecial(At(), ';') && !IsSpecial(At(), '>'))
      ++FPos;
    const std::size_t phraseEnd = FPos;
    if (FPos < Count() && IsSpecial(At(), '<')) {
      ++FPos;
      TMailAddress a;
      if (!ReadAngle(a.address)) return false;
      a.name = Name(phraseStart, phraseEnd);
      out.push_back(std::move(a));
      return SkipJunk();
    }
    if (FPos < Count() && IsSpecial(At(), ':')) {
      if (inGroup) return false;  // groups do not nest
      ++FPos;
      while (FPos < Count() && !IsSpecial(At(), ';')) {
        if (IsSpecial(At(), ',')) {
          ++FPos;
          continue;
        }
        if (!ReadAddress(out, true)) return false;
      }
      if (FPos < Count()) ++FPos;  // ";"; an unclosed group ends with the field
      return true;
    }
    if (FPos < Count() && IsSpecial(At(), '>')) return false;
    TMailAddress a;
    if (!AddrSpec(phraseStart, phraseEnd, a.address)) return false;
    // A bare address is named by its comment, as "a@b (Alice)" means it: the one behind
    // it, else the one in front.
    std::size_t comment = FPos < Count() ? At().Comment : FLex.TrailingComment;
    if (comment == 0) comment = FLex.Tokens[phraseStart].Comment;
    if (comment != 0) {
      const std::string& text = FLex.Comments[comment - 1];
      a.name = TrimBlanks(DecodeEncodedWords(text, TUnknownWord::Keep, FCharset).Utf8);
    }
    out.push_back(std::move(a));
    return true;
  }

  // The address in angle brackets, behind the "<"; an obsolete route ("@a,@b:") is
  // dropped, and a missing ">" is the field's end.
  bool ReadAngle(std::string& address) {
    const std::size_t start = FPos;
    while (FPos < Count() && !IsSpecial(At(), '>') && !IsSpecial(At(), '<')) ++FPos;
    if (FPos < Count() && IsSpecial(At(), '<')) return false;
    std::size_t from = start;
    for (std::size_t k = start; k < FPos; ++k)
      if (IsSpecial(FLex.Tokens[k], ':')) from = k + 1;
    if (from != start && !IsSpecial(FLex.Tokens[start], '@')) return false;
    const std::size_t end = FPos;
    if (FPos < Count()) ++FPos;  // ">"
    return AddrSpec(from, end, address);
  }

  // Words after a mailbox that end at the next "," are noise ("A <a@x> junk"), unless
  // they hold another address that lacks its comma: then the caller reads it next (a loop,
  // not a recursion, however many there are).
  bool SkipJunk() {
    const std::size_t start = FPos;
    while (FPos < Count() && !IsSpecial(At(), ',') && !IsSpecial(At(), ';')) {
      if (IsSpecial(At(), '<') || IsSpecial(At(), '@') || IsSpecial(At(), ':')) {
        FPos = start;
        return true;
      }
      ++FPos;
    }
    return true;
  }

  // local-part ["@" domain] from the tokens [from, to): dot-atoms, quoted words, a domain
  // literal; the obsolete blanks around dots go. False for anything else ("Hello world").
  bool AddrSpec(std::size_t from, std::size_t to, std::string& out) const {
    out.clear();
    bool at = false;
    bool lastWasWord = false;
    std::string raw;
    for (std::size_t k = from; k < to; ++k) {
      const TToken& t = FLex.Tokens[k];
      if (IsSpecial(t, '@')) {
        if (at || raw.empty()) return false;
        at = true;
        raw += '@';
        lastWasWord = false;
        continue;
      }
      if (t.Kind == TKind::Special) return false;
      if (t.Kind == TKind::Literal && !at) return false;
      const std::string word = LocalWord(t);
      // Two words side by side are one only when a dot joins them.
      if (lastWasWord && raw.back() != '.' && word.front() != '.') return false;
      raw += word;
      lastWasWord = true;
    }
    if (raw.empty() || raw.back() == '@') return false;
    // Without a domain only a plain word is a local part ("root"); a quoted text alone is
    // no address.
    if (!at && (to - from != 1 || FLex.Tokens[from].Kind != TKind::Word)) return false;
    out = HeaderBytesToUtf8(raw, FCharset);
    return true;
  }

  // The display name: its words and quoted strings, one blank where the field had any,
  // encoded words decoded (inside quotes too, as senders write them).
  std::string Name(std::size_t from, std::size_t to) const {
    std::string raw;
    for (std::size_t k = from; k < to; ++k) {
      const TToken& t = FLex.Tokens[k];
      if (!raw.empty() && t.BlankBefore) raw += ' ';
      raw += t.Text;
    }
    if (raw.empty()) return {};
    return TrimBlanks(DecodeEncodedWords(raw, TUnknownWord::Keep, FCharset).Utf8);
  }

  const TLexed& FLex;
  std::string_view FCharset;
  std::size_t FPos = 0;
};

bool LooksLikeAddress(std::string_view name) {
  return name.find_first_of("@<>") != std::string_view::npos;
}

}  // namespace

std::vector<TMailAddress> ParseAddressList(std::string_view rawFieldValue,
                                           std::string_view charset) {
  const TLexed lexed = Lex(rawFieldValue);
  std::vector<TMailAddress> out;
  TReader reader(lexed, charset);
  if (!reader.ReadList(out)) out.clear();
  return out;
}

std::string FormatAddressForDisplay(const TMailAddress& a) {
  if (a.name.empty() || SameText(a.name, a.address)) return a.address;
  if (a.address.empty()) return a.name;
  if (!LooksLikeAddress(a.name)) return a.name + " <" + a.address + ">";
  std::string quoted = "\"";
  for (char c : a.name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + a.address + ">";
}

std::string FormatAddressListForDisplay(const std::vector<TMailAddress>& list) {
  std::string out;
  for (const TMailAddress& a : list) {
    if (!out.empty()) out += ", ";
    out += FormatAddressForDisplay(a);
  }
  return out;
}

TAddressField ReadAddressField(std::string_view rawFieldValue, std::string_view charset) {
  TAddressField field;
  field.Addresses = ParseAddressList(rawFieldValue, charset);
  if (!field.Addresses.empty()) {
    field.Text = FormatAddressListForDisplay(field.Addresses);
  } else {
    const std::string unfolded = Unfold(rawFieldValue);
    field.Text = DecodeEncodedWords(Trim(unfolded), TUnknownWord::Keep, charset).Utf8;
  }
  return field;
}

}  // namespace kv
