// The restricted ISO 8601 times of HAPI requests: every form the
// HAPI standard names (truncated, day of year, without Z), the instants
// they stand for, and the texts that are not times.
#include "serve/serve_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Seconds since 1970 of a date at midnight, by the calendar function.
int64_t midnight(int year, int month, int day) {
  return days_from_civil(year, month, day) * 86400;
}

TEST(ServeTime, DaysFromCivilCountsFromTheEpoch) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(2001, 3, 1), 11382);
  EXPECT_EQ(days_from_civil(0, 1, 1), -719528);
  EXPECT_EQ(days_from_civil(9999, 12, 31), 2932896);
}

TEST(ServeTime, ReadsEveryRestrictedForm) {
  struct row {
    const char* text;
    int64_t seconds;       // since 1970
    const char* fraction;  // leading digits of the fraction
    int64_t ceiling;       // ceiling_ms
  };
  const int64_t d = midnight(2017, 1, 15);
  const row rows[] = {
      {"2017-01-15T00:00:00.000Z", d, "000", d * 1000},
      {"2017-01-15T23Z", d + 23 * 3600, "0", (d + 23 * 3600) * 1000},
      {"2017-01-15Z", d, "0", d * 1000},
      {"2017-01-15", d, "0", d * 1000},  // no Z: UTC all the same
      {"2017-015Z", d, "0", d * 1000},   // day of year
      {"2017-015T12:30Z", d + 12 * 3600 + 1800, "0",
       (d + 12 * 3600 + 1800) * 1000},
      {"2017Z", midnight(2017, 1, 1), "0", midnight(2017, 1, 1) * 1000},
      {"2017-01Z", midnight(2017, 1, 1), "0", midnight(2017, 1, 1) * 1000},
      {"2017-02", midnight(2017, 2, 1), "0", midnight(2017, 2, 1) * 1000},
      // Fractions: exact to the digit, the ceiling in whole ms.
      {"2017-01-15T00:00:01.5Z", d + 1, "5", (d + 1) * 1000 + 500},
      {"2017-01-15T00:00:01.0005Z", d + 1, "0005", (d + 1) * 1000 + 1},
      {"2017-01-15T00:00:01.123456789Z", d + 1, "123456789",
       (d + 1) * 1000 + 124},
      {"2017-01-15T00:00:01.000000000000000000000000000001Z", d + 1,
       "000000000000000000000000000001", (d + 1) * 1000 + 1},
      // The end of a day two ways, and a leap second read as it.
      {"2017-01-15T24:00:00Z", d + 86400, "0", (d + 86400) * 1000},
      {"2016-12-31T23:59:60Z", midnight(2017, 1, 1), "0",
       midnight(2017, 1, 1) * 1000},
      // Leap years.
      {"2000-02-29Z", midnight(2000, 2, 29), "0", midnight(2000, 2, 29) * 1000},
      {"2004-366Z", midnight(2004, 12, 31), "0", midnight(2004, 12, 31) * 1000},
      // Before 1970 and the ends of the range.
      {"1960-07-01T06Z", midnight(1960, 7, 1) + 6 * 3600, "0",
       (midnight(1960, 7, 1) + 6 * 3600) * 1000},
      {"0000-01-01Z", midnight(0, 1, 1), "0", midnight(0, 1, 1) * 1000},
      {"9999-12-31T23:59:59.999Z", midnight(9999, 12, 31) + 86399, "999",
       (midnight(9999, 12, 31) + 86399) * 1000 + 999},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    hapi_time t;
    ASSERT_EQ(parse_hapi_time(r.text, std::strlen(r.text), &t), 0);
    EXPECT_EQ(t.seconds, r.seconds);
    EXPECT_EQ(std::string(t.fraction).substr(0, std::strlen(r.fraction)),
              r.fraction);
    EXPECT_EQ(ceiling_ms(t), r.ceiling);
  }
}

TEST(ServeTime, RefusesWhatIsNoTime) {
  const char* const texts[] = {
      "",
      "2001-02-29",  // not a leap year
      "1900-02-29",  // not one either
      "2001-366Z",   // a common year has 365 days
      "2001-000Z",
      "2001-13-01",
      "2001-00-10",
      "2001-04-31",
      "9999-99-99",
      "2001-03-01T24:00:60",
      "2001-03-01T24:00:01",
      "2001-03-01T24:00:00.1",
      "2001-03-01T25Z",
      "2001-03-01T12:60Z",
      "2001-03-01T12:00:61Z",
      "2001-03-01T12:59:60Z",  // a leap second only at 23:59:60
      "2001-03-01T",           // no T at day resolution
      "2001-03T10Z",           // nor after a month alone
      "2001T10Z",
      "2001-03-01TZ",
      "2001-03-01T1Z",
      "2001-03-01T10:5Z",
      "2001-03-01T10:00:00.Z",
      "2001-03-01T10:00:00,5Z",
      "2001-03-01ZZ",
      "2001-03-01z",
      "2001-3-1",
      "01-03-01",
      "20010301",
      "12001-03-01",
      "99999999999999999999",
      "+2001-03-01",
      "-2001-03-01",
      " 2001-03-01",
      "2001-03-01 ",
      "2001-03-01T10:00:00+01:00",
      "now",
      // A fraction longer than the digits kept.
      "2001-03-01T10:00:00.0000000000000000000000000000001Z",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    hapi_time t;
    EXPECT_EQ(parse_hapi_time(text, std::strlen(text), &t), -1);
  }
  // A NUL byte inside the text ends nothing: the text is not a time.
  const char with_nul[] = "2001-03-01\0Z";
  hapi_time t;
  EXPECT_EQ(parse_hapi_time(with_nul, sizeof with_nul - 1, &t), -1);
}

TEST(ServeTime, ComparesToTheLastDigit) {
  hapi_time a, b;
  const char* pairs[][2] = {
      {"2001-03-01T00:00:00.0000000001Z", "2001-03-01T00:00:00.0000000002Z"},
      {"2001-03-01T23:59:59.999Z", "2001-03-01T24:00Z"},
      {"2001-059Z", "2001-03-01T00:00:00.000000001Z"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p[0]);
    ASSERT_EQ(parse_hapi_time(p[0], std::strlen(p[0]), &a), 0);
    ASSERT_EQ(parse_hapi_time(p[1], std::strlen(p[1]), &b), 0);
    EXPECT_EQ(compare_hapi_time(a, b), -1);
    EXPECT_EQ(compare_hapi_time(b, a), 1);
    EXPECT_EQ(compare_hapi_time(a, a), 0);
  }
  ASSERT_EQ(parse_hapi_time("2001-060Z", 9, &a), 0);
  ASSERT_EQ(parse_hapi_time("2001-03-01T00:00:00.000", 23, &b), 0);
  EXPECT_EQ(compare_hapi_time(a, b), 0);
}

}  // namespace
