// Time tags: calendar conversion both ways, the two text forms and the
// parsers of -s/-e values and of ISO time texts.
#include "quorl/time_tag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "quorl/civil_calendar.h"

namespace {

TEST(TimeTag, FormatTimeTable) {
  struct Row {
    double t;
    const char* text;
  } rows[] = {
      {0.0, "1970/01/01 00:00:00.000000"},
      {0.25, "1970/01/01 00:00:00.250000"},
      {86400.0, "1970/01/02 00:00:00.000000"},
      // Whole seconds truncate toward zero, the fraction comes from floor.
      {-0.5, "1970/01/01 00:00:00.500000"},
      // Negative whole seconds fall back to the clock-only record.
      {-1.0, "1900/01/00 00:00:-1.000000"},
      {946684800.0, "2000/01/01 00:00:00.000000"},
      {951782400.0, "2000/02/29 00:00:00.000000"},   // leap day of a 400-year
      {4107542399.0, "2100/02/28 23:59:59.000000"},  // 2100 is no leap year
      {4107542400.0, "2100/03/01 00:00:00.000000"},
      {2147483647.0, "2038/01/19 03:14:07.000000"},
      {2147483648.0, "2038/01/19 03:14:08.000000"},  // past 32-bit seconds
      // A fraction that rounds to a whole second shows the next second.
      {999.9999999999999, "1970/01/01 00:16:40.000000"},
      {59.9999996, "1970/01/01 00:01:00.000000"},
      {59.9999994, "1970/01/01 00:00:59.999999"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_STREQ(format_time(r.t), r.text);
  }
}

TEST(TimeTag, FormatHms) {
  EXPECT_STREQ(format_hms(86399.9), "23:59:59");
  EXPECT_STREQ(format_hms(3723.5), "01:02:03");
  EXPECT_STREQ(format_hms(-3600.0), "-1:00:00");
  EXPECT_STREQ(format_hms(90061.0), "01:01:01");  // the date is not shown
}

TEST(TimeTag, StaticBufferIsOverwrittenByNextCall) {
  const char* first = format_time(0.0);
  format_time(86400.0);
  EXPECT_STREQ(first, "1970/01/02 00:00:00.000000");
}

TEST(TimeTag, CalendarConversionNormalises) {
  struct Row {
    int64_t y, mo, d, h, mi, s;
    int64_t expect;
    const char* why;
  } rows[] = {
      {70, 0, 1, 0, 0, 0, 0, "epoch"},
      {69, 11, 31, 23, 59, 59, -1, "one second before the epoch"},
      {70, 0, 0, 0, 0, 0, -1, "day 0 of January 1970 is in 1969"},
      {70, 1, 0, 0, 0, 0, 30 * 86400,
       "day 0 is the last day of the previous month"},
      {70, 12, 1, 0, 0, 0, 365 * 86400, "month 12 is January of the next year"},
      {71, -12, 1, 0, 0, 0, 0, "month -12 is January of the year before"},
      {70, 0, 1, 25, 0, 0, 90000, "hours carry into days"},
      {70, 0, 1, 0, 0, 86400, 86400, "seconds carry linearly"},
      {100, 0, 1, 0, 0, 0, 946684800, "2000-01-01"},
      {255, 11, 31, 23, 59, 59, 5869583999,
       "the last second of archive year byte 255"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(calendar_to_seconds(r.y, r.mo, r.d, r.h, r.mi, r.s), r.expect);
  }
}

TEST(TimeTag, GmtimeRoundTripsOverManyYears) {
  // Every 997th day from 1970 to 2400, checked against the conversion back.
  for (int64_t day = 0; day < 157000; day += 997) {
    const int64_t s = day * 86400 + 12345;
    const calendar_record c = gmtime_or_hms(s);
    EXPECT_EQ(
        calendar_to_seconds(c.year, c.month, c.day, c.hour, c.minute, c.second),
        s);
  }
}

TEST(TimeTag, RunsOfOneDayAndJumpsGiveTheCalendarsOwnNumbers) {
  // Both conversions remember the last month or day they met; whatever
  // came before, each call gives what the calendar works out afresh: runs
  // within one day and one month, steps across midnight, month ends and
  // leap days, jumps back and far ahead, times before 1970 in between.
  struct Row {
    int64_t s;  // whole seconds since 1970
    const char* why;
  } rows[] = {
      {983440800, "2001-03-01T10:00:00"},
      {983440801, "the same day"},
      {983491199, "its last second"},
      {983491200, "the next day"},
      {983440800, "back a day"},
      {951782400, "2000-02-29, a leap day"},
      {951868799, "its last second"},
      {951868800, "2000-03-01"},
      {0, "the epoch"},
      {-1, "a second before it: hours, minutes and seconds only"},
      {0, "the epoch again"},
      {5869583999, "the last second of archive year byte 255"},
      {4102444800, "2100-01-01, after a century year that is not leap"},
      {4107542400, "2100-03-01"},
      {983440800, "2001 again"},
  };
  uint64_t state = 99;
  for (int pass = 0; pass < 2; ++pass)
    for (const Row& r : rows) {
      SCOPED_TRACE(r.why);
      const calendar_record c = gmtime_or_hms(r.s);
      if (r.s < 0) {
        EXPECT_EQ(c.year, 0);
        EXPECT_EQ(c.second, -1);
        continue;
      }
      const civil_date d = civil_from_days(r.s / 86400);
      EXPECT_EQ(c.year, d.year - 1900);
      EXPECT_EQ(c.month, d.month - 1);
      EXPECT_EQ(c.day, d.day);
      EXPECT_EQ(c.hour, r.s % 86400 / 3600);
      EXPECT_EQ(c.minute, r.s % 3600 / 60);
      EXPECT_EQ(c.second, r.s % 60);
      EXPECT_EQ(calendar_to_seconds(c.year, c.month, c.day, c.hour, c.minute,
                                    c.second),
                r.s);
      // The same date written with its month counted from another year,
      // and a day of the month before: a month met before or not.
      EXPECT_EQ(calendar_to_seconds(c.year - 1, c.month + 12, c.day, c.hour,
                                    c.minute, c.second),
                r.s);
      const int64_t first = days_from_civil(d.year, d.month, 1) * 86400;
      EXPECT_EQ(calendar_to_seconds(c.year, c.month, 0, 0, 0, 0),
                first - 86400 < 0 ? -1 : first - 86400);
      // A random time of the same month, then the row's own again.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const int64_t other = first + static_cast<int64_t>(state >> 40) % 86400;
      EXPECT_EQ(calendar_to_seconds(c.year, c.month, 1, 0, 0, other - first),
                other);
      EXPECT_EQ(calendar_to_seconds(c.year, c.month, c.day, c.hour, c.minute,
                                    c.second),
                r.s);
    }
}

TEST(TimeTag, WholeSecondsAndSecondsOfDay) {
  EXPECT_EQ(whole_seconds(-0.5), 0);
  EXPECT_EQ(whole_seconds(-1.5), -1);
  EXPECT_EQ(whole_seconds(NAN), 0);
  EXPECT_EQ(whole_seconds(1e300), INT64_MAX);
  EXPECT_EQ(seconds_of_day(86400.0 * 3 + 7.9), 7);
  EXPECT_EQ(seconds_of_day(-90000.0), -3600);  // sign of the whole seconds
}

TEST(TimeTag, ParseHms) {
  struct Row {
    const char* text;
    int seconds;
  } rows[] = {
      {"01:02:03", 3723},     {"24:00:00", 86400},
      {"25:00:00", 90000},    {"-1:00:00", -3600},
      {" 1: 2: 3", 3723},     {"12", 43200},
      {"12:30", 45000},       {"", 0},
      {"10:00:00xyz", 36000}, {"99999999:0:0", 2147483647},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(parse_hms(r.text), r.seconds);
  }
}

TEST(TimeTag, ParseIsoTime) {
  EXPECT_EQ(parse_iso_time("2000-01-01T00:00:00.000Z"), 946684800.0);
  EXPECT_STREQ(format_time(parse_iso_time("2000-01-01T00:00:00.000Z")),
               "2000/01/01 00:00:00.000000");
  EXPECT_EQ(parse_iso_time("2000-01-01T12:34:56.250Z"), 946730096.25);
  EXPECT_EQ(parse_iso_time("2000-01-01T00:00:61.5"), 946684861.5);
  EXPECT_EQ(parse_iso_time("2000-01-01T00:00"), 0.0);  // five fields only
  EXPECT_EQ(parse_iso_time(""), 0.0);
  EXPECT_EQ(parse_iso_time("1969-12-31T23:59:30.5Z"), -1.0 + 30.5);
}

TEST(TimeTag, ResultsDoNotDependOnHostZone) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  EXPECT_STREQ(format_time(946684800.5), "2000/01/01 00:00:00.500000");
  EXPECT_EQ(parse_iso_time("2000-07-01T00:00:00Z"), 962409600.0);
  setenv("TZ", "GMT", 1);
  tzset();
}

}  // namespace
