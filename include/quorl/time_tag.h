// Time tags and their text forms.
//
// A time tag is a double holding seconds since 1970-01-01T00:00:00 UTC,
// fraction included, counting no leap seconds. Calendar conversions are
// written out here (proleptic Gregorian, UTC) and never use the host time
// zone or mktime. format_time and format_hms return static buffers that
// their next call overwrites.
#ifndef QUORL_TIME_TAG_H_
#define QUORL_TIME_TAG_H_

#include <cstdint>

// Broken-down UTC time.
struct calendar_record {
  int year;    // years since 1900
  int month;   // 0-11
  int day;     // day of month, 1-31 (0 in the fallback record)
  int hour;    // 0-23 (may be negative in the fallback record)
  int minute;  // 0-59 (may be negative in the fallback record)
  int second;  // 0-59 (may be negative in the fallback record)
};

// Whole seconds of a time tag: truncated toward zero [s]. Saturates for
// values beyond the 64-bit range; not-a-number gives 0.
int64_t whole_seconds(double t);

// Seconds of day: whole seconds modulo 86400, remainder with the sign of
// the whole seconds [s].
int64_t seconds_of_day(double t);

// Seconds since 1970 of a broken-down UTC time, normalised the standard
// way (months carry into years, days/hours/minutes/seconds carry linearly,
// day 0 is the last day of the previous month). Returns -1 for a time
// before 1970-01-01T00:00:00.
int64_t calendar_to_seconds(int64_t year_since_1900, int64_t month0,
                            int64_t day, int64_t hour, int64_t minute,
                            int64_t second);

// UTC broken-down time of s >= 0; for s < 0 the fallback record
// (1900, month 0, day 0, clock fields from s, possibly negative).
calendar_record gmtime_or_hms(int64_t s);

// "YYYY/MM/DD hh:mm:ss.uuuuuu" of t (static buffer).
const char* format_time(double t);

// "hh:mm:ss" of t (static buffer).
const char* format_hms(double t);

// Seconds of a "h:m:s" text; fields that are missing count as 0.
int parse_hms(const char* text);

// Time tag of a "Y-M-DTh:m:s.f" text; 0.0 when not all six fields convert.
double parse_iso_time(const char* text);

#endif  // QUORL_TIME_TAG_H_
