// quorl-waves as a program, on product files that quorl wrote from a
// short simulated set: the netCDF file holds for every bin and band what
// the analysis library gives for the averaged matrices, with the metadata;
// the CSV holds the same numbers; files are taken in the order given; bad
// input, bad usage and an output that cannot be written each end with
// their message and status and leave no file under the output's name.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "product/product_reader.h"
#include "product/tool_options.h"
#include "quorl/bytes.h"
#include "quorl/product_layout.h"
#include "quorl/version.h"
#include "support/netcdf_read.h"
#include "support/product_entries.h"
#include "support/run_program.h"
#include "waves/polarization.h"
#include "waves/wave_groups.h"

namespace {

// The groups and their parameters that the library gives for the files.
struct expected_groups {
  // In the order in which the bins were finished, which is the order the program has to write them
  // in; values runs parallel to it.
  std::vector<wave_group> groups;
  std::vector<std::vector<double>> values;  // [group][band * params + p]
};

// Works out by direct library calls what the program has to write for the same files, so the tests
// compare the program's output with the library and not with stored numbers. One grouping serves
// the whole list of paths, so a bin can go on from one file into the next.
expected_groups expect_from(const std::vector<std::string>& paths,
                            double average_s,
                            int min_entries = kMinEntriesDefault) {
  expected_groups x;
  grouping g;
  // The same frame constant serves day1.bin, made with -t 1, and day2.bin, made with -t 2; the
  // callers rely on both products yielding groups.
  start_grouping(&g, average_s, kFrameFirstDespun, 1);
  wave_group done;
  // Stores one finished group together with its parameters, so that groups and values keep the
  // same length and index.
  auto add = [&x, min_entries](const wave_group& group) {
    x.groups.push_back(group);
    // Filled first and analysed after: a band with fewer than min_entries entries is skipped below
    // and so keeps kWaveFill in its whole run of kWaveParameters values.
    std::vector<double> v(kBands * kWaveParameters, kWaveFill);
    for (int b = 0; b < kBands; ++b)
      if (group.count[b] >= min_entries)
        analyse_band(group.mean[b], &v[b * kWaveParameters]);
    x.values.push_back(v);
  };
  // The index of the file and the number of the entry within it go along as the entry's place,
  // since entry numbers start again at 0 in each file.
  for (size_t f = 0; f < paths.size(); ++f) {
    product_file file;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(load_product_file("test", paths[f].c_str(), &file), 0);
    product_entry e;
    for (long i = 0; i < file.entries; ++i) {
      decode_entry(file, i, &e);
      // A true result means that this entry closed the group before it, which is then in done. It
      // has to be copied at once, since done is used again for the next group.
      if (add_group_entry(&g, e, entry_place{static_cast<int>(f), i}, &done))
        add(done);
    }
  }
  // No later entry closes the last group, so it has to be asked for; without this call the last
  // bin of the data would be missing from the expectation.
  if (finish_grouping(&g, &done)) add(done);
  return x;
}

// Splits CSV text into rows of fields.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  // getline drops the newline, and a newline at the very end of the text yields no extra row. The
  // row counts in the tests depend on this.
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t at = 0;
    // The field is stored before the test for a comma, so empty fields are kept, also the last
    // one: "a,,b," gives the four fields "a", "", "b" and "". Blank parameters therefore keep
    // their column. Quoted commas are not handled.
    for (;;) {
      const size_t comma = line.find(',', at);
      // Without a further comma, npos - at is still far longer than the line, and substr stops at
      // the line's end.
      fields.push_back(line.substr(at, comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

// A 60-s simulated set in the spinning antenna frame with sun pulses:
// quorl makes de-spun (day1.bin, -t 1 -p), SR2 (day2.bin) and spinning
// (spin.bin, no -p) products of it.
class WavesProgram : public testing::Test {
 protected:
  // Runs once for the suite, as simulating and processing the set is shared work. The tests must
  // treat these files as read-only and write to out() instead.
  static void SetUpTestSuite() {
    // Has to come first: path() dereferences dir_.
    dir_ = new std::string(make_temp_dir());
    const program_result s = run_sim(
        {"--arx", path("set.arx"), "--schk", path("schk.dat"), "--duration",
         "60", "--wave", "8:12:1e-4:right", "--wave", "2:5:1e-4:linear:30"});
    ASSERT_EQ(s.status, 0) << s.err;
    // Each row gives the -t value, the product's name and whether the sun pulses are used.
    const char* runs[][3] = {{"1", "day1.bin", "-p"},
                             {"2", "day2.bin", "-p"},
                             {"0", "spin.bin", ""}};
    for (const auto& r : runs) {
      std::vector<std::string> args = {"-d", path("set.arx"), "-t", r[0],
                                       "-o", path(r[1])};
      // The third field only switches the option on; its text is not passed along. Without the
      // housekeeping file the product stays in the spinning frame, which the tests of left-out
      // entries need.
      if (r[2][0] != '\0') {
        args.push_back("-p");
        args.push_back(path("schk.dat"));
      }
      const program_result q = run_quorl(args);
      ASSERT_EQ(q.status, 0) << q.out;
    }
  }
  static void TearDownTestSuite() {
    remove_temp_dir(*dir_);
    delete dir_;
  }
  // A new directory for each test matters because some tests count its entries to show that no
  // temporary file stays behind; leftovers of another test would upset the count.
  void SetUp() override { out_ = make_temp_dir(); }
  void TearDown() override { remove_temp_dir(out_); }

  // Static, because SetUpTestSuite uses it before any test object exists. It names the shared
  // inputs, while out() names files of the running test.
  static std::string path(const std::string& name) {
    return *dir_ + "/" + name;
  }
  std::string out(const std::string& name) const { return out_ + "/" + name; }

  static std::string* dir_;
  std::string out_;  // a fresh directory for each test's outputs
};

std::string* WavesProgram::dir_ = nullptr;

// Reads the file back through the netCDF C library and compares it bin by bin with expect_from.
// The doubles are compared for equality, without tolerance, since both sides come from the same
// analysis and are stored as doubles.
TEST_F(WavesProgram, NetcdfHoldsTheAnalysisOfEveryBin) {
  const std::string nc = out("day.nc");
  const program_result r = run_program(
      QUORL_WAVES_BINARY, {"--average", "16", path("day1.bin"), "-o", nc});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const expected_groups x = expect_from({path("day1.bin")}, 16.0);
  // 60 s of data in bins of 16 s must touch at least three bins. The check also keeps the loops
  // below from passing on an empty result.
  ASSERT_GE(x.groups.size(), 3u);

  int ncid = -1;
  ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  int format = 0;
  nc_inq_format(ncid, &format);
  EXPECT_EQ(format, NC_FORMAT_NETCDF4);
  const size_t n = dim_length(ncid, "time");
  ASSERT_EQ(n, x.groups.size());

  // time_bnds has two values for each bin, so the start of bin g is at 2 * g and its end at 2 * g
  // + 1.
  std::vector<long long> time(n), bounds(2 * n);
  ASSERT_EQ(nc_get_var_longlong(ncid, var_id(ncid, "time"), time.data()),
            NC_NOERR);
  ASSERT_EQ(nc_get_var_longlong(ncid, var_id(ncid, "time_bnds"), bounds.data()),
            NC_NOERR);
  for (size_t g = 0; g < n; ++g) {
    EXPECT_EQ(time[g], x.groups[g].time_ms) << g;
    EXPECT_EQ(bounds[2 * g], x.groups[g].start_ms) << g;
    EXPECT_EQ(bounds[2 * g + 1], x.groups[g].end_ms) << g;
    // The bounds are those of the bin and not of the entries in it, so a partly filled bin at
    // either end of the data also spans the full 16 s.
    EXPECT_EQ(bounds[2 * g + 1] - bounds[2 * g], 16000) << g;
    // Bins start at whole multiples of the averaging time and are stamped with their centre: a bin
    // from 16000 to 32000 ms has the time 24000, and 24000 % 16000 is 8000.
    EXPECT_EQ(time[g] % 16000, 8000) << g;
  }
  // The variables are laid out by time, then band, so band b of bin g is at g * kBands + b.
  std::vector<int> count(n * kBands);
  ASSERT_EQ(nc_get_var_int(ncid, var_id(ncid, "n_entries"), count.data()),
            NC_NOERR);
  for (size_t g = 0; g < n; ++g)
    for (int b = 0; b < kBands; ++b)
      EXPECT_EQ(count[g * kBands + b], x.groups[g].count[b]);

  // The attributes of the variables are pinned by the golden headers
  // (waves_header_test.cc); here the values.
  for (int p = 0; p < kWaveParameters; ++p) {
    const wave_parameter_info& info = kWaveParameterInfo[p];
    SCOPED_TRACE(info.name);
    const int id = var_id(ncid, info.name);
    // Here one parameter is read for the bins and bands together, whereas x.values keeps the
    // parameters of a band side by side; hence the two different index formulas below.
    std::vector<double> v(n * kBands);
    ASSERT_EQ(nc_get_var_double(ncid, id, v.data()), NC_NOERR);
    for (size_t g = 0; g < n; ++g)
      for (int b = 0; b < kBands; ++b)
        EXPECT_EQ(v[g * kBands + b], x.values[g][b * kWaveParameters + p])
            << "group " << g << " band " << b;
    double fill = 0.0;
    EXPECT_EQ(nc_get_att_double(ncid, id, "_FillValue", &fill), NC_NOERR);
    EXPECT_EQ(fill, kWaveFill);
  }

  int frame = 0;
  double average = 0.0;
  EXPECT_EQ(nc_get_att_int(ncid, NC_GLOBAL, "frame", &frame), NC_NOERR);
  // day1.bin was made with -t 1, and no --frame is given here.
  EXPECT_EQ(frame, 1);
  EXPECT_EQ(nc_get_att_double(ncid, NC_GLOBAL, "averaging_seconds", &average),
            NC_NOERR);
  EXPECT_EQ(average, 16.0);
  int min_entries = 0;
  EXPECT_EQ(nc_get_att_int(ncid, NC_GLOBAL, "min_entries", &min_entries),
            NC_NOERR);
  // The option was not given, so the default that was applied has to be recorded in the file.
  EXPECT_EQ(min_entries, kMinEntriesDefault);
  EXPECT_EQ(text_attribute(ncid, NC_GLOBAL, "source_files"), path("day1.bin"));
  EXPECT_EQ(text_attribute(ncid, NC_GLOBAL, "quorl_version"), QUORL_VERSION);
  // The command line as typed, the program by its name.
  EXPECT_EQ(text_attribute(ncid, NC_GLOBAL, "command_line"),
            "quorl-waves --average 16 " + path("day1.bin") + " -o " + nc);
  nc_close(ncid);
}

TEST_F(WavesProgram, PowerUnitsNameTheUnitOfThePowers) {
  const std::string nc = out("day.nc");
  const program_result r =
      run_program(QUORL_WAVES_BINARY,
                  {"--power-units", "nT^2/Hz", path("day1.bin"), "-o", nc});
  ASSERT_EQ(r.status, 0) << r.err;
  int ncid = -1;
  ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  // A parameter whose table entry has null units is a power and takes the unit from the option, in
  // units as well as in long_name. The others must keep the table's texts unchanged.
  for (int p = 0; p < kWaveParameters; ++p) {
    const wave_parameter_info& info = kWaveParameterInfo[p];
    SCOPED_TRACE(info.name);
    const int id = var_id(ncid, info.name);
    EXPECT_EQ(text_attribute(ncid, id, "units"),
              info.units ? info.units : "nT^2/Hz");
    EXPECT_EQ(text_attribute(ncid, id, "long_name"),
              info.units ? std::string(info.long_name)
                         : std::string(info.long_name) +
                               ", in nT^2/Hz, the unit of the calibration "
                               "table");
  }
  // Asked for by name, because the loop would also pass if the table had no entry with null units.
  EXPECT_EQ(text_attribute(ncid, var_id(ncid, "trace"), "units"), "nT^2/Hz");
  nc_close(ncid);
}

// No --average is given, so this also pins the program's default of 16 s, which expect_from is
// told explicitly.
TEST_F(WavesProgram, CsvHoldsTheSameNumbers) {
  const program_result r = run_program(
      QUORL_WAVES_BINARY, {"--csv", "--frame", "2", path("day2.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const expected_groups x = expect_from({path("day2.bin")}, 16.0);
  const std::vector<std::vector<std::string>> rows = csv_rows(r.out);
  // One header line, then a row for each band of each bin. With the header in rows[0], band b of
  // bin g is rows[1 + g * kBands + b].
  ASSERT_EQ(rows.size(), 1 + x.groups.size() * kBands);
  std::string header = "time,seconds,band,n_entries";
  for (const wave_parameter_info& info : kWaveParameterInfo)
    header += std::string(",") + info.name;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), header);
  int fills = 0;
  for (size_t g = 0; g < x.groups.size(); ++g) {
    char iso[40];
    format_iso_ms(x.groups[g].time_ms, iso, sizeof iso);
    for (int b = 0; b < kBands; ++b) {
      SCOPED_TRACE(testing::Message() << "group " << g << " band " << b);
      const std::vector<std::string>& row = rows[1 + g * kBands + b];
      // The four leading columns are time, seconds, band and n_entries; parameter p follows in
      // column 4 + p.
      ASSERT_EQ(row.size(), 4u + kWaveParameters);
      EXPECT_EQ(row[0], iso);
      EXPECT_EQ(row[2], std::to_string(b));
      EXPECT_EQ(row[3], std::to_string(x.groups[g].count[b]));
      for (int p = 0; p < kWaveParameters; ++p) {
        const double want = x.values[g][b * kWaveParameters + p];
        // A fill value is written as an empty field in CSV, not as a number.
        if (want == kWaveFill) {
          EXPECT_EQ(row[4 + p], "");
          ++fills;
        } else {
          // 17 significant digits give the double back exactly.
          EXPECT_EQ(std::strtod(row[4 + p].c_str(), nullptr), want) << p;
        }
      }
    }
  }
  // In this product each band of each bin reaches the default minimum, so a blank field anywhere
  // is an error. Blank fields are tested with other inputs below.
  EXPECT_EQ(fills, 0);
  // -o writes the same text to a file.
  const program_result f = run_program(
      QUORL_WAVES_BINARY, {"--csv", path("day2.bin"), "-o", out("day.csv")});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.out, "");
  const std::vector<uint8_t> bytes = read_file(out("day.csv"));
  // This run leaves out --frame 2, so equal text also shows that the program takes frame 2 by
  // itself when the file holds that frame.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), r.out);
}

// Files are one stream of entries: a bin cut by the end of a file goes on
// in the next one.
TEST_F(WavesProgram, FilesAreTakenInTheOrderGiven) {
  const std::vector<uint8_t> day = read_file(path("day1.bin"));
  // The cut has to fall on an entry boundary, since a file that ends inside an entry is refused.
  const size_t half = 20 * kEntryBytes;  // entry 20: inside the bin 16-32 s
  write_file(out("a.bin"), {day.begin(), day.begin() + half});
  write_file(out("b.bin"), {day.begin() + half, day.end()});
  const program_result whole =
      run_program(QUORL_WAVES_BINARY, {"--csv", path("day1.bin")});
  const program_result split =
      run_program(QUORL_WAVES_BINARY, {"--csv", out("a.bin"), out("b.bin")});
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(split.status, 0) << split.err;
  // If each file were averaged by itself, the bin from 16 to 32 s would show up twice, each time
  // with part of its entries.
  EXPECT_EQ(split.out, whole.out);
}

// An average of 0 makes each entry a bin of its own. One NaN in a band must take only that band
// out of the entry: its count falls to 0 and its fields are blank, while the other bands still
// count 1.
TEST_F(WavesProgram, AverageZeroKeepsEveryEntryAndFillsBandsWithNothing) {
  std::vector<uint8_t> day = read_file(path("day1.bin"));
  // Entry 1, band 3, p22: NaN.
  put_le_float(&day[entry_value_offset(1, 3, kFieldP22)],
               std::numeric_limits<float>::quiet_NaN());
  write_file(out("nan.bin"), day);
  // --min-entries 1 is needed, because with the default of 4 a bin of one entry would be blank in
  // every band.
  const program_result r =
      run_program(QUORL_WAVES_BINARY,
                  {"--csv", "-a", "0", "--min-entries", "1", out("nan.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::vector<std::string>> rows = csv_rows(r.out);
  // The division comes first and gives the number of entries, each of which has kBands rows.
  ASSERT_EQ(rows.size(), 1 + day.size() / kEntryBytes * kBands);
  product_file file;
  ASSERT_EQ(load_product_file("test", out("nan.bin").c_str(), &file), 0);
  product_entry e;
  for (long i = 0; i < file.entries; ++i) {
    decode_entry(file, i, &e);
    char seconds[32];
    // With nothing averaged, the bin's time is the entry's own time and not the centre of an
    // interval.
    format_seconds_ms(entry_time_ms(e), seconds, sizeof seconds);
    for (int b = 0; b < kBands; ++b) {
      const std::vector<std::string>& row = rows[1 + i * kBands + b];
      EXPECT_EQ(row[1], seconds) << i;
      EXPECT_EQ(row[3], i == 1 && b == 3 ? "0" : "1") << i << " " << b;
    }
  }
  const std::vector<std::string>& empty = rows[1 + 1 * kBands + 3];
  for (int p = 0; p < kWaveParameters; ++p) EXPECT_EQ(empty[4 + p], "") << p;
}

// A degree of polarization lies within [0, 1] by its definition; rounding
// of entries that are almost purely polarized may pass 1 by a few units of
// the last place, which the analysis clamps (single entries of a wave:
// --average 0, every band analysed).
TEST_F(WavesProgram, DegreesOfPolarizationStayWithinZeroAndOne) {
  const program_result r =
      run_program(QUORL_WAVES_BINARY,
                  {"--csv", "-a", "0", "--min-entries", "1", path("day1.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::vector<std::string>> rows = csv_rows(r.out);
  ASSERT_GT(rows.size(), 1000u);
  long ones = 0;
  long values = 0;
  for (const int p : {kParDopSpinPlane, kParDop3d}) {
    SCOPED_TRACE(p);
    for (size_t i = 1; i < rows.size(); ++i) {
      const std::string& text = rows[i][4 + p];
      if (text.empty()) continue;
      const double dop = std::strtod(text.c_str(), nullptr);
      ++values;
      ASSERT_TRUE(dop >= 0.0 && dop <= 1.0) << i << ": " << text;
      ones += dop == 1.0;
    }
  }
  EXPECT_GT(ones, 0);
}

TEST_F(WavesProgram, OutOfOrderEntriesAreLeftOutAndNamed) {
  const std::vector<uint8_t> day = read_file(path("day1.bin"));
  // Entries 0-39, then 0-6 again: seven entries of earlier bins.
  ASSERT_GE(day.size(), 40u * kEntryBytes);
  // 40 entries in order and 7 repeated ones make the 47 of the message.
  std::vector<uint8_t> bytes(47 * kEntryBytes);
  std::memcpy(bytes.data(), day.data(), 40 * kEntryBytes);
  std::memcpy(bytes.data() + 40 * kEntryBytes, day.data(), 7 * kEntryBytes);
  write_file(out("late.bin"), bytes);
  // The same 40 entries without the late ones, to compare with at the end.
  write_file(out("first.bin"), {day.begin(), day.begin() + 40 * kEntryBytes});
  const program_result r =
      run_program(QUORL_WAVES_BINARY, {"--csv", out("late.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string f = out("late.bin");
  // 7 of 47 is 14.89 %, printed as 14.9%. The places of the first five left-out entries are listed
  // and the rest are shortened to "...", so entries 45 and 46 are counted but not named.
  EXPECT_EQ(r.err,
            "quorl-waves: note: 7 of 47 entries (14.9%) left out: 7 entries "
            "out of time order (their bin lies before the one being "
            "averaged): " +
                f + " entry 40, " + f + " entry 41, " + f + " entry 42, " + f +
                " entry 43, " + f +
                " entry 44, ...\n"
                "quorl-waves: note: 1 of 4 bins (25.0%) average fewer than 4 "
                "entries (--min-entries): their polarization is the fill "
                "value, n_entries gives the count; a longer --average or a "
                "smaller --min-entries keeps them\n");
  const program_result first =
      run_program(QUORL_WAVES_BINARY, {"--csv", out("first.bin")});
  // The late entries must neither change an average nor open a bin a second time.
  EXPECT_EQ(r.out, first.out);
}

// The notes on standard error: entries left out are counted with their
// fraction and reason, a warning when they are most; bins of fewer
// entries than --min-entries likewise. spin.bin holds as many entries as
// day1.bin, none of them with a spin phase.
TEST_F(WavesProgram, EntriesAndBinsLeftOutAreCountedWithTheirReason) {
  // The number of entries in day1.bin. The messages below are built from n, so they do not depend
  // on how many entries the simulated set gives.
  const long n =
      static_cast<long>(read_file(path("day1.bin")).size()) / kEntryBytes;
  // The bins of 16 s that average fewer than 13 entries.
  const expected_groups x = expect_from({path("day1.bin")}, 16.0);
  long short_bins = 0;
  // The comparison adds 1 or 0. It uses the entries of the whole group, not the count of a single
  // band.
  for (const wave_group& g : x.groups) short_bins += g.entries < 13;
  // Without a short bin the last case would print no note at all.
  ASSERT_GT(short_bins, 0);
  // Short bins must be fewer than half, or the last case would print a warning in place of the
  // note it expects.
  ASSERT_LT(2 * short_bins, static_cast<long>(x.groups.size()));
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.1f%%",
                100.0 * short_bins / x.groups.size());
  const std::string no_phase =
      " in the spinning frame without a spin phase (quorl de-spins with -t 1 "
      "or -t 2 only when it has sun pulses: -p, or correlator packets on the "
      "housekeeping/science path)\n";
  // The wording turns from note to warning above one half: n of 2n is 50.0% and still a note, 2n
  // of 3n is 66.7% and a warning. Standard error is compared as a whole, so the first two cases
  // also show that no bin of day1.bin falls below the default minimum.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"half left out: a note",
       {path("spin.bin"), path("day1.bin")},
       "quorl-waves: note: " + std::to_string(n) + " of " +
           std::to_string(2 * n) +
           " entries (50.0%) left out: " + std::to_string(n) + no_phase},
      {"most left out: a warning",
       {path("spin.bin"), path("spin.bin"), path("day1.bin")},
       "quorl-waves: warning: " + std::to_string(2 * n) + " of " +
           std::to_string(3 * n) +
           " entries (66.7%) left out: " + std::to_string(2 * n) + no_phase},
      {"every entry alone, below the default minimum",
       {"-a", "0", path("day1.bin")},
       "quorl-waves: warning: " + std::to_string(n) + " of " +
           std::to_string(n) +
           " bins (100.0%) average fewer than 4 entries (--min-entries): "
           "their polarization is the fill value, n_entries gives the count; "
           "a longer --average or a smaller --min-entries keeps them\n"},
      {"a minimum above some bins' entries",
       {"--min-entries", "13", path("day1.bin")},
       "quorl-waves: note: " + std::to_string(short_bins) + " of " +
           std::to_string(x.groups.size()) + " bins (" + percent +
           ") average fewer than 13 entries (--min-entries): their "
           "polarization is the fill value, n_entries gives the count; a "
           "longer --average or a smaller --min-entries keeps them\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // CSV goes to standard output, so the cases need no output file.
    std::vector<std::string> args = {"--csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const program_result r = run_program(QUORL_WAVES_BINARY, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

// One bad case: the arguments (IN names the input, OUT the output, both
// in the test's directory), the status and the text standard error must
// hold; the output must be what it was (absent, or "old").
struct bad_case {
  const char* name;
  // CUT, DAMAGED, EMPTY, GOOD, NONE, SPIN, OUT and NODIR are replaced by paths in the test's loop;
  // other words reach the program as they stand. A new placeholder needs a branch there.
  std::vector<std::string> args;
  // 1 when an input or the output cannot be used, 2 for wrong usage; with 2 the test also asks for
  // the pointer to --help.
  int status;
  const char* message;
};

std::string bytes_text(const std::vector<uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

TEST_F(WavesProgram, BadInputAndUsage) {
  const std::vector<uint8_t> day = read_file(path("day1.bin"));
  write_file(out("cut.bin"), {day.begin(), day.end() - 100});
  std::vector<uint8_t> damaged = day;
  damaged[entry_word_offset(2, kWordMagic)] ^= 0xFF;
  write_file(out("damaged.bin"), damaged);
  write_file(out("empty.bin"), {});
  write_file(out("good.bin"), day);
  const std::string cut_message =
      out("cut.bin") + ": " + std::to_string(day.size() - 100) +
      " bytes is not a whole number of 1020-byte entries: entry " +
      std::to_string(day.size() / kEntryBytes - 1) +
      " is cut short in band record 24";
  const bad_case cases[] = {
      {"cut file", {"CUT", "-o", "OUT"}, 1, "cut short in band record 24"},
      {"damaged word",
       {"GOOD", "DAMAGED", "-o", "OUT"},
       1,
       "damaged.bin: entry 2: word 0 (magic) is 19661, expected 19506\n"},
      {"empty file", {"EMPTY", "--csv", "-o", "OUT"}, 1, "empty file"},
      {"missing file", {"GOOD", "NONE", "-o", "OUT"}, 1, "cannot open"},
      {"spinning frame only",
       {"SPIN", "-o", "OUT"},
       1,
       "in the spinning frame without a spin phase (quorl de-spins with -t 1 "
       "or -t 2 only when it has sun pulses: -p, or correlator packets on the "
       "housekeeping/science path)\nquorl-waves: no entry to analyse"},
      {"frame asked for absent",
       {"GOOD", "--frame", "2", "-o", "OUT"},
       1,
       "in frame 1 (frame 2 is used; choose with --frame)"},
      {"output names an input", {"GOOD", "-o", "GOOD"}, 1, "is the input file"},
      {"output directory missing",
       {"GOOD", "-o", "NODIR"},
       1,
       "cannot create a temporary file"},
      {"negative average", {"GOOD", "-a", "-1", "-o", "OUT"}, 2, "--average"},
      {"frame 3", {"GOOD", "--frame", "3", "-o", "OUT"}, 2, "--frame needs"},
      {"no minimum",
       {"GOOD", "--min-entries", "0", "-o", "OUT"},
       2,
       "--min-entries needs a whole number from 1 to 1000000, not '0'"},
      {"fractional minimum",
       {"GOOD", "--min-entries", "2.5", "-o", "OUT"},
       2,
       "--min-entries needs a whole number"},
      {"empty power unit",
       {"GOOD", "--power-units", "", "-o", "OUT"},
       2,
       "--power-units needs a unit, not ''"},
      {"CSV with a unit",
       {"GOOD", "--csv", "--power-units", "nT^2/Hz"},
       2,
       "--csv has no units, frequencies or global attributes: "
       "--power-units, --bin-width and --metadata do not apply to it\n"},
      {"CSV with a bin width",
       {"GOOD", "--csv", "--bin-width", "2"},
       2,
       "--csv has no units, frequencies or global attributes"},
      {"netCDF to standard output",
       {"GOOD", "-o", "-"},
       1,
       "quorl-waves: -: a netCDF or CDF file cannot be written to standard "
       "output"},
      {"no output", {"GOOD"}, 2, "no output file named"},
      {"no input", {"-o", "OUT"}, 2, "no product file named"},
      {"unknown option", {"--fast", "GOOD", "-o", "OUT"}, 2, "unknown option"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(out("old.nc"), "old");
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      if (a == "CUT")
        args.push_back(out("cut.bin"));
      else if (a == "DAMAGED")
        args.push_back(out("damaged.bin"));
      else if (a == "EMPTY")
        args.push_back(out("empty.bin"));
      else if (a == "GOOD")
        args.push_back(out("good.bin"));
      else if (a == "NONE")
        args.push_back(out("none.bin"));
      else if (a == "SPIN")
        args.push_back(path("spin.bin"));
      else if (a == "OUT")
        args.push_back(out("old.nc"));
      else if (a == "NODIR")
        args.push_back(out("no/such.nc"));
      else
        args.push_back(a);
    }
    const program_result r = run_program(QUORL_WAVES_BINARY, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.compare(0, 13, "quorl-waves: "), 0) << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Try 'quorl-waves --help'."), std::string::npos);
    }
    EXPECT_EQ(bytes_text(read_file(out("old.nc"))), "old");
    EXPECT_EQ(read_file(out("good.bin")), day);
    // Nothing else is left behind: no temporary file.
    EXPECT_EQ(dir_entries(out_).size(), 5u);
  }
  // The cut file's message in full.
  const program_result r =
      run_program(QUORL_WAVES_BINARY, {out("cut.bin"), "-o", out("x.nc")});
  EXPECT_EQ(r.err, "quorl-waves: " + cut_message + "\n");
}

TEST_F(WavesProgram, CsvToStandardOutputAppendedToAnInputIsRefused) {
  const std::vector<uint8_t> day = read_file(path("day1.bin"));
  write_file(out("good.bin"), day);
  // In sh -c the words after the script become $0 and $1, here the program and its input. The
  // redirection >> opens the input as standard output without emptying it, so the program starts
  // with its data whole and has to notice that both are the same file. With > the shell would have
  // emptied it first.
  const program_result r =
      run_program("/bin/sh", {"-c", "exec \"$0\" --csv \"$1\" >> \"$1\"",
                              QUORL_WAVES_BINARY, out("good.bin")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quorl-waves: standard output: is the input file " +
                       out("good.bin") +
                       ", not written to; name another output\n");
  EXPECT_EQ(read_file(out("good.bin")), day);
}

TEST_F(WavesProgram, WritePastTheFileSizeLimitLeavesTheOlderOutputWhole) {
  // For the netCDF run the extra argument only repeats --average=0, which is given anyway; --csv
  // switches the format.
  for (const char* format : {"--average=0", "--csv"}) {
    SCOPED_TRACE(format);
    write_text(out("old.nc"), "old");
    // 16 KiB: the header is written, the values are not.
    const program_result r = run_program(
        "/bin/sh", {"-c", "ulimit -f 32; exec \"$0\" \"$@\"",
                    QUORL_WAVES_BINARY, "--average=0", "--min-entries=1",
                    format, path("day1.bin"), "-o", out("old.nc")});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("quorl-waves: " + out("old.nc") + ": ", 0), 0u)
        << r.err;
    EXPECT_EQ(bytes_text(read_file(out("old.nc"))), "old");
    // Only old.nc may remain; the unfinished new output must be gone.
    EXPECT_EQ(dir_entries(out_).size(), 1u);
  }
}

// Two hours of pure noise (no wave) as quorl-sim draws it, de-spun by
// quorl: each entry's matrix is that of one random field, of rank one.
class WavesOnNoise : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(make_temp_dir());
    // 7200 s at about 1.2 s an entry give some 6000 entries, enough for steady means. The fixed
    // seed keeps the noise the same from run to run, and with it the means that are held against
    // 0.5.
    const program_result s =
        run_sim({"--arx", *dir_ + "/noise.arx", "--schk", *dir_ + "/schk.dat",
                 "--duration", "7200", "--seed", "3"});
    ASSERT_EQ(s.status, 0) << s.err;
    const program_result q =
        run_quorl({"-d", *dir_ + "/noise.arx", "-p", *dir_ + "/schk.dat", "-t",
                   "1", "-o", *dir_ + "/noise.bin"});
    ASSERT_EQ(q.status, 0) << q.out;
  }
  static void TearDownTestSuite() {
    remove_temp_dir(*dir_);
    delete dir_;
  }
  static std::string* dir_;
};

std::string* WavesOnNoise::dir_ = nullptr;

// Bins of 4 s average 3 to 5 entries (about 1.2 s apart). The mean dop_3d
// of the noise bands averaged from exactly the default minimum of entries
// stays below 0.5, and from one entry fewer it does not: the default is
// the fewest that keeps pure noise from looking polarized. The bands of
// fewer entries are blank in every derived field, the others unchanged.
TEST_F(WavesOnNoise, DefaultMinimumKeepsPureNoiseBelowHalfPolarized) {
  const std::string noise = *dir_ + "/noise.bin";
  // The run with a minimum of 1 shows the values that the default blanks out, so the two outputs
  // can be compared row by row.
  const program_result all = run_program(
      QUORL_WAVES_BINARY, {"--csv", "-a", "4", "--min-entries", "1", noise});
  const program_result kept =
      run_program(QUORL_WAVES_BINARY, {"--csv", "-a", "4", noise});
  ASSERT_EQ(all.status, 0) << all.err;
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(all.err, "");
  EXPECT_NE(kept.err.find("quorl-waves: note: "), std::string::npos);
  EXPECT_NE(kept.err.find(" average fewer than 4 entries (--min-entries)"),
            std::string::npos)
      << kept.err;
  const std::vector<std::vector<std::string>> a = csv_rows(all.out);
  const std::vector<std::vector<std::string>> k = csv_rows(kept.out);
  ASSERT_EQ(a.size(), k.size());
  // 7200 s in bins of 4 s make about 1800 bins, so more than 1000 leaves room at the ends.
  ASSERT_GT(a.size(), 1u + 1000u * kBands);
  // The parameters follow four leading columns in the order of their indices.
  const int dop = 4 + kParDop3d;
  double sum[2] = {0, 0};  // dop_3d of bands of the minimum, one fewer
  long count[2] = {0, 0};
  long blank = 0;
  // Row 0 is the header. Both runs form the same bins, so row i means the same bin and band in a
  // and k.
  for (size_t i = 1; i < a.size(); ++i) {
    const int n = std::stoi(a[i][3]);
    ASSERT_EQ(k[i][3], a[i][3]) << i;
    if (n < kMinEntriesDefault) {
      for (size_t p = 4; p < k[i].size(); ++p) EXPECT_EQ(k[i][p], "") << i;
      ++blank;
    } else {
      EXPECT_EQ(k[i], a[i]) << i;
    }
    for (int m = 0; m < 2; ++m) {
      // m = 0 picks the rows of exactly the default minimum, m = 1 those of one entry fewer; other
      // counts enter neither mean. The values come from a, as k is blank for m = 1.
      if (n != kMinEntriesDefault - m) continue;
      sum[m] += std::strtod(a[i][dop].c_str(), nullptr);
      ++count[m];
    }
  }
  EXPECT_GT(blank, 100 * kBands);
  // These two checks come before the divisions, so neither mean can divide by zero or rest on a
  // handful of rows.
  ASSERT_GT(count[0], 1000 * kBands);
  ASSERT_GT(count[1], 100 * kBands);
  EXPECT_LT(sum[0] / count[0], 0.5) << "dop_3d of " << kMinEntriesDefault;
  // A single matrix of rank one looks fully polarized, and averaging over few of them leaves much
  // of that. This bound fails if the default could be lowered by one, the bound above if it is too
  // low.
  EXPECT_GE(sum[1] / count[1], 0.5) << "dop_3d of one entry fewer";
}

// Help is an ordinary success: it goes to standard output with status 0 and needs neither input
// nor output file.
TEST_F(WavesProgram, HelpNamesTheOptions) {
  const program_result r = run_program(QUORL_WAVES_BINARY, {"--help"});
  EXPECT_EQ(r.status, 0);
  // "Exit status" is not an option but a text the help must also contain.
  for (const char* option : {"--output", "--csv", "--average", "--frame",
                             "--min-entries", "--power-units", "Exit status"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

}  // namespace
