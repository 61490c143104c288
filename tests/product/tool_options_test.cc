// Option values of the product tools: entry ranges and strict numbers.
#include "product/tool_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Checks the readers that turn option text into values by running them over tables of accepted and
// refused texts. The parsers answer 0 or -1 and hand the value back through a pointer; the readers
// whose names end in _problem return an empty string or the finished complaint instead. Outputs
// are mostly preset to a marker, so that a refused text can be shown to leave them alone. Tables
// run under SCOPED_TRACE, which puts the offending text into a failure message. The tests share no
// state and may run in any order.
TEST(ToolOptions, EntryRangeForms) {
  struct row {
    const char* text;
    int ok;      // 1 accepted
    long first;  // expected when accepted
    long last;   // -1: to the last entry
  };
  const row rows[] = {
      {"3:7", 1, 3, 7},  {"3:3", 1, 3, 3},   {"5", 1, 5, 5},
      {"4:", 1, 4, -1},  {":9", 1, 0, 9},    {"0:0", 1, 0, 0},
      {"7:3", 0, 0, 0},  {":", 0, 0, 0},     {"", 0, 0, 0},
      {"-1:3", 0, 0, 0}, {"1:2:3", 0, 0, 0}, {"a:3", 0, 0, 0},
      {"3:7x", 0, 0, 0}, {" 3:7", 0, 0, 0},  {"99999999999999999999:", 0, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    // The marker must differ from all accepted results: -1 would not do, since it already means an
    // open end in last.
    long first = -7;
    long last = -7;
    // A lone number sets both ends, so "5" gives 5 and 5, while "4:" gives 4 and -1 and ":9" gives
    // 0 and 9.
    const int status = parse_entry_range(r.text, &first, &last);
    EXPECT_EQ(status, r.ok ? 0 : -1);
    if (r.ok) {
      EXPECT_EQ(first, r.first);
      EXPECT_EQ(last, r.last);
    } else {
      // In "7:3" both numbers are readable and still neither may be stored, so the outputs can be
      // written only after the whole range has passed.
      EXPECT_EQ(first, -7);
      EXPECT_EQ(last, -7);
    }
  }
}

TEST(ToolOptions, IntegersMustBeWholeAndInRange) {
  int v = -7;
  EXPECT_EQ(parse_int_in("26", 0, 26, &v), 0);
  EXPECT_EQ(v, 26);
  EXPECT_EQ(parse_int_in("+3", 0, 26, &v), 0);
  EXPECT_EQ(v, 3);
  for (const char* bad :
       {"27", "-1", "", "3x", "2.0", "0x1", " 3", "3 ", "+", "-", "\t3"}) {
    SCOPED_TRACE(bad);
    v = -7;
    EXPECT_EQ(parse_int_in(bad, 0, 26, &v), -1);
    EXPECT_EQ(v, -7);
  }
}

// The bits of a double, so that -0 and 0 differ and inf compares.
uint64_t bits_of(double v) {
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The cases of the number rule, which the Python package's tests read
// too: each line the text, a tab, and its value or "refused".
TEST(ToolOptions, NumbersFollowTheDecimalRule) {
  std::ifstream cases(QUORL_SOURCE_DIR "/tests/product/decimal_numbers.txt");
  ASSERT_TRUE(cases.good());
  std::string line;
  int read = 0;
  while (std::getline(cases, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string text = line.substr(0, tab);
    const std::string verdict = line.substr(tab + 1);
    SCOPED_TRACE(text);
    ++read;
    double v = 12345;
    if (verdict == "refused") {
      EXPECT_EQ(decimal_number(text.c_str(), &v), -1);
      EXPECT_EQ(v, 12345);
      EXPECT_EQ(parse_number(text.c_str(), &v), -1);
      continue;
    }
    const double want = std::strtod(verdict.c_str(), nullptr);
    ASSERT_EQ(decimal_number(text.c_str(), &v), 0);
    EXPECT_EQ(bits_of(v), bits_of(want));
    // A setting takes only a finite number.
    EXPECT_EQ(parse_number(text.c_str(), &v), std::isfinite(want) ? 0 : -1);
  }
  EXPECT_GT(read, 30);
}

TEST(ToolOptions, NumbersMustBeWholeAndFinite) {
  double v = 0;
  EXPECT_EQ(parse_number("-72.5", &v), 0);
  EXPECT_EQ(v, -72.5);
  for (const char* bad :
       {"", "dB", "-70dB", "inf", "nan", "1e999", " 8", "8 ", "0x1p3", "8\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_number(bad, &v), -1);
  }
}

// The options several programs share: the limits, and the complaint that
// each program and a batch plan show for a value outside them.
TEST(ToolOptions, SharedOptionsKeepTheirLimits) {
  struct row {
    const char* option;  // which reader
    const char* text;
    double value;         // expected when accepted
    const char* problem;  // expected complaint, "" when accepted
  };
  const row rows[] = {
      {"average", "16", 16, ""},
      {"average", "0", 0, ""},
      {"average", "0.001", 0.001, ""},
      {"average", "1e3", 1000, ""},
      {"average", "1e8", 1e8, ""},
      {"average", "0.0001", 0,
       "--average needs 0 or a number of seconds from 0.001 to 1e8, not "
       "'0.0001'"},
      {"average", "2e8", 0,
       "--average needs 0 or a number of seconds from 0.001 to 1e8, not "
       "'2e8'"},
      {"average", "-1", 0,
       "--average needs 0 or a number of seconds from 0.001 to 1e8, not '-1'"},
      {"average", "16s", 0,
       "--average needs 0 or a number of seconds from 0.001 to 1e8, not "
       "'16s'"},
      {"bin-width", "7.8125", 7.8125, ""},
      {"bin-width", "0", 0,
       "--bin-width needs a positive number of Hz, not '0'"},
      {"bin-width", "Hz", 0,
       "--bin-width needs a positive number of Hz, not 'Hz'"},
      {"min-entries", "1", 1, ""},
      {"min-entries", "1000000", 1e6, ""},
      {"min-entries", "0", 0,
       "--min-entries needs a whole number from 1 to 1000000, not '0'"},
      {"min-entries", "1000001", 0,
       "--min-entries needs a whole number from 1 to 1000000, not "
       "'1000001'"},
      {"min-entries", "4.0", 0,
       "--min-entries needs a whole number from 1 to 1000000, not '4.0'"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.option) + " " + r.text);
    double v = -7;
    std::string problem;
    if (std::string(r.option) == "average") {
      problem = average_problem(r.text, &v);
    } else if (std::string(r.option) == "bin-width") {
      problem = bin_width_problem(r.text, &v);
    } else {
      // This reader fills an int, so it gets its own marker; copying n to v lets the checks below
      // serve all three readers.
      int n = -7;
      problem = min_entries_problem(r.text, &n);
      v = n;
    }
    EXPECT_EQ(problem, r.problem);
    // The first character of the complaint decides: a non-empty one means refusal, and v must
    // still be -7.
    EXPECT_EQ(v, *r.problem ? -7 : r.value);
  }
}

// The power units are refused unless UDUNITS-2 reads them as a linear unit
// without an origin, as a CF reader will; the complaint names the option
// or the metadata key it came from.
TEST(ToolOptions, PowerUnitsAreLinearUnitsThatUdunitsReads) {
  const char* unreadable =
      " needs a unit that UDUNITS-2, the units of CF, can read (as nT^2/Hz, "
      "V^2/Hz, (V/m)^2/Hz or 1), not '";
  struct row {
    const char* text;
    std::string problem;  // after "--power-units"; "" when accepted
  };
  const row rows[] = {
      {"1", ""},
      {"nT^2/Hz", ""},
      {"V^2/Hz", ""},
      {"(V/m)^2/Hz", ""},
      {"nT2 Hz-1", ""},         // exponents written without ^
      {"mV^2 m^-2 Hz^-1", ""},  // negative exponents
      {"W/m^2/Hz", ""},         // a flux density
      {"counts", ""},           // UDUNITS' dimensionless count
      {"", " needs a unit, not ''"},
      {"dB", std::string(unreadable) + "dB'"},
      {"nT^2/Hz per bin", std::string(unreadable) + "nT^2/Hz per bin'"},
      {"nT^2/Hz/bin", std::string(unreadable) + "nT^2/Hz/bin'"},
      {" nT^2/Hz", std::string(unreadable) + " nT^2/Hz'"},
      {"dBm",
       " needs a linear unit, not the logarithmic 'dBm': the powers "
       "are linear"},
      {"lg(re 1 nT^2/Hz)",
       " needs a linear unit, not the logarithmic "
       "'lg(re 1 nT^2/Hz)': the powers are linear"},
      {"K @ 273.15", " needs a unit without an origin, not 'K @ 273.15'"},
      {"s since 2001-03-01",
       " needs a unit without an origin, not 's since 2001-03-01'"},
      // The unit goes into the files as it is: one line of text.
      {"nT^2/Hz\n",
       " holds a control character (\\x0a) at column 8: a unit is one line "
       "of text, not 'nT^2/Hz\\x0a'"},
      {"nT^2\r/Hz",
       " holds a control character (\\x0d) at column 5: a unit is one line "
       "of text, not 'nT^2\\x0d/Hz'"},
      {"nT^2/Hz\tper bin",
       " holds a control character (\\x09) at column 8: a unit is one line "
       "of text, not 'nT^2/Hz\\x09per bin'"},
      {"\xb5T",
       " is not UTF-8 text (byte \\xb5) at column 1: a unit is one line of "
       "text, not '\\xb5T'"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const char* units = nullptr;
    const std::string problem = power_units_problem(r.text, &units);
    EXPECT_EQ(problem, r.problem.empty() ? "" : "--power-units" + r.problem);
    EXPECT_EQ(units, r.problem.empty() ? r.text : nullptr);
    if (!r.problem.empty()) {
      EXPECT_EQ(power_units_problem(r.text, &units, "power_units"),
                "power_units" + r.problem);
    }
  }
}

}  // namespace
