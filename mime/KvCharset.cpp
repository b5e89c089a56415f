#include "KvCharset.h"

#include <iconv.h>
#include <uchardet.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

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

constexpr std::string_view kAsciiName = "US-ASCII";
// Read here, byte by byte: iconv refuses its five unassigned bytes.
constexpr std::string_view kWindows1252 = "WINDOWS-1252";
// Not in glibc's iconv: decoded here into GB2312 bytes.
constexpr std::string_view kHzName = "HZ-GB-2312";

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
  // String views compare their sizes first: this runs for every converted text.
  static constexpr struct {
    std::string_view Alias, Name;
  } kAliases[] = {
      {"GB2312", kFallbackCharset},
      {"GBK", kFallbackCharset},
      {"CP936", kFallbackCharset},
      {"X-GBK", kFallbackCharset},
      {"EUC-CN", kFallbackCharset},
      {"GB_2312-80", kFallbackCharset},
      {"X-EUC-CN", kFallbackCharset},
      {"CSGB2312", kFallbackCharset},
      {"MS936", kFallbackCharset},
      {"WINDOWS-936", kFallbackCharset},
      {"UTF8", "UTF-8"},
      {"ASCII", kAsciiName},
      {"US", kAsciiName},
      {"ANSI_X3.4-1968", kAsciiName},
      {"ANSI_X3.4-1986", kAsciiName},
      {"ISO646-US", kAsciiName},
      {"ISO_646.IRV:1991", kAsciiName},
      {"CSASCII", kAsciiName},
      {"IBM367", kAsciiName},
      {"CP367", kAsciiName},
      {"HZ", kHzName},
      {"CSHZGB2312", kHzName},
      {"UNICODE-1-1-UTF-7", "UTF-7"},
      {"CSUNICODE11UTF7", "UTF-7"},
      // The labels as browsers read them (the WHATWG Encoding Standard): the Latin-1 names
      // mean windows-1252, Latin-5 means windows-1254, TIS-620 windows-874, and the EUC-KR
      // names the Windows superset of it.
      {"ISO-8859-1", kWindows1252},
      {"ISO8859-1", kWindows1252},
      {"ISO88591", kWindows1252},
      {"ISO_8859-1", kWindows1252},
      {"ISO_8859-1:1987", kWindows1252},
      {"ISO-IR-100", kWindows1252},
      {"LATIN1", kWindows1252},
      {"L1", kWindows1252},
      {"CSISOLATIN1", kWindows1252},
      {"IBM819", kWindows1252},
      {"CP819", kWindows1252},
      {"CP1252", kWindows1252},
      {"X-CP1252", kWindows1252},
      {"ISO-8859-9", "WINDOWS-1254"},
      {"ISO8859-9", "WINDOWS-1254"},
      {"ISO88599", "WINDOWS-1254"},
      {"ISO_8859-9", "WINDOWS-1254"},
      {"ISO_8859-9:1989", "WINDOWS-1254"},
      {"ISO-IR-148", "WINDOWS-1254"},
      {"LATIN5", "WINDOWS-1254"},
      {"L5", "WINDOWS-1254"},
      {"CSISOLATIN5", "WINDOWS-1254"},
      {"CP1254", "WINDOWS-1254"},
      {"X-CP1254", "WINDOWS-1254"},
      {"TIS-620", "WINDOWS-874"},
      {"ISO-8859-11", "WINDOWS-874"},
      {"ISO8859-11", "WINDOWS-874"},
      {"ISO885911", "WINDOWS-874"},
      {"DOS-874", "WINDOWS-874"},
      {"KS_C_5601-1987", "CP949"},
      {"KS_C_5601-1989", "CP949"},
      {"KSC5601", "CP949"},
      {"KSC_5601", "CP949"},
      {"EUC-KR", "CP949"},
      {"CSEUCKR", "CP949"},
      {"CSKSC56011987", "CP949"},
      {"ISO-IR-149", "CP949"},
      {"KOREAN", "CP949"},
      {"WINDOWS-949", "CP949"},
      {"X-UNKNOWN", ""},
      {"UNKNOWN-8BIT", ""},
      {"UNKNOWN", ""},
      {"DEFAULT", ""},
  };
  const std::string_view key = u;
  for (const auto& a : kAliases)
    if (key == a.Alias) return std::string(a.Name);
  return u;
}

struct TConverter {
  iconv_t Cd = kNoIconv;
  bool AsciiSame = true;  // every ASCII byte stands for itself, as far as the probe shows
};

bool Convert(iconv_t cd, std::string_view in, std::string& out, bool lenient);

// Whether the `n` bytes at `p` (fewer than their lead byte asks for) begin a valid UTF-8
// sequence that the bytes behind them may still finish.
bool BeginsUtf8Sequence(const unsigned char* p, std::size_t n) {
  const unsigned c = p[0];
  const std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || n >= length) return false;
  if (n >= 2) {
    const unsigned lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi) return false;
  }
  return n < 3 || (p[2] >= 0x80 && p[2] <= 0xBF);
}

// Controls, the printable characters but "\\" and "~" (which the Japanese and Korean charsets
// may read as yen, won or overline, while mail means the ASCII character), then the shift
// sequences of ISO-2022-JP, -CN and -KR and of UTF-7, which turn ASCII bytes into other text.
constexpr std::string_view kAsciiProbe =
    "\t\n\r !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`"
    "abcdefghijklmnopqrstuvwxyz{|}"
    "\x1B$B!!\x1B(B \x1B$)A\x0E!!\x0F \x1B$)C\x0E!!\x0F +AKM-";

// One converter to UTF-8 per charset and thread, opened on first use.
struct TConverters {
  std::unordered_map<std::string, TConverter> Open;
  ~TConverters() { CloseAll(); }
  void CloseAll() {
    for (auto& [name, c] : Open)
      if (c.Cd != kNoIconv) iconv_close(c.Cd);
    Open.clear();
  }
};

const TConverter& Converter(const std::string& name) {
  thread_local TConverters converters;
  auto& cache = converters.Open;
  auto it = cache.find(name);
  if (it == cache.end()) {
    if (cache.size() > 64) converters.CloseAll();  // many odd names: start over
    TConverter c;
    c.Cd = iconv_open("UTF-8", name.c_str());
    if (c.Cd != kNoIconv) {
      // Stateful 7-bit charsets (ISO-2022-*, UTF-7), wide ones (UTF-16, UCS-4) and EBCDIC
      // fail this: their ASCII-looking bytes must go through iconv.
      std::string out;
      c.AsciiSame = Convert(c.Cd, kAsciiProbe, out, false) && out == kAsciiProbe;
    }
    it = cache.emplace(name, c).first;
  }
  if (it->second.Cd != kNoIconv) iconv(it->second.Cd, nullptr, nullptr, nullptr, nullptr);
  return it->second;
}

// Charsets in which ASCII bytes stand for themselves. The common names are answered without
// the converter cache, so all-ASCII text in them stays a plain copy.
bool AsciiCompatible(const std::string& name) {
  auto starts = [&name](std::string_view p) { return name.rfind(p, 0) == 0; };
  if (name == "UTF-8" || name == kFallbackCharset || name == kAsciiName || starts("ISO-8859-") ||
      starts("WINDOWS-125") || starts("CP125") || starts("KOI8-") || starts("BIG5") ||
      name == "SHIFT_JIS" || name == "CP932" || name == "CP949" || starts("EUC-") ||
      name == "WINDOWS-874")
    return true;
  if (name == kHzName) return false;
  return Converter(name).AsciiSame;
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

// A byte read alone, as windows-1252 (the Latin-1 that mail means by its labels): the five
// bytes it leaves unassigned become U+FFFD.
void AppendWindows1252Byte(std::string& out, unsigned char b) {
  static constexpr std::uint16_t kC1[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kC1[b - 0x80] : b);
}

// `piece` behind what `carry` holds of a character the last piece cut off: `carry` is moved
// into `joined` when it has anything, and emptied.
std::string_view JoinCarry(std::string& carry, std::string_view piece, std::string& joined) {
  if (carry.empty()) return piece;
  joined = std::move(carry);
  joined.append(piece);
  carry.clear();
  return joined;
}

// Runs `cd` over `carry` and then `piece`, appending to `out`; the start of a character that
// the piece's end cuts off is left in `carry`. False at a byte iconv cannot read, unless
// `lenient`: then that byte is read as Latin-1 as Convert reads it.
bool IconvStep(iconv_t cd, std::string& carry, std::string_view piece, std::string& out,
               bool lenient) {
  std::string joined;
  piece = JoinCarry(carry, piece, joined);
  char* src = const_cast<char*>(piece.data());
  std::size_t srcLeft = piece.size();
  char buf[8192];
  while (srcLeft > 0) {
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (errno == EINVAL) {
      carry.assign(src, srcLeft);
      return true;
    }
    if (!lenient) return false;
    const auto b = static_cast<unsigned char>(*src);
    AppendWindows1252Byte(out, b);
    ++src;
    --srcLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

// What iconv still holds back at the end (a shift back to the initial state), appended.
void IconvFlush(iconv_t cd, std::string& out) {
  char buf[64];
  char* dst = buf;
  std::size_t dstLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buf, static_cast<std::size_t>(dst - buf));
}

// Converts with `cd`. Strict: false at the first byte that is not valid. Lenient: such
// a byte is read as Latin-1 (U+FFFD for the C1 range) and conversion goes on.
bool Convert(iconv_t cd, std::string_view in, std::string& out, bool lenient) {
  out.clear();
  out.reserve(in.size() + in.size() / 2 + 16);
  std::string carry;
  if (!IconvStep(cd, carry, in, out, lenient)) return false;
  // A sequence cut off at the end of the text.
  while (!carry.empty()) {
    if (!lenient) return false;
    const auto b = static_cast<unsigned char>(carry.front());
    AppendWindows1252Byte(out, b);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string rest = carry.substr(1);
    carry.clear();
    IconvStep(cd, carry, rest, out, lenient);
  }
  IconvFlush(cd, out);
  return true;
}

// Each byte as windows-1252: the label's own reading, and the last reading, which never fails.
std::string Windows1252(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  for (char c : in) {
    const auto b = static_cast<unsigned char>(c);
    AppendWindows1252Byte(out, b);
  }
  return out;
}

}  // namespace

namespace {

// The length of the longest start of `s` that is valid UTF-8 (shortest forms, no surrogates,
// nothing above U+10FFFF).
std::size_t ValidUtf8Prefix(std::string_view s) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* p = begin;
  const auto* e = p + s.size();
  const auto stop = [&] { return static_cast<std::size_t>(p - begin); };
  while (p < e) {
#ifdef __SSE2__
    // Sixteen bytes at a time; in mixed text, straight on to the first byte that is not ASCII.
    if (e - p >= 16) {
      const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      if (high == 0) {
        p += 16;
        continue;
      }
      p += __builtin_ctz(static_cast<unsigned>(high));
    }
#else
    if (e - p >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      if (!(v & 0x8080808080808080ull)) {
        p += 8;
        continue;
      }
    }
#endif
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = Utf8SequenceAt(p, e);
    if (n == 0) return stop();
    p += n;
  }
  return stop();
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The bytes at `p` that one U+FFFD stands for, at a place where no valid sequence starts:
// the longest start of a sequence that is valid as far as it goes (its "maximal subpart",
// as the WHATWG decoder reads UTF-8), at least the one byte.
std::size_t InvalidRunAt(const unsigned char* p, const unsigned char* e) {
  const unsigned c = *p;
  std::size_t length;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  if (p + k < e && p[k] >= lo && p[k] <= hi)
    ++k;
  else
    return 1;
  while (k < length - 1 && p + k < e && p[k] >= 0x80 && p[k] <= 0xBF) ++k;
  return k;
}

// UTF-8 with each invalid run replaced by one U+FFFD (InvalidRunAt): the label's own reading
// of UTF-8 that is not valid, in one pass and with the valid runs copied whole. With
// `carry`, the start of a character that the end of `in` cuts off is left there instead.
void AppendWithStrayBytes(std::string_view in, std::string& out, std::string* carry) {
  while (!in.empty()) {
    const std::size_t n = ValidUtf8Prefix(in);
    out.append(in.substr(0, n));
    in.remove_prefix(n);
    if (in.empty()) break;
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    if (carry != nullptr && BeginsUtf8Sequence(p, in.size())) {
      carry->assign(in);
      break;
    }
    out.append(kReplacement);
    in.remove_prefix(InvalidRunAt(p, p + in.size()));
  }
}

std::string Utf8WithStrayBytes(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 2 + 16);
  AppendWithStrayBytes(in, out, nullptr);
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  return ValidUtf8Prefix(s) == s.size();
}

std::string HtmlMetaCharset(std::string_view html) {
  const std::string head = LowerCaseAscii(html.substr(0, 1024));
  for (std::size_t at = head.find("<meta"); at != std::string::npos;
       at = head.find("<meta", at + 5)) {
    const std::size_t close = std::min(head.find('>', at), head.size());
    const std::string_view tag = std::string_view(head).substr(at, close - at);
    // <meta charset=x> and <meta http-equiv=Content-Type content="text/html; charset=x">
    for (std::size_t c = tag.find("charset"); c != std::string_view::npos;
         c = tag.find("charset", c + 7)) {
      std::size_t i = c + 7;
      while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t')) ++i;
      if (i >= tag.size() || tag[i] != '=') continue;
      ++i;
      while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '"' || tag[i] == '\''))
        ++i;
      std::size_t e = i;
      while (e < tag.size() && tag[e] != '"' && tag[e] != '\'' && tag[e] != ';' && tag[e] != ' ' &&
             tag[e] != '\t' && tag[e] != '/' && tag[e] != '>')
        ++e;
      std::string name = CanonicalName(tag.substr(i, e - i));
      // A page cannot declare a charset that its own ASCII bytes would not survive.
      if (name.empty() || name.rfind("UTF-16", 0) == 0 || name.rfind("UTF-32", 0) == 0 ||
          name.rfind("UCS", 0) == 0 || !IsKnownCharset(name))
        return {};
      return name;
    }
  }
  return {};
}

bool LabelDecides(std::string_view label) {
  const std::string name = CanonicalName(label);
  return !name.empty() && name != kAsciiName;
}

std::string TextCharset(std::string_view label, bool html, std::string_view text) {
  if (!html || LabelDecides(label)) return std::string(label);
  std::string declared = HtmlMetaCharset(text);
  return declared.empty() ? std::string(label) : declared;
}

bool IsKnownCharset(std::string_view charset) {
  const std::string name = CanonicalName(charset);
  return !name.empty() && (name == "UTF-8" || name == kHzName || Converter(name).Cd != kNoIconv);
}

namespace {

// HZ (RFC 1843) as the GB2312 bytes it stands for: "~{" ... "~}" hold pairs of 7-bit bytes,
// "~~" is "~", "~" before a line break joins the lines. A line break also ends a GB run that
// was not closed.
std::string HzToGb(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  bool gb = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    const char next = i + 1 < in.size() ? in[i + 1] : '\0';
    if (c == '~' && !gb && (next == '~' || next == '{' || next == '\n')) {
      if (next == '~') out += '~';
      gb = next == '{';
      ++i;
    } else if (c == '~' && gb && next == '}') {
      gb = false;
      ++i;
    } else if (gb && c >= 0x21 && c <= 0x7E && next >= 0x21 && next <= 0x7E) {
      out += static_cast<char>(c | 0x80);
      out += static_cast<char>(next | 0x80);
      ++i;
    } else {
      if (c == '\r' || c == '\n') gb = false;
      out += c;
    }
  }
  return out;
}

bool IsIso2022Jp(const std::string& name) {
  return name.rfind("ISO-2022-JP", 0) == 0 || name.rfind("ISO2022JP", 0) == 0 ||
         name.rfind("CSISO2022JP", 0) == 0;
}

// Japanese mail writes the vendor rows of JIS X 0208 (circled numbers, Roman numerals) under
// ESC $ B; JIS X 0213 plane 1 holds them, so the JIS X 0208 runs are read as that plane.
bool Iso2022JpAsJisX0213(std::string_view in, std::string& out) {
  std::string text;
  text.reserve(in.size() + 16);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\x1B' && i + 2 < in.size() && in[i + 1] == '$' &&
        (in[i + 2] == 'B' || in[i + 2] == '@')) {
      text += "\x1B$(Q";
      i += 2;
    } else {
      text += in[i];
    }
  }
  const iconv_t cd = Converter("ISO-2022-JP-3").Cd;
  return cd != kNoIconv && Convert(cd, text, out, false) && IsValidUtf8(out);
}

// Whether every 8-bit byte of `sample` pairs with the 8-bit byte behind it, as the Chinese
// (and Korean) double-byte charsets write nearly all their text; a lone one ("Fr\xF6sche")
// does not. A lone byte at the end of a sample cut from a longer text is left out.
bool DoubleByteShaped(std::string_view sample, bool cut) {
  for (std::size_t i = 0; i < sample.size(); ++i) {
    const auto b = static_cast<unsigned char>(sample[i]);
    if (b < 0x80) continue;
    if (i + 1 == sample.size()) return cut;
    const auto t = static_cast<unsigned char>(sample[i + 1]);
    if (b < 0x81 || b > 0xFE || t < 0x80 || t > 0xFE) return false;
    ++i;
  }
  return true;
}

// The labels a guess may give, after the table's aliases (CanonicalName).
bool GuessableLabel(std::string_view name) {
  return name == kWindows1252 || name == "WINDOWS-1254" || name == "WINDOWS-874" || name == "CP949";
}

// What uchardet makes of `sample` (not valid UTF-8, with 8-bit bytes): one of the guessable
// labels, or "" when the fallback order should read it. The detector of this uchardet gives
// no confidence figure, so a guess counts only where it is sure by other signs too: no guess
// is taken for text shaped like double-byte text (it named a Western, Greek, Arabic or Thai
// charset for two in three short GB2312 texts tried), and a Latin guess outside the labels
// counts as windows-1252 only where both read these bytes alike ("Frösche" as ISO-8859-2).
std::string GuessFrom(std::string_view sample, bool cut) {
  thread_local std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(
      uchardet_new(), uchardet_delete);
  if (!detector) return {};
  uchardet_t ud = detector.get();
  uchardet_reset(ud);
  if (uchardet_handle_data(ud, sample.data(), sample.size()) != 0) return {};
  uchardet_data_end(ud);
  const char* found = uchardet_get_charset(ud);
  std::string name = CanonicalName(found != nullptr ? found : "");
  if (name.empty() || name == "UTF-8" || name == kFallbackCharset) return {};
  if (!GuessableLabel(name)) {
    if (name.rfind("ISO-8859-", 0) != 0 && name.rfind("WINDOWS-125", 0) != 0) return {};
    const iconv_t cd = Converter(name).Cd;
    std::string theirs;
    if (cd == kNoIconv || !Convert(cd, sample, theirs, false) || theirs != Windows1252(sample))
      return {};
    name = std::string(kWindows1252);
  }
  // Short Chinese texts are often taken for Western, Thai or Korean ones: text shaped like
  // double-byte text is left to the fallback's GB18030 whatever the guess.
  if (DoubleByteShaped(sample, cut)) return {};
  return name;
}

// The guess reads the first this many bytes of a text, whole or in pieces alike.
constexpr std::size_t kGuessSample = 64 << 10;

std::string Guess(std::string_view bytes) {
  return GuessFrom(bytes.substr(0, kGuessSample), bytes.size() > kGuessSample);
}

// Text without a usable label: UTF-8 when it is valid UTF-8 (RFC 6532 headers, most of today's
// unlabelled mail), else what the guess names when that reads all of it, else GB18030 when it
// reads cleanly as that, else windows-1252.
std::string FromUnlabelled(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  const std::string guess = Guess(bytes);
  if (guess == kWindows1252) return Windows1252(bytes);
  if (!guess.empty()) {
    const iconv_t cd = Converter(guess).Cd;
    if (cd != kNoIconv && Convert(cd, bytes, out, false) && IsValidUtf8(out)) return out;
  }
  const iconv_t gb = Converter(std::string(kFallbackCharset)).Cd;
  if (gb != kNoIconv && Convert(gb, bytes, out, false)) return out;
  return Windows1252(bytes);
}

bool IsShiftedSevenBit(const std::string& name) {
  return IsIso2022Jp(name) || name.rfind("ISO-2022-", 0) == 0 || name == kHzName;
}

}  // namespace

namespace {

// Utf8WithStrayBytes in the string's own memory when its spare room holds the longer
// result, which is the usual case for a decoded body (its buffer has room for the encoded
// size). The invalid runs are found first, then the runs between them moved back to front.
std::string Utf8WithStrayBytes(std::string&& s) {
  struct TRun {
    std::size_t At, Length;
  };
  std::vector<TRun> stray;
  std::size_t grow = 0;
  const auto* const b = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t at = 0;;) {
    at += ValidUtf8Prefix(std::string_view(s).substr(at));
    if (at == s.size()) break;
    // Text that is mostly stray bytes is not worth a list of them.
    if (stray.size() > 16 + s.size() / 64) return Utf8WithStrayBytes(std::string_view(s));
    const std::size_t length = InvalidRunAt(b + at, b + s.size());
    stray.push_back({at, length});
    grow += kReplacement.size() - length;  // a run is at most three bytes
    at += length;
  }
  if (s.capacity() < s.size() + grow) return Utf8WithStrayBytes(std::string_view(s));
  std::size_t end = s.size();
  s.resize(end + grow);
  char* const d = s.data();
  std::size_t to = s.size();
  for (std::size_t k = stray.size(); k-- > 0;) {
    const std::size_t at = stray[k].At;
    const std::size_t after = at + stray[k].Length;
    const std::size_t run = end - after;
    to -= run;
    std::memmove(d + to, d + after, run);
    to -= kReplacement.size();
    std::memcpy(d + to, kReplacement.data(), kReplacement.size());
    end = at;
  }
  return std::move(s);
}

// ToUtf8 of `bytes`; `owned`, when given, is the string that holds them, whose memory the
// result may take over.
std::string Converted(std::string_view bytes, std::string_view charset, std::string* owned,
                      TTextFacts* facts) {
  const auto asTheyAre = [&] { return owned ? std::move(*owned) : std::string(bytes); };
  std::string name = CanonicalName(charset);
  const bool readByBytes = name.empty() || name == kAsciiName || name == "UTF-8";
  const bool ascii = AllAscii(bytes);
  if (facts && readByBytes) *facts = TTextFacts{ascii, !ascii, true};
  // The same UTF-8 check every branch below makes first, noted once.
  const auto validUtf8 = [&] {
    const bool valid = IsValidUtf8(bytes);
    if (facts && readByBytes) *facts = TTextFacts{true, true, valid};
    return valid;
  };
  if (ascii && (name.empty() || AsciiCompatible(name))) return asTheyAre();
  // "us-ascii" on 8-bit bytes is a default label, not the writer's choice.
  if (name.empty() || name == kAsciiName) return validUtf8() ? asTheyAre() : FromUnlabelled(bytes);
  std::string gbBytes;
  if (name == kHzName) {
    gbBytes = HzToGb(bytes);
    bytes = gbBytes;
    owned = nullptr;
    name = kFallbackCharset;
  }
  // A text labelled UTF-8 stays UTF-8: a bad byte costs a character, not the whole reading.
  if (name == "UTF-8") {
    if (validUtf8()) return asTheyAre();
    return owned ? Utf8WithStrayBytes(std::move(*owned)) : Utf8WithStrayBytes(bytes);
  }
  if (name == kWindows1252) return Windows1252(bytes);
  std::string out;
  const iconv_t cd = Converter(name).Cd;
  // glibc writes code points above U+10FFFF (from UCS-4) as old 5- and 6-byte forms, which
  // are not UTF-8: such a result counts as a failed conversion.
  if (cd != kNoIconv && Convert(cd, bytes, out, false) && IsValidUtf8(out)) return out;
  if (IsIso2022Jp(name) && Iso2022JpAsJisX0213(bytes, out)) return out;
  // The label does not fit. In an ASCII-compatible charset the bytes may still be UTF-8 or
  // GB18030 under a wrong label; otherwise, and when neither reads, the label's conversion
  // keeps what it can, with the bytes it cannot read as Latin-1.
  const bool asciiBased = AsciiCompatible(name);
  if (asciiBased && IsValidUtf8(bytes)) return asTheyAre();
  if (asciiBased && name != kFallbackCharset) {
    const iconv_t gb = Converter(std::string(kFallbackCharset)).Cd;
    if (gb != kNoIconv && Convert(gb, bytes, out, false)) return out;
  }
  // Looked up again: the lookups above may have reopened the cache, and this resets the state.
  const iconv_t lenient = Converter(name).Cd;
  if (lenient != kNoIconv) {
    Convert(lenient, bytes, out, true);
    if (IsValidUtf8(out)) return out;
  }
  return FromUnlabelled(bytes);
}

}  // namespace

std::string ToUtf8(std::string_view bytes, std::string_view charset) {
  return Converted(bytes, charset, nullptr, nullptr);
}

std::string ToUtf8(std::string&& bytes, std::string_view charset, TTextFacts* facts) {
  const std::string_view view = bytes;
  return Converted(view, charset, &bytes, facts);
}

std::string HeaderBytesToUtf8(std::string_view bytes, std::string_view declaredCharset) {
  const std::string name = CanonicalName(declaredCharset);
  if (AllAscii(bytes)) {
    // Old Japanese and Chinese mail writes its header in the body's 7-bit charset.
    if (!name.empty() && IsShiftedSevenBit(name)) return ToUtf8(bytes, name);
    return std::string(bytes);
  }
  // Raw 8-bit bytes that read as UTF-8 are UTF-8 (they rarely are by chance); a label meant
  // for the body counts only after that, and only when it can be a header's charset at all.
  if (IsValidUtf8(bytes)) return std::string(bytes);
  if (!name.empty() && name != kAsciiName && AsciiCompatible(name)) return ToUtf8(bytes, name);
  return FromUnlabelled(bytes);
}

namespace {

// Whether the pieces of a text joined are valid UTF-8.
class TUtf8Check {
 public:
  void Add(std::string_view piece) {
    if (!FValid || piece.empty()) return;
    if (!FCarry.empty()) {
      // Finish the character the last piece cut off, a byte at a time.
      while (!piece.empty() && BeginsUtf8Sequence(Bytes(FCarry), FCarry.size())) {
        FCarry += piece.front();
        piece.remove_prefix(1);
      }
      const auto* c = Bytes(FCarry);
      if (!BeginsUtf8Sequence(c, FCarry.size()) &&
          Utf8SequenceAt(c, c + FCarry.size()) != FCarry.size()) {
        FValid = false;
        return;
      }
      if (piece.empty()) {
        if (!BeginsUtf8Sequence(c, FCarry.size())) FCarry.clear();
        return;
      }
      FCarry.clear();
    }
    const std::size_t n = ValidUtf8Prefix(piece);
    if (n == piece.size()) return;
    const std::string_view rest = piece.substr(n);
    if (BeginsUtf8Sequence(Bytes(rest), rest.size())) {
      FCarry.assign(rest);
    } else {
      FValid = false;
    }
  }
  bool Valid() const { return FValid && FCarry.empty(); }
  // Whatever follows, the text is not valid.
  bool Broken() const { return !FValid; }

 private:
  static const unsigned char* Bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
  }
  std::string FCarry;
  bool FValid = true;
};

}  // namespace

TUtf8Pieces::~TUtf8Pieces() {
  Close();
}

void TUtf8Pieces::Close() {
  if (FCd != nullptr) iconv_close(static_cast<iconv_t>(FCd));
  FCd = nullptr;
}

bool TUtf8Pieces::Open(const std::string& name) {
  Close();
  const iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == kNoIconv) return false;
  FCd = cd;
  return true;
}

bool TUtf8Pieces::ReadsStrictly(const std::string& name, const TReplay& replay) {
  if (!Open(name)) return false;
  const auto cd = static_cast<iconv_t>(FCd);
  bool ok = true;
  std::string carry, out;
  FEnough = false;
  replay([&](std::string_view piece) {
    if (!ok) return;
    out.clear();
    // iconv writes whole characters, so each output checks on its own.
    ok = IconvStep(cd, carry, piece, out, false) && IsValidUtf8(out);
    FEnough = !ok;
  });
  FEnough = false;
  out.clear();
  if (ok) IconvFlush(cd, out);
  if (!ok || !carry.empty() || !IsValidUtf8(out)) {
    Close();
    return false;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return true;
}

// The same choices as Converted, in its order.
bool TUtf8Pieces::Plan(std::string_view charset, const TReplay& replay) {
  Close();
  FCarry.clear();
  const std::string name = CanonicalName(charset);
  bool ascii = true;
  TUtf8Check check;
  std::string sample;  // the start of the text, as Guess reads it
  bool cut = false;
  // The guess reads only the sample, and only for an unlabelled text.
  const bool guessing = name.empty() || name == kAsciiName;
  FEnough = false;
  replay([&](std::string_view piece) {
    ascii = ascii && AllAscii(piece);
    check.Add(piece);
    if (sample.size() < kGuessSample) {
      const std::size_t take = std::min(piece.size(), kGuessSample - sample.size());
      sample.append(piece.substr(0, take));
      piece.remove_prefix(take);
    }
    if (!piece.empty()) cut = true;
    // Text that is not valid UTF-8 is not ASCII either: both answers are known, and the
    // guess has its sample.
    FEnough = check.Broken() && (cut || !guessing);
  });
  FEnough = false;
  const bool valid = check.Valid();
  FFacts = TTextFacts{true, !ascii, valid};
  const auto way = [this](TWay w) {
    FWay = w;
    return true;
  };
  const std::string gb(kFallbackCharset);
  if (ascii && (name.empty() || AsciiCompatible(name))) return way(TWay::AsIs);
  if (name.empty() || name == kAsciiName) {
    if (valid) return way(TWay::AsIs);
    const std::string guess = GuessFrom(sample, cut);
    if (guess == kWindows1252) return way(TWay::SingleBytes);
    if (!guess.empty() && ReadsStrictly(guess, replay)) return way(TWay::Iconv);
    return way(ReadsStrictly(gb, replay) ? TWay::Iconv : TWay::SingleBytes);
  }
  if (name == kHzName) return false;
  if (name == "UTF-8") return way(valid ? TWay::AsIs : TWay::StrayBytes);
  if (name == kWindows1252) return way(TWay::SingleBytes);
  if (ReadsStrictly(name, replay)) return way(TWay::Iconv);
  if (IsIso2022Jp(name)) return false;
  const bool asciiBased = AsciiCompatible(name);
  if (asciiBased && valid) return way(TWay::AsIs);
  if (asciiBased && name != kFallbackCharset && ReadsStrictly(gb, replay)) return way(TWay::Iconv);
  return false;
}

void TUtf8Pieces::Convert(std::string_view piece, std::string& out) {
  switch (FWay) {
    case TWay::AsIs:
      out.append(piece);
      return;
    case TWay::Iconv:
      // Planned: every byte reads, so leniency never comes into play.
      IconvStep(static_cast<iconv_t>(FCd), FCarry, piece, out, true);
      return;
    case TWay::SingleBytes:
      out += Windows1252(piece);
      return;
    case TWay::StrayBytes:
      break;
  }
  std::string joined;
  AppendWithStrayBytes(JoinCarry(FCarry, piece, joined), out, &FCarry);
}

void TUtf8Pieces::End(std::string& out) {
  if (FWay == TWay::StrayBytes) AppendWithStrayBytes(FCarry, out, nullptr);
  if (FWay == TWay::Iconv && FCd != nullptr) {
    out += Windows1252(FCarry);
    IconvFlush(static_cast<iconv_t>(FCd), out);
    iconv(static_cast<iconv_t>(FCd), nullptr, nullptr, nullptr, nullptr);
  }
  FCarry.clear();
}

}  // namespace kv
