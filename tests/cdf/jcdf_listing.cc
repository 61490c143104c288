// Debian's jcdf run and its listings parsed and compared.
#include "cdf/jcdf_listing.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "cdf/cdf_epoch.h"
#include "product/product_reader.h"
#include "support/run_program.h"

constexpr char kJcdfJar[] = "/usr/share/java/jcdf.jar";
constexpr char kJcdfTools[] = "uk.ac.bristol.star.cdf.util.";

// The java program on PATH, or "".
std::string find_java() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string java = dir + "/java";
    if (access(java.c_str(), X_OK) == 0) return java;
  }
  return "";
}

// Why jcdf cannot run here, or "".
std::string jcdf_missing(const std::string& java) {
  if (java.empty()) return "no java on PATH (Debian: default-jre-headless)";
  if (access(kJcdfJar, R_OK) != 0)
    return std::string("no ") + kJcdfJar + " (Debian: libjcdf-java)";
  return "";
}

// Parses the text of CdfList -data. Returns "" or what did not parse.
std::string parse_listing(const std::string& text, listing* out) {
  std::istringstream in(text);
  std::string line;
  enum { kNone, kGlobals, kVariable } at = kNone;
  while (std::getline(in, line)) {
    if (line == "Global Attributes") {
      at = kGlobals;
      continue;
    }
    if (line.empty() || line.find_first_not_of('-') == std::string::npos)
      continue;
    if (line.rfind("Variable ", 0) == 0) {
      listed_variable v;
      const size_t colon = line.find(": ");
      const size_t dashes = line.find("  ---  ");
      if (colon == std::string::npos || dashes == std::string::npos)
        return "variable line: " + line;
      v.name = line.substr(colon + 2, dashes - colon - 2);
      std::istringstream rest(line.substr(dashes + 7));
      std::string z;
      rest >> v.type >> z >> v.shape >> v.variance;
      out->variables.push_back(v);
      at = kVariable;
      continue;
    }
    if (at == kGlobals) {
      if (line.rfind("        ", 0) == 0 && !out->globals.empty())
        out->globals.back().second.push_back(line.substr(8));
      else if (line.rfind("    ", 0) == 0)
        out->globals.push_back({line.substr(4), {}});
      else
        return "global line: " + line;
      continue;
    }
    if (at != kVariable) return "line outside a section: " + line;
    listed_variable& v = out->variables.back();
    const size_t tab = line.find(":\t");
    if (tab == std::string::npos) return "variable line: " + line;
    std::string key = line.substr(0, tab);
    std::string value = line.substr(tab + 2);
    key.erase(0, key.find_first_not_of(" {"));
    if (!key.empty() && std::isdigit(static_cast<unsigned char>(key[0]))) {
      if (value.size() >= 2 && value.compare(value.size() - 2, 2, " }") == 0)
        value.resize(value.size() - 2);
      if (std::stol(key) != static_cast<long>(v.records.size()))
        return "record out of order: " + line;
      v.records.push_back(value);
    } else {
      v.attributes.push_back({key, value});
    }
  }
  return "";
}

// The values of a printed record or entry, split at ", ".
std::vector<std::string> split_values(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t comma; (comma = text.find(", ", at)) != std::string::npos;
       at = comma + 2)
    out.push_back(text.substr(at, comma - at));
  out.push_back(text.substr(at));
  return out;
}

// "YYYY-MM-DDThh:mm:ss.mmm" of a CDF_EPOCH at or after 1970, through the
// product reader's calendar (not the writer's).
std::string iso_of_epoch(double epoch) {
  char text[40];
  format_iso_ms(static_cast<int64_t>(epoch) - 62167219200000LL, text,
                sizeof text);
  std::string s = text;
  return s.substr(0, s.size() - 1);  // without the Z
}

// How jcdf names each data type.
const char* type_name(int type) {
  switch (type) {
    case kCdfInt1:
      return "INT1";
    case kCdfInt4:
      return "INT4";
    case kCdfReal4:
      return "REAL4";
    case kCdfReal8:
      return "REAL8";
    case kCdfEpoch:
      return "EPOCH";
    default:
      return "CHAR";
  }
}

// Expects a printed number to be x as type holds it: the same float or
// double (Java prints the shortest text that reads back as the same value),
// or the same integer; NaN as NaN.
void expect_number(const std::string& printed, int type, double x) {
  SCOPED_TRACE(printed);
  if (type == kCdfReal4) {
    const float got = std::strtof(printed.c_str(), nullptr);
    const float want = static_cast<float>(x);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got));
      return;
    }
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
  } else if (type == kCdfReal8) {
    const double got = std::strtod(printed.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&got, &x, sizeof got), 0) << got << " " << x;
  } else if (type == kCdfEpoch) {
    EXPECT_EQ(printed, iso_of_epoch(x));
  } else {
    EXPECT_EQ(printed, std::to_string(static_cast<long long>(x)));
  }
}

// Expects a printed entry value to be v.
void expect_entry(const std::string& printed, const cdf_value& v) {
  if (v.type == kCdfChar) {
    EXPECT_EQ(printed, v.text);
    return;
  }
  const std::vector<std::string> parts = split_values(printed);
  ASSERT_EQ(parts.size(), v.numbers.size()) << printed;
  for (size_t i = 0; i < parts.size(); ++i)
    expect_number(parts[i], v.type, v.numbers[i]);
}

// Expects the listing to show exactly the variables and attributes of h.
// jcdf cannot show a CDF_EPOCH of -1e31 (the fill value) as a date, so an
// EPOCH fill is compared only as present.
void expect_header(const listing& l, const cdf_header& h) {
  ASSERT_EQ(l.globals.size(), h.globals.size());
  for (size_t i = 0; i < h.globals.size(); ++i) {
    SCOPED_TRACE(h.globals[i].name);
    EXPECT_EQ(l.globals[i].first, h.globals[i].name);
    ASSERT_EQ(l.globals[i].second.size(), h.globals[i].entries.size());
    for (size_t e = 0; e < h.globals[i].entries.size(); ++e)
      expect_entry(l.globals[i].second[e], h.globals[i].entries[e]);
  }
  ASSERT_EQ(l.variables.size(), h.variables.size());
  for (size_t v = 0; v < h.variables.size(); ++v) {
    const cdf_variable& var = h.variables[v];
    const listed_variable& lv = l.variables[v];
    SCOPED_TRACE(var.name);
    EXPECT_EQ(lv.name, var.name);
    EXPECT_EQ(lv.type, type_name(var.type));
    std::string shape = std::to_string(var.dims.size()) + ":[";
    for (size_t d = 0; d < var.dims.size(); ++d)
      shape += (d ? "," : "") + std::to_string(var.dims[d]);
    EXPECT_EQ(lv.shape, shape + "]");
    EXPECT_EQ(lv.variance.substr(0, 2), var.varies ? "T/" : "F/");
    std::vector<std::pair<std::string, const cdf_value*>> want;
    for (const cdf_variable_attribute& a : h.attributes)
      for (const cdf_variable_entry& e : a.entries)
        if (e.variable == static_cast<int>(v))
          want.push_back({a.name, &e.value});
    ASSERT_EQ(lv.attributes.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].first);
      EXPECT_EQ(lv.attributes[i].first, want[i].first);
      const cdf_value& value = *want[i].second;
      if (value.type == kCdfEpoch && value.numbers.size() == 1 &&
          value.numbers[0] == kCdfEpochFill)
        continue;
      expect_entry(lv.attributes[i].second, value);
    }
  }
}

// Runs one jcdf tool with args; returns its output after checking that it
// ran cleanly, with nothing on standard error.
std::string run_jcdf(const std::string& java, const char* tool,
                     const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-cp", kJcdfJar,
                                  std::string(kJcdfTools) + tool};
  all.insert(all.end(), args.begin(), args.end());
  const program_result r = run_program(java.c_str(), all);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

listing list_cdf(const std::string& java, const std::string& path) {
  listing l;
  const std::string problem =
      parse_listing(run_jcdf(java, "CdfList", {"-data", path}), &l);
  EXPECT_EQ(problem, "") << path;
  return l;
}
