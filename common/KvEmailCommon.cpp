#include "KvEmailCommon.h"

#include "KvFileBytes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

namespace kv {

namespace {

constexpr unsigned char FoldAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

constexpr bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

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

// ---- Date and time -----------------------------------------------------------

namespace {

constexpr double kMsPerDay = 86400000.0;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

struct YMD {
  long long y;
  unsigned m, d;
};

constexpr YMD CivilFromDays(long long z) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// 1899-12-30, day 0 of TDateTime, counted from 1970-01-01.
constexpr long long kEpochDays = DaysFromCivil(1899, 12, 30);
static_assert(kEpochDays == -25569);

constexpr bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m];
}

// Before day 0 the whole part counts back and the fraction still runs forward in the day.
TDateTime ComposeDateTime(long long days, long long msOfDay) {
  const double frac = static_cast<double>(msOfDay) / kMsPerDay;
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

// Seconds since 1970-01-01 00:00 of a civil time read in any zone, without range checks.
long long CivilToEpochSeconds(const TCivilDateTime& c) {
  return DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) *
             86400LL +
         c.hour * 3600LL + c.minute * 60LL + c.second;
}

TDateTime EpochSecondsToDateTime(long long secs) {
  long long days = secs / 86400, rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  return ComposeDateTime(days - kEpochDays, rem * 1000);
}

TCivilDateTime TmToCivil(const std::tm& tm) {
  TCivilDateTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second shows as :59
  return c;
}

[[noreturn]] void ThrowNotADate(std::string_view text) {
  std::string msg;
  msg.reserve(text.size() + 40);
  msg += '\'';
  msg += text;
  msg += "' is not a valid date and time";
  throw EConvertError(msg);
}

// Reads decimal digits at `pos`; false when there are none. Values beyond any field's range
// stop growing so long digit runs cannot overflow.
bool ReadNumber(std::string_view s, std::size_t& pos, int& value) {
  const std::size_t start = pos;
  long long v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (v < 100000) v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  value = static_cast<int>(v);
  return pos > start;
}

bool Expect(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

bool ReadCivil(std::string_view s, TCivilDateTime& c) {
  std::size_t pos = 0;
  c = TCivilDateTime{};
  if (!ReadNumber(s, pos, c.year) || !Expect(s, pos, '-') || !ReadNumber(s, pos, c.month) ||
      !Expect(s, pos, '-') || !ReadNumber(s, pos, c.day) || !Expect(s, pos, ' ') ||
      !ReadNumber(s, pos, c.hour) || !Expect(s, pos, ':') || !ReadNumber(s, pos, c.minute))
    return false;
  if (Expect(s, pos, ':') && !ReadNumber(s, pos, c.second)) return false;
  return pos == s.size() && IsValidCivil(c);
}

// "+hhmm" or "-hhmm". Behind "GMT"/"UTC"/"UT" (`named`) also "+h", "+hh" and "+hh:mm", as
// some clients write "GMT+8" or "GMT+08:00".
bool ReadNumericZone(std::string_view zone, bool named, int& minutes) {
  if (zone.size() < 2 || (zone[0] != '+' && zone[0] != '-')) return false;
  auto digit = [&](std::size_t i) { return zone[i] >= '0' && zone[i] <= '9'; };
  int hh = 0, mm = 0;
  if (zone.size() == 5 && digit(1) && digit(2) && digit(3) && digit(4)) {
    hh = (zone[1] - '0') * 10 + (zone[2] - '0');
    mm = (zone[3] - '0') * 10 + (zone[4] - '0');
  } else if (named && zone.size() == 2 && digit(1)) {
    hh = zone[1] - '0';
  } else if (named && zone.size() == 3 && digit(1) && digit(2)) {
    hh = (zone[1] - '0') * 10 + (zone[2] - '0');
  } else if (named && zone.size() == 6 && digit(1) && digit(2) && zone[3] == ':' && digit(4) &&
             digit(5)) {
    hh = (zone[1] - '0') * 10 + (zone[2] - '0');
    mm = (zone[4] - '0') * 10 + (zone[5] - '0');
  } else {
    return false;
  }
  if (hh > 23 || mm > 59) return false;
  minutes = (zone[0] == '-' ? -1 : 1) * (hh * 60 + mm);
  return true;
}

// Zone offsets east of UTC, in minutes, of the names a Date field may carry.
bool ReadZone(std::string_view zone, int& minutes) {
  if (ReadNumericZone(zone, false, minutes)) return true;
  static constexpr struct {
    std::string_view name;
    int hours;
  } kNames[] = {{"GMT", 0},  {"UT", 0},   {"UTC", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4},
                {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
  for (const auto& z : kNames)
    if (SameText(zone, z.name)) {
      minutes = z.hours * 60;
      return true;
    }
  for (std::string_view utc : {"GMT", "UTC", "UT"})
    if (zone.size() > utc.size() && SameText(zone.substr(0, utc.size()), utc))
      return ReadNumericZone(zone.substr(utc.size()), true, minutes);
  // The old military letters: RFC 822 gave their signs the wrong way round, so RFC 5322 reads
  // them as "-0000", UTC without a known local zone.
  if (zone.size() == 1) {
    const char c = static_cast<char>(FoldAscii(static_cast<unsigned char>(zone[0])));
    if (c >= 'A' && c <= 'Z' && c != 'J') {
      minutes = 0;
      return true;
    }
  }
  return false;
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsLetters(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    const unsigned char u = FoldAscii(static_cast<unsigned char>(c));
    return u >= 'A' && u <= 'Z';
  });
}

// Digits as a number that stops growing beyond any field's range.
int DigitsValue(std::string_view s) {
  int v = 0;
  for (char c : s)
    if (v < 100000) v = v * 10 + (c - '0');
  return v;
}

constexpr std::string_view kFullMonthNames[13] = {
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};

// 1..12 for "Jan" or "January" in any case ("Sept" too), else 0.
int MonthNumber(std::string_view s) {
  for (int i = 1; i <= 12; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (SameText(s, MonthNames[k]) || SameText(s, kFullMonthNames[k])) return i;
  }
  return SameText(s, "Sept") ? 9 : 0;
}

bool IsDayName(std::string_view s) {
  static constexpr std::string_view kDays[] = {
      "Mon",    "Tue",     "Wed",       "Thu",      "Fri",    "Sat",      "Sun",
      "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return std::any_of(std::begin(kDays), std::end(kDays),
                     [&](std::string_view d) { return SameText(s, d); });
}

// The text an unreadable date is reported with, as it always was: behind the weekday's comma,
// the fields at single blanks rebuilt as "year-month-day time".
std::string ReportedDateText(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  std::string dateText(Trim(GetDelimitedField(trimmed, 2, ",")));
  if (dateText.empty()) dateText = std::string(trimmed);
  const std::string day = GetDelimitedField(dateText, 1, " ");
  const std::string month = GetDelimitedField(dateText, 2, " ");
  const std::string year = GetDelimitedField(dateText, 3, " ");
  const std::string time = GetDelimitedField(dateText, 4, " ");
  int monthNumber = 0;
  for (int i = 1; i <= 12; ++i)
    if (SameText(Trim(month), MonthNames[static_cast<std::size_t>(i)])) {
      monthNumber = i;
      break;
    }
  std::string built = year + '-';
  if (monthNumber > 0) built += std::to_string(monthNumber);
  built += '-';
  built += day;
  built += ' ';
  built += time;
  return built;
}

// The date text without its comments ("(PST)", nested ones too), each replaced by a blank.
std::string WithoutComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (depth > 0 && c == '\\') {
      ++i;
    } else if (c == '(') {
      if (depth++ == 0) out += ' ';
    } else if (depth > 0 && c == ')') {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

// Words of the date text: cut at blanks, controls (folding included) and commas; a weekday
// before the first comma goes whatever its spelling; "06-Jan-98" gives three words.
std::vector<std::string_view> DateWords(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma != std::string_view::npos &&
      std::none_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(comma),
                   [](char c) { return c >= '0' && c <= '9'; }))
    text.remove_prefix(comma + 1);
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (IsBlankOrControl(text[i]) || text[i] == ',')) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsBlankOrControl(text[i]) && text[i] != ',') ++i;
    if (i == start) continue;
    const std::string_view w = text.substr(start, i - start);
    const std::size_t d1 = w.find('-');
    const std::size_t d2 = d1 == std::string_view::npos ? d1 : w.find('-', d1 + 1);
    if (d1 != std::string_view::npos && d1 > 0 && d2 != std::string_view::npos &&
        MonthNumber(w.substr(d1 + 1, d2 - d1 - 1)) > 0) {
      words.push_back(w.substr(0, d1));
      words.push_back(w.substr(d1 + 1, d2 - d1 - 1));
      words.push_back(w.substr(d2 + 1));
    } else {
      words.push_back(w);
    }
  }
  return words;
}

// "h:m" or "h:m:s" at the start of `word`; `rest` is what follows (a glued zone).
bool ReadTimeOfDay(std::string_view word, TCivilDateTime& c, std::string_view& rest) {
  std::size_t pos = 0;
  if (!ReadNumber(word, pos, c.hour) || !Expect(word, pos, ':') || !ReadNumber(word, pos, c.minute))
    return false;
  c.second = 0;
  if (Expect(word, pos, ':') && !ReadNumber(word, pos, c.second)) return false;
  if (c.second == 60) c.second = 59;  // a leap second shows as :59
  rest = word.substr(pos);
  return true;
}

struct TReadDate {
  TCivilDateTime written;
  bool zoneKnown = false;
  int zoneMinutes = 0;
};

// Reads the RFC 5322 date with its obsolete forms, in the order mail clients accept them: an
// optional weekday, day and month either way round, the year before or behind the time, a
// zone glued to the time or behind it. False when the date is not there.
bool ReadMailDate(std::string_view text, TReadDate& out) {
  const std::string clean = WithoutComments(text);
  int day = -1, month = 0, year = -1, yearDigits = 0;
  bool haveTime = false, haveZone = false;
  TCivilDateTime& c = out.written;
  for (std::string_view w : DateWords(clean)) {
    const bool complete = day >= 0 && month > 0 && year >= 0 && haveTime;
    int minutes = 0;
    if (haveTime && !haveZone && ReadZone(w, minutes)) {
      out.zoneKnown = haveZone = true;
      out.zoneMinutes = minutes;
      continue;
    }
    if (complete) break;
    if (month == 0 && MonthNumber(w) > 0) {
      month = MonthNumber(w);
    } else if (IsDayName(w)) {
      // a weekday without its comma
    } else if (IsDigits(w)) {
      if (day < 0 && (month == 0 || w.size() <= 2)) {
        day = DigitsValue(w);
      } else if (year < 0) {
        year = DigitsValue(w);
        yearDigits = static_cast<int>(w.size());
      } else {
        return false;
      }
    } else if (!haveTime && w.find(':') != std::string_view::npos) {
      std::string_view rest;
      if (!ReadTimeOfDay(w, c, rest)) return false;
      haveTime = true;
      if (!rest.empty()) {
        if (!ReadZone(rest, minutes)) return false;
        out.zoneKnown = haveZone = true;
        out.zoneMinutes = minutes;
      }
    } else if (haveTime && !haveZone && IsLetters(w) && w.size() <= 5) {
      haveZone = true;  // a zone name we do not know: the time stays as written
    } else {
      return false;
    }
  }
  if (day < 0 || month == 0 || year < 0 || !haveTime) return false;
  // RFC 5322 obsolete years: two digits are 1950..2049, three digits count from 1900.
  if (yearDigits <= 2)
    year += year < 50 ? 2000 : 1900;
  else if (yearDigits == 3)
    year += 1900;
  c.year = year;
  c.month = month;
  c.day = day;
  c.msec = 0;
  return IsValidCivil(c);
}

}  // namespace

bool IsValidCivil(const TCivilDateTime& c) {
  return c.year >= 1 && c.year <= 9999 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
         c.day <= DaysInMonth(c.year, c.month) && c.hour >= 0 && c.hour <= 23 && c.minute >= 0 &&
         c.minute <= 59 && c.second >= 0 && c.second <= 59 && c.msec >= 0 && c.msec <= 999;
}

TDateTime EncodeDateTime(const TCivilDateTime& c) {
  if (!IsValidCivil(c)) throw EConvertError("date-time out of range");
  const long long days =
      DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) -
      kEpochDays;
  const long long ms = c.hour * 3600000LL + c.minute * 60000LL + c.second * 1000LL + c.msec;
  return ComposeDateTime(days, ms);
}

TCivilDateTime DecodeDateTime(TDateTime value) {
  // Years 0..10000 are reachable from valid texts shifted by a zone; far beyond is garbage.
  if (!std::isfinite(value) || std::fabs(value) > 4.0e6)
    throw EConvertError("date-time value out of range");
  long long days = static_cast<long long>(std::trunc(value));
  long long ms = std::llround(std::fabs(value - static_cast<double>(days)) * kMsPerDay);
  if (ms >= 86400000LL) {
    ms -= 86400000LL;
    ++days;
  }
  const YMD ymd = CivilFromDays(days + kEpochDays);
  TCivilDateTime c;
  c.year = static_cast<int>(ymd.y);
  c.month = static_cast<int>(ymd.m);
  c.day = static_cast<int>(ymd.d);
  c.hour = static_cast<int>(ms / 3600000);
  c.minute = static_cast<int>(ms / 60000 % 60);
  c.second = static_cast<int>(ms / 1000 % 60);
  c.msec = static_cast<int>(ms % 1000);
  return c;
}

TDateTime StrToDateTime(std::string_view text) {
  TCivilDateTime c;
  if (!ReadCivil(text, c)) ThrowNotADate(text);
  return EncodeDateTime(c);
}

std::string DateTimeToStr(TDateTime value) {
  const TCivilDateTime c = DecodeDateTime(value);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

TDateTime LocalNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return EncodeDateTime(TmToCivil(tm));
}

const std::array<std::string_view, 13> MonthNames = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

TMailDate ParseMailDateEx(std::string_view text) {
  TReadDate read;
  if (!ReadMailDate(text, read)) ThrowNotADate(ReportedDateText(text));
  const TCivilDateTime& written = read.written;

  TMailDate result;
  tzset();  // follow the process's TZ even when it changed since the last call
  result.zoneKnown = read.zoneKnown;
  result.zoneMinutes = read.zoneMinutes;
  if (result.zoneKnown) {
    const long long utcSecs = CivilToEpochSeconds(written) - result.zoneMinutes * 60LL;
    result.utc = EpochSecondsToDateTime(utcSecs);
    const std::time_t t = static_cast<std::time_t>(utcSecs);
    std::tm tm{};
    if (localtime_r(&t, &tm) != nullptr)
      result.local = EpochSecondsToDateTime(CivilToEpochSeconds(TmToCivil(tm)));
    else
      result.local = result.utc;
  } else {
    // Without a zone the time is shown as written, so the instant is that wall time here.
    result.local = EncodeDateTime(written);
    std::tm tm{};
    tm.tm_year = written.year - 1900;
    tm.tm_mon = written.month - 1;
    tm.tm_mday = written.day;
    tm.tm_hour = written.hour;
    tm.tm_min = written.minute;
    tm.tm_sec = written.second;
    tm.tm_isdst = -1;
    tm.tm_wday = -1;
    const std::time_t t = std::mktime(&tm);
    result.utc = tm.tm_wday == -1 ? result.local : EpochSecondsToDateTime(t);
  }
  return result;
}

TDateTime ParseMailDate(std::string_view text) {
  return ParseMailDateEx(text).local;
}

// ---- Transfer decoders and MD5 ----------------------------------------------

namespace {

constexpr unsigned char kBad = 64;
constexpr unsigned char kPad = 65;  // "=", outside the alphabet too

// The RFC 2045 alphabet over all 256 byte values; bytes outside 33..127 are never alphabet,
// so one lookup classifies any byte.
constexpr std::array<unsigned char, 256> MakeB64Table() {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<unsigned char>(i);
    t['a' + i] = static_cast<unsigned char>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<unsigned char>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['='] = kPad;
  return t;
}
constexpr std::array<unsigned char, 256> kB64Table = MakeB64Table();

// The same values pre-shifted to their place in a group of four; a foreign byte sets bit 31,
// so OR-ing four entries tells in one test whether the whole group is alphabet.
struct B64Shifted {
  std::array<std::uint32_t, 256> t[4];
};
constexpr B64Shifted MakeB64Shifted(const std::array<unsigned char, 256>& table) {
  B64Shifted s{};
  for (int k = 0; k < 4; ++k)
    for (int b = 0; b < 256; ++b)
      s.t[k][b] = table[b] > 63 ? 0x80000000u : std::uint32_t{table[b]} << (18 - 6 * k);
  return s;
}
constexpr B64Shifted kB64Shifted = MakeB64Shifted(kB64Table);

// Writes the 24 bits of `group` as three bytes, most significant first.
inline void Put3(char* out, std::uint32_t group) {
  out[0] = static_cast<char>(group >> 16);
  out[1] = static_cast<char>(group >> 8);
  out[2] = static_cast<char>(group);
}

inline void Store32BigEndian(char* out, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(out, &v, 4);
}

inline std::uint32_t Group(const B64Shifted& sh, const unsigned char* s) {
  return sh.t[0][s[0]] | sh.t[1][s[1]] | sh.t[2][s[2]] | sh.t[3][s[3]];
}

// Decodes into `base`, which has room for B64DecodedMax(text.size()) bytes (and 3 more when
// `acc` holds a group begun before); gives the length written. `acc` and `need` carry an
// unfinished group from one piece of a text to the next; with `last` the group's bytes are
// written and the carry is reset. The padding of a group ends the text: what follows it is
// not data (need 0 says so to the next piece).
std::size_t DecodeGroupsInto(std::string_view text, const std::array<unsigned char, 256>& table,
                             const B64Shifted& shifted, char* const base, std::uint32_t& carryAcc,
                             int& carryNeed, bool last) {
  const std::size_t n = text.size();
  char* o = base;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = s + n;
  std::uint32_t acc = carryAcc;
  int need = carryNeed;

  if (need == 0) s = end;  // behind the padding of an earlier piece
  while (s < end) {
    if (need == 4) {
      // Fast path: whole groups of alphabet bytes, one test per group so a line break costs
      // a single failed group. With 8 bytes of input left, output stands at most at
      // (n - 8) / 4 * 3, so the 4-byte stores (for 3) end inside n / 4 * 3 + 3.
      while (end - s >= 8) {
        const std::uint32_t g0 = Group(shifted, s);
        if (g0 & 0x80000000u) break;
        const std::uint32_t g1 = Group(shifted, s + 4);
        Store32BigEndian(o, g0 << 8);
        if (g1 & 0x80000000u) {
          o += 3;
          s += 4;
          break;
        }
        Store32BigEndian(o + 3, g1 << 8);
        o += 6;
        s += 8;
      }
      if (end - s >= 4) {
        const std::uint32_t g = Group(shifted, s);
        if (!(g & 0x80000000u)) {
          Put3(o, g);
          o += 3;
          s += 4;
          continue;
        }
      }
      if (s == end) break;  // the groups may end exactly at the end of the text
    }
    const unsigned char v = table[*s++];
    if (v > 63) {
      if (v != kPad || need > 2) continue;
      if (need == 1) {
        acc >>= 2;
        *o++ = static_cast<char>(acc >> 8);
        *o++ = static_cast<char>(acc);
      } else {
        acc >>= 4;
        *o++ = static_cast<char>(acc);
      }
      acc = 0;
      need = 0;
      break;
    }
    acc = (acc << 6) | v;
    if (--need == 0) {
      Put3(o, acc);
      o += 3;
      acc = 0;
      need = 4;
    }
  }
  if (!last) {
    carryAcc = acc;
    carryNeed = need;
    return static_cast<std::size_t>(o - base);
  }
  if (need == 1) {
    acc >>= 2;
    *o++ = static_cast<char>(acc >> 8);
    *o++ = static_cast<char>(acc);
  } else if (need == 2) {
    acc >>= 4;
    *o++ = static_cast<char>(acc);
  }
  carryAcc = 0;
  carryNeed = 4;
  return static_cast<std::size_t>(o - base);
}

constexpr std::array<signed char, 256> MakeHexTable() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<signed char>(i);
  for (int i = 0; i < 6; ++i) {
    t['A' + i] = static_cast<signed char>(10 + i);
    t['a' + i] = static_cast<signed char>(10 + i);
  }
  return t;
}
constexpr std::array<signed char, 256> kHexTable = MakeHexTable();

// Index (0..7) of the first byte of `word` equal to the byte broadcast in `pattern`, or 8.
inline unsigned FirstEqualByte(std::uint64_t word, std::uint64_t pattern) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t x = word ^ pattern;
  // Exact zero-byte mask (no false positives from borrows), so the first hit is the real one.
  const std::uint64_t zero = ~(((x & ~kHigh) + ~kHigh) | x | ~kHigh);
  if (zero == 0) return 8;
  return std::endian::native == std::endian::little
             ? static_cast<unsigned>(std::countr_zero(zero)) / 8
             : static_cast<unsigned>(std::countl_zero(zero)) / 8;
}

// Decodes into `base`, which has room for QPDecodedMax(text.size()) bytes; gives the length
// written.
std::size_t DecodeEscapedInto(std::string_view text, char escape, char* const base) {
  const std::size_t n = text.size();
  char* o = base;
  const char* p = text.data();
  const char* const end = p + n;
  const std::uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(escape);
  while (p < end) {
    // Copy up to the next escape: word by word for the short runs between escapes, then
    // memchr and one memcpy once a run proves long. Output never runs ahead of input, so the
    // 8-byte stores stay inside the n reserved bytes.
    const char* e = nullptr;
    int words = 0;
    while (end - p >= 8 && words < 4) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      std::memcpy(o, &w, 8);
      const unsigned k = FirstEqualByte(w, pattern);
      o += k;
      p += k;
      if (k < 8) {
        e = p;
        break;
      }
      ++words;
    }
    if (e == nullptr) {
      const void* hit = std::memchr(p, escape, static_cast<std::size_t>(end - p));
      e = hit ? static_cast<const char*>(hit) : end;
      const std::size_t run = static_cast<std::size_t>(e - p);
      std::memcpy(o, p, run);
      o += run;
      p = e;
      if (e == end) break;
    }
    p = e + 1;
    if (end - p < 2) break;  // an escape among the last two bytes ends the text
    const char d1 = p[0], d2 = p[1];
    if (d1 == '\r') {
      p += d2 == '\n' ? 2 : 1;
    } else if (d1 == '\n') {
      p += d2 == '\r' ? 2 : 1;
    } else {
      const int h = kHexTable[static_cast<unsigned char>(d1)];
      const int l = kHexTable[static_cast<unsigned char>(d2)];
      if ((h | l) >= 0) {
        *o++ = static_cast<char>(h * 16 + l);
        p += 2;
      } else {
        *o++ = escape;  // d1 is read again as an ordinary byte
      }
    }
  }
  return static_cast<std::size_t>(o - base);
}

// ---- MD5 (RFC 1321) ----

struct Md5State {
  std::uint32_t a = 0x67452301u, b = 0xefcdab89u, c = 0x98badcfeu, d = 0x10325476u;
  std::uint32_t bitsLow = 0, bitsHigh = 0;
  unsigned char buffer[64] = {};
};

inline std::uint32_t LoadLE32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void StoreLE32(unsigned char* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

#define KV_MD5_STEP(f, a, b, c, d, x, s, k) \
  (a) += f(b, c, d) + (x) + (k);            \
  (a) = std::rotl((a), s) + (b)

// F and G written so the adds can start before the whole selection is done.
#define KV_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define KV_MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define KV_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define KV_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

void Md5Compress(Md5State& st, const unsigned char* block, std::size_t blocks) {
  std::uint32_t a = st.a, b = st.b, c = st.c, d = st.d;
  for (; blocks > 0; --blocks, block += 64) {
    const std::uint32_t x0 = LoadLE32(block), x1 = LoadLE32(block + 4), x2 = LoadLE32(block + 8),
                        x3 = LoadLE32(block + 12), x4 = LoadLE32(block + 16),
                        x5 = LoadLE32(block + 20), x6 = LoadLE32(block + 24),
                        x7 = LoadLE32(block + 28), x8 = LoadLE32(block + 32),
                        x9 = LoadLE32(block + 36), x10 = LoadLE32(block + 40),
                        x11 = LoadLE32(block + 44), x12 = LoadLE32(block + 48),
                        x13 = LoadLE32(block + 52), x14 = LoadLE32(block + 56),
                        x15 = LoadLE32(block + 60);
    const std::uint32_t sa = a, sb = b, sc = c, sd = d;

    KV_MD5_STEP(KV_MD5_F, a, b, c, d, x0, 7, 0xd76aa478u);
    KV_MD5_STEP(KV_MD5_F, d, a, b, c, x1, 12, 0xe8c7b756u);
    KV_MD5_STEP(KV_MD5_F, c, d, a, b, x2, 17, 0x242070dbu);
    KV_MD5_STEP(KV_MD5_F, b, c, d, a, x3, 22, 0xc1bdceeeu);
    KV_MD5_STEP(KV_MD5_F, a, b, c, d, x4, 7, 0xf57c0fafu);
    KV_MD5_STEP(KV_MD5_F, d, a, b, c, x5, 12, 0x4787c62au);
    KV_MD5_STEP(KV_MD5_F, c, d, a, b, x6, 17, 0xa8304613u);
    KV_MD5_STEP(KV_MD5_F, b, c, d, a, x7, 22, 0xfd469501u);
    KV_MD5_STEP(KV_MD5_F, a, b, c, d, x8, 7, 0x698098d8u);
    KV_MD5_STEP(KV_MD5_F, d, a, b, c, x9, 12, 0x8b44f7afu);
    KV_MD5_STEP(KV_MD5_F, c, d, a, b, x10, 17, 0xffff5bb1u);
    KV_MD5_STEP(KV_MD5_F, b, c, d, a, x11, 22, 0x895cd7beu);
    KV_MD5_STEP(KV_MD5_F, a, b, c, d, x12, 7, 0x6b901122u);
    KV_MD5_STEP(KV_MD5_F, d, a, b, c, x13, 12, 0xfd987193u);
    KV_MD5_STEP(KV_MD5_F, c, d, a, b, x14, 17, 0xa679438eu);
    KV_MD5_STEP(KV_MD5_F, b, c, d, a, x15, 22, 0x49b40821u);

    KV_MD5_STEP(KV_MD5_G, a, b, c, d, x1, 5, 0xf61e2562u);
    KV_MD5_STEP(KV_MD5_G, d, a, b, c, x6, 9, 0xc040b340u);
    KV_MD5_STEP(KV_MD5_G, c, d, a, b, x11, 14, 0x265e5a51u);
    KV_MD5_STEP(KV_MD5_G, b, c, d, a, x0, 20, 0xe9b6c7aau);
    KV_MD5_STEP(KV_MD5_G, a, b, c, d, x5, 5, 0xd62f105du);
    KV_MD5_STEP(KV_MD5_G, d, a, b, c, x10, 9, 0x02441453u);
    KV_MD5_STEP(KV_MD5_G, c, d, a, b, x15, 14, 0xd8a1e681u);
    KV_MD5_STEP(KV_MD5_G, b, c, d, a, x4, 20, 0xe7d3fbc8u);
    KV_MD5_STEP(KV_MD5_G, a, b, c, d, x9, 5, 0x21e1cde6u);
    KV_MD5_STEP(KV_MD5_G, d, a, b, c, x14, 9, 0xc33707d6u);
    KV_MD5_STEP(KV_MD5_G, c, d, a, b, x3, 14, 0xf4d50d87u);
    KV_MD5_STEP(KV_MD5_G, b, c, d, a, x8, 20, 0x455a14edu);
    KV_MD5_STEP(KV_MD5_G, a, b, c, d, x13, 5, 0xa9e3e905u);
    KV_MD5_STEP(KV_MD5_G, d, a, b, c, x2, 9, 0xfcefa3f8u);
    KV_MD5_STEP(KV_MD5_G, c, d, a, b, x7, 14, 0x676f02d9u);
    KV_MD5_STEP(KV_MD5_G, b, c, d, a, x12, 20, 0x8d2a4c8au);

    KV_MD5_STEP(KV_MD5_H, a, b, c, d, x5, 4, 0xfffa3942u);
    KV_MD5_STEP(KV_MD5_H, d, a, b, c, x8, 11, 0x8771f681u);
    KV_MD5_STEP(KV_MD5_H, c, d, a, b, x11, 16, 0x6d9d6122u);
    KV_MD5_STEP(KV_MD5_H, b, c, d, a, x14, 23, 0xfde5380cu);
    KV_MD5_STEP(KV_MD5_H, a, b, c, d, x1, 4, 0xa4beea44u);
    KV_MD5_STEP(KV_MD5_H, d, a, b, c, x4, 11, 0x4bdecfa9u);
    KV_MD5_STEP(KV_MD5_H, c, d, a, b, x7, 16, 0xf6bb4b60u);
    KV_MD5_STEP(KV_MD5_H, b, c, d, a, x10, 23, 0xbebfbc70u);
    KV_MD5_STEP(KV_MD5_H, a, b, c, d, x13, 4, 0x289b7ec6u);
    KV_MD5_STEP(KV_MD5_H, d, a, b, c, x0, 11, 0xeaa127fau);
    KV_MD5_STEP(KV_MD5_H, c, d, a, b, x3, 16, 0xd4ef3085u);
    KV_MD5_STEP(KV_MD5_H, b, c, d, a, x6, 23, 0x04881d05u);
    KV_MD5_STEP(KV_MD5_H, a, b, c, d, x9, 4, 0xd9d4d039u);
    KV_MD5_STEP(KV_MD5_H, d, a, b, c, x12, 11, 0xe6db99e5u);
    KV_MD5_STEP(KV_MD5_H, c, d, a, b, x15, 16, 0x1fa27cf8u);
    KV_MD5_STEP(KV_MD5_H, b, c, d, a, x2, 23, 0xc4ac5665u);

    KV_MD5_STEP(KV_MD5_I, a, b, c, d, x0, 6, 0xf4292244u);
    KV_MD5_STEP(KV_MD5_I, d, a, b, c, x7, 10, 0x432aff97u);
    KV_MD5_STEP(KV_MD5_I, c, d, a, b, x14, 15, 0xab9423a7u);
    KV_MD5_STEP(KV_MD5_I, b, c, d, a, x5, 21, 0xfc93a039u);
    KV_MD5_STEP(KV_MD5_I, a, b, c, d, x12, 6, 0x655b59c3u);
    KV_MD5_STEP(KV_MD5_I, d, a, b, c, x3, 10, 0x8f0ccc92u);
    KV_MD5_STEP(KV_MD5_I, c, d, a, b, x10, 15, 0xffeff47du);
    KV_MD5_STEP(KV_MD5_I, b, c, d, a, x1, 21, 0x85845dd1u);
    KV_MD5_STEP(KV_MD5_I, a, b, c, d, x8, 6, 0x6fa87e4fu);
    KV_MD5_STEP(KV_MD5_I, d, a, b, c, x15, 10, 0xfe2ce6e0u);
    KV_MD5_STEP(KV_MD5_I, c, d, a, b, x6, 15, 0xa3014314u);
    KV_MD5_STEP(KV_MD5_I, b, c, d, a, x13, 21, 0x4e0811a1u);
    KV_MD5_STEP(KV_MD5_I, a, b, c, d, x4, 6, 0xf7537e82u);
    KV_MD5_STEP(KV_MD5_I, d, a, b, c, x11, 10, 0xbd3af235u);
    KV_MD5_STEP(KV_MD5_I, c, d, a, b, x2, 15, 0x2ad7d2bbu);
    KV_MD5_STEP(KV_MD5_I, b, c, d, a, x9, 21, 0xeb86d391u);

    a += sa;
    b += sb;
    c += sc;
    d += sd;
  }
  st.a = a;
  st.b = b;
  st.c = c;
  st.d = d;
}

#undef KV_MD5_STEP
#undef KV_MD5_F
#undef KV_MD5_G
#undef KV_MD5_H
#undef KV_MD5_I

}  // namespace

void QPDecodeInto(std::string_view text, std::string& out) {
  FillString(out, QPDecodedMax(text.size()),
             [&](char* base) { return DecodeEscapedInto(text, '=', base); });
}

void B64DecodeInto(std::string_view text, std::string& out) {
  std::uint32_t acc = 0;
  int need = 4;
  FillString(out, B64DecodedMax(text.size()), [&](char* base) {
    return DecodeGroupsInto(text, kB64Table, kB64Shifted, base, acc, need, true);
  });
}

void TB64Decoder::Next(std::string_view piece, std::string& out) {
  // A carried group adds at most 3 bytes to what the piece alone gives.
  FillString(out, B64DecodedMax(piece.size()) + 3, [&](char* base) {
    return DecodeGroupsInto(piece, kB64Table, kB64Shifted, base, FAcc, FNeed, false);
  });
}

void TB64Decoder::End(std::string& out) {
  FillString(out, 3, [&](char* base) {
    return DecodeGroupsInto({}, kB64Table, kB64Shifted, base, FAcc, FNeed, true);
  });
}

// A QP text may be cut where neither of the two bytes in front is '=': every '=' starts an
// escape, which reads the two bytes behind it, so the escapes in front of such a place read
// only bytes in front and the decoder starts afresh behind it.
void TQPDecoder::Next(std::string_view piece, std::string& out) {
  out.clear();
  std::size_t from = 0;
  if (!FCarry.empty()) {
    // The carried bytes end within an escape: the piece's first place to cut completes it.
    std::size_t c = 1;
    for (; c <= piece.size(); ++c) {
      const char before = c >= 2 ? piece[c - 2] : FCarry.back();
      if (piece[c - 1] != '=' && before != '=') break;
    }
    if (c > piece.size()) {
      FCarry.append(piece);
      return;
    }
    FCarry.append(piece.substr(0, c));
    QPDecodeInto(FCarry, out);
    FCarry.clear();
    from = c;
  }
  // The last place to cut; the bytes in front of `from` end at one.
  std::size_t cut = piece.size();
  while (cut > from && (piece[cut - 1] == '=' || (cut - from >= 2 && piece[cut - 2] == '='))) --cut;
  const std::size_t start = out.size();
  const std::string_view run = piece.substr(from, cut - from);
  FillString(out, start + run.size(),
             [&](char* base) { return start + DecodeEscapedInto(run, '=', base + start); });
  FCarry.assign(piece.substr(cut));
}

void TQPDecoder::End(std::string& out) {
  QPDecodeInto(FCarry, out);
  FCarry.clear();
}

std::string QPDecode(std::string_view text) {
  std::string out;
  QPDecodeInto(text, out);
  return out;
}

std::string B64Decode(std::string_view text) {
  std::string out;
  B64DecodeInto(text, out);
  return out;
}

std::string MD5Digest(std::string_view data) {
  Md5State st;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8u;
  st.bitsLow = static_cast<std::uint32_t>(bits);
  st.bitsHigh = static_cast<std::uint32_t>(bits >> 32);

  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t full = data.size() / 64;
  Md5Compress(st, p, full);
  const std::size_t rest = data.size() % 64;
  if (rest > 0) std::memcpy(st.buffer, p + full * 64, rest);

  st.buffer[rest] = 0x80;
  std::memset(st.buffer + rest + 1, 0, 64 - rest - 1);
  if (rest + 1 > 56) {
    Md5Compress(st, st.buffer, 1);
    std::memset(st.buffer, 0, 56);
  }
  StoreLE32(st.buffer + 56, st.bitsLow);
  StoreLE32(st.buffer + 60, st.bitsHigh);
  Md5Compress(st, st.buffer, 1);

  unsigned char digest[16];
  StoreLE32(digest, st.a);
  StoreLE32(digest + 4, st.b);
  StoreLE32(digest + 8, st.c);
  StoreLE32(digest + 12, st.d);
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 15];
  }
  return out;
}

}  // namespace kv
