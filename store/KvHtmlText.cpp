#include "KvHtmlText.h"

#include <array>
#include <cstdint>

namespace kv {

namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (LowerAscii(text[at + i]) != word[i]) return false;
  return true;
}

void AppendUtf8(char32_t c, std::string& out) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

struct TEntity {
  std::string_view name;
  char32_t code;
};
constexpr std::array<TEntity, 14> kEntities = {{{"amp", '&'},
                                                {"lt", '<'},
                                                {"gt", '>'},
                                                {"quot", '"'},
                                                {"apos", '\''},
                                                {"nbsp", ' '},
                                                {"copy", 0xA9},
                                                {"reg", 0xAE},
                                                {"hellip", 0x2026},
                                                {"mdash", 0x2014},
                                                {"ndash", 0x2013},
                                                {"ldquo", 0x201C},
                                                {"rdquo", 0x201D},
                                                {"middot", 0xB7}}};

// Decodes the reference at html[at] == '&'; returns the bytes it takes (0: not one).
std::size_t Reference(std::string_view html, std::size_t at, std::string& out) {
  const std::size_t semi = html.find(';', at + 1);
  if (semi == std::string_view::npos || semi - at > 12) return 0;
  const std::string_view body = html.substr(at + 1, semi - at - 1);
  if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    std::uint32_t c = 0;
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    for (char d : digits) {
      int v = d >= '0' && d <= '9' ? d - '0' : -1;
      if (hex && v < 0)
        v = LowerAscii(d) >= 'a' && LowerAscii(d) <= 'f' ? LowerAscii(d) - 'a' + 10 : -1;
      if (v < 0) return 0;
      c = c * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
      if (c > 0x10FFFF) c = 0x110000;
    }
    AppendUtf8(c == 0xA0 ? ' ' : c, out);
    return semi - at + 1;
  }
  for (const TEntity& e : kEntities) {
    if (body == e.name) {
      AppendUtf8(e.code, out);
      return semi - at + 1;
    }
  }
  return 0;
}

bool IsBlockTag(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kBlocks = {
      "br", "p",  "div",   "tr", "li", "h1",         "h2",  "h3", "h4",
      "h5", "h6", "table", "ul", "ol", "blockquote", "pre", "hr", "td"};
  for (std::string_view b : kBlocks)
    if (name == b) return true;
  return false;
}

}  // namespace

std::string HtmlToText(std::string_view html, std::size_t maxBytes) {
  std::string out;
  out.reserve(std::min(html.size(), maxBytes));
  std::size_t i = 0;
  while (i < html.size() && out.size() < maxBytes) {
    const char c = html[i];
    if (c == '<') {
      if (html.compare(i, 4, "<!--") == 0) {
        const std::size_t e = html.find("-->", i + 4);
        i = e == std::string_view::npos ? html.size() : e + 3;
        continue;
      }
      std::size_t n = i + 1;
      const bool closing = n < html.size() && html[n] == '/';
      if (closing) ++n;
      std::string name;
      while (n < html.size() && name.size() < 16 &&
             ((html[n] >= 'a' && html[n] <= 'z') || (html[n] >= 'A' && html[n] <= 'Z') ||
              (html[n] >= '0' && html[n] <= '9')))
        name.push_back(LowerAscii(html[n++]));
      const char after = i + 1 < html.size() ? html[i + 1] : ' ';
      if (name.empty() && after != '!' && after != '?' && after != '/') {
        out.push_back(c);  // a lone "<" in text
        ++i;
        continue;
      }
      const std::size_t close = html.find('>', n);
      i = close == std::string_view::npos ? html.size() : close + 1;
      // The contents of these are not text a reader sees.
      if (!closing && (name == "script" || name == "style" || name == "head" || name == "title")) {
        const std::string end = "</" + name;
        std::size_t e = i;
        while (e < html.size() && !StartsWithNoCase(html, e, end)) {
          e = html.find('<', e + 1);
          if (e == std::string_view::npos) e = html.size();
        }
        // Without its end tag the rest is text after all (a broken page loses nothing).
        if (e >= html.size()) continue;
        const std::size_t gt = html.find('>', e);
        i = gt == std::string_view::npos ? html.size() : gt + 1;
        continue;
      }
      if (IsBlockTag(name) && !out.empty() && out.back() != '\n') out.push_back('\n');
      continue;
    }
    if (c == '&') {
      if (const std::size_t n = Reference(html, i, out)) {
        i += n;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  if (out.size() > maxBytes) out.resize(maxBytes);
  // Never end inside a character.
  std::size_t cut = out.size();
  while (cut > 0 && (static_cast<unsigned char>(out[cut - 1]) & 0xC0) == 0x80) --cut;
  if (cut > 0 && static_cast<unsigned char>(out[cut - 1]) >= 0xC0) {
    const unsigned char lead = static_cast<unsigned char>(out[cut - 1]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (out.size() - (cut - 1) < need) out.resize(cut - 1);
  }
  return out;
}

}  // namespace kv
