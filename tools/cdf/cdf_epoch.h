// CDF_EPOCH time tags: milliseconds since 0000-01-01T00:00:00.000 in the
// proleptic Gregorian calendar (year 0 is 1 BC, a leap year), counting no
// leap seconds, held in an IEEE double. Every whole millisecond of the years
// 0-9999 is an integer below 2^53 and so exact in a double.
//
// The calendar is the project's own (quorl/civil_calendar.h), never taken
// from the host. No static state.
#ifndef CDF_CDF_EPOCH_H_
#define CDF_CDF_EPOCH_H_

#include <cstdint>

#include "quorl/civil_calendar.h"

constexpr int64_t kCdfMsPerDay = 86400000;  // [ms]

// Days from 0000-01-01 to year-month-day (year 0-9999, month 1-12, day
// 1-31), proleptic Gregorian (quorl/civil_calendar.h).
constexpr int64_t cdf_days_from_civil(int64_t year, int month, int day) {
  return days_from_civil(year, month, day) - days_from_civil(0, 1, 1);
}

// 1970-01-01T00:00:00Z as CDF_EPOCH [ms]: 719528 days.
constexpr int64_t kCdfEpochOfUnixZero =
    cdf_days_from_civil(1970, 1, 1) * kCdfMsPerDay;
static_assert(kCdfEpochOfUnixZero == 62167219200000LL, "719528 days");

// CDF_EPOCH fill value, shown by the readers as 9999-12-31T23:59:59.999.
constexpr double kCdfEpochFill = -1.0e31;

// CDF_EPOCH of a time t_ms [ms since 1970-01-01T00:00:00Z, no leap seconds],
// exact for the years 0-9999.
inline double cdf_epoch_from_unix_ms(int64_t t_ms) {
  return static_cast<double>(kCdfEpochOfUnixZero + t_ms);
}

// CDF_EPOCH of a UTC calendar time (seconds 0-59, ms 0-999), exact.
inline double cdf_epoch_from_civil(int year, int month, int day, int hour,
                                   int minute, int second, int ms) {
  const int64_t day_ms = cdf_days_from_civil(year, month, day) * kCdfMsPerDay;
  return static_cast<double>(
      day_ms + ((hour * 60 + minute) * 60 + second) * int64_t{1000} + ms);
}

#endif  // CDF_CDF_EPOCH_H_
