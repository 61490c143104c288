// Command-line helpers shared by the product tools: strict number parsing
// of option values and the complaints of getopt_long's failures. No state.
#include "product/tool_options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads a whole non-negative decimal integer of the text span [text, end)
// into *value. Returns 0, or -1 when the span is empty, holds anything but
// digits, or does not fit a long.
static int parse_index(const char* text, const char* end, long* value) {
  if (text == end) return -1;
  long v = 0;
  for (const char* p = text; p < end; ++p) {
    if (*p < '0' || *p > '9') return -1;
    const int digit = *p - '0';
    if (v > (LONG_MAX - digit) / 10) return -1;
    v = v * 10 + digit;
  }
  *value = v;
  return 0;
}

int parse_int_in(const char* text, int lo, int hi, int* value) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return -1;
  *value = static_cast<int>(v);
  return 0;
}

int parse_number(const char* text, double* value) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v)) return -1;
  *value = v;
  return 0;
}

int parse_entry_range(const char* text, long* first, long* last) {
  const char* colon = std::strchr(text, ':');
  const char* end = text + std::strlen(text);
  long a = 0;
  long b = -1;
  if (!colon) {
    if (parse_index(text, end, &a) != 0) return -1;
    b = a;
  } else {
    if (colon != text && parse_index(text, colon, &a) != 0) return -1;
    if (colon + 1 != end && parse_index(colon + 1, end, &b) != 0) return -1;
    if (colon == text && colon + 1 == end) return -1;
  }
  if (b >= 0 && a > b) return -1;
  *first = a;
  *last = b;
  return 0;
}

int parse_bin_width(const char* program, const char* text, double* hz) {
  double v = 0;
  if (parse_number(text, &v) != 0 || v <= 0) {
    std::fprintf(stderr,
                 "%s: --bin-width needs a positive number of Hz, not '%s'\n",
                 program, text);
    return -1;
  }
  *hz = v;
  return 0;
}

int parse_power_units(const char* program, const char* text,
                      const char** units) {
  if (*text == '\0') {
    std::fprintf(stderr, "%s: --power-units needs a unit, not ''\n", program);
    return -1;
  }
  *units = text;
  return 0;
}

std::string power_units_text(const char* program, const char* units) {
  if (units)
    return std::string(", in ") + units + ", the unit of the calibration table";
  return std::string(
             ", in the unit of the calibration table, not named here (units "
             "\"1\"; ") +
         program + " --power-units names it)";
}

void complain_option(const char* program, int c, char** argv) {
  const char* option = argv[optind - 1];
  if (c == ':')
    std::fprintf(stderr, "%s: option '%s' needs a value\n", program, option);
  else
    std::fprintf(stderr, "%s: unknown option '%s'\n", program, option);
}
