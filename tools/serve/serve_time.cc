// Reading the restricted ISO 8601 times of HAPI requests. The text is
// taken field by field, each of a fixed number of digits: YYYY, then -MM
// or -DDD (three digits: day of year), then -DD after a month; then, only
// after a day, Thh, :mm, :ss and .f (one digit or more); then an optional
// Z and the end. Days come from the project's civil calendar
// (quorl/civil_calendar.h), which needs no host calendar.
#include "serve/serve_time.h"

#include <cstring>

constexpr int64_t kSecondsPerDay = 86400;  // [s]

// The n digits at text[*at] as a number into *value; advances *at.
// Returns 0, or -1 when fewer than n digits are there.
static int take_digits(const char* text, size_t length, size_t* at, int n,
                       int* value) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (*at >= length || text[*at] < '0' || text[*at] > '9') return -1;
    v = v * 10 + (text[*at] - '0');
    ++*at;
  }
  *value = v;
  return 0;
}

// 1 when text[at] is c (and at is inside the text).
static int next_is(const char* text, size_t length, size_t at, char c) {
  return at < length && text[at] == c;
}

int parse_hapi_time(const char* text, size_t length, hapi_time* t) {
  size_t at = 0;
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  if (take_digits(text, length, &at, 4, &year) != 0) return -1;
  int64_t day_of_year = -1;  // 0-based day of the year, once known
  int at_day = 0;            // 1: the date is given to the day
  if (next_is(text, length, at, '-')) {
    ++at;
    size_t digits = 0;
    while (at + digits < length && text[at + digits] >= '0' &&
           text[at + digits] <= '9')
      ++digits;
    if (digits == 3) {
      int doy = 0;
      take_digits(text, length, &at, 3, &doy);
      if (doy < 1 || doy > 365 + is_leap_year(year)) return -1;
      day_of_year = doy - 1;
      at_day = 1;
    } else if (digits == 2) {
      take_digits(text, length, &at, 2, &month);
      if (month < 1 || month > 12) return -1;
      if (next_is(text, length, at, '-')) {
        ++at;
        if (take_digits(text, length, &at, 2, &day) != 0) return -1;
        if (day < 1 || day > days_in_month(year, month)) return -1;
        at_day = 1;
      }
    } else {
      return -1;
    }
  }
  std::memset(t->fraction, '0', kFractionDigits);
  t->fraction[kFractionDigits] = '\0';
  if (next_is(text, length, at, 'T')) {
    if (!at_day) return -1;
    ++at;
    if (take_digits(text, length, &at, 2, &hour) != 0) return -1;
    if (next_is(text, length, at, ':')) {
      ++at;
      if (take_digits(text, length, &at, 2, &minute) != 0) return -1;
      if (next_is(text, length, at, ':')) {
        ++at;
        if (take_digits(text, length, &at, 2, &second) != 0) return -1;
        if (next_is(text, length, at, '.')) {
          ++at;
          int n = 0;
          while (at < length && text[at] >= '0' && text[at] <= '9') {
            if (n == kFractionDigits) return -1;
            t->fraction[n++] = text[at++];
          }
          if (n == 0) return -1;
        }
      }
    }
  }
  if (next_is(text, length, at, 'Z')) ++at;
  if (at != length) return -1;

  const int fraction_zero =
      std::strspn(t->fraction, "0") == static_cast<size_t>(kFractionDigits);
  if (minute > 59 || second > 60) return -1;
  if (hour == 24) {
    if (minute != 0 || second != 0 || !fraction_zero) return -1;
  } else if (hour > 23) {
    return -1;
  }
  // A leap second: only the last second of a day, and read as the end of
  // that day, a clock that counts no leap seconds having no place for it.
  if (second == 60) {
    if (hour != 23 || minute != 59 || !fraction_zero) return -1;
  }
  const int64_t days = day_of_year >= 0
                           ? days_from_civil(year, 1, 1) + day_of_year
                           : days_from_civil(year, month, day);
  t->seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return 0;
}

int compare_hapi_time(const hapi_time& a, const hapi_time& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
  const int c = std::strcmp(a.fraction, b.fraction);
  return (c > 0) - (c < 0);
}

int64_t ceiling_ms(const hapi_time& t) {
  const int64_t ms = (t.fraction[0] - '0') * 100 + (t.fraction[1] - '0') * 10 +
                     (t.fraction[2] - '0');
  const int rest_zero = std::strspn(t.fraction + 3, "0") ==
                        static_cast<size_t>(kFractionDigits - 3);
  return t.seconds * 1000 + ms + (rest_zero ? 0 : 1);
}
