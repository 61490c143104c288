// The CDF files of quorl-export and quorl-waves read back by Debian's jcdf:
// every time, value and attribute is the one of quorl-dump's CSV and of
// the netCDF file of the same product; each file passes the ISTP check
// and the format's invariants; without a bin width the band number is the
// DEPEND_1; the global attributes come from the metadata file's keys, and
// a CDF output without them is refused before anything is read.
#include <gtest/gtest.h>
#include <netcdf.h>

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
#include "cdf/istp.h"
#include "cdf/jcdf_listing.h"
#include "quorl/bytes.h"
#include "quorl/product_layout.h"
#include "support/netcdf_read.h"
#include "support/product_entries.h"
#include "support/run_program.h"

#if defined(QUORL_EXPORT_BINARY) && defined(QUORL_WAVES_BINARY)

namespace {

// The nine band values, in the matrix's order.
const char* const kFields[kBandFields] = {"p11",    "p22",    "p33",
                                          "s12_re", "s12_im", "s23_re",
                                          "s23_im", "s13_re", "s13_im"};

// The facts of a mission with every key the ISTP attributes need.
constexpr char kMission[] =
    "bin_width = 7.8125\n"
    "power_units = nT^2/Hz\n"
    "project = ISTP>International Solar-Terrestrial Physics\n"
    "mission = Test Mission\n"
    "platform = T1>Test-1\n"
    "instrument = WAV>Three-component wave instrument\n"
    "creator_name = A. Scientist\n"
    "creator_email = a.scientist@example.org\n"
    "institution = Institut de Test\n"
    "references = Samson (1973)\n"
    "product_version = 01\n"
    "Discipline = Space Physics>Magnetospheric Science\n"
    "Instrument_type = Plasma Waves\n"
    "acknowledgement = Thanks to the team.\n"
    "license = CC-BY-4.0\n";

// The variable of the listing called name; a test failure when none.
const listed_variable& listed(const listing& l, const std::string& name) {
  for (const listed_variable& v : l.variables)
    if (v.name == name) return v;
  ADD_FAILURE() << "no variable " << name;
  static const listed_variable none;
  return none;
}

// The text of the global attribute name of h ("(none)" when absent).
std::string global_text(const cdf_header& h, const std::string& name) {
  for (const cdf_global_attribute& a : h.globals)
    if (a.name == name && !a.entries.empty()) return a.entries[0].text;
  return "(none)";
}

// The zEntry of variable name in attribute attr of h, or null.
const cdf_value* entry_of(const cdf_header& h, const char* attr,
                          const std::string& name) {
  const int v = cdf_find_variable(h, name);
  for (const cdf_variable_attribute& a : h.attributes)
    if (a.name == attr)
      for (const cdf_variable_entry& e : a.entries)
        if (e.variable == v) return &e.value;
  return nullptr;
}

std::string entry_text(const cdf_header& h, const char* attr,
                       const std::string& name) {
  const cdf_value* v = entry_of(h, attr, name);
  return v ? v->text : "(none)";
}

// Reads path with the tests' reader (every invariant of the format
// checked) and the ISTP check on what it found, records counted.
cdf_read_file read_checked(const std::string& path) {
  cdf_read_file f;
  const std::vector<uint8_t> bytes = read_file(path);
  EXPECT_EQ(cdf_read(bytes, &f), "") << path;
  EXPECT_EQ(f.eof, bytes.size());
  std::vector<long> records;
  for (const cdf_read_variable& v : f.variables)
    records.push_back(v.max_rec + 1);
  EXPECT_EQ(istp_check(f.header, &records), std::vector<std::string>{}) << path;
  return f;
}

// Every value listed of each data variable lies within its VALIDMIN and
// VALIDMAX or is the fill value (a value that is not finite is written
// as the fill value too).
void expect_values_valid(const listing& l, const cdf_header& h) {
  for (const listed_variable& v : l.variables) {
    if (entry_text(h, "VAR_TYPE", v.name) != "data") continue;
    const cdf_value* lo = entry_of(h, "VALIDMIN", v.name);
    const cdf_value* hi = entry_of(h, "VALIDMAX", v.name);
    const cdf_value* fill = entry_of(h, "FILLVAL", v.name);
    ASSERT_TRUE(lo && hi && fill) << v.name;
    long outside = 0;
    for (const std::string& r : v.records)
      for (const std::string& text : split_values(r)) {
        const double x = std::strtod(text.c_str(), nullptr);
        const bool is_fill =
            v.type == "REAL4"
                ? static_cast<float>(x) == static_cast<float>(fill->numbers[0])
                : x == fill->numbers[0];
        if (is_fill) continue;
        if (!(x >= lo->numbers[0] && x <= hi->numbers[0])) ++outside;
      }
    EXPECT_EQ(outside, 0) << v.name;
  }
}

// One row of quorl-dump --csv: the time and the nine values of a band.
struct dump_row {
  std::string time;  // without the Z
  int band;
  int frame;
  std::string values[kBandFields];
};

std::vector<dump_row> dump_csv(const std::string& path) {
  const program_result r = run_program(QUORL_DUMP_BINARY, {"--csv", path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<dump_row> rows;
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, ',')) f.push_back(cell);
    EXPECT_EQ(f.size(), 16u) << line;
    if (f.size() != 16u || f[0].empty()) continue;  // an entry without time
    dump_row row;
    row.time = f[0].substr(0, f[0].size() - 1);
    row.band = std::stoi(f[3]);
    row.frame = std::stoi(f[5]);
    for (int k = 0; k < kBandFields; ++k) row.values[k] = f[6 + k];
    rows.push_back(row);
  }
  return rows;
}

// The values of netCDF variable name, as doubles.
std::vector<double> nc_values(int ncid, const char* name) {
  const int v = var_id(ncid, name);
  int ndims = 0;
  nc_inq_varndims(ncid, v, &ndims);
  std::vector<int> dims(static_cast<size_t>(ndims));
  nc_inq_vardimid(ncid, v, dims.data());
  size_t n = 1;
  for (int d : dims) {
    size_t len = 0;
    nc_inq_dimlen(ncid, d, &len);
    n *= len;
  }
  std::vector<double> out(n);
  EXPECT_EQ(nc_get_var_double(ncid, v, out.data()), NC_NOERR) << name;
  return out;
}

// Every value listed of the CDF variable, record after record.
std::vector<std::string> cdf_values(const listing& l, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& r : listed(l, name).records)
    for (const std::string& v : split_values(r)) out.push_back(v);
  return out;
}

// A 120-s simulated set with two waves, de-spun by quorl (-t 1 with the
// sun pulses), in two product files: the second has an entry without a
// time (date words 0) and a band record holding a NaN.
class CdfTools : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(make_temp_dir());
    const program_result s = run_sim(
        {"--arx", path("set.arx"), "--schk", path("schk.dat"), "--duration",
         "120", "--wave", "8:12:1e-4:right", "--wave", "2:5:1e-4:linear:30"});
    ASSERT_EQ(s.status, 0) << s.err;
    ASSERT_EQ(run_quorl({"-d", path("set.arx"), "-t", "1", "-p",
                         path("schk.dat"), "-o", path("all.bin")})
                  .status,
              0);
    std::vector<uint8_t> all = read_file(path("all.bin"));
    const size_t half = all.size() / kEntryBytes / 2 * kEntryBytes;
    std::vector<uint8_t> first(all.begin(), all.begin() + half);
    std::vector<uint8_t> second(all.begin() + half, all.end());
    for (int w = kWordYear; w < kWordYear + kDateWords; ++w)
      put_le16(&second[entry_word_offset(2, w)], 0);
    const float nan = std::nanf("");
    uint32_t bits;
    std::memcpy(&bits, &nan, 4);
    put_le32(&second[entry_value_offset(5, 3, 0)], bits);
    write_file(path("a.bin"), first);
    write_file(path("b.bin"), second);
    write_text(path("mission.txt"), kMission);
  }
  static void TearDownTestSuite() {
    remove_temp_dir(*dir_);
    delete dir_;
  }
  void SetUp() override {
    java_ = find_java();
    out_ = make_temp_dir();
  }
  void TearDown() override { remove_temp_dir(out_); }
  static std::string path(const char* name) { return *dir_ + "/" + name; }
  std::string out(const char* name) const { return out_ + "/" + name; }

  static std::string* dir_;
  std::string java_;
  std::string out_;
};
std::string* CdfTools::dir_ = nullptr;

TEST_F(CdfTools, ExportHoldsEveryTimeAndValueOfDumpAndNetcdf) {
  REQUIRE_JCDF(java_);
  const std::string cdf = out("export.cdf");
  const std::string nc = out("export.nc");
  for (const std::string& o : {cdf, nc}) {
    const program_result r = run_program(
        QUORL_EXPORT_BINARY, {"--metadata", path("mission.txt"), "-o", o,
                              path("a.bin"), path("b.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The entry without a time is left out, with a note, in both formats.
    EXPECT_EQ(r.err, "quorl-export: " + path("b.bin") +
                         ": entry 2: no time (date words 7-13 are 0), left "
                         "out\n");
  }
  const cdf_read_file f = read_checked(cdf);
  const listing l = list_cdf(java_, cdf);
  expect_header(l, f.header);
  expect_values_valid(l, f.header);

  // Every timed entry of quorl-dump's CSV, band by band, in order.
  std::vector<dump_row> dumped;
  for (const char* p : {"a.bin", "b.bin"}) {
    const std::vector<dump_row> d = dump_csv(path(p));
    dumped.insert(dumped.end(), d.begin(), d.end());
  }
  const std::vector<std::string> times = cdf_values(l, "Epoch");
  ASSERT_GE(times.size(), 100u);
  ASSERT_EQ(dumped.size(), times.size() * kBands);
  const std::vector<std::string> frames = cdf_values(l, "frame");
  ASSERT_EQ(frames.size(), times.size());
  for (int k = 0; k < kBandFields; ++k) {
    const char* name = kFields[k];
    const std::vector<std::string> values = cdf_values(l, name);
    ASSERT_EQ(values.size(), dumped.size()) << name;
    for (size_t i = 0; i < dumped.size(); ++i) {
      // A value that is not finite is written as FILLVAL.
      float want = std::strtof(dumped[i].values[k].c_str(), nullptr);
      if (!std::isfinite(want)) want = static_cast<float>(-1e31);
      const float got = std::strtof(values[i].c_str(), nullptr);
      ASSERT_TRUE(same_stored_float(got, want))
          << name << " row " << i << ": " << values[i] << " "
          << dumped[i].values[k];
    }
  }
  long nans = 0;
  long fills = 0;
  for (const std::string& v : cdf_values(l, "p11")) {
    nans += v == "NaN";
    fills += static_cast<float>(std::strtod(v.c_str(), nullptr)) ==
             static_cast<float>(-1e31);
  }
  EXPECT_EQ(nans, 0);
  EXPECT_EQ(fills, 1);
  for (size_t e = 0; e < times.size(); ++e) {
    ASSERT_EQ(times[e], dumped[e * kBands].time) << "record " << e;
    ASSERT_EQ(frames[e], std::to_string(dumped[e * kBands].frame));
  }

  // The netCDF file of the same product: times, every per-entry word and
  // the axes; its spin_phase fill -1 is the CDF's -1e31.
  int ncid = -1;
  ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  const std::vector<double> nc_time = nc_values(ncid, "time");
  ASSERT_EQ(nc_time.size(), times.size());
  for (size_t e = 0; e < times.size(); ++e)
    EXPECT_EQ(
        times[e],
        iso_of_epoch(cdf_epoch_from_unix_ms(static_cast<int64_t>(nc_time[e]))));
  struct {
    const char* cdf_name;
    int type;
  } words[] = {{"frame", kCdfInt1},
               {"spin_phase_valid", kCdfInt1},
               {"status_word", kCdfInt4},
               {"span", kCdfInt4},
               {"calibration_version", kCdfInt4},
               {"archive_word6", kCdfInt4},
               {"archive_word10", kCdfInt4},
               {"source_file", kCdfInt4},
               {"source_entry", kCdfInt4},
               {"band", kCdfInt4},
               {"band_bins", kCdfInt4},
               {"band_first_bin", kCdfInt4},
               {"frequency", kCdfReal8},
               {"p22", kCdfReal4},
               {"s23_im", kCdfReal4}};
  for (const auto& w : words) {
    SCOPED_TRACE(w.cdf_name);
    const std::vector<std::string> got = cdf_values(l, w.cdf_name);
    const std::vector<double> want = nc_values(ncid, w.cdf_name);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      expect_number(got[i], w.type, want[i]);
      if (HasFailure()) return;
    }
  }
  const std::vector<std::string> phase = cdf_values(l, "spin_phase");
  const std::vector<double> nc_phase = nc_values(ncid, "spin_phase");
  ASSERT_EQ(phase.size(), nc_phase.size());
  for (size_t i = 0; i < phase.size(); ++i)
    expect_number(phase[i], kCdfReal8,
                  nc_phase[i] == -1.0 ? -1e31 : nc_phase[i]);
  // The band edges, as offsets from the middle.
  const std::vector<double> bounds = nc_values(ncid, "frequency_bnds");
  const std::vector<std::string> middle = cdf_values(l, "frequency");
  const std::vector<std::string> plus = cdf_values(l, "frequency_delta_plus");
  const std::vector<std::string> minus = cdf_values(l, "frequency_delta_minus");
  ASSERT_EQ(plus.size(), static_cast<size_t>(kBands));
  for (int b = 0; b < kBands; ++b) {
    const double m = std::strtod(middle[b].c_str(), nullptr);
    EXPECT_EQ(m + std::strtod(plus[b].c_str(), nullptr), bounds[2 * b + 1]);
    EXPECT_EQ(m - std::strtod(minus[b].c_str(), nullptr), bounds[2 * b]);
  }
  EXPECT_EQ(text_attribute(ncid, NC_GLOBAL, "source_files"),
            global_text(f.header, "source_files"));
  EXPECT_EQ(text_attribute(ncid, NC_GLOBAL, "quorl_version"),
            global_text(f.header, "quorl_version"));
  nc_close(ncid);
}

TEST_F(CdfTools, WavesHoldsEveryTimeAndValueOfItsNetcdf) {
  REQUIRE_JCDF(java_);
  const std::string cdf = out("waves.cdf");
  const std::string nc = out("waves.nc");
  for (const std::string& o : {cdf, nc}) {
    const program_result r = run_program(
        QUORL_WAVES_BINARY, {"--metadata", path("mission.txt"), "--average",
                             "8", "-o", o, path("a.bin"), path("b.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 without a time"), std::string::npos) << r.err;
  }
  const cdf_read_file f = read_checked(cdf);
  const listing l = list_cdf(java_, cdf);
  expect_header(l, f.header);
  expect_values_valid(l, f.header);
  int ncid = -1;
  ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  const std::vector<std::string> times = cdf_values(l, "Epoch");
  const std::vector<double> nc_time = nc_values(ncid, "time");
  ASSERT_GE(times.size(), 14u);
  ASSERT_EQ(nc_time.size(), times.size());
  const std::vector<double> bounds = nc_values(ncid, "time_bnds");
  const std::vector<std::string> plus = cdf_values(l, "Epoch_delta_plus");
  const std::vector<std::string> minus = cdf_values(l, "Epoch_delta_minus");
  for (size_t g = 0; g < times.size(); ++g) {
    EXPECT_EQ(
        times[g],
        iso_of_epoch(cdf_epoch_from_unix_ms(static_cast<int64_t>(nc_time[g]))));
    EXPECT_EQ(std::strtod(plus[g].c_str(), nullptr),
              bounds[2 * g + 1] - nc_time[g]);
    EXPECT_EQ(std::strtod(minus[g].c_str(), nullptr),
              nc_time[g] - bounds[2 * g]);
  }
  // Every parameter of every band, the netCDF fill the CDF's -1e31.
  const char* names[] = {"n_entries",
                         "trace",
                         "stokes_i",
                         "stokes_q",
                         "stokes_u",
                         "stokes_v",
                         "dop_spin_plane",
                         "ellipticity_spin_plane",
                         "orientation_spin_plane",
                         "dop_3d",
                         "planarity",
                         "ellipticity",
                         "normal_theta",
                         "normal_phi",
                         "band",
                         "frequency"};
  long fills = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const int type =
        entry_of(f.header, "FILLVAL", name) && std::string(name) == "n_entries"
            ? kCdfInt4
        : std::string(name) == "band" ? kCdfInt4
                                      : kCdfReal8;
    const std::vector<std::string> got = cdf_values(l, name);
    const std::vector<double> want = nc_values(ncid, name);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const int fill = want[i] > 9e36;
      fills += fill;
      expect_number(got[i], type, fill ? -1e31 : want[i]);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(fills, 0);  // the bins cut by the entry without a time
  EXPECT_EQ(global_text(f.header, "frame_name"),
            text_attribute(ncid, NC_GLOBAL, "frame_name"));
  nc_close(ncid);
}

// Without a bin width the band number is the DEPEND_1 of the band data,
// there is no frequency, standard error says so, and the file still
// passes the ISTP check.
TEST_F(CdfTools, WithoutABinWidthTheBandNumberIsTheAxis) {
  std::string text = kMission;
  text.erase(0, text.find('\n') + 1);  // no bin_width line
  write_text(out("no-width.txt"), text);
  const struct {
    const char* program;
    const char* binary;
    const char* data;  // a band variable
  } tools[] = {{"quorl-export", QUORL_EXPORT_BINARY, "p11"},
               {"quorl-waves", QUORL_WAVES_BINARY, "dop_3d"}};
  for (const auto& t : tools) {
    SCOPED_TRACE(t.program);
    const std::string cdf = out("band.cdf");
    const program_result r = run_program(
        t.binary,
        {"--metadata", out("no-width.txt"), "-o", cdf, path("a.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string(t.program) + ": note: " + cdf +
                         ": no bin width (--bin-width, or bin_width in the "
                         "metadata file): the band data have the band "
                         "number, not the frequency, as their DEPEND_1\n"),
              std::string::npos)
        << r.err;
    const cdf_read_file f = read_checked(cdf);
    EXPECT_EQ(entry_text(f.header, "DEPEND_1", t.data), "band");
    EXPECT_EQ(cdf_find_variable(f.header, "frequency"), -1);
    // With --bin-width the frequency is, and there is no note.
    const program_result w =
        run_program(t.binary, {"--metadata", out("no-width.txt"), "--bin-width",
                               "7.8125", "-o", cdf, path("a.bin")});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err.find("no bin width"), std::string::npos);
    EXPECT_EQ(entry_text(read_checked(cdf).header, "DEPEND_1", t.data),
              "frequency");
  }
}

// The metadata keys become the ISTP global attributes: the mission's own
// facts, the tool's description of its product, the names made from the
// short names and the first day of the data.
TEST_F(CdfTools, GlobalAttributesComeFromTheMetadataKeys) {
  const std::string cdf = out("globals.cdf");
  const program_result r = run_program(
      QUORL_EXPORT_BINARY,
      {"--metadata", path("mission.txt"), "-o", cdf, path("a.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  const cdf_header h = read_checked(cdf).header;
  const std::pair<const char*, std::string> want[] = {
      {"Project", "ISTP>International Solar-Terrestrial Physics"},
      {"Source_name", "T1>Test-1"},
      {"Discipline", "Space Physics>Magnetospheric Science"},
      {"Data_type", "SM>Spectral matrices"},
      {"Descriptor", "WAV>Three-component wave instrument"},
      {"Data_version", "01"},
      {"Logical_file_id", "t1_sm_wav_20010301_v01"},
      {"Logical_source", "t1_sm_wav"},
      {"PI_name", "A. Scientist"},
      {"PI_affiliation", "Institut de Test"},
      {"Instrument_type", "Plasma Waves"},
      {"Mission_group", "Test Mission"},
      {"Acknowledgement", "Thanks to the team."},
      {"Rules_of_use", "CC-BY-4.0"},
      {"source_files", path("a.bin")},
  };
  for (const auto& w : want) EXPECT_EQ(global_text(h, w.first), w.second);
  const std::string text = global_text(h, "TEXT");
  EXPECT_NE(text.find("References: Samson (1973)"), std::string::npos) << text;
  EXPECT_EQ(global_text(h, "Generated_by").rfind("quorl-export ", 0), 0u);
  EXPECT_EQ(global_text(h, "Generation_date").size(), 8u);
  // The file's own keys give the ISTP names over the ones made; the
  // address of the contact has no ISTP attribute.
  write_text(out("own.txt"), std::string(kMission) +
                                 "Source_name = QT1>Quorl Test 1\n"
                                 "Descriptor = SCM>Search coil\n"
                                 "Data_type = L2>Level 2\n"
                                 "HTTP_LINK = https://quorl.test/\n");
  const program_result o =
      run_program(QUORL_WAVES_BINARY,
                  {"--metadata", out("own.txt"), "-o", cdf, path("a.bin")});
  ASSERT_EQ(o.status, 0) << o.err;
  const cdf_header own = read_checked(cdf).header;
  EXPECT_EQ(global_text(own, "Logical_source"), "qt1_l2_scm");
  EXPECT_EQ(global_text(own, "Logical_file_id"), "qt1_l2_scm_20010301_v01");
  EXPECT_EQ(global_text(own, "Generated_by").rfind("quorl-waves ", 0), 0u);
  // Any other ISTP name of the file is a global attribute of its own.
  EXPECT_EQ(global_text(own, "HTTP_LINK"), "https://quorl.test/");
  for (const cdf_global_attribute& a : own.globals)
    for (const cdf_value& v : a.entries)
      EXPECT_EQ(v.text.find("example.org"), std::string::npos) << a.name;
}

// A CDF output without the facts the guidelines require is bad usage,
// refused before anything is read or written, each missing attribute
// named with its key; so are the options that do not go with CDF.
TEST_F(CdfTools, CdfWithoutItsFactsIsRefusedBeforeReading) {
  std::string partial;
  std::istringstream lines(kMission);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Discipline", 0) != 0 && line.rfind("creator_name", 0) != 0)
      partial += line + "\n";
  write_text(out("partial.txt"), partial);
  const std::string cdf = out("x.cdf");
  const std::string missing = out("missing.bin");  // never read
  const struct {
    const char* program;
    const char* binary;
    std::vector<std::string> args;
    std::string err;  // before "Try 'program --help'."
  } rows[] = {
      {"quorl-export",
       QUORL_EXPORT_BINARY,
       {"--metadata", out("partial.txt"), "-o", cdf, missing},
       out("partial.txt") +
           ": lacks the keys of global attributes the ISTP guidelines "
           "require of a CDF file: Discipline, PI_name (or creator_name) "
           "(lines KEY = VALUE)"},
      {"quorl-waves",
       QUORL_WAVES_BINARY,
       {"--metadata", out("partial.txt"), "--format", "cdf", "-o", out("x.nc"),
        missing},
       out("partial.txt") +
           ": lacks the keys of global attributes the ISTP guidelines "
           "require of a CDF file: Discipline, PI_name (or creator_name) "
           "(lines KEY = VALUE)"},
      {"quorl-waves",
       QUORL_WAVES_BINARY,
       {"-o", out("X.CDF"), missing},
       out("X.CDF") +
           ": a CDF file needs the global attributes the ISTP guidelines "
           "require, from a metadata file (--metadata FILE): Project (or "
           "project), Source_name (or platform), Discipline, Descriptor (or "
           "instrument), Data_version (or product_version), PI_name (or "
           "creator_name), PI_affiliation (or institution), Instrument_type, "
           "Mission_group (or mission)"},
      {"quorl-export",
       QUORL_EXPORT_BINARY,
       {"--format", "hdf", "-o", cdf, missing},
       "--format needs netcdf or cdf, not 'hdf'"},
      {"quorl-export",
       QUORL_EXPORT_BINARY,
       {"--deflate", "1", "--metadata", path("mission.txt"), "-o", cdf,
        missing},
       "--deflate is for netCDF output; a CDF file is written uncompressed"},
      {"quorl-waves",
       QUORL_WAVES_BINARY,
       {"--csv", "--format", "cdf", missing},
       "--csv and --format: choose one"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.err);
    const program_result p = run_program(r.binary, r.args);
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, std::string(r.program) + ": " + r.err + "\nTry '" +
                         r.program + " --help'.\n");
    EXPECT_EQ(dir_entries(out_), (std::vector<std::string>{"partial.txt"}));
  }
}

// kMission with the lines of the keys in changed given the values there
// ("" drops the line), and the lines of added after it.
std::string mission_with(const std::map<std::string, std::string>& changed,
                         const std::string& added = "") {
  std::string text;
  std::istringstream lines(kMission);
  for (std::string line; std::getline(lines, line);) {
    const std::string key = line.substr(0, line.find(' '));
    const auto c = changed.find(key);
    if (c == changed.end())
      text += line + "\n";
    else if (!c->second.empty())
      text += key + " = " + c->second + "\n";
  }
  return text + added;
}

// The names of the data set (Logical_source from the short names of
// Source_name, Data_type and Descriptor, Logical_file_id with the version
// of Data_version) are checked before anything is read: each value that
// cannot name it is refused with its line, status 2, and nothing written.
TEST_F(CdfTools, NamesOfTheDataSetAreCheckedBeforeReading) {
  const std::string cdf = out("x.cdf");
  const std::string missing = out("missing.bin");  // never read
  const std::string meta = out("names.txt");
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> lines;  // after "program: meta:"
  } rows[] = {
      {"lower-case keys whose values have no short name",
       mission_with({{"platform", "Test-1"},
                     {"instrument", "three-component wave instrument"}}),
       {"6: instrument 'three-component wave instrument': its short name "
        "'three-component wave instrument' (before '>', or the whole value "
        "without one) goes into Logical_source and Logical_file_id and may "
        "hold only letters, digits and '-' (no blank, '/' or '_'); give "
        "SHORT>long name"}},
      {"a blank and a slash in the short names",
       mission_with({}, "Source_name = T 1>Test one\nDescriptor = W/V>wave\n"),
       {"16: Source_name 'T 1>Test one': its short name 'T 1' (before '>', "
        "or the whole value without one) goes into Logical_source and "
        "Logical_file_id and may hold only letters, digits and '-' (no "
        "blank, '/' or '_'); give SHORT>long name",
        "17: Descriptor 'W/V>wave': its short name 'W/V' (before '>', or "
        "the whole value without one) goes into Logical_source and "
        "Logical_file_id and may hold only letters, digits and '-' (no "
        "blank, '/' or '_'); give SHORT>long name"}},
      {"no short name",
       mission_with({}, "Data_type = >Level 2\n"),
       {"16: Data_type '>Level 2': no short name before '>', which "
        "Logical_source and Logical_file_id are made of"}},
      {"a version that is not a whole number",
       mission_with({{"product_version", "1.0"}}),
       {"11: product_version '1.0': Data_version needs a whole number, "
        "which gives the version of Logical_file_id (1 gives _v01)"}},
      {"a version with its letter",
       mission_with({}, "Data_version = v01\n"),
       {"16: Data_version 'v01': Data_version needs a whole number, which "
        "gives the version of Logical_file_id (1 gives _v01)"}},
      {"a version with a word",
       mission_with({{"product_version", "01 beta"}}),
       {"11: product_version '01 beta': Data_version needs a whole number, "
        "which gives the version of Logical_file_id (1 gives _v01)"}},
      {"a Logical_source given with a blank",
       mission_with({}, "Logical_source = t1 sm\n"),
       {"16: Logical_source 't1 sm': Logical_source may hold only letters, "
        "digits, '-' and '_' (no blank or '/')"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    write_text(meta, r.text);
    const std::pair<const char*, const char*> programs[] = {
        {"quorl-export", QUORL_EXPORT_BINARY},
        {"quorl-waves", QUORL_WAVES_BINARY}};
    for (const auto& [program, binary] : programs) {
      const program_result p =
          run_program(binary, {"--metadata", meta, "-o", cdf, missing});
      EXPECT_EQ(p.status, 2) << program;
      std::string err;
      for (const std::string& line : r.lines)
        err += std::string(program) + ": " + meta + ":" + line + "\n";
      EXPECT_EQ(p.err, err + "Try '" + program + " --help'.\n");
      EXPECT_EQ(dir_entries(out_), (std::vector<std::string>{"names.txt"}));
    }
  }
}

// The lines of text that contain what.
std::string lines_with(const std::string& text, const std::string& what) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find(what) != std::string::npos) out += line + "\n";
  return out;
}

// Whether every listed time is later than the one before it (the ISO
// texts of jcdf sort as the times do).
bool strictly_increasing(const std::vector<std::string>& times) {
  for (size_t i = 1; i < times.size(); ++i)
    if (!(times[i - 1] < times[i])) return false;
  return true;
}

// A CDF file's Epoch increases strictly: quorl-export refuses entries out
// of order or of one time unless --sort is given, and --sort writes the
// first entry of each time in the order given (entries identical in every
// byte are dropped as for netCDF, the others left out with a note);
// quorl-waves refuses two bins of one time.
TEST_F(CdfTools, EpochIncreasesStrictlyOrTheFileIsRefused) {
  REQUIRE_JCDF(java_);
  // A copy of a.bin whose first entry differs in one value.
  std::vector<uint8_t> changed = read_file(path("a.bin"));
  changed[entry_value_offset(0, 4, 1)] ^= 1;
  write_file(out("changed.bin"), changed);
  const std::string meta = path("mission.txt");
  const std::string cdf = out("mix.cdf");
  const std::string not_written =
      "quorl-export: " + cdf +
      ": not written: the Epoch of a CDF file must increase strictly; --sort "
      "writes the entries in time order, the first of each time\n";
  const struct {
    const char* what;
    std::vector<std::string> files;
  } refused[] = {{"a later file first", {path("b.bin"), path("a.bin")}},
                 {"one file twice", {path("a.bin"), path("a.bin")}}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> args = {"--metadata", meta, "-o", cdf};
    args.insert(args.end(), r.files.begin(), r.files.end());
    const program_result p = run_program(QUORL_EXPORT_BINARY, args);
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.err.find("quorl-export: times out of order: "),
              std::string::npos)
        << p.err;
    EXPECT_EQ(lines_with(p.err, "not written"), not_written);
    EXPECT_FALSE(file_exists(cdf));
  }
  ASSERT_EQ(run_program(QUORL_EXPORT_BINARY,
                        {"--metadata", meta, "-o", out("a.cdf"), path("a.bin")})
                .status,
            0);
  const listing a = list_cdf(java_, out("a.cdf"));
  const std::vector<std::string> a_times = cdf_values(a, "Epoch");
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::string note;  // the line of quorl-export's --sort that counts
  } sorted[] = {
      {"a later file first", {path("b.bin"), path("a.bin")}, ""},
      {"one file twice",
       {path("a.bin"), path("a.bin")},
       "quorl-export: --sort: " + std::to_string(a_times.size()) +
           " entries identical in every byte to an earlier one dropped, the "
           "first " +
           path("a.bin") + " entry 0 (" + a_times[0] + "Z)\n"},
      {"a copy with one entry changed",
       {path("a.bin"), out("changed.bin")},
       "quorl-export: --sort: " + std::to_string(a_times.size() - 1) +
           " entries identical in every byte to an earlier one dropped, the "
           "first " +
           out("changed.bin") + " entry 1 (" + a_times[1] +
           "Z)\n"
           "quorl-export: note: --sort: 1 entries of a time already written "
           "left "
           "out, since the Epoch of a CDF file increases strictly; the first " +
           out("changed.bin") + " entry 0 (" + a_times[0] + "Z)\n"},
  };
  for (const auto& r : sorted) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> args = {"--sort", "--metadata", meta, "-o", cdf};
    args.insert(args.end(), r.files.begin(), r.files.end());
    const program_result p = run_program(QUORL_EXPORT_BINARY, args);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(lines_with(p.err, "--sort: "), r.note);
    const listing l = list_cdf(java_, cdf);
    const std::vector<std::string> times = cdf_values(l, "Epoch");
    EXPECT_TRUE(strictly_increasing(times));
    if (r.note.empty()) continue;
    EXPECT_EQ(times, a_times);
    // The first of each time is the one written: a.bin's values.
    EXPECT_EQ(cdf_values(l, "p11"), cdf_values(a, "p11"));
  }
  // quorl-waves --average 0 makes a bin of each entry: two of one time.
  std::vector<uint8_t> twice = read_file(path("a.bin"));
  std::copy(twice.begin() + kEntryBytes, twice.begin() + 2 * kEntryBytes,
            twice.begin() + 2 * kEntryBytes);
  write_file(out("twice.bin"), twice);
  const std::string waves = out("waves.cdf");
  const program_result w = run_program(
      QUORL_WAVES_BINARY, {"--average", "0", "--min-entries", "1", "--metadata",
                           meta, "-o", waves, out("twice.bin")});
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(lines_with(w.err, "not written"),
            "quorl-waves: " + waves + ": not written: two bins have the time " +
                a_times[1] +
                "Z (entries of one time with --average 0), and the Epoch of "
                "a CDF file must increase strictly; an --average of 0.001 s or "
                "more averages them in one bin\n");
  EXPECT_FALSE(file_exists(waves));
}

// The example metadata file of the distribution makes netCDF and CDF
// files with every tool, the CDF files passing the ISTP check with the
// names of the data set made from its short names.
TEST_F(CdfTools, TheExampleMissionMakesEveryFile) {
  const std::string meta = QUORL_INSTALL_SOURCE_DIR "/examples/mission.txt";
  const struct {
    const char* binary;
    std::vector<std::string> options;
    const char* name;
    const char* file_id;  // of a CDF file, or null
  } rows[] = {
      {QUORL_EXPORT_BINARY, {}, "e.nc", nullptr},
      {QUORL_EXPORT_BINARY, {}, "e.cdf", "t1_sm_wav_20010301_v01"},
      {QUORL_WAVES_BINARY, {}, "w.nc", nullptr},
      {QUORL_WAVES_BINARY, {}, "w.cdf", "t1_pol_wav_20010301_v01"},
#ifdef QUORL_PLOT_BINARY
      {QUORL_PLOT_BINARY, {}, "p.png", nullptr},
      {QUORL_PLOT_BINARY, {"--waves"}, "pw.png", nullptr},
#endif
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = r.options;
    args.insert(args.end(),
                {"--metadata", meta, "-o", out(r.name), path("a.bin")});
    const program_result p = run_program(r.binary, args);
    ASSERT_EQ(p.status, 0) << p.err;
    ASSERT_TRUE(file_exists(out(r.name)));
    if (!r.file_id) continue;
    const cdf_header h = read_checked(out(r.name)).header;
    EXPECT_EQ(global_text(h, "Logical_file_id"), r.file_id);
    EXPECT_EQ(global_text(h, "HTTP_LINK"), "https://quorl.test/mission");
  }
}

// Data_version gives the version of Logical_file_id in two digits or more.
TEST_F(CdfTools, DataVersionGivesTheFileIdsVersionInTwoDigits) {
  const std::pair<const char*, const char*> rows[] = {
      {"1", "t1_sm_wav_20010301_v01"},
      {"001", "t1_sm_wav_20010301_v01"},
      {"12", "t1_sm_wav_20010301_v12"},
      {"123", "t1_sm_wav_20010301_v123"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    write_text(out("v.txt"), mission_with({{"product_version", row.first}}));
    const program_result r = run_program(
        QUORL_EXPORT_BINARY,
        {"--metadata", out("v.txt"), "-o", out("v.cdf"), path("a.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    const cdf_header h = read_checked(out("v.cdf")).header;
    EXPECT_EQ(global_text(h, "Logical_file_id"), row.second);
    EXPECT_EQ(global_text(h, "Data_version"), row.first);
  }
}

// The format follows the output's name unless --format names it: the
// files begin with the magic numbers of their format.
TEST_F(CdfTools, FormatFollowsTheNameUnlessNamed) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool cdf;
  } rows[] = {{"plain.cdf", {}, true},
              {"upper.CDF", {}, true},
              {"plain.nc", {}, false},
              {"forced.nc", {"--format", "cdf"}, true},
              {"forced.cdf", {"--format", "netcdf"}, false},
              {".cdf", {}, false}};
  for (const char* binary : {QUORL_EXPORT_BINARY, QUORL_WAVES_BINARY})
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(binary) + " " + r.name);
      std::vector<std::string> args = r.options;
      args.insert(args.end(), {"--metadata", path("mission.txt"), "-o",
                               out(r.name), path("a.bin")});
      const program_result p = run_program(binary, args);
      ASSERT_EQ(p.status, 0) << p.err;
      const std::vector<uint8_t> b = read_file(out(r.name));
      ASSERT_GE(b.size(), 8u);
      const uint32_t magic = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                             (uint32_t{b[2]} << 8) | b[3];
      EXPECT_EQ(magic == 0xCDF30001u, r.cdf);
      EXPECT_EQ(std::memcmp(b.data(), "\x89HDF", 4) == 0, !r.cdf);
    }
}

}  // namespace

#endif
