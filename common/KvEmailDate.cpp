// KvEmailCommon's dates and times: TDateTime and the Date field of mail.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

#include "KvAsciiBytes.h"
#include "KvEmailCommon.h"

namespace kv {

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

TDateTime UnixSecondsToDateTime(std::int64_t secs) {
  long long days = secs / 86400, rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  return ComposeDateTime(days - kEpochDays, rem * 1000);
}

// The inverse of ComposeDateTime's split: whole days, and the fraction forward in the day.
std::int64_t DateTimeToUnixSeconds(TDateTime value) {
  const double whole = std::trunc(value);
  const long long days = static_cast<long long>(whole);
  return (days + kEpochDays) * 86400LL + std::llround(std::fabs(value - whole) * 86400.0);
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
    result.utc = UnixSecondsToDateTime(utcSecs);
    const std::time_t t = static_cast<std::time_t>(utcSecs);
    std::tm tm{};
    if (localtime_r(&t, &tm) != nullptr)
      result.local = UnixSecondsToDateTime(CivilToEpochSeconds(TmToCivil(tm)));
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
    result.utc = tm.tm_wday == -1 ? result.local : UnixSecondsToDateTime(t);
  }
  return result;
}

TDateTime ParseMailDate(std::string_view text) {
  return ParseMailDateEx(text).local;
}

}  // namespace kv
