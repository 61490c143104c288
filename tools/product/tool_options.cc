// Command-line helpers shared by the product tools: strict number parsing
// of option values, the options several tools take, and the one way the
// tools read their command lines and complain about them.
//
// Static state: the UDUNITS-2 unit database, read once (besides getopt's).
#include "product/tool_options.h"

#include <getopt.h>
#include <udunits2.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "product/text_check.h"

static struct {
  ut_system* system;  // the unit database, or null
  int read;           // 1 once it was read (or could not be)
} units;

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
  const char* digits = *text == '-' || *text == '+' ? text + 1 : text;
  if (*digits == '\0') return -1;
  for (const char* p = digits; *p; ++p)
    if (*p < '0' || *p > '9') return -1;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return -1;
  *value = static_cast<int>(v);
  return 0;
}

int parse_number(const char* text, double* value) {
  double v = 0;
  if (decimal_number(text, &v) != 0 || !std::isfinite(v)) return -1;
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

// Writes the complaint of a *_problem function, if any, after the
// program's name. Returns 0 when there is none, else -1.
static int complain(const char* program, const std::string& problem) {
  if (problem.empty()) return 0;
  std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
  return -1;
}

std::string average_problem(const char* text, double* seconds) {
  double v = 0;
  if (parse_number(text, &v) != 0 || v < 0.0 || (v > 0.0 && v < kAverageMin) ||
      v > kAverageMax)
    return std::string(
               "--average needs 0 or a number of seconds from 0.001 "
               "to 1e8, not '") +
           escaped_text(text) + "'";
  *seconds = v;
  return std::string();
}

int parse_average(const char* program, const char* text, double* seconds) {
  return complain(program, average_problem(text, seconds));
}

std::string min_entries_problem(const char* text, int* entries) {
  if (parse_int_in(text, 1, kMinEntriesMax, entries) != 0)
    return std::string("--min-entries needs a whole number from 1 to ") +
           std::to_string(kMinEntriesMax) + ", not '" + escaped_text(text) +
           "'";
  return std::string();
}

int parse_min_entries(const char* program, const char* text, int* entries) {
  return complain(program, min_entries_problem(text, entries));
}

std::string bin_width_problem(const char* text, double* hz, const char* name) {
  double v = 0;
  if (parse_number(text, &v) != 0 || v <= 0)
    return std::string(name) + " needs a positive number of Hz, not '" +
           escaped_text(text) + "'";
  *hz = v;
  return std::string();
}

int parse_bin_width(const char* program, const char* text, double* hz) {
  return complain(program, bin_width_problem(text, hz));
}

// The UDUNITS-2 unit database, read at the first unit checked (a few
// milliseconds) and kept for the rest of the program, or null when it
// cannot be read. UDUNITS' own messages, which go to standard error by
// default, are silenced.
static ut_system* unit_system() {
  if (!units.read) {
    ut_set_error_message_handler(ut_ignore);
    units.system = ut_read_xml(nullptr);
    units.read = 1;
  }
  return units.system;
}

// The complaint about the unit text, after the option's name, when
// UDUNITS-2 does not read it as a linear unit without an origin; "" when
// it does.
static std::string udunits_problem(const char* text) {
  ut_set_error_message_handler(ut_ignore);
  ut_system* system = unit_system();
  if (!system)
    return std::string(
               " cannot be checked: the UDUNITS-2 unit database "
               "cannot be read (Debian: libudunits2-data; or "
               "UDUNITS2_XML_PATH), for '") +
           escaped_text(text) + "'";
  std::string problem;
  ut_unit* unit = ut_parse(system, text, UT_UTF8);
  if (!unit) {
    problem = std::string(
                  " needs a unit that UDUNITS-2, the units of CF, can read "
                  "(as nT^2/Hz, V^2/Hz, (V/m)^2/Hz or 1), not '") +
              escaped_text(text) + "'";
  } else {
    // The definition in base units shows an origin as "@" and a
    // logarithmic unit by its reference "(re ...)".
    char definition[512];
    const int n = ut_format(unit, definition, sizeof definition,
                            UT_ASCII | UT_DEFINITION);
    if (n < 0 || n >= static_cast<int>(sizeof definition))
      problem = std::string(" cannot be checked: UDUNITS-2 cannot write '") +
                escaped_text(text) + "' in base units";
    else if (std::strstr(definition, "(re "))
      problem = std::string(" needs a linear unit, not the logarithmic '") +
                escaped_text(text) + "': the powers are linear";
    else if (std::strchr(definition, '@'))
      problem = std::string(" needs a unit without an origin, not '") +
                escaped_text(text) + "'";
    ut_free(unit);
  }
  return problem;
}

std::string power_units_problem(const char* text, const char** units,
                                const char* name) {
  if (*text == '\0') return std::string(name) + " needs a unit, not ''";
  // The unit is written into the files as it is: one line of UTF-8 text.
  int column = 0;
  const std::string bad = text_problem(text, &column);
  if (!bad.empty())
    return std::string(name) + " " + bad + " at column " +
           std::to_string(column) + ": a unit is one line of text, not '" +
           escaped_text(text) + "'";
  const std::string problem = udunits_problem(text);
  if (!problem.empty()) return name + problem;
  *units = text;
  return std::string();
}

int parse_power_units(const char* program, const char* text,
                      const char** units) {
  return complain(program, power_units_problem(text, units));
}

std::string power_units_text(const char* program, const char* units) {
  if (units)
    return std::string(", in ") + units + ", the unit of the calibration table";
  return std::string(
             ", in the unit of the calibration table, not named here (units "
             "\"1\"; ") +
         program + " --power-units names it)";
}

void start_options() {
  opterr = 0;
  optind = 1;
}

void complain_option(const char* program, int c, char** argv) {
  const std::string option = escaped_text(argv[optind - 1]);
  if (c == ':')
    std::fprintf(stderr, "%s: option '%s' needs a value\n", program,
                 option.c_str());
  else
    std::fprintf(stderr, "%s: unknown option '%s'\n", program, option.c_str());
}

int first_product_file(const char* program, int argc) {
  if (optind < argc) return optind;
  std::fprintf(stderr, "%s: no product file named\n", program);
  return -1;
}

int usage_failure(const char* program) {
  std::fprintf(stderr, "Try '%s --help'.\n", program);
  return kUsageStatus;
}
