// The CDF files read by an independent reader, Debian's libjcdf-java (its
// CdfList and CdfDump tools under Debian's Java): every variable, value,
// time and attribute it lists is the one written, and the records it walks
// are those the tests' own reader found. Without Java or jcdf the tests
// skip and say why, or fail when QUORL_REQUIRE_SERVICES=1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cdf/cdf_epoch.h"
#include "cdf/cdf_file.h"
#include "cdf/cdf_read.h"
#include "cdf/cdf_sample.h"
#include "cdf/istp.h"
#include "cdf/istp_sample.h"
#include "product/product_reader.h"
#include "support/run_program.h"

namespace {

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

// Skips the test with the reason, or fails it when services are required.
#define REQUIRE_JCDF(java)                                                  \
  do {                                                                      \
    const std::string why = jcdf_missing(java);                             \
    if (!why.empty()) {                                                     \
      const char* req = std::getenv("QUORL_REQUIRE_SERVICES");              \
      if (req && std::string(req) == "1") FAIL() << "jcdf needed: " << why; \
      GTEST_SKIP() << why;                                                  \
    }                                                                       \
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

class CdfJcdf : public testing::Test {
 protected:
  void SetUp() override {
    java_ = find_java();
    dir_ = make_temp_dir();
  }
  void TearDown() override { remove_temp_dir(dir_); }
  std::string java_;
  std::string dir_;
};

TEST_F(CdfJcdf, ListsEveryValueTimeAndAttributeWritten) {
  REQUIRE_JCDF(java_);
  cdf_sample s;
  make_sample(&s);
  const std::string path = dir_ + "/sample.cdf";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write_sample(s, path.c_str(), fd), 0);
  ASSERT_EQ(close(fd), 0);

  listing l;
  ASSERT_EQ(parse_listing(run_jcdf(java_, "CdfList", {"-data", path}), &l), "");
  expect_header(l, s.header);
  ASSERT_EQ(l.variables.size(), 8u);

  const std::vector<std::string>& times = l.variables[s.epoch].records;
  ASSERT_EQ(times.size(), static_cast<size_t>(kSampleRecords));
  for (long k = 0; k < kSampleRecords; ++k)
    ASSERT_EQ(times[k], iso_of_epoch(cdf_epoch_from_unix_ms(s.times_ms[k])))
        << "record " << k;
  EXPECT_EQ(times.back(), "2024-03-01T00:02:30.123");  // past the leap day

  const std::vector<std::string>& powers = l.variables[s.power].records;
  ASSERT_EQ(powers.size(), static_cast<size_t>(kSampleRecords));
  for (long k = 0; k < kSampleRecords; ++k) {
    SCOPED_TRACE(k);
    const std::vector<std::string> values = split_values(powers[k]);
    ASSERT_EQ(values.size(), static_cast<size_t>(kSampleBands));
    for (int b = 0; b < kSampleBands; ++b)
      expect_number(values[b], kCdfReal4, s.powers[k * kSampleBands + b]);
    expect_number(l.variables[s.phase].records[k], kCdfReal8, s.phases[k]);
    expect_number(l.variables[s.count].records[k], kCdfInt4, s.counts[k]);
    expect_number(l.variables[s.frame].records[k], kCdfInt1, s.frames[k]);
    if (HasFailure()) return;
  }
  EXPECT_EQ(l.variables[s.phase].records.size(),
            static_cast<size_t>(kSampleRecords));

  ASSERT_EQ(l.variables[s.frequency].records.size(), 1u);
  const std::vector<std::string> freq =
      split_values(l.variables[s.frequency].records[0]);
  ASSERT_EQ(freq.size(), static_cast<size_t>(kSampleBands));
  for (int b = 0; b < kSampleBands; ++b)
    expect_number(freq[b], kCdfReal4, s.frequencies[b]);
  ASSERT_EQ(l.variables[s.label].records.size(), 1u);
  const std::vector<std::string> labels =
      split_values(l.variables[s.label].records[0]);
  ASSERT_EQ(labels.size(), static_cast<size_t>(kSampleBands));
  for (int b = 0; b < kSampleBands; ++b)
    EXPECT_EQ(labels[b],
              s.labels.substr(b * kSampleLabelChars, kSampleLabelChars));
  // The calendar edges as written out, not as any code here formats them.
  ASSERT_EQ(l.variables[s.edges].records.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(l.variables[s.edges].records[i], kSampleEdgeTexts[i]);
}

TEST_F(CdfJcdf, WalksTheRecordsTheTestsReaderFinds) {
  REQUIRE_JCDF(java_);
  cdf_sample s;
  make_sample(&s);
  const std::string path = dir_ + "/sample.cdf";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write_sample(s, path.c_str(), fd), 0);
  ASSERT_EQ(close(fd), 0);
  cdf_read_file f;
  const std::vector<uint8_t> bytes = read_file(path);
  ASSERT_EQ(cdf_read(bytes, &f), "");

  // CdfDump prints one line per record: "index:\tTYPE\tcode\tsize\t0xoffset".
  std::istringstream dump(run_jcdf(java_, "CdfDump", {path}));
  std::vector<uint64_t> offsets;
  std::map<std::string, int> types;
  std::string line;
  while (std::getline(dump, line)) {
    std::istringstream fields(line);
    std::string index, type, code, size, offset;
    if (!(fields >> index >> type >> code >> size >> offset) ||
        index.back() != ':' || offset.rfind("0x", 0) != 0)
      continue;
    offsets.push_back(std::stoull(offset, nullptr, 16));
    ++types[type];
  }
  EXPECT_EQ(offsets, f.record_offsets);
  long vxrs = 0;
  long vvrs = 0;
  for (const cdf_read_variable& v : f.variables)
    for (const cdf_read_vxr& x : v.vxrs) {
      ++vxrs;
      vvrs += x.used;
    }
  EXPECT_EQ(types["VXR"], vxrs);
  EXPECT_EQ(types["VVR"], vvrs);
  EXPECT_EQ(types["zVDR"], 8);
  EXPECT_GT(vxrs, 8);  // more than one VXR a record-varying variable
}

TEST_F(CdfJcdf, ListsTheIstpAttributesOfABandProduct) {
  REQUIRE_JCDF(java_);
  band_product p;
  make_band_product(&p);
  ASSERT_EQ(
      istp_add_globals("quorl-test", "meta.txt", full_metadata(),
                       "quorl-export 1.06", "20261225", "20231114", &p.header),
      0);
  const std::string path = dir_ + "/qs1_l2_wav_20231114_v01.cdf";
  write_product(p, path, 30);
  listing l;
  ASSERT_EQ(parse_listing(run_jcdf(java_, "CdfList", {"-data", path}), &l), "");
  expect_header(l, p.header);
  ASSERT_EQ(l.variables[p.power].records.size(), 30u);
  EXPECT_EQ(l.variables[p.epoch].records[0], "2023-11-14T22:13:20.000");
}

TEST_F(CdfJcdf, ListsAFileWithNoRecords) {
  REQUIRE_JCDF(java_);
  cdf_header h;
  cdf_add_variable(&h, "Epoch", kCdfEpoch, 1, {}, 1);
  cdf_add_variable(&h, "power", kCdfReal4, 1, {27}, 1);
  cdf_add_global(&h, "TEXT", cdf_text("no records"));
  const std::string path = dir_ + "/empty.cdf";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  cdf_writer w;
  ASSERT_EQ(cdf_begin("quorl-test", path.c_str(), fd, h, &w), 0);
  ASSERT_EQ(cdf_finish(&w), 0);
  ASSERT_EQ(close(fd), 0);
  listing l;
  ASSERT_EQ(parse_listing(run_jcdf(java_, "CdfList", {"-data", path}), &l), "");
  expect_header(l, h);
  for (const listed_variable& v : l.variables) EXPECT_TRUE(v.records.empty());
}

// The small file of the pinned texts: two variables, a global and two
// variable attributes, three records in two chunks.
void write_small_file(const std::string& path) {
  cdf_header h;
  const int epoch = cdf_add_variable(&h, "Epoch", kCdfEpoch, 1, {}, 1);
  const int power = cdf_add_variable(&h, "power", kCdfReal4, 1, {2}, 1);
  cdf_add_global(&h, "Project", cdf_text("ISTP>Test"));
  cdf_add_entry(&h, "FIELDNAM", power, cdf_text("Power"));
  cdf_add_entry(&h, "FILLVAL", epoch, cdf_number(kCdfEpoch, kCdfEpochFill));
  cdf_add_entry(&h, "FILLVAL", power, cdf_number(kCdfReal4, -1e31));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  cdf_writer w;
  ASSERT_EQ(cdf_begin("quorl-test", path.c_str(), fd, h, &w), 0);
  const double t[3] = {cdf_epoch_from_unix_ms(0), cdf_epoch_from_unix_ms(1000),
                       cdf_epoch_from_unix_ms(2000)};
  const float p[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(cdf_write_double(&w, epoch, t, 2), 0);
  ASSERT_EQ(cdf_write_float(&w, power, p, 2), 0);
  ASSERT_EQ(cdf_write_double(&w, epoch, t + 2, 1), 0);
  ASSERT_EQ(cdf_write_float(&w, power, p + 4, 1), 0);
  ASSERT_EQ(cdf_finish(&w), 0);
  ASSERT_EQ(close(fd), 0);
}

std::string golden(const char* name) {
  const std::vector<uint8_t> b =
      read_file(std::string(QUORL_SOURCE_DIR) + "/tests/cdf/golden/" + name);
  return std::string(b.begin(), b.end());
}

// The layout of the format as one whole text: every field of every record
// of a small file as jcdf's CdfDump -fields shows it (offsets, sizes,
// counts, links, the VXR entries), and its contents as CdfList -data shows
// them. A change to what the writer lays out shows here first.
TEST_F(CdfJcdf, SmallFileIsThePinnedText) {
  REQUIRE_JCDF(java_);
  const std::string path = dir_ + "/small.cdf";
  write_small_file(path);
  EXPECT_EQ(run_jcdf(java_, "CdfDump", {"-fields", path}),
            golden("small_fields.txt"));
  EXPECT_EQ(run_jcdf(java_, "CdfList", {"-data", path}),
            golden("small_list.txt"));
}

}  // namespace
