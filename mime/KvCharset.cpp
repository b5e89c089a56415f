#include "KvCharset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "KvEmailCommon.h"

namespace kv {

namespace {

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

bool AllAscii(std::string_view s) {
  const char* p = s.data();
  const char* e = p + s.size();
  while (e - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if (v & 0x8080808080808080ull) return false;
    p += 8;
  }
  for (; p < e; ++p)
    if (static_cast<unsigned char>(*p) & 0x80) return false;
  return true;
}

// The name iconv is asked for, or "" when the text names no usable charset. Mail
// labels GBK text as gb2312 often enough that the whole family reads as GB18030.
std::string CanonicalName(std::string_view charset) {
  std::string_view t = Trim(charset);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = Trim(t.substr(1, t.size() - 2));
  if (t.empty() || t.size() > 40) return {};
  for (char c : t) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':' || c == '+' || c == '(' ||
                    c == ')';
    // "/" would let a header pick iconv's //TRANSLIT and similar suffixes.
    if (!ok) return {};
  }
  std::string u = UpperCaseAscii(t);
  if (u == "GB2312" || u == "GBK" || u == "CP936" || u == "X-GBK" || u == "EUC-CN" ||
      u == "GB_2312-80" || u == "X-EUC-CN" || u == "CSGB2312" || u == "MS936" || u == "WINDOWS-936")
    return std::string(kFallbackCharset);
  if (u == "UTF8") return "UTF-8";
  if (u == "KS_C_5601-1987") return "CP949";
  if (u == "X-UNKNOWN" || u == "UNKNOWN-8BIT" || u == "UNKNOWN" || u == "DEFAULT") return {};
  return u;
}

// Charsets in which ASCII bytes stand for themselves.
bool AsciiCompatible(const std::string& name) {
  return name.rfind("UTF-16", 0) != 0 && name.rfind("UTF-32", 0) != 0 &&
         name.rfind("UCS", 0) != 0 && name != "UTF-7" && name.rfind("UTF16", 0) != 0 &&
         name.rfind("UTF32", 0) != 0;
}

// One converter to UTF-8 per charset and thread, opened on first use.
struct TConverters {
  std::unordered_map<std::string, iconv_t> Open;
  ~TConverters() { CloseAll(); }
  void CloseAll() {
    for (auto& [name, cd] : Open)
      if (cd != kNoIconv) iconv_close(cd);
    Open.clear();
  }
};

iconv_t Converter(const std::string& name) {
  thread_local TConverters converters;
  auto& cache = converters.Open;
  auto it = cache.find(name);
  if (it == cache.end()) {
    if (cache.size() > 64) converters.CloseAll();  // many odd names: start over
    it = cache.emplace(name, iconv_open("UTF-8", name.c_str())).first;
  }
  if (it->second != kNoIconv) iconv(it->second, nullptr, nullptr, nullptr, nullptr);
  return it->second;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Converts with `cd`. Strict: false at the first byte that is not valid. Lenient: such
// a byte is read as Latin-1 (U+FFFD for the C1 range) and conversion goes on.
bool Convert(iconv_t cd, std::string_view in, std::string& out, bool lenient) {
  out.clear();
  out.reserve(in.size() + in.size() / 2 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char buf[8192];
  while (srcLeft > 0) {
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (!lenient) return false;
    // EILSEQ or EINVAL (a sequence cut off at the end): this byte alone.
    const auto b = static_cast<unsigned char>(*src);
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? 0xFFFD : b);
    ++src;
    --srcLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = buf;
  std::size_t dstLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buf, static_cast<std::size_t>(dst - buf));
  return true;
}

// Last resort when iconv has no GB18030: each byte as Latin-1 (C1 as U+FFFD).
std::string Latin1(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  for (char c : in) {
    const auto b = static_cast<unsigned char>(c);
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? 0xFFFD : b);
  }
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = p + s.size();
  while (p < e) {
    if (e - p >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      if (!(v & 0x8080808080808080ull)) {
        p += 8;
        continue;
      }
    }
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (e - p <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int k = 2; k <= n; ++k)
      if (p[k] < 0x80 || p[k] > 0xBF) return false;
    p += n + 1;
  }
  return true;
}

bool IsKnownCharset(std::string_view charset) {
  const std::string name = CanonicalName(charset);
  return !name.empty() && (name == "UTF-8" || Converter(name) != kNoIconv);
}

std::string ToUtf8(std::string_view bytes, std::string_view charset) {
  const std::string name = CanonicalName(charset);
  if ((name.empty() || AsciiCompatible(name)) && AllAscii(bytes)) return std::string(bytes);
  std::string out;
  if (name == "UTF-8") {
    if (IsValidUtf8(bytes)) return std::string(bytes);
  } else if (!name.empty() && name != kFallbackCharset) {
    const iconv_t cd = Converter(name);
    // glibc writes code points above U+10FFFF (from UCS-4) as old 5- and 6-byte forms, which
    // are not UTF-8: such a result counts as a failed conversion.
    if (cd != kNoIconv && Convert(cd, bytes, out, false) && IsValidUtf8(out)) return out;
  }
  const iconv_t gb = Converter(std::string(kFallbackCharset));
  if (gb == kNoIconv) return Latin1(bytes);
  Convert(gb, bytes, out, true);
  return out;
}

}  // namespace kv
