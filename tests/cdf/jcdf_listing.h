// Debian's libjcdf-java as the independent reader of the tests: its
// CdfList and CdfDump tools run under Debian's Java, the text of CdfList
// -data parsed into attributes and records, and the comparisons of what
// it lists with what was written (numbers as the same float or double,
// times through the product reader's calendar). Without Java or jcdf the
// tests skip and say why, or fail when QUORL_REQUIRE_SERVICES=1.
#ifndef TESTS_CDF_JCDF_LISTING_H_
#define TESTS_CDF_JCDF_LISTING_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cdf/cdf_file.h"
#include "support/services.h"

// The java program on PATH, or "".
std::string find_java();

// Why jcdf cannot run here, or "".
std::string jcdf_missing(const std::string& java);

// Skips the test with the reason, or fails it when services are required.
#define REQUIRE_JCDF(java)                                       \
  do {                                                           \
    const std::string why = jcdf_missing(java);                  \
    if (!why.empty()) {                                          \
      if (services_required()) FAIL() << "jcdf needed: " << why; \
      GTEST_SKIP() << why;                                       \
    }                                                            \
  } while (0)

// What CdfList -data prints of one variable.
struct listed_variable {
  std::string name;
  std::string type;      // "REAL4", "EPOCH", ...
  std::string shape;     // "1:[5]"
  std::string variance;  // "T/T", "F/T", "T/"
  std::vector<std::pair<std::string, std::string>> attributes;  // in order
  std::vector<std::string> records;  // the values of each record, as printed
};

struct listing {
  std::vector<std::pair<std::string, std::vector<std::string>>> globals;
  std::vector<listed_variable> variables;
};

// Parses the text of CdfList -data. Returns "" or what did not parse.
std::string parse_listing(const std::string& text, listing* out);

// The values of a printed record or entry, split at ", ".
std::vector<std::string> split_values(const std::string& text);

// "YYYY-MM-DDThh:mm:ss.mmm" of a CDF_EPOCH at or after 1970, through the
// product reader's calendar (not the writer's).
std::string iso_of_epoch(double epoch);

// How jcdf names each data type.
const char* type_name(int type);

// Expects a printed number to be x as type holds it: the same float or
// double (Java prints the shortest text that reads back as the same value),
// or the same integer; NaN as NaN.
void expect_number(const std::string& printed, int type, double x);

// Expects a printed entry value to be v.
void expect_entry(const std::string& printed, const cdf_value& v);

// Expects the listing to show exactly the variables and attributes of h.
// jcdf cannot show a CDF_EPOCH of -1e31 (the fill value) as a date, so an
// EPOCH fill is compared only as present.
void expect_header(const listing& l, const cdf_header& h);

// Runs one jcdf tool with args; returns its output after checking that it
// ran cleanly, with nothing on standard error.
std::string run_jcdf(const std::string& java, const char* tool,
                     const std::vector<std::string>& args);

// The listing of CdfList -data of path, parsed (failing the test when it
// does not parse).
listing list_cdf(const std::string& java, const std::string& path);

#endif  // TESTS_CDF_JCDF_LISTING_H_
