// The times of HAPI requests: the restricted ISO 8601 forms a client may
// send as start and stop (year-month-day or year-day-of-year, truncated at
// any field, the T left out at day resolution, the Z optional), read
// exactly, and the comparisons the data endpoint needs against entry
// times in whole milliseconds.
//
// No state. A time is whole seconds since 1970-01-01T00:00:00Z counting
// no leap seconds (the proleptic Gregorian calendar, years 0000-9999),
// and its fraction of a second as 30 decimal digits. 24:00:00 is the start
// of the next day; a leap second 23:59:60 is read as that same instant,
// since the products count no leap seconds.
#ifndef SERVE_SERVE_TIME_H_
#define SERVE_SERVE_TIME_H_

#include <cstddef>
#include <cstdint>

// days_from_civil and the leap years, of the project's one calendar.
#include "quorl/civil_calendar.h"

constexpr int kFractionDigits = 30;  // digits of a fraction kept exactly

struct hapi_time {
  int64_t seconds;                     // since 1970 [s], may be negative
  char fraction[kFractionDigits + 1];  // decimal digits of the second
};

// Reads text (length bytes, which may hold NUL bytes) as a restricted ISO
// 8601 time into *t. Returns 0, or -1 when it is not one: a wrong form, a
// field out of its range (month 13, 2001-02-29, day 366 of a common year,
// hour 25, 24:00:01, minute 60, second 61 or a 60 that is not 23:59:60),
// or a fraction longer than kFractionDigits.
int parse_hapi_time(const char* text, size_t length, hapi_time* t);

// -1, 0 or 1 as a is before, at or after b.
int compare_hapi_time(const hapi_time& a, const hapi_time& b);

// The first whole millisecond at or after t [ms since 1970]: an entry at
// t_ms is at or after t exactly when t_ms >= ceiling_ms(t).
int64_t ceiling_ms(const hapi_time& t);

#endif  // SERVE_SERVE_TIME_H_
