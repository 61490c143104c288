// The civil calendar of every time tag, product word and text time of the
// programs, in one place.
//
// Representation: a day is a signed 64-bit count of days since 1970-01-01
// (day 0; 1969-12-31 is day -1); a date is a full year number (year 0 is
// 1 BC, -1 is 2 BC), a month 1-12 and a day of month 1-31. The calendar is
// the proleptic Gregorian one (365 days a year, one more in every year
// divisible by 4 and not by 100 unless by 400) for every year, counting no
// leap seconds and never asking the host or its time zone.
//
// Algorithm: the year is counted from March, so that the leap day ends it,
// and years fall into eras of 400 years (146,097 days), which repeat
// exactly; within an era the day of the era follows from the year of the
// era by 365 x years plus the leap days before it, and the month from the
// day of the March year by (153 x month + 2) / 5, the lengths 31, 30, 31,
// 30, 31 of March to July repeating from August. Eras are taken with
// division rounded toward minus infinity, so dates before 1970 and before
// year 0 convert like all others.
//
// Range: days_from_civil is exact for years within +-2.5 x 10^16 (where
// eras x 146,097 days fit in 64 bits), civil_from_days for every day count
// up to 2^63 - 719,468 either way. Every format of the programs lies far
// inside: int64 seconds since 1970 (day counts within +-1.07 x 10^14),
// CDF_EPOCH (years 0-9999), the product's date words (years 1900-67435),
// the archive's year byte (1900-2155).
//
// No state; constexpr functions only.
#ifndef QUORL_CIVIL_CALENDAR_H_
#define QUORL_CIVIL_CALENDAR_H_

#include <cstdint>

constexpr int64_t kDaysPerEra = 146097;  // days of 400 Gregorian years
// Days from 0000-03-01, the first day of era 0, to 1970-01-01.
constexpr int64_t kEraZeroToUnixDays = 719468;

// A date of the civil calendar.
struct civil_date {
  int64_t year;  // full year number, 0 = 1 BC
  int month;     // 1-12
  int day;       // day of month, 1-31
};

// a / b rounded toward minus infinity (b > 0).
constexpr int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// True for a Gregorian leap year.
constexpr bool is_leap_year(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days of month (1-12) of year: 28-31.
constexpr int days_in_month(int64_t year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of the date y-m-d (m 1-12, d 1-31; a day beyond
// the month's end counts on into the next).
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;  // [0, 399]
  const int64_t doy =
      (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;         // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // [0, 146096]
  return era * kDaysPerEra + doe - kEraZeroToUnixDays;
}

// The date of day z since 1970-01-01.
constexpr civil_date civil_from_days(int64_t z) {
  z += kEraZeroToUnixDays;
  const int64_t era = floor_div(z, kDaysPerEra);
  const int64_t doe = z - era * kDaysPerEra;  // [0, 146096]
  const int64_t yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;    // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                       // [0, 11]
  civil_date c{0, 0, 0};
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  return c;
}

#endif  // QUORL_CIVIL_CALENDAR_H_
