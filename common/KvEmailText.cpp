// KvEmailCommon's text utilities.
#include <algorithm>
#include <cstring>

#include "KvAsciiBytes.h"
#include "KvEmailCommon.h"

namespace kv {

namespace {

// Byte `i` of `text` as a NUL-terminated walk sees it: the terminator stands behind the end.
inline unsigned char ByteOrNul(std::string_view text, std::size_t i) {
  return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

std::string_view UpToNul(std::string_view text) {
  const std::size_t n = text.find('\0');
  return n == std::string_view::npos ? text : text.substr(0, n);
}

// MatchTextAt on counted texts: `text` from `at` on against the first `count` bytes of `q`,
// where a NUL in `q` (or its end) takes part in the comparison and ends it.
bool MatchFoldedAt(std::string_view text, std::size_t at, std::string_view q, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned char qc = ByteOrNul(q, k);
    if (FoldAscii(ByteOrNul(text, at + k)) != FoldAscii(qc)) return false;
    if (qc == 0) return true;
  }
  return true;
}

}  // namespace

// ---- Text utilities ----------------------------------------------------------

std::string_view Trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlankOrControl(text[b])) ++b;
  while (e > b && IsBlankOrControl(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

std::string UpperCaseAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
  return out;
}

std::string LowerCaseAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string GetDelimitedField(std::string_view text, int index, std::string_view delimiter) {
  text = UpToNul(text);
  if (index < 1 || text.empty()) return {};
  // An empty delimiter would never advance; it splits nothing, so the text is field 1.
  if (delimiter.empty()) return index == 1 ? std::string(text) : std::string();
  const std::size_t n = text.size();
  int field = 1;
  std::size_t start = 0, cur = 0;
  for (;;) {
    while (cur < n && !MatchFoldedAt(text, cur, delimiter, delimiter.size())) ++cur;
    if (cur > start && field == index) return std::string(text.substr(start, cur - start));
    if (cur >= n) return {};
    ++field;
    // A delimiter holding a NUL can match at the very end; never step past the terminator.
    cur = std::min(n, cur + delimiter.size());
    start = cur;
  }
}

std::size_t FindTextFrom(std::string_view pattern, std::string_view text, std::size_t offset) {
  if (pattern.empty() || text.empty() || offset < 1 || offset > text.size()) return 0;
  if (text.size() - (offset - 1) < pattern.size()) return 0;
  const std::size_t at = text.find(pattern, offset - 1);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string GetTextBetween(std::string_view text, std::string_view startMarker,
                           std::string_view endMarker) {
  if (startMarker.empty()) return {};
  const std::size_t found = text.find(startMarker);
  if (found == std::string_view::npos) return {};
  const std::size_t a = found + 1;
  const std::size_t c = FindTextFrom(endMarker, text, a + startMarker.size());
  if (c <= a) return {};
  return std::string(text.substr(a - 1 + startMarker.size(), c - a - startMarker.size()));
}

std::string ReplaceText(std::string_view text, std::string_view oldText, std::string_view newText,
                        unsigned flags) {
  if (oldText.empty()) return std::string(text);
  const bool all = (flags & rfReplaceAll) != 0;
  const bool ignoreCase = (flags & rfIgnoreCase) != 0;
  const std::size_t n = text.size(), lo = oldText.size(), ln = newText.size();

  std::size_t capacity = n;
  if (ln > lo) capacity = all ? n + (n / lo) * (ln - lo) : n + (ln - lo);
  std::string out;
  out.reserve(capacity);

  // Case-sensitive matching never matches a NUL, so a pattern holding one never occurs and the
  // plain search is exact; folded matching follows MatchTextAt, NUL terminator included.
  const bool oldHasNul = oldText.find('\0') != std::string_view::npos;
  std::size_t copy = 0, i = 0;
  while (i < n) {
    std::size_t at;
    if (!ignoreCase) {
      if (oldHasNul) break;
      at = text.find(oldText, i);
      if (at == std::string_view::npos) break;
    } else {
      if (!MatchFoldedAt(text, i, oldText, lo)) {
        ++i;
        continue;
      }
      at = i;
    }
    out.append(text.substr(copy, at - copy));
    out.append(newText);
    copy = std::min(n, at + lo);
    i = copy;
    if (!all) break;
  }
  out.append(text.substr(copy));
  return out;
}

bool MatchTextAt(const char* p, const char* q, int count) {
  for (int k = 0; k < count; ++k) {
    const unsigned char qc = static_cast<unsigned char>(q[k]);
    if (FoldAscii(static_cast<unsigned char>(p[k])) != FoldAscii(qc)) return false;
    if (qc == 0) return true;
  }
  return true;
}

bool MatchBytesAt(const char* p, const char* pattern, int count, bool ignoreCase) {
  if (ignoreCase) return MatchTextAt(p, pattern, count);
  for (int k = 0; k < count; ++k)
    if (p[k] == '\0' || p[k] != pattern[k]) return false;
  return true;
}

}  // namespace kv
