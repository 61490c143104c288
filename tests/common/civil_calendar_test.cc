// The civil calendar shared by quorl, the simulator and the product tools:
// one table of dates whose day counts are known, over leap years,
// centuries, 1970, 2100 and the ends of every format the programs use, then
// every day of a long span walked both ways.
#include "quorl/civil_calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct known_day {
  int64_t year;
  int month;
  int day;
  int64_t days;  // since 1970-01-01
  const char* why;
};

// Day counts of the proleptic Gregorian calendar (independently known:
// 1970 is day 0, 400 years are 146,097 days).
const known_day kKnownDays[] = {
    {-292277022657, 1, 27, -106751991167301, "int64 seconds, first day"},
    {-1, 12, 31, -719529, "2 BC ends"},
    {0, 1, 1, -719528, "year 0, first CDF_EPOCH day"},
    {0, 2, 29, -719469, "year 0 is a leap year"},
    {0, 3, 1, -719468, "first day of era 0"},
    {1, 1, 1, -719162, "AD 1"},
    {1600, 2, 29, -135081, "divisible by 400: leap"},
    {1600, 3, 1, -135080, ""},
    {1700, 2, 28, -98557, "divisible by 100: common"},
    {1700, 3, 1, -98556, ""},
    {1899, 12, 31, -25568, ""},
    {1900, 1, 1, -25567, "year byte and date word 0"},
    {1900, 2, 28, -25509, "1900 is common"},
    {1900, 3, 1, -25508, ""},
    {1969, 12, 31, -1, "day before 1970"},
    {1970, 1, 1, 0, "1970, day 0"},
    {1972, 2, 29, 789, "first leap day after 1970"},
    {1999, 12, 31, 10956, ""},
    {2000, 2, 29, 11016, "2000 is a leap year"},
    {2000, 3, 1, 11017, ""},
    {2001, 1, 1, 11323, ""},
    {2038, 1, 19, 24855, "int32 seconds end"},
    {2100, 2, 28, 47540, "2100 is common"},
    {2100, 3, 1, 47541, ""},
    {2100, 12, 31, 47846, "product tools' valid range ends"},
    {2155, 12, 31, 67934, "archive year byte 255"},
    {2400, 2, 29, 157113, "2400 is a leap year"},
    {9999, 12, 31, 2932896, "last CDF_EPOCH day"},
    {292277026596, 12, 4, 106751991167300, "int64 seconds, last day"},
};

TEST(CivilCalendar, KnownDaysBothWays) {
  for (const known_day& k : kKnownDays) {
    SCOPED_TRACE(std::to_string(k.year) + "-" + std::to_string(k.month) + "-" +
                 std::to_string(k.day) + " " + k.why);
    EXPECT_EQ(days_from_civil(k.year, k.month, k.day), k.days);
    const civil_date c = civil_from_days(k.days);
    EXPECT_EQ(c.year, k.year);
    EXPECT_EQ(c.month, k.month);
    EXPECT_EQ(c.day, k.day);
  }
}

TEST(CivilCalendar, LeapYearsAndMonthLengths) {
  const struct {
    int64_t year;
    bool leap;
  } years[] = {{-400, true},  {-100, false}, {-4, true},    {-1, false},
               {0, true},     {4, true},     {1900, false}, {1970, false},
               {1972, true},  {2000, true},  {2023, false}, {2024, true},
               {2100, false}, {2400, true},  {9999, false}, {67435, false}};
  for (const auto& y : years) {
    SCOPED_TRACE(y.year);
    EXPECT_EQ(is_leap_year(y.year), y.leap);
    EXPECT_EQ(days_in_month(y.year, 2), y.leap ? 29 : 28);
    // A year's months add up to its days between two New Years.
    int sum = 0;
    for (int m = 1; m <= 12; ++m) sum += days_in_month(y.year, m);
    EXPECT_EQ(
        sum, days_from_civil(y.year + 1, 1, 1) - days_from_civil(y.year, 1, 1));
  }
  const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m <= 12; ++m)
    EXPECT_EQ(days_in_month(2023, m), lengths[m - 1]);
}

TEST(CivilCalendar, EveryDayFromBeforeYearZeroToPastTheProductRange) {
  // From 1 January 1001 BC to the last day of the product's year word
  // (1900 + 65535), day by day: each date follows its predecessor by the
  // month lengths, and each day count converts back to itself.
  int64_t z = days_from_civil(-1000, 1, 1);
  civil_date expect{-1000, 1, 1};
  const int64_t last = days_from_civil(67435, 12, 31);
  for (; z <= last; ++z) {
    const civil_date c = civil_from_days(z);
    if (c.year != expect.year || c.month != expect.month ||
        c.day != expect.day) {
      FAIL() << "day " << z << ": " << c.year << "-" << c.month << "-" << c.day
             << ", expected " << expect.year << "-" << expect.month << "-"
             << expect.day;
    }
    if (days_from_civil(c.year, c.month, c.day) != z)
      FAIL() << "day " << z << " does not convert back";
    if (++expect.day > days_in_month(expect.year, expect.month)) {
      expect.day = 1;
      if (++expect.month > 12) {
        expect.month = 1;
        ++expect.year;
      }
    }
  }
  EXPECT_EQ(expect.year, 67436);
}

TEST(CivilCalendar, DaysPastTheMonthCountOn) {
  // calendar_to_seconds passes day 0 and days beyond the month's end.
  EXPECT_EQ(days_from_civil(2000, 3, 0), days_from_civil(2000, 2, 29));
  EXPECT_EQ(days_from_civil(2100, 2, 29), days_from_civil(2100, 3, 1));
  EXPECT_EQ(days_from_civil(1970, 1, 366), days_from_civil(1971, 1, 1));
  EXPECT_EQ(days_from_civil(1970, 1, -30), days_from_civil(1969, 12, 1));
}

TEST(CivilCalendar, FloorDivision) {
  const struct {
    int64_t a, b, q;
  } cases[] = {{7, 2, 3},     {-7, 2, -4},   {-8, 2, -4},     {0, 400, 0},
               {-1, 400, -1}, {399, 400, 0}, {-400, 400, -1}, {-401, 400, -2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " / " + std::to_string(c.b));
    EXPECT_EQ(floor_div(c.a, c.b), c.q);
  }
}

// The functions serve constant expressions too (CDF_EPOCH's constants).
static_assert(days_from_civil(1970, 1, 1) == 0, "day 0");
static_assert(civil_from_days(-719468).month == 3, "era 0 starts in March");

}  // namespace
