// Conversion of bytes in a named charset to UTF-8 (iconv of glibc).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

// The charset every fallback uses: a superset of GBK and GB2312.
inline constexpr std::string_view kFallbackCharset = "GB18030";

// Converts `bytes` of `charset` to UTF-8. All-ASCII text in an ASCII-compatible charset is
// copied; the 7-bit charsets (ISO-2022-JP/-KR/-CN, HZ-GB-2312, UTF-7) are always converted.
// Without a usable label (none, unknown, or "us-ascii" on 8-bit bytes) the text is UTF-8 when
// it is valid UTF-8, else GB18030 when it reads cleanly, else Latin-1. Bytes a label does not
// fit are tried as UTF-8 and GB18030 in the same way, then converted with the label, its
// unreadable bytes as Latin-1. Latin-1 bytes without a printable character (0x80..0x9F)
// become U+FFFD. Never throws and never drops bytes.
std::string ToUtf8(std::string_view bytes, std::string_view charset);
// The same result, in the memory of `bytes` where it can be: text that needs no conversion
// (ASCII, or UTF-8 where the label or its absence means UTF-8) is handed on, and UTF-8 with
// stray bytes mended in place when the string has the room.
// With `facts`, also what was read of the bytes on the way, where the label is none, us-ascii
// or UTF-8 (the labels whose fit the bytes decide).
struct TTextFacts {
  bool Known = false;  // the two below were read
  bool Has8Bit = false;
  bool Utf8 = true;  // valid UTF-8
};
std::string ToUtf8(std::string&& bytes, std::string_view charset, TTextFacts* facts = nullptr);

// ToUtf8 piece by piece, for a text too large to hold whole both as bytes and as UTF-8.
// Which reading ToUtf8 takes depends on the whole text (whether it is valid UTF-8, whether
// the label converts all of it), so Plan reads it first; Convert then gives the same UTF-8
// in pieces. A text whose reading needs the whole of it at once (HZ, the JIS X 0213
// reading of ISO-2022-JP, a label that converts only leniently) is not planned.
class TUtf8Pieces {
 public:
  // Gives the text's bytes to `sink` from the start, piece by piece; called once or twice.
  using TReplay = std::function<void(const std::function<void(std::string_view)>& sink)>;
  TUtf8Pieces() = default;
  ~TUtf8Pieces();
  TUtf8Pieces(const TUtf8Pieces&) = delete;
  TUtf8Pieces& operator=(const TUtf8Pieces&) = delete;

  // False: ToUtf8 of the whole text is the way.
  bool Plan(std::string_view charset, const TReplay& replay);
  // True while a replay's further pieces can no longer change what it learns: the replay
  // may stop giving them.
  bool Enough() const { return FEnough; }
  // What was read on the way, as ToUtf8 notes it (for any label).
  const TTextFacts& Facts() const { return FFacts; }
  // Appends the UTF-8 of the text's next piece to `out`, and at End what is left. A
  // character cut by a piece's end waits for the next piece.
  void Convert(std::string_view piece, std::string& out);
  void End(std::string& out);

 private:
  enum class TWay { AsIs, Iconv, StrayBytes, Latin1 };
  // Whether iconv to UTF-8 from `name` reads every byte of the text (strictly, into
  // valid UTF-8).
  bool ReadsStrictly(const std::string& name, const TReplay& replay);
  bool Open(const std::string& name);
  void Close();
  TWay FWay = TWay::AsIs;
  void* FCd = nullptr;  // an iconv_t of this object's own: its shift state spans pieces
  std::string FCarry;   // the start of a character cut by a piece's end
  TTextFacts FFacts;
  bool FEnough = false;
};

// Raw bytes of a header (outside encoded words, RFC 6532): UTF-8 when they are valid UTF-8,
// whatever the message declares; else in the message's declared charset when that one is
// ASCII-based; else as unlabelled text (GB18030 when it reads cleanly, else Latin-1). All-ASCII
// text stays as it is, but for the shift sequences of a declared ISO-2022 or HZ charset.
std::string HeaderBytesToUtf8(std::string_view bytes, std::string_view declaredCharset = {});

bool IsValidUtf8(std::string_view bytes);

// The length of the valid UTF-8 sequence (shortest form, no surrogate, at most U+10FFFF)
// that starts at `p`, a byte of 0x80 or more before `e`; 0 when there is none.
inline std::size_t Utf8SequenceAt(const unsigned char* p, const unsigned char* e) {
  const unsigned c = *p;
  std::ptrdiff_t n;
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
    return 0;
  }
  if (e - p <= n || p[1] < lo || p[1] > hi) return 0;
  for (std::ptrdiff_t k = 2; k <= n; ++k)
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  return static_cast<std::size_t>(n + 1);
}
// Whether iconv knows the charset (after the aliases ToUtf8 applies).
bool IsKnownCharset(std::string_view charset);

}  // namespace kv
