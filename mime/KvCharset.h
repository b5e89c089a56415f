// Conversion of bytes in a named charset to UTF-8 (iconv of glibc).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "KvUtf8.h"

namespace kv {

// The charset every fallback uses: a superset of GBK and GB2312.
inline constexpr std::string_view kFallbackCharset = "GB18030";

// Converts `bytes` of `charset` to UTF-8. Labels are read as browsers read them: the Latin-1
// names as windows-1252, ISO-8859-9 as windows-1254, TIS-620 as windows-874, EUC-KR and
// ks_c_5601-1987 as windows-949, the GB2312 family as GB18030. All-ASCII text in an
// ASCII-compatible charset is copied; the 7-bit charsets (ISO-2022-JP/-KR/-CN, HZ-GB-2312,
// UTF-7) are always converted. Text labelled UTF-8 stays UTF-8, each invalid run of bytes one
// U+FFFD (as the WHATWG decoder reads it). Without a usable label (none, unknown, or
// "us-ascii" on 8-bit bytes) the text is UTF-8 when it is valid UTF-8, else in the charset a
// detector names for its first 64 KiB when that is sure and reads all of it (windows-1252,
// -1254, -874 or -949), else GB18030 when it reads cleanly, else windows-1252. Bytes another
// label does not fit are tried as UTF-8 and GB18030 in the same way, then converted with the
// label, its unreadable bytes read alone as windows-1252, whose five unassigned bytes become
// U+FFFD. Never throws and never drops bytes.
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
  enum class TWay { AsIs, Iconv, StrayBytes, SingleBytes };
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
// ASCII-based; else as unlabelled text (ToUtf8 without a label: the guess, then GB18030, then
// windows-1252). All-ASCII
// text stays as it is, but for the shift sequences of a declared ISO-2022 or HZ charset.
std::string HeaderBytesToUtf8(std::string_view bytes, std::string_view declaredCharset = {});

bool IsValidUtf8(std::string_view bytes);

// The charset an HTML text declares in its first 1,024 bytes (<meta charset=...>, or the
// charset of an http-equiv Content-Type), after the label table; "" when it declares none
// that ToUtf8 can read an ASCII-based page with.
std::string HtmlMetaCharset(std::string_view html);
// The charset to read a text part with: its label; for HTML whose label is none, unknown or
// us-ascii, the one HtmlMetaCharset finds in `text` (the decoded bytes, or their start)
// when there is one. Whole and piecewise readers both ask this.
std::string TextCharset(std::string_view label, bool html, std::string_view text);
// Whether `label` alone decides (it is neither none, nor unknown, nor us-ascii).
bool LabelDecides(std::string_view label);

// Whether iconv knows the charset (after the aliases ToUtf8 applies).
bool IsKnownCharset(std::string_view charset);

}  // namespace kv
