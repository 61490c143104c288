// Time tags and their text forms.
//
// A time tag is a double of seconds since 1970-01-01T00:00:00 UTC without
// leap seconds. Whole seconds are carried as 64-bit integers. The calendar
// is the proleptic Gregorian one of quorl/civil_calendar.h, so no host time
// zone, mktime or gmtime takes part and every host gives the same results.
// The range is that of int64 seconds; years beyond the int range wrap in
// the printed fields.
//
// Static state: the two text buffers of format_time and format_hms and the
// fallback record of gmtime_or_hms; each call overwrites its own. And, per
// thread, the last month calendar_to_seconds and the last day
// gmtime_or_hms met with what the calendar gave for them: a run's time
// tags come a day at a time, so most calls take that month or day as it
// is instead of working it out again (the same numbers either way).
#include "quorl/time_tag.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>

#include "quorl/civil_calendar.h"

static char time_text[64];               // format_time result
static char hms_text[16];                // format_hms result
static calendar_record fallback_record;  // gmtime_or_hms for s < 0

constexpr int64_t kSecondsPerDay = 86400;  // [s]

// The first day of the month calendar_to_seconds met last.
struct month_memo {
  int64_t year;   // full year number
  int64_t month;  // 1-12
  int64_t days;   // days_from_civil(year, month, 1)
};
// The date of the day gmtime_or_hms met last.
struct day_memo {
  int64_t days;  // days since 1970-01-01, >= 0; -1 before the first
  civil_date date;
};
static thread_local month_memo last_month = {1970, 1, 0};
static thread_local day_memo last_day = {-1, {0, 0, 0}};

// Largest double below 2^63, the end of the int64 range [s].
constexpr double kInt64Limit = 9223372036854774784.0;

int64_t whole_seconds(double t) {
  if (std::isnan(t)) return 0;
  if (t >= kInt64Limit) return INT64_MAX;
  if (t <= -kInt64Limit) return INT64_MIN;
  return static_cast<int64_t>(t);
}

int64_t seconds_of_day(double t) { return whole_seconds(t) % kSecondsPerDay; }

int64_t calendar_to_seconds(int64_t year_since_1900, int64_t month0,
                            int64_t day, int64_t hour, int64_t minute,
                            int64_t second) {
  const int64_t year = 1900 + year_since_1900 + floor_div(month0, 12);
  const int64_t month = month0 - floor_div(month0, 12) * 12 + 1;
  if (year != last_month.year || month != last_month.month)
    last_month = {year, month, days_from_civil(year, month, 1)};
  const int64_t days = last_month.days + (day - 1);
  const int64_t total =
      days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return total < 0 ? -1 : total;
}

calendar_record gmtime_or_hms(int64_t s) {
  if (s < 0) {
    fallback_record.year = 0;
    fallback_record.month = 0;
    fallback_record.day = 0;
    fallback_record.hour = static_cast<int>((s / 3600) % 24);
    fallback_record.minute = static_cast<int>((s / 60) % 60);
    fallback_record.second = static_cast<int>(s % 60);
    return fallback_record;
  }
  calendar_record c;
  const int64_t days = s / kSecondsPerDay;
  if (days != last_day.days) last_day = {days, civil_from_days(days)};
  const civil_date& date = last_day.date;
  const int64_t rest = s % kSecondsPerDay;
  c.year = static_cast<int>(date.year - 1900);
  c.month = date.month - 1;
  c.day = date.day;
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

const char* format_time(double t) {
  int64_t s = whole_seconds(t);
  double u = (t - std::floor(t)) * 1000000.0;
  // A fraction that rounds up to a whole second shows the next second, so
  // a ground time summed just below a whole second reads as that second.
  if (t >= 0.0 && u >= 999999.5 && s < INT64_MAX) {
    ++s;
    u = 0.0;
  }
  const calendar_record c = gmtime_or_hms(s);
  // The year is summed in 64 bits and wraps into the int range like the
  // year field itself: a text time tag can lie near the end of that range.
  const int year = static_cast<int>(static_cast<int64_t>(c.year) + 1900);
  std::snprintf(time_text, sizeof time_text,
                "%4d/%02d/%02d %02d:%02d:%02d.%06.0f", year, c.month + 1, c.day,
                c.hour, c.minute, c.second, u);
  return time_text;
}

const char* format_hms(double t) {
  const calendar_record c = gmtime_or_hms(whole_seconds(t));
  std::snprintf(hms_text, sizeof hms_text, "%02d:%02d:%02d", c.hour, c.minute,
                c.second);
  return hms_text;
}

// Clamps a 64-bit seconds count into the int range.
static int clamp_to_int(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int parse_hms(const char* text) {
  int h = 0, m = 0, s = 0;
  std::sscanf(text, "%d:%d:%d", &h, &m, &s);
  return clamp_to_int(static_cast<int64_t>(h) * 3600 +
                      static_cast<int64_t>(m) * 60 + s);
}

double parse_iso_time(const char* text) {
  int year, month, day, hour, minute;
  double seconds;
  if (std::sscanf(text, "%d-%d-%dT%d:%d:%lf", &year, &month, &day, &hour,
                  &minute, &seconds) < 6)
    return 0.0;
  const int64_t whole = calendar_to_seconds(static_cast<int64_t>(year) - 1900,
                                            static_cast<int64_t>(month) - 1,
                                            day, hour, minute, 0);
  return static_cast<double>(whole) + seconds;
}
