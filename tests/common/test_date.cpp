#include <gtest/gtest.h>

#include <time.h>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "KvEmailCommon.h"

namespace kv {
namespace {

// Sets TZ for one test and restores the process's zone afterwards. POSIX zone strings need no
// zone database on the machine.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::optional<std::string> saved_;
};

std::string ErrorOf(std::string_view text) {
  try {
    ParseMailDate(text);
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "no error";
}

TEST(DateTime, DayCountMatchesTheEpochConvention) {
  struct {
    TCivilDateTime civil;
    double value;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},       {{1899, 12, 31, 0, 0, 0, 0}, 1.0},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},         {{2010, 1, 6, 12, 0, 0, 0}, 40184.5},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},     {{1, 1, 1, 0, 0, 0, 0}, -693593.0},
      {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0}, {{2000, 2, 29, 18, 0, 0, 0}, 36585.75},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.civil), c.value) << c.value;
    const TCivilDateTime back = DecodeDateTime(c.value);
    EXPECT_EQ(back.year, c.civil.year);
    EXPECT_EQ(back.month, c.civil.month);
    EXPECT_EQ(back.day, c.civil.day);
    EXPECT_EQ(back.hour, c.civil.hour);
  }
}

TEST(DateTime, EncodeDecodeRoundTripsToTheMillisecond) {
  std::mt19937 rng(20100106);
  for (int i = 0; i < 20000; ++i) {
    TCivilDateTime c;
    c.year = std::uniform_int_distribution<>(1, 9999)(rng);
    c.month = std::uniform_int_distribution<>(1, 12)(rng);
    c.day = std::uniform_int_distribution<>(1, 28)(rng);
    c.hour = std::uniform_int_distribution<>(0, 23)(rng);
    c.minute = std::uniform_int_distribution<>(0, 59)(rng);
    c.second = std::uniform_int_distribution<>(0, 59)(rng);
    c.msec = std::uniform_int_distribution<>(0, 999)(rng);
    const TCivilDateTime b = DecodeDateTime(EncodeDateTime(c));
    ASSERT_TRUE(b.year == c.year && b.month == c.month && b.day == c.day && b.hour == c.hour &&
                b.minute == c.minute && b.second == c.second && b.msec == c.msec)
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
        << c.second << "." << c.msec;
  }
}

// Unix seconds both ways, across 1970 and across day 0 (where the fraction still runs forward).
TEST(DateTime, UnixSecondsBothWays) {
  struct {
    TCivilDateTime civil;
    std::int64_t secs;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{2023, 11, 14, 22, 13, 20, 0}, 1700000000},
      {{1969, 12, 31, 23, 59, 59, 0}, -1},
      {{1899, 12, 29, 6, 0, 0, 0}, -2209226400},
      {{1, 1, 1, 0, 0, 1, 0}, -62135596799},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTimeToUnixSeconds(EncodeDateTime(c.civil)), c.secs) << c.secs;
    EXPECT_DOUBLE_EQ(UnixSecondsToDateTime(c.secs), EncodeDateTime(c.civil)) << c.secs;
  }
}

TEST(DateTime, EncodeRejectsInvalidCivil) {
  const TCivilDateTime bad[] = {{0, 1, 1},        {10000, 1, 1},       {2010, 13, 1},
                                {2010, 2, 29},    {1900, 2, 29},       {2010, 4, 31},
                                {2010, 1, 1, 24}, {2010, 1, 1, 0, 60}, {2010, 1, 1, 0, 0, 60}};
  for (const auto& c : bad) EXPECT_THROW(EncodeDateTime(c), EConvertError) << c.year << c.month;
  EXPECT_NO_THROW(EncodeDateTime({2000, 2, 29}));
}

TEST(DateTime, StrToDateTimeReadsTheBuiltForm) {
  struct {
    const char* text;
    const char* shown;  // nullptr: must raise
  } cases[] = {
      {"2010-1-06 12:34:56", "2010-01-06 12:34:56"},
      {"2010-01-6 1:2:3", "2010-01-06 01:02:03"},
      {"2010-9-7 08:00", "2010-09-07 08:00:00"},  // seconds may be missing
      {"1-1-1 0:0:0", "0001-01-01 00:00:00"},
      {"9999-12-31 23:59:59", "9999-12-31 23:59:59"},
      {"2000-2-29 00:00:00", "2000-02-29 00:00:00"},
      {"2010--06 12:34:56", nullptr},
      {"2010-2-29 00:00:00", nullptr},
      {"0-1-1 00:00:00", nullptr},
      {"10000-1-1 00:00:00", nullptr},
      {"2010-1-6 24:00:00", nullptr},
      {"2010-1-6 12:60:00", nullptr},
      {"2010-1-6 12:00:60", nullptr},
      {"2010-1-6", nullptr},
      {"2010-1-6 ", nullptr},
      {"2010-1-6 12", nullptr},
      {"2010-1-6 12:", nullptr},
      {"2010-1-6 12:00:", nullptr},
      {"2010-1-6 12:00:00 ", nullptr},
      {"2010-1-6  12:00:00", nullptr},
      {"+2010-1-6 12:00:00", nullptr},
      {"2010-1-6 12:00:00.5", nullptr},
      {"99999999999999999999-1-1 00:00", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    if (c.shown) {
      EXPECT_EQ(DateTimeToStr(StrToDateTime(c.text)), c.shown) << c.text;
    } else {
      try {
        StrToDateTime(c.text);
        ADD_FAILURE() << "accepted " << c.text;
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.what(), "'" + std::string(c.text) + "' is not a valid date and time");
      }
    }
  }
}

// Without a zone the value is the time as written, whatever TZ says.
TEST(MailDate, BuildsYearMonthDayText) {
  ScopedTZ tz("CST-8");
  struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"06 Jan 2010 12:34:56", "2010-01-06 12:34:56"},
      {"Wed, 06 Jan 2010 12:34:56", "2010-01-06 12:34:56"},
      {"06 JAN 2010 10:00:00", "2010-01-06 10:00:00"},
      {"  Wed,   06 Jan 2010 12:34:56  \r\n", "2010-01-06 12:34:56"},
      {"Tue, 7 Sep 2010 08:00", "2010-09-07 08:00:00"},
      {"Tue, 7 Sep 2010 08:00:00 (no zone here)", "2010-09-07 08:00:00"},
      {"Wed, 06 Jan 2010 12:34:56 +0800, and more", "2010-01-06 12:34:56"},
      {"29 Feb 2000 23:59:59", "2000-02-29 23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTimeToStr(ParseMailDate(c.text)), c.shown) << c.text;
}

TEST(MailDate, FailsWithTheBuiltTextInTheMessage) {
  struct {
    const char* text;
    const char* built;
  } cases[] = {
      {"06 Janvier 2010 10:00:00", "2010--06 10:00:00"},
      {"06 Jan 2010 at 10:00:00", "2010-1-06 at"},           // a word the date has no place for
      {"Jan 2010 10:00:00", "10:00:00--Jan "},               // no day
      {"06 Jan 10:00:00 +0100", "10:00:00-1-06 +0100"},      // no year
      {"06 Jan 2010 10:00:00+08", "2010-1-06 10:00:00+08"},  // glued, but not a zone
      {"Wed, 06 Jan 2010", "2010-1-06 "},
      {"", "-- "},
      {"Wed,", "--Wed, "},
      {"31 Feb 2010 10:00:00 +0000", "2010-2-31 10:00:00"},
      {"06 Jan 2010 25:00:00 GMT", "2010-1-06 25:00:00"},
      {"06 Jan 2010 12:34:56.789 GMT", "2010-1-06 12:34:56.789"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf(c.text), "'" + std::string(c.built) + "' is not a valid date and time")
        << c.text;
}

// Two- and three-digit years as RFC 5322 reads them; four digits stand as written.
TEST(MailDate, ShortYears) {
  ScopedTZ tz("UTC0");
  struct {
    const char* year;
    int expected;
  } cases[] = {{"98", 1998},  {"50", 1950},  {"49", 2049}, {"00", 2000},  {"7", 2007},
               {"098", 1998}, {"110", 2010}, {"0098", 98}, {"2010", 2010}};
  for (const auto& c : cases) {
    const std::string text = std::string("06 Jan ") + c.year + " 12:34:56 +0000";
    EXPECT_EQ(DecodeDateTime(ParseMailDate(text)).year, c.expected) << text;
  }
}

// The forms RFC 5322 calls obsolete and those mail clients send anyway.
TEST(MailDate, ReadsLenientForms) {
  ScopedTZ tz("UTC0");
  struct {
    const char* text;
    const char* utc;
  } cases[] = {
      {"Wed, 06 Jan 2010 00:01+0000", "2010-01-06 00:01:00"},
      {"Wed, 06 Jan 2010 00:01-0130", "2010-01-06 01:31:00"},
      {"Wed, 06\r\n Jan 2010\r\n\t12:34:56 +0800", "2010-01-06 04:34:56"},
      {"Wed, 06 Jan 2010 12:34:56 -0800 (PST)", "2010-01-06 20:34:56"},
      {"Wed, 06 Jan (a (nested \\) one) here) 2010 12:34:56 +0800", "2010-01-06 04:34:56"},
      {"(sent) Wed, 06 Jan 2010 12:34:56 +0800", "2010-01-06 04:34:56"},
      {"06 Jan 2010 12:34:56 +0800 (unclosed", "2010-01-06 04:34:56"},
      {"6 jan 2010 12:34 gmt", "2010-01-06 12:34:00"},
      {"wed,06 JAN 2010 12:34:56 +0800", "2010-01-06 04:34:56"},
      {"Wed 06 Jan 2010 12:34:56 +0800", "2010-01-06 04:34:56"},
      {"06  Jan   2010  10:00:00", "2010-01-06 10:00:00"},
      {"06 January 2010 10:00:00 +0000", "2010-01-06 10:00:00"},
      {"Jan 06 2010 12:00:00 +0100", "2010-01-06 11:00:00"},
      {"Wed Jan  6 12:34:56 2010", "2010-01-06 12:34:56"},           // asctime
      {"Wed Jan  6 12:34:56 PST 2010", "2010-01-06 20:34:56"},       // date(1)
      {"Wednesday, 06-Jan-10 12:34:56 GMT", "2010-01-06 12:34:56"},  // RFC 850
      {"31 Dec 2016 23:59:60 +0000", "2016-12-31 23:59:59"},         // leap second
      {"Wed, 06 Jan 2010 12:34:56 +0800, and more", "2010-01-06 04:34:56"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DateTimeToStr(ParseMailDateEx(c.text).utc), c.utc) << c.text;
}

struct ZoneCase {
  const char* name;
  const char* text;
  bool known;
  int minutes;
  const char* utc;
};

void PrintTo(const ZoneCase& c, std::ostream* os) {
  *os << c.name;
}

class MailDateZone : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(MailDateZone, GivesTheUtcInstant) {
  ScopedTZ tz("UTC0");
  const auto& c = GetParam();
  const TMailDate d = ParseMailDateEx(c.text);
  EXPECT_EQ(d.zoneKnown, c.known);
  EXPECT_EQ(d.zoneMinutes, c.known ? c.minutes : 0);
  EXPECT_EQ(DateTimeToStr(d.utc), c.utc);
  EXPECT_EQ(DateTimeToStr(d.local), c.utc);  // the process runs in UTC here
  EXPECT_EQ(ParseMailDate(c.text), d.local);
}

INSTANTIATE_TEST_SUITE_P(
    MailDate, MailDateZone,
    ::testing::Values(
        ZoneCase{"PlusHours", "Wed, 06 Jan 2010 12:34:56 +0800", true, 480, "2010-01-06 04:34:56"},
        ZoneCase{"PlusHoursMinutes", "06 Jan 2010 12:34:56 +0530", true, 330,
                 "2010-01-06 07:04:56"},
        ZoneCase{"MinusCrossesDay", "06 Jan 2010 22:00:00 -0330", true, -210,
                 "2010-01-07 01:30:00"},
        ZoneCase{"MinusZero", "06 Jan 2010 12:00:00 -0000", true, 0, "2010-01-06 12:00:00"},
        ZoneCase{"GMT", "06 Jan 2010 12:00:00 GMT", true, 0, "2010-01-06 12:00:00"},
        ZoneCase{"UT", "06 Jan 2010 12:00:00 UT", true, 0, "2010-01-06 12:00:00"},
        ZoneCase{"UTC", "06 Jan 2010 12:00:00 UTC", true, 0, "2010-01-06 12:00:00"},
        ZoneCase{"Z", "06 Jan 2010 12:00:00 Z", true, 0, "2010-01-06 12:00:00"},
        ZoneCase{"LowerCaseName", "06 Jan 2010 12:00:00 gmt", true, 0, "2010-01-06 12:00:00"},
        ZoneCase{"EST", "06 Jan 2010 12:00:00 EST", true, -300, "2010-01-06 17:00:00"},
        ZoneCase{"EDT", "06 Jul 2010 12:00:00 EDT", true, -240, "2010-07-06 16:00:00"},
        ZoneCase{"CST", "06 Jan 2010 12:00:00 CST", true, -360, "2010-01-06 18:00:00"},
        ZoneCase{"CDT", "06 Jan 2010 12:00:00 CDT", true, -300, "2010-01-06 17:00:00"},
        ZoneCase{"MST", "06 Jan 2010 12:00:00 MST", true, -420, "2010-01-06 19:00:00"},
        ZoneCase{"MDT", "06 Jan 2010 12:00:00 MDT", true, -360, "2010-01-06 18:00:00"},
        ZoneCase{"PST", "31 Dec 2010 20:00:00 PST", true, -480, "2011-01-01 04:00:00"},
        ZoneCase{"PDT", "06 Jan 2010 12:00:00 PDT", true, -420, "2010-01-06 19:00:00"},
        ZoneCase{"CommentBehindZone", "06 Jan 2010 12:00:00 +0100 (CET)", true, 60,
                 "2010-01-06 11:00:00"},
        ZoneCase{"NoZone", "06 Jan 2010 12:00:00", false, 0, "2010-01-06 12:00:00"},
        ZoneCase{"UnknownName", "06 Jan 2010 12:00:00 CET", false, 0, "2010-01-06 12:00:00"},
        ZoneCase{"ColonOffset", "06 Jan 2010 12:00:00 +08:00", false, 0, "2010-01-06 12:00:00"},
        ZoneCase{"ShortOffset", "06 Jan 2010 12:00:00 +800", false, 0, "2010-01-06 12:00:00"},
        ZoneCase{"MinutesOutOfRange", "06 Jan 2010 12:00:00 +0860", false, 0,
                 "2010-01-06 12:00:00"},
        ZoneCase{"GluedToTime", "06 Jan 2010 12:00-0500", true, -300, "2010-01-06 17:00:00"},
        ZoneCase{"GmtPlusOffset", "06 Jan 2010 12:00:00 GMT+0800", true, 480,
                 "2010-01-06 04:00:00"},
        ZoneCase{"UtcMinusHours", "06 Jan 2010 12:00:00 UTC-5", true, -300, "2010-01-06 17:00:00"},
        ZoneCase{"GmtColonOffset", "06 Jan 2010 12:00:00 gmt+05:30", true, 330,
                 "2010-01-06 06:30:00"},
        ZoneCase{"GmtJunk", "06 Jan 2010 12:00:00 GMT+8x", false, 0, "2010-01-06 12:00:00"},
        // RFC 5322 reads the military letters as -0000; J was never a zone.
        ZoneCase{"Military", "06 Jan 2010 12:00:00 A", true, 0, "2010-01-06 12:00:00"},
        ZoneCase{"MilitaryLowerCase", "06 Jan 2010 12:00:00 n", true, 0, "2010-01-06 12:00:00"},
        ZoneCase{"NotMilitaryJ", "06 Jan 2010 12:00:00 J", false, 0, "2010-01-06 12:00:00"},
        ZoneCase{"LeapDayBackwards", "01 Mar 2000 01:00:00 +0200", true, 120,
                 "2000-02-29 23:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MailDate, ConvertsToTheProcessZone) {
  const char* text = "Wed, 06 Jan 2010 12:34:56 +0800";
  {
    ScopedTZ tz("CST-8");
    EXPECT_EQ(DateTimeToStr(ParseMailDate(text)), "2010-01-06 12:34:56");
  }
  {
    ScopedTZ tz("UTC0");
    EXPECT_EQ(DateTimeToStr(ParseMailDate(text)), "2010-01-06 04:34:56");
  }
  {
    // New York: five hours behind in January, four in July.
    ScopedTZ tz("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(DateTimeToStr(ParseMailDate(text)), "2010-01-05 23:34:56");
    EXPECT_EQ(DateTimeToStr(ParseMailDate("06 Jul 2010 12:00:00 +0000")), "2010-07-06 08:00:00");
    const TMailDate d = ParseMailDateEx(text);
    EXPECT_EQ(DateTimeToStr(d.utc), "2010-01-06 04:34:56");
  }
}

TEST(MailDate, WithoutZoneUtcIsTheWrittenTimeTakenAsLocal) {
  ScopedTZ tz("CST-8");
  const TMailDate d = ParseMailDateEx("06 Jan 2010 12:34:56");
  EXPECT_FALSE(d.zoneKnown);
  EXPECT_EQ(DateTimeToStr(d.local), "2010-01-06 12:34:56");
  EXPECT_EQ(DateTimeToStr(d.utc), "2010-01-06 04:34:56");
}

TEST(MailDate, ZoneShiftMayLeaveTheYearRange) {
  ScopedTZ tz("UTC0");
  // Written values are checked; the shifted instant may fall outside years 1..9999.
  EXPECT_EQ(DateTimeToStr(ParseMailDate("31 Dec 9999 23:00:00 -0200")), "10000-01-01 01:00:00");
  EXPECT_EQ(DateTimeToStr(ParseMailDate("01 Jan 0001 00:30:00 +0100")), "0000-12-31 23:30:00");
}

}  // namespace
}  // namespace kv
