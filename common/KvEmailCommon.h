// Text utilities, mail date parsing, transfer decoders and the MD5 digest.
// Byte strings are std::string / std::string_view holding any byte; positions in
// these interfaces count from 1 and 0 means "not found".
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

// ---- Text utilities ----------------------------------------------------------

// Removes every byte 0..32 at both ends.
std::string_view Trim(std::string_view text);
// ASCII-only case folding: only 'a'..'z' fold; whole texts equal only at equal length.
bool SameText(std::string_view a, std::string_view b);
bool StartsWithText(std::string_view text, std::string_view prefix);  // ignoring ASCII case
std::string UpperCaseAscii(std::string_view text);
std::string LowerCaseAscii(std::string_view text);

// Field `index` (from 1) of `text` cut at `delimiter` (matched ignoring ASCII case);
// a NUL byte ends the text. An empty delimiter splits nothing: the text is field 1.
std::string GetDelimitedField(std::string_view text, int index, std::string_view delimiter);
// Text between the first `startMarker` and the first `endMarker` behind it.
std::string GetTextBetween(std::string_view text, std::string_view startMarker,
                           std::string_view endMarker);

enum TReplaceFlag : unsigned {
  rfReplaceAll = 1u << 0,
  rfIgnoreCase = 1u << 1,
};
std::string ReplaceText(std::string_view text, std::string_view oldText, std::string_view newText,
                        unsigned flags);
// Position (from 1) of `pattern` in `text` at or after `offset`, or 0.
std::size_t FindTextFrom(std::string_view pattern, std::string_view text, std::size_t offset);
// `p` and `q` point into NUL-terminated texts.
bool MatchTextAt(const char* p, const char* q, int count);
bool MatchBytesAt(const char* p, const char* pattern, int count, bool ignoreCase);

// ---- Date and time -----------------------------------------------------------

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

struct TCivilDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, msec = 0;
};

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool IsValidCivil(const TCivilDateTime& c);
TDateTime EncodeDateTime(const TCivilDateTime& c);  // raises EConvertError when out of range
TCivilDateTime DecodeDateTime(TDateTime value);
// Seconds since 1970-01-01 00:00 UTC, and back (to the nearest second).
TDateTime UnixSecondsToDateTime(std::int64_t secs);
std::int64_t DateTimeToUnixSeconds(TDateTime value);
// Reads "Y-M-D H:M[:S]" without locale; raises EConvertError
// "'%s' is not a valid date and time".
TDateTime StrToDateTime(std::string_view text);
// "YYYY-MM-DD HH:MM:SS", the display form.
std::string DateTimeToStr(TDateTime value);

// The current time in the process's time zone (TZ).
TDateTime LocalNow();

// Index 1..12; index 0 is unused.
extern const std::array<std::string_view, 13> MonthNames;

struct TMailDate {
  TDateTime local = 0;  // the instant in the process's time zone (TZ)
  TDateTime utc = 0;    // the instant in UTC (without a zone: the written time taken as local)
  bool zoneKnown = false;
  int zoneMinutes = 0;  // offset east of UTC as written, when known
};

// The Date field's value as local date-time; raises EConvertError. Reads RFC 5322 dates with
// their obsolete forms (two- and three-digit years, comments, folding, no weekday or seconds)
// and the common deviations (zone glued to the time, day and month swapped, asctime). A zone
// of +hhmm/-hhmm, GMT, UT, UTC (also "GMT+0800"), Z, a US zone name or a military letter
// converts the value to the process's time zone (TZ); without a zone, or with another one,
// the time is taken as written.
TDateTime ParseMailDate(std::string_view text);
// The same parse, with the UTC instant and the zone as read.
TMailDate ParseMailDateEx(std::string_view text);

// ---- Transfer decoders and MD5 ----------------------------------------------

std::string QPDecode(std::string_view text);
std::string B64Decode(std::string_view text);
// The same decoders writing into `out`, whose bytes they replace; a capacity of
// QPDecodedMax / B64DecodedMax of the text's size is used without a new allocation.
void QPDecodeInto(std::string_view text, std::string& out);
void B64DecodeInto(std::string_view text, std::string& out);
constexpr std::size_t QPDecodedMax(std::size_t textSize) {
  return textSize;
}
constexpr std::size_t B64DecodedMax(std::size_t textSize) {
  return textSize / 4 * 3 + 3;
}
// The same decoders fed a text piece by piece, for a caller that keeps only a small buffer:
// the outputs of every Next and of End joined are exactly the whole text's decode, wherever
// the text is cut. Next replaces `out` with what the piece completes; End with the rest, and
// the decoder starts afresh.
class TB64Decoder {
 public:
  void Next(std::string_view piece, std::string& out);
  void End(std::string& out);

 private:
  std::uint32_t FAcc = 0;  // a group begun in an earlier piece
  int FNeed = 4;
};

class TQPDecoder {
 public:
  void Next(std::string_view piece, std::string& out);
  void End(std::string& out);

 private:
  std::string FCarry;  // the end of a piece within an escape, decoded with the next piece
};

// 16 raw bytes.
std::string MD5Digest(std::string_view data);
// Lower-case hexadecimal text of any bytes.
std::string HexLower(std::string_view bytes);

}  // namespace kv
