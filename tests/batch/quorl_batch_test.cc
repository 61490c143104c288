// quorl-batch end to end: a small archive of simulated days (packet archive
// days, housekeeping/science days with and without spacecraft housekeeping,
// one day cut short) run through GNU parallel with one and with four jobs;
// products and standard output compared byte for byte with single quorl
// runs, the manifest read back column by column, restarts counted run by
// run through a quorl that logs its calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quorl/product_layout.h"
#include "quorl/version.h"
#include "support/batch_days.h"
#include "support/run_program.h"
#include "support/services.h"

namespace {

// Drives the quorl-batch script from outside, as a user would: a fixture builds a small simulated
// archive and a plan in a fresh temporary directory, and the tests run the script on it. They
// judge a batch by its exit status, its two output streams, the files in the output directory and
// the manifest, which the helpers parse into rows keyed by column name. Reference products come
// from quorl run alone on the same inputs. Where a test must know which days were run, the plan
// names a wrapper script that logs its arguments, and the log is matched against the days' input
// paths. The table of days ties this together: its order is the manifest's row order, and its
// entries give the results expected.
constexpr const char* kBatch = QUORL_BATCH_SCRIPT;

// Options of the test plans, and what quorl-batch runs quorl with: the
// diagnostic bits 16, 32 and 64 added to the verbosity.
constexpr const char* kPlanOptions = "-a 4590:4610 -l 20 -v 1";
constexpr const char* kRunOptions = "-a 4590:4610 -l 20 -v 113";
constexpr const char* kHeader =
    "day,form,arx_file,arx_size,arx_sha256,hk_file,hk_size,hk_sha256,"
    "sci_file,sci_size,sci_sha256,schk_file,schk_size,schk_sha256,"
    "calibration_file,calibration_sha256,calibration_version,quorl_options,"
    "quorl_version,exit_status,packets_output,packets_skipped,"
    "despin_sun_spike_skips,reset_spike_skips,power_limit_skips,"
    "mixed_gain_skips,error_eof_reassembly,error_incorrect_block,"
    "error_missing_sub_blocks,error_middle_or_last_block,error_block_overrun,"
    "error_other,resync_lines,wall_time_s,host,finished_utc,product_file,"
    "product_size,product_sha256,stderr_tail,entries_frame0,entries_frame1,"
    "entries_frame2,entries_frame3,entries_spin_phase,warnings,"
    "partial_product_file,partial_product_entries,fatal_message,netcdf_file,"
    "netcdf_size,netcdf_sha256,netcdf_options,waves_file,waves_size,"
    "waves_sha256,waves_options,spectrogram_file,spectrogram_size,"
    "spectrogram_sha256,spectrogram_options,cdf_file,cdf_size,cdf_sha256,"
    "cdf_options,waves_cdf_file,waves_cdf_size,waves_cdf_sha256,"
    "waves_cdf_options,netcdf_made_with,waves_made_with,"
    "spectrogram_made_with,cdf_made_with,waves_cdf_made_with";
// The manifest as rows of column name -> value, in file order; header
// holds the first line.
struct manifest_text {
  // Empty, like lines and rows, when the file gave no line at all.
  std::string header;
  // lines[k] is the text that rows[k] was parsed from. Comparing the text shows that a row was
  // carried over byte for byte, its times included.
  std::vector<std::string> lines;  // rows as written
  // Reading with at() throws for a column that is not there, which fails the test; operator[] on a
  // copy gives an empty string instead.
  std::vector<std::map<std::string, std::string>> rows;
};

// Splits the file into lines first and the lines into fields afterwards, so a row has to stand on
// one line. Rows keep the file's order, which lets tests index them like kDays.
manifest_text read_manifest(const std::string& path) {
  manifest_text m;
  const std::vector<std::string> lines = split_lines(read_text(path));
  // Without a first line there is no header to take names from, and lines[0] would be out of
  // range. The callers' checks on the number of rows then report the failure.
  if (lines.empty()) return m;
  m.header = lines[0];
  const std::vector<std::string> names = csv_fields(lines[0]);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = csv_fields(lines[i]);
    std::map<std::string, std::string> row;
    // Stops at the shorter of the two, so a row with too few or too many fields is still read
    // without leaving either vector.
    for (size_t k = 0; k < names.size() && k < f.size(); ++k)
      row[names[k]] = f[k];
    // A marker under a name that is not a real column, set only when the field count is wrong:
    // with two header names and three fields it reads "3". Tests expect it to be empty, which
    // proves that commas inside values were quoted.
    if (f.size() != names.size()) row["#fields"] = std::to_string(f.size());
    m.lines.push_back(lines[i]);
    m.rows.push_back(row);
  }
  return m;
}

// The row of day, or an empty row.
std::map<std::string, std::string> row_of(const manifest_text& m,
                                          const std::string& day) {
  for (const auto& row : m.rows)
    if (row.at("day") == day) return row;
  // A caller that goes on with at() on this empty row gets an exception, so a missing day fails
  // the test and is not mistaken for empty columns.
  return {};
}

// Entries of a product per frame code (0-3) and with a valid spin phase
// (4), read from its bytes.
std::vector<int> entry_counts(const std::vector<uint8_t>& product) {
  // One slot per frame code and a last one for the spin phase. An entry can count in both, so the
  // number of entries is the sum of the frame slots without the last.
  std::vector<int> n(kFrameCodes + 1, 0);
  // The bound asks for a whole entry, so a tail cut short is left out and an empty product gives
  // zeros.
  for (size_t at = 0; at + kEntryBytes <= product.size(); at += kEntryBytes) {
    // The word constants count 16-bit words, hence the factor 2 to reach the byte offset within
    // the entry.
    const int frame = static_cast<int>(get_le16(&product[at + 2 * kWordFrame]));
    // Keeps an unknown code from being counted as something else: code 4 would land in the spin
    // phase slot and larger ones beyond the vector.
    if (frame < kFrameCodes) ++n[frame];
    if (get_le16(&product[at + 2 * kWordPhase]) != kPhaseWordInvalid)
      ++n[kFrameCodes];
  }
  return n;
}

// sha256sum prints 64 hexadecimal digits before the file name, and those are cut out. For a file
// it cannot read it prints nothing on standard output, and the result is an empty string.
std::string sha256_of(const std::string& path) {
  const program_result r = run_program("/usr/bin/sha256sum", {path});
  return r.out.substr(0, 64);
}

// Gives the size as text, ready to compare with a manifest column. A missing file gives an empty
// string rather than "0", which keeps it apart from an empty file.
std::string size_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return std::to_string(static_cast<long long>(st.st_size));
}

// Packets output of a quorl run, from its summary line; -1 without one.
int packets_output_of(const std::string& out) {
  // Searches from the end, so the last summary line counts if the text should hold several.
  const size_t at = out.rfind("Finished processing, ");
  int output = -1, skipped = -1;
  // The test for npos has to come first, because the pointer for sscanf is built from the
  // position. Both numbers must be read; a line cut off after the first one gives -1 as well.
  if (at == std::string::npos ||
      std::sscanf(out.c_str() + at,
                  "Finished processing, %d packets output, %d skipped.",
                  &output, &skipped) != 2)
    return -1;
  return output;
}

// Writes a script that can stand in for quorl, ssh or a tool. The text has to begin with its "#!"
// line, and the mode is set after writing because the file must exist by then.
void make_executable(const std::string& path, const std::string& text) {
  write_text(path, text);
  chmod(path.c_str(), 0755);
}

// One simulated day of the test archive.
struct day_recipe {
  // Also the path below the output directory: sc1/2001-03-01 gives sc1/2001-03-01.prod there. The
  // table has to stay sorted by this name, since tests compare row i of the manifest with entry i.
  const char* day;        // day name in the plan
  // Chooses the input files in inputs(): one archive file, or a housekeeping and a science file.
  const char* form;       // "arx" or "hk_sci"
  const char* start;      // --start of quorl-sim
  int seed;               // --seed of quorl-sim
  // Read only for hk_sci days, because inputs() returns early for an archive day.
  bool schk;              // hk_sci day with a spacecraft housekeeping file
  const char* faults[3];  // --fault values, unused ones null
  // What the faults show as in the manifest.
  int despin_sun, reset, power, mixed, missing_sub_blocks;
  // Anything but 0 makes the day one that the batch counts as not done, runs again at each restart
  // and keeps no whole product of.
  int status;  // quorl's exit status
};

// clang-format off
const day_recipe kDays[] = {
    // Archive day with the three faults the archive path shows without -p.
    {"sc1/2001-03-01", "arx", "2001-03-01T10:00:00", 1, false,
     {"reset-spike", "mixed-gain", "power-spike"}, 0, 1, 1, 1, 0, 0},
    // Sun pulses from the spacecraft housekeeping file; a lost block.
    {"sc1/2001-03-02", "hk_sci", "2001-03-02T10:00:00", 2, true,
     {"sun-spike", "lost-block", nullptr},         1, 0, 0, 0, 1, 0},
    // Sun pulses from correlator packets.
    {"sc1/2001-03-03", "hk_sci", "2001-03-03T10:00:00", 3, false,
     {"sun-spike", nullptr, nullptr},              1, 0, 0, 0, 0, 0},
    // Damaged: the last record cut short, quorl ends with status 1.
    {"sc1/2001-03-04", "arx", "2001-03-04T10:00:00", 4, false,
     {"truncate", nullptr, nullptr},               0, 0, 0, 0, 0, 1},
    // Named by the list file, kept outside the day directory.
    {"sc2/2001-03-01", "arx", "2001-03-01T12:00:00", 5, false,
     {nullptr, nullptr, nullptr},                  0, 0, 0, 0, 0, 0},
};
// clang-format on
constexpr int kDayCount = sizeof(kDays) / sizeof(kDays[0]);
// Index of the entry with the "truncate" fault. It makes a batch over all five days end with
// status 1 until a test mends the file.
constexpr int kDamagedDay = 3;
// Index of the day that inputs() finds under other/ and that only list.txt names. Being last in
// the table, it leaves indices 0 to 3 to the days under archive/.
constexpr int kListedDay = 4;

class QuorlBatch : public testing::Test {
 protected:
  // Lays out what every test starts from: the input files, the calibration file that simulating
  // day 0 writes, the list and the plan. No output directory is made here; that is left to the
  // batch.
  void SetUp() override {
    dir_ = make_temp_dir();
    out_ = dir_ + "/out dir";  // a blank in a path must survive every hop
    // A failed ASSERT inside simulate() leaves only that function. The wrapper passes the failure
    // on, so that setup stops at the first day that could not be made.
    for (int i = 0; i < kDayCount; ++i) ASSERT_NO_FATAL_FAILURE(simulate(i, 0));
    write_text(dir_ + "/list.txt", "# days kept elsewhere\nsc2/2001-03-01 -d " +
                                       std::string("other/sc2-0301.arx\n"));
    write_plan(kPlanOptions, QUORL_BINARY);
  }
  // Runs after a failed test too, so a mounted file system does not stay behind. The status and
  // error text of umount are dropped, since it fails for the tests that mounted nothing.
  void TearDown() override {
    // A small file system a test mounted goes before its directory.
    std::system(("umount '" + dir_ + "/small' 2>/dev/null").c_str());
    remove_temp_dir(dir_);
  }

  // Input files of day i: (-d ARX) or (-h HK -n SCI [-p SCHK]).
  std::vector<std::string> inputs(int i) const {
    // Returns option and path in pairs, so callers step by two. Element 1 is the day's main file,
    // .arx or .hk, and tests use that path to recognise the day in a log of calls.
    const day_recipe& d = kDays[i];
    const std::string base =
        i == kListedDay ? dir_ + "/other/sc2-0301" : dir_ + "/archive/" + d.day;
    if (std::string(d.form) == "arx") return {"-d", base + ".arx"};
    std::vector<std::string> in = {"-h", base + ".hk", "-n", base + ".sci"};
    // Comes after the other two pairs, so that element 1 stays the .hk file.
    if (d.schk) in.insert(in.end(), {"-p", base + ".schk"});
    return in;
  }

  // Writes the files of day i with quorl-sim; seed_offset changes the
  // noise, damaged = -1 leaves out the day's faults, 1 adds "truncate".
  void simulate(int i, int seed_offset, int damaged = 0) {
    // The recipe fixes the start, length and seed, so simulating a day again with offset 0 gives
    // its first content back. The restart test depends on this when it mends day 0 and expects the
    // first product again.
    const day_recipe& d = kDays[i];
    const std::vector<std::string> in = inputs(i);
    // Only day 0 writes the cal.txt that the plan names. The other days send their calibration
    // file to a scratch name, so they cannot touch the one in use.
    std::vector<std::string> args = {
        "--start",
        d.start,
        "--duration",
        "120",
        "--noise",
        "1e-6",
        "--noise-slope",
        "10",
        "--seed",
        std::to_string(d.seed + seed_offset),
        "--cal",
        i == 0 ? dir_ + "/cal.txt" : dir_ + "/scratch-cal.txt"};
    const std::string file_options[] = {"--arx", "--hk", "--sci", "--schk"};
    for (size_t k = 0; k < in.size(); k += 2) {
      const std::string letter = in[k];
      // Turns quorl's input letters into quorl-sim's output options: -d to --arx, -h to --hk, -n
      // to --sci, and what remains, -p, to --schk.
      const std::string& opt = letter == "-d"   ? file_options[0]
                               : letter == "-h" ? file_options[1]
                               : letter == "-n" ? file_options[2]
                                                : file_options[3];
      args.insert(args.end(), {opt, in[k + 1]});
    }
    // With damaged = -1 nothing is added here. For the damaged day that drops its "truncate", and
    // the file comes out whole.
    for (const char* fault : d.faults)
      if (fault && damaged >= 0) args.insert(args.end(), {"--fault", fault});
    // Added to the day's own faults: day 0 with damaged = 1 gets its three faults and then the
    // cut.
    if (damaged > 0) args.insert(args.end(), {"--fault", "truncate"});
    // The files of a day share one directory, so the parent of the first is enough. mkdir -p also
    // succeeds when it exists, which lets a test simulate a day again.
    const std::string parent = in[1].substr(0, in[1].rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p '" + parent + "'").c_str()), 0);
    const program_result r = run_sim(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Replaces the whole file. Tests that want further keys append them afterwards, and a later call
  // drops them again. The relative paths in the plan are taken from dir_.
  void write_plan(const std::string& options, const std::string& quorl) {
    write_text(dir_ + "/plan",
               "# reprocessing with calibration version 3\n"
               "output = out dir\n"
               "calibration = cal.txt\n"
               "options = " +
                   options +
                   "\n"
                   "days = archive\n"
                   "list = list.txt\n"
                   "quorl = " +
                   quorl + "\n");
  }

  // Puts the options before the plan's path. The tests expect status 0 when everything asked for
  // is done, 1 when a day or a derived product is not, and 2 when the batch refuses to start.
  program_result batch(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = extra;
    args.push_back(dir_ + "/plan");
    return run_program(kBatch, args);
  }

  // quorl run alone on day i, as quorl-batch runs it, product in product.
  program_result single_run(int i, const std::string& product) const {
    // Repeats the calibration and options of a plan written with kPlanOptions, verbosity included;
    // otherwise the standard output could not be compared byte for byte. It does not fit plans
    // with other options.
    std::vector<std::string> args = inputs(i);
    args.insert(args.end(), {"-c", dir_ + "/cal.txt", "-o", product, "-a",
                             "4590:4610", "-l", "20", "-v", "113"});
    return run_quorl(args);
  }

  // Where a finished day's product belongs. A day that fails has no file of this name, but a
  // .partial.prod beside it if the plan keeps partial products.
  std::string product(int i) const {
    return out_ + "/" + kDays[i].day + ".prod";
  }

  // Files a finished batch must not leave in the output directory: any
  // ".part" file or temporary (".NAME.XXXXXX") and any record not yet
  // merged into the manifest.
  std::string leftovers() const {
    return run_program(
               "/usr/bin/find",
               {out_, "(", "-name", "*.part", "-o", "-name", "*.rec", "-o",
                "-name", "*.rec.*", "-o", "-name", ".*.??????", ")", "-print"})
        .out;
  }

  // Temporary directory of this test; everything it writes is below it, and TearDown removes it.
  std::string dir_;
  // Has to name the same directory as the plan's output line. The full file system test points it
  // elsewhere and writes its own plan to match.
  std::string out_;
};

// Runs the whole archive twice, each time from nothing, and holds every day against a single run
// of quorl. The two manifests are then compared with each other, since the number of jobs must not
// show in the results.
TEST_F(QuorlBatch, ProductsMatchSingleRunsWithOneAndFourJobs) {
  std::vector<manifest_text> manifests;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    // Without this the second round would find four days done and skip them, and four jobs would
    // never run at once.
    ASSERT_EQ(std::system(("rm -rf '" + out_ + "'").c_str()), 0);
    const program_result r = batch({"-j", jobs});
    // The damaged day fails in both rounds; the other four must finish all the same.
    EXPECT_EQ(r.status, 1) << r.err;
    for (int i = 0; i < kDayCount; ++i) {
      SCOPED_TRACE(kDays[i].day);
      const std::string alone = dir_ + "/alone.prod";
      const program_result s = single_run(i, alone);
      EXPECT_EQ(s.status, kDays[i].status);
      const std::string base = out_ + "/" + kDays[i].day;
      EXPECT_EQ(read_text(base + ".stdout"), s.out);
      EXPECT_EQ(read_text(base + ".stderr"), s.err);
      EXPECT_FALSE(file_exists(product(i) + ".part"));
      if (kDays[i].status == 0) {
        // Guards the comparison below: two products that are both almost empty would be equal too.
        EXPECT_GT(packets_output_of(s.out), 100);
        EXPECT_EQ(read_file(product(i)), read_file(alone));
      } else {
        // The run wrote entries before the cut record: kept under a name
        // that no one takes for a whole day's product.
        EXPECT_GT(read_file(alone).size(), 0u);
        EXPECT_FALSE(file_exists(product(i)));
        EXPECT_EQ(read_file(base + ".partial.prod"), read_file(alone));
        // The whole error text is compared, so a stray message or a complaint about a good day
        // fails here. The line quoted from the day's own error file is indented by two blanks.
        EXPECT_EQ(r.err,
                  "quorl-batch: day sc1/2001-03-04 failed with status "
                  "1; last lines of " +
                      out_ + "/sc1/2001-03-04.stderr:\n  " + s.err);
      }
    }
    EXPECT_NE(r.out.find("day sc1/2001-03-04: failed with status 1\n"),
              std::string::npos);
    // The numbers overlap: the failed day counts among the 5 run and again as the 1 not done.
    EXPECT_NE(r.out.find("quorl-batch: 5 days: 5 run, 0 done before, 1 not "
                         "done; manifest " +
                         out_ + "/manifest.csv\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(leftovers(), "");
    manifests.push_back(read_manifest(out_ + "/manifest.csv"));
  }
  // The same rows, whatever the order the days ended in, but for the times
  // and the host.
  ASSERT_EQ(manifests[0].rows.size(), manifests[1].rows.size());
  for (size_t k = 0; k < manifests[0].rows.size(); ++k) {
    // Only the two time columns are taken out. The host column stays in the comparison, which
    // holds because both rounds run on the same machine.
    for (auto* m : {&manifests[0], &manifests[1]}) {
      m->rows[k].erase("wall_time_s");
      m->rows[k].erase("finished_utc");
    }
    EXPECT_EQ(manifests[0].rows[k], manifests[1].rows[k]);
  }
}

// Checks the manifest against other sources: files are measured and summed again here, the skip
// counts come from the recipe of faults, and the packet and entry counts from a single run of
// quorl.
TEST_F(QuorlBatch, ManifestRowDescribesEachDay) {
  const program_result r = batch({"-j", "4"});
  EXPECT_EQ(r.status, 1);
  const manifest_text m = read_manifest(out_ + "/manifest.csv");
  // Proves that the columns exist under their names, which the checks on empty columns below
  // cannot do by themselves.
  EXPECT_EQ(m.header, kHeader);
  ASSERT_EQ(m.rows.size(), static_cast<size_t>(kDayCount));
  for (int i = 0; i < kDayCount; ++i) {
    const day_recipe& d = kDays[i];
    SCOPED_TRACE(d.day);
    // A copy, so that operator[] can be used on it; that gives an empty string for a name the row
    // does not have.
    std::map<std::string, std::string> row = m.rows[i];  // sorted by day
    EXPECT_EQ(row["#fields"], "");
    EXPECT_EQ(row["day"], d.day);
    EXPECT_EQ(row["form"], d.form);
    // Every input file that the day has, and only those.
    std::map<std::string, std::string> files = {
        {"-d", "arx"}, {"-h", "hk"}, {"-n", "sci"}, {"-p", "schk"}};
    const std::vector<std::string> in = inputs(i);
    for (size_t k = 0; k < in.size(); k += 2) {
      const std::string kind = files[in[k]];
      EXPECT_EQ(row[kind + "_file"], in[k + 1]);
      EXPECT_EQ(row[kind + "_size"], size_of(in[k + 1]));
      EXPECT_EQ(row[kind + "_sha256"], sha256_of(in[k + 1]));
      // What stays in the map are the kinds this day lacks. For the third day -h and -n are
      // removed, so the arx and schk columns must be empty.
      files.erase(in[k]);
    }
    for (const auto& absent : files)
      EXPECT_EQ(row[absent.second + "_file"] + row[absent.second + "_size"] +
                    row[absent.second + "_sha256"],
                "");
    EXPECT_EQ(row["calibration_file"], dir_ + "/cal.txt");
    EXPECT_EQ(row["calibration_sha256"], sha256_of(dir_ + "/cal.txt"));
    EXPECT_EQ(row["calibration_version"], "3");
    EXPECT_EQ(row["quorl_options"], kRunOptions);
    EXPECT_EQ(row["quorl_version"], QUORL_VERSION);
    EXPECT_EQ(row["exit_status"], std::to_string(d.status));
    EXPECT_EQ(row["despin_sun_spike_skips"], std::to_string(d.despin_sun));
    EXPECT_EQ(row["reset_spike_skips"], std::to_string(d.reset));
    EXPECT_EQ(row["power_limit_skips"], std::to_string(d.power));
    EXPECT_EQ(row["mixed_gain_skips"], std::to_string(d.mixed));
    EXPECT_EQ(row["error_missing_sub_blocks"],
              std::to_string(d.missing_sub_blocks));
    // Counters for things that did not happen read "0" and not empty, on the failed day as well.
    for (const char* none :
         {"error_eof_reassembly", "error_incorrect_block",
          "error_middle_or_last_block", "error_block_overrun", "error_other",
          "resync_lines"})
      EXPECT_EQ(row[none], "0") << none;
    EXPECT_GE(std::stod(row["wall_time_s"]), 0.0);
    // Checks the form only: ten characters of date, a T, eight of time and a Z make 20, as in
    // 2001-03-05T01:02:03Z.
    EXPECT_EQ(row["finished_utc"].size(), 20u);
    // Leaves its product in alone.prod, from which the entry counts below are taken for good and
    // failed days alike.
    const program_result s = single_run(i, dir_ + "/alone.prod");
    if (d.status == 0) {
      const int output = packets_output_of(s.out);
      EXPECT_EQ(row["packets_output"], std::to_string(output));
      // Day 0 gives 0 + 1 + 1 + 1 = 3. The lost block of the second day is not part of the sum; it
      // counts as an error, not as a skipped packet.
      EXPECT_EQ(row["packets_skipped"],
                std::to_string(d.despin_sun + d.reset + d.power + d.mixed));
      EXPECT_EQ(row["product_file"], std::string(d.day) + ".prod");
      // One entry per packet output, so the size follows from the summary line.
      EXPECT_EQ(row["product_size"], std::to_string(output * kEntryBytes));
      EXPECT_EQ(row["product_sha256"], sha256_of(product(i)));
      EXPECT_EQ(row["stderr_tail"], "");
      EXPECT_EQ(row["partial_product_file"] + row["partial_product_entries"] +
                    row["fatal_message"],
                "");
    } else {
      // A run that ends early prints no summary and leaves no whole product, so these columns are
      // empty rather than 0.
      EXPECT_EQ(row["packets_output"] + row["packets_skipped"] +
                    row["product_file"] + row["product_size"] +
                    row["product_sha256"],
                "");
      // quorl writes a single line here, so the column is that line without its line break.
      // Several lines would be joined with " | ".
      EXPECT_EQ(row["stderr_tail"] + "\n", s.err);
      EXPECT_EQ(row["fatal_message"] + "\n", s.err);
      EXPECT_EQ(row["partial_product_file"],
                std::string(d.day) + ".partial.prod");
      // The integer division counts whole entries and drops a cut one.
      EXPECT_EQ(
          row["partial_product_entries"],
          std::to_string(read_file(dir_ + "/alone.prod").size() / kEntryBytes));
    }
    // Without -t every entry is in the spinning antenna frame; the spin
    // phase is valid only where sun pulses came in.
    const std::vector<int> n = entry_counts(read_file(dir_ + "/alone.prod"));
    EXPECT_GT(n[0], 0);
    EXPECT_EQ(row["entries_frame0"], std::to_string(n[0]));
    for (const char* other :
         {"entries_frame1", "entries_frame2", "entries_frame3"})
      EXPECT_EQ(row[other], "0") << other;
    EXPECT_EQ(row["entries_spin_phase"], std::to_string(n[4]));
    // Checks both directions: days with sun pulses must have a valid phase somewhere, and archive
    // days nowhere.
    EXPECT_EQ(n[4] > 0, std::string(d.form) == "hk_sci");
    EXPECT_EQ(row["warnings"], "");
  }
}

// Asks for something that most of the days cannot deliver and expects the batch to say so: in the
// warnings column, on standard error, and again at a restart.
TEST_F(QuorlBatch, ManifestTellsWhatTheDaysDidNotGive) {
  // De-spun frame asked: the archive days have no sun pulses at all, and
  // the second day a spacecraft housekeeping file without any.
  write_text(dir_ + "/archive/sc1/2001-03-02.schk", "");
  // Writes the plan first and appends to it on the next line; the other way round the added key
  // would be lost.
  write_plan("-t 1", QUORL_BINARY);
  write_text(dir_ + "/plan", read_text(dir_ + "/plan") + "partial = no\n");
  const program_result r = batch({"-j", "4"});
  EXPECT_EQ(r.status, 1);
  const manifest_text m = read_manifest(out_ + "/manifest.csv");
  ASSERT_EQ(m.rows.size(), static_cast<size_t>(kDayCount));
  std::string report;
  for (int i = 0; i < kDayCount; ++i) {
    SCOPED_TRACE(kDays[i].day);
    const auto& row = m.rows[i];
    if (kDays[i].status != 0) {
      // partial = no: a day cut short keeps nothing.
      EXPECT_FALSE(file_exists(out_ + "/" + kDays[i].day + ".partial.prod"));
      EXPECT_EQ(row.at("partial_product_file"), "");
      EXPECT_NE(row.at("fatal_message"), "");
      continue;
    }
    const std::vector<int> n = entry_counts(read_file(product(i)));
    // The fifth count, valid spin phases, is left out because those entries already count under a
    // frame.
    const int total = n[0] + n[1] + n[2] + n[3];
    const std::string frames[] = {"entries_frame0", "entries_frame1",
                                  "entries_frame2", "entries_frame3"};
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(row.at(frames[k]), std::to_string(n[k])) << frames[k];
    EXPECT_EQ(row.at("entries_spin_phase"), std::to_string(n[4]));
    std::string expected;
    // Of the good days only this one gets sun pulses here: the file of the second day was emptied
    // above, and archive days have none.
    if (i == 2) {
      // Correlator sun pulses: every entry once the first pulse is in.
      EXPECT_GT(n[1], 0);
      // Entries before the first pulse still have no phase. If there are none of those, expected
      // stays empty and the day must give no warning at all.
      if (n[0] > 0)
        expected = "-t 1 asked; " + std::to_string(n[0]) + " of " +
                   std::to_string(total) + " entries in frame 0: no spin phase";
    } else {
      EXPECT_EQ(n[4], 0);
      // Makes sure that the warning's number is a real count and not that of an empty product.
      EXPECT_GT(n[0], total / 2);
      expected = "-t 1 asked; " + std::to_string(n[0]) + " of " +
                 std::to_string(total) +
                 " entries in frame 0: no spin phase (" +
                 (i == 1 ? "-p file gave no sun pulses"
                         : "no -p file and no correlator packets on the "
                           "archive path") +
                 ")";
    }
    EXPECT_EQ(row.at("warnings"), expected);
    if (!expected.empty())
      report += "quorl-batch: day " + std::string(kDays[i].day) +
                ": warning: " + expected + "\n";
  }
  // The warnings are searched for as one block, so they must follow each other directly and in the
  // order of the days, even though four jobs may end in any order.
  EXPECT_NE(r.err.find(report), std::string::npos) << r.err;
  // A restart lists them again, from the manifest.
  const program_result again = batch({"-j", "4"});
  EXPECT_NE(again.err.find(report), std::string::npos) << again.err;
}

TEST_F(QuorlBatch, RestartRunsOnlyDaysNotDoneWithTheSameInputs) {
  // A quorl that logs each day it is given.
  const std::string log = dir_ + "/calls.log";
  make_executable(dir_ + "/quorl-logged",
                  "#!/bin/sh\n[ $# -gt 0 ] && echo \"$*\" >> '" + log +
                      "'\nexec '" + QUORL_BINARY + "' \"$@\"\n");
  write_plan(kPlanOptions, dir_ + "/quorl-logged");
  size_t calls_seen = 0;
  // Runs the batch and returns the days quorl was run on since last time.
  auto run_batch = [&](int expected_status, const char* jobs = "4") {
    const program_result r = batch({"-j", jobs});
    EXPECT_EQ(r.status, expected_status) << r.out << r.err;
    const std::vector<std::string> calls = split_lines(read_text(log));
    std::vector<std::string> days;
    for (size_t k = calls_seen; k < calls.size(); ++k)
      for (int i = 0; i < kDayCount; ++i)
        if (calls[k].find(inputs(i)[1] + " ") != std::string::npos)
          days.push_back(kDays[i].day);
    calls_seen = calls.size();
    std::sort(days.begin(), days.end());
    return days;
  };
  auto products = [&]() {
    std::vector<std::vector<uint8_t>> bytes;
    for (int i = 0; i < kDayCount; ++i) bytes.push_back(read_file(product(i)));
    return bytes;
  };
  using days = std::vector<std::string>;
  const std::string damaged = kDays[kDamagedDay].day;

  {
    SCOPED_TRACE("first run: every day");
    EXPECT_EQ(run_batch(1),
              days({"sc1/2001-03-01", "sc1/2001-03-02", "sc1/2001-03-03",
                    damaged, "sc2/2001-03-01"}));
  }
  const std::vector<std::vector<uint8_t>> first = products();
  const manifest_text first_manifest = read_manifest(out_ + "/manifest.csv");
  {
    SCOPED_TRACE("again: only the failed day");
    EXPECT_EQ(run_batch(1), days({damaged}));
    EXPECT_EQ(products(), first);
    const manifest_text m = read_manifest(out_ + "/manifest.csv");
    ASSERT_EQ(m.lines.size(), first_manifest.lines.size());
    for (int i = 0; i < kDayCount; ++i) {
      if (i == kDamagedDay) continue;
      EXPECT_EQ(m.lines[i], first_manifest.lines[i]);
    }
  }
  {
    SCOPED_TRACE("new science file for one day");
    ASSERT_NO_FATAL_FAILURE(simulate(2, 10));
    EXPECT_EQ(run_batch(1), days({"sc1/2001-03-03", damaged}));
    EXPECT_NE(read_file(product(2)), first[2]);
    EXPECT_EQ(read_file(product(1)), first[1]);
    EXPECT_NE(row_of(read_manifest(out_ + "/manifest.csv"), kDays[2].day)
                  .at("sci_sha256"),
              row_of(first_manifest, kDays[2].day).at("sci_sha256"));
  }
  {
    SCOPED_TRACE("interrupted: product still under its temporary name, no row");
    // The temporary name of DAY.prod is .DAY.prod.XXXXXX beside it.
    const std::string p = product(1);
    const std::string part = p.substr(0, p.rfind('/') + 1) + "." +
                             p.substr(p.rfind('/') + 1) + ".Ab12Cd";
    ASSERT_EQ(std::rename(p.c_str(), part.c_str()), 0);
    const std::string path = out_ + "/manifest.csv";
    std::string kept;
    for (const std::string& line : split_lines(read_text(path)))
      if (line.rfind(std::string(kDays[1].day) + ",", 0) != 0)
        kept += line + "\n";
    write_text(path, kept);
    EXPECT_EQ(run_batch(1), days({"sc1/2001-03-02", damaged}));
    EXPECT_EQ(read_file(product(1)), first[1]);
    EXPECT_FALSE(file_exists(part));
    EXPECT_EQ(row_of(read_manifest(path), kDays[1].day).at("exit_status"), "0");
  }
  {
    SCOPED_TRACE("a done day damaged: its old product goes");
    ASSERT_NO_FATAL_FAILURE(simulate(0, 0, 1));
    EXPECT_EQ(run_batch(1), days({"sc1/2001-03-01", damaged}));
    EXPECT_FALSE(file_exists(product(0)));
  }
  {
    SCOPED_TRACE("both damaged days mended: the batch succeeds");
    ASSERT_NO_FATAL_FAILURE(simulate(0, 0));
    ASSERT_NO_FATAL_FAILURE(simulate(kDamagedDay, 0, -1));
    EXPECT_EQ(run_batch(0), days({"sc1/2001-03-01", damaged}));
    EXPECT_EQ(read_file(product(0)), first[0]);
  }
  {
    SCOPED_TRACE("other options: every day again");
    write_plan("-a 4590:4610 -l 30", dir_ + "/quorl-logged");
    EXPECT_EQ(run_batch(0),
              days({"sc1/2001-03-01", "sc1/2001-03-02", "sc1/2001-03-03",
                    damaged, "sc2/2001-03-01"}));
    EXPECT_EQ(run_batch(0), days({}));
    const manifest_text m = read_manifest(out_ + "/manifest.csv");
    EXPECT_EQ(m.rows.size(), static_cast<size_t>(kDayCount));
    for (const auto& row : m.rows)
      EXPECT_EQ(row.at("quorl_options"), "-a 4590:4610 -l 30 -v 112");
  }
  {
    SCOPED_TRACE("one job, a product touched, the next day's gone");
    // The touched product is summed again; the days after it still run.
    ASSERT_EQ(
        run_program("/usr/bin/touch", {"-d", "2001-03-01 00:00:00", product(0)})
            .status,
        0);
    ASSERT_EQ(std::remove(product(1).c_str()), 0);
    EXPECT_EQ(run_batch(0, "1"), days({"sc1/2001-03-02"}));
    EXPECT_TRUE(file_exists(product(1)));
  }
}

// Kills a batch at a chosen point and starts a second one on what is left. The wrapper logs the
// runs that reached their end, and the count per day tells whether the restart kept finished work
// and repeated only what was lost.
TEST_F(QuorlBatch, KilledBatchRestartsOnlyTheDaysThatDidNotFinish) {
  // A quorl that logs each run it finishes and, when the file "kill" names
  // one of its arguments, kills the batch with SIGKILL: the whole session
  // (a crashed node, a scheduler's time limit) before or after running
  // quorl, or only the batch's own process (the out-of-memory killer).
  const std::string wrapped = dir_ + "/quorl-wrapped";
  // The kill file is removed at the first match, so the restart is not killed too. Field 5 of
  // /proc/PID/stat, counted from 0, is the session id; splitting at blanks finds it because the
  // wrapper's own file name has none. A kill "before" leaves no line in ended.log, while "during"
  // and "main" come after the line is written.
  make_executable(wrapped,
                  "#!/bin/bash\n"
                  "[ $# -eq 0 ] && exec '" +
                      std::string(QUORL_BINARY) +
                      "'\n"
                      "pattern='' when=''\n"
                      "[ -f '" +
                      dir_ + "/kill' ] && read -r pattern when < '" + dir_ +
                      "/kill'\n"
                      "hit=''\n"
                      "if [ -n \"$pattern\" ] && [[ \" $* \" == *\" $pattern "
                      "\"* ]]; then hit=$when; rm -f '" +
                      dir_ +
                      "/kill'; fi\n"
                      "read -r -a st < /proc/$$/stat\n"
                      "sid=${st[5]}\n"
                      "[ \"$hit\" = before ] && pkill -KILL -s \"$sid\"\n"
                      "'" +
                      QUORL_BINARY +
                      "' \"$@\"\n"
                      "status=$?\n"
                      "echo \"$*\" >> '" +
                      dir_ +
                      "/ended.log'\n"
                      "[ \"$hit\" = during ] && pkill -KILL -s \"$sid\"\n"
                      "[ \"$hit\" = main ] && kill -KILL \"$sid\"\n"
                      "exit $status\n");
  write_plan(kPlanOptions, wrapped);
  // Made with the real quorl, outside the batch and its log, so these runs do not enter the counts
  // below.
  std::vector<std::vector<uint8_t>> alone(kDayCount);
  for (int i = 0; i < kDayCount; ++i) {
    ASSERT_EQ(single_run(i, dir_ + "/alone.prod").status, kDays[i].status);
    alone[i] = read_file(dir_ + "/alone.prod");
  }
  const std::string lock = out_ + "/.quorl-batch/lock";
  struct kill_case {
    const char* what;
    // Index into kDays; its main input file is what the wrapper looks for among its arguments.
    int day;           // the day whose run the kill comes with
    const char* when;  // before, during (after quorl, before its files are
                       // kept) or main (the batch's process alone)
    int damaged;       // a day whose product is altered after the kill (its
                       // size kept), or -1
    int twice;         // the good day run to its end twice (once before the
                       // kill, which caught it before it was kept), or -1
  } cases[] = {
      {"before the first day", 0, "before", -1, -1},
      {"during the second day", 1, "during", -1, 1},
      {"after the third day", 3, "before", -1, -1},
      // The second day ends after the batch's process (and GNU parallel may
      // run more days); each leaves its record for the batch to sync, which
      // the restart does once the product proves whole.
      {"the batch's process alone, during the second day", 1, "main", -1, -1},
      {"the same, the second day's product altered", 1, "main", 1, 1},
  };
  for (const kill_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(
        std::system(("rm -rf '" + out_ + "' '" + dir_ + "/ended.log'").c_str()),
        0);
    // The wrapper reads path and moment as two words, so the path must not hold a blank.
    write_text(dir_ + "/kill", inputs(c.day)[1] + " " + c.when + "\n");
    // In a session of its own, so that the kill reaches the batch and
    // everything it started, and nothing else.
    const program_result killed =
        run_program("/usr/bin/setsid", {kBatch, "-j", "1", dir_ + "/plan"});
    // A batch that ended by itself would have an exit status; -1 is what the killed one gives. The
    // file being gone then proves that the wrapper caused it at the chosen day.
    EXPECT_EQ(killed.status, -1) << killed.out << killed.err;
    EXPECT_FALSE(file_exists(dir_ + "/kill"));
    // Days that outlive the batch's process hold the lock until they end.
    ASSERT_EQ(run_program("/usr/bin/flock", {lock, "true"}).status, 0);
    // A record cut short by the kill is never taken for a finished day.
    write_text(out_ + "/.quorl-batch/done/sc2/2001-03-01.rec.part",
               "ROW\tsc2/2001-03-01,arx");
    if (c.damaged >= 0) {
      std::vector<uint8_t> bytes = read_file(product(c.damaged));
      ASSERT_GT(bytes.size(), 100u);
      // Flips one bit and leaves the size as it was, so that only a check of the content can tell
      // that the product no longer fits its record.
      bytes[100] ^= 1;
      write_file(product(c.damaged), bytes);
    }
    const program_result r = batch({"-j", "1"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Runs of each day to their end, by both batches: a good day that was
    // kept before the kill never runs again.
    std::vector<int> runs(kDayCount, 0);
    // Adds up both batches, since the log is emptied only at the start of a case.
    for (const std::string& call : split_lines(read_text(dir_ + "/ended.log")))
      for (int i = 0; i < kDayCount; ++i)
        if (call.find(inputs(i)[1] + " ") != std::string::npos) ++runs[i];
    for (int i = 0; i < kDayCount; ++i) {
      if (kDays[i].status != 0) continue;
      // Killed "before", a day has no line from the first batch and one from the restart: 1.
      // Killed "during", it was logged and then lost: 2. With the batch's process alone killed,
      // the record survives and the count stays 1, unless the altered product makes the restart
      // run the day again: 2.
      EXPECT_EQ(runs[i], i == c.twice ? 2 : 1) << kDays[i].day;
    }
    const manifest_text m = read_manifest(out_ + "/manifest.csv");
    ASSERT_EQ(m.rows.size(), static_cast<size_t>(kDayCount));
    for (int i = 0; i < kDayCount; ++i) {
      SCOPED_TRACE(kDays[i].day);
      const auto& row = m.rows[i];
      EXPECT_EQ(row.at("day"), kDays[i].day);
      EXPECT_EQ(row.at("exit_status"), std::to_string(kDays[i].status));
      if (kDays[i].status != 0) continue;
      EXPECT_EQ(read_file(product(i)), alone[i]);
      EXPECT_EQ(row.at("product_sha256"), sha256_of(product(i)));
      EXPECT_EQ(row.at("product_size"), size_of(product(i)));
    }
    // Covers the half record planted above too: the restart must clear it away, not merely ignore
    // it.
    EXPECT_EQ(leftovers(), "");
    // With -n flock fails at once if the lock is held, so this shows that the restart released it.
    EXPECT_EQ(run_program("/usr/bin/flock", {"-n", lock, "true"}).status, 0);
  }
}

// Bytes free for files on the file system of path; -1 when unknown.
long long free_bytes(const std::string& path) {
  // Counts the blocks open to ordinary users, not those reserved for root.
  struct statvfs fs;
  if (statvfs(path.c_str(), &fs) != 0) return -1;
  // Widened before the multiplication, so that the product cannot overflow a narrower type.
  return static_cast<long long>(fs.f_bavail) * fs.f_frsize;
}

TEST_F(QuorlBatch, FullFileSystemLosesNoRecordedDay) {
  // The output directory on a 1 MB tmpfs; where this test may not mount
  // one, on a file-size limit instead.
  const std::string small = dir_ + "/small";
  ASSERT_EQ(std::system(("mkdir '" + small + "'").c_str()), 0);
  const bool tmpfs = std::system(("mount -t tmpfs -o size=1m tmpfs '" + small +
                                  "' 2>/dev/null")
                                     .c_str()) == 0;
  std::printf("[ info ] full file system: %s\n",
              tmpfs ? "a 1 MB tmpfs that fills"
                    : "a file-size limit of 64 KB (no tmpfs could be "
                      "mounted)");
  out_ = small + "/out";
  // A quorl that fills the file system from the run whose arguments hold
  // what the file "fill" names on (topping it up at every run, as the
  // failed days give their room back), and logs each run it finishes.
  const std::string wrapped = dir_ + "/quorl-filling";
  make_executable(wrapped,
                  "#!/bin/bash\n"
                  "[ $# -eq 0 ] && exec '" +
                      std::string(QUORL_BINARY) +
                      "'\n"
                      "pattern=''\n"
                      "[ -f '" +
                      dir_ + "/fill' ] && read -r pattern < '" + dir_ +
                      "/fill'\n"
                      "if [ -n \"$pattern\" ] && [[ \" $* \" == *\" $pattern "
                      "\"* ]]; then\n"
                      "  touch '" +
                      dir_ +
                      "/filling'\n"
                      "fi\n"
                      "[ -f '" +
                      dir_ + "/filling' ] && dd if=/dev/zero of='" + small +
                      "/filler' bs=4k oflag=append conv=notrunc 2>/dev/null\n"
                      "'" +
                      QUORL_BINARY +
                      "' \"$@\"\n"
                      "status=$?\n"
                      "echo \"$*\" >> '" +
                      dir_ +
                      "/ended.log'\n"
                      "exit $status\n");
  auto plan = [&](const std::string& options) {
    write_text(dir_ + "/plan",
               "output = small/out\ncalibration = cal.txt\n"
               "options = " +
                   options +
                   "\ndays = archive\nlist = list.txt\n"
                   "quorl = " +
                   wrapped + "\n");
  };
  size_t ended = 0;
  // The days run since the last call, by index.
  auto rerun = [&]() {
    const std::vector<std::string> calls =
        split_lines(read_text(dir_ + "/ended.log"));
    std::vector<int> days;
    for (size_t k = ended; k < calls.size(); ++k)
      for (int i = 0; i < kDayCount; ++i)
        if (calls[k].find(inputs(i)[1] + " ") != std::string::npos)
          days.push_back(i);
    ended = calls.size();
    return days;
  };
  // Every day in days is named on standard error with the reason.
  auto named = [&](const program_result& r, const std::vector<int>& days,
                   const std::string& reason) {
    for (int i : days) {
      const std::string head =
          "quorl-batch: day " + std::string(kDays[i].day) + " not done: ";
      const size_t at = r.err.find(head);
      ASSERT_NE(at, std::string::npos) << kDays[i].day << "\n" << r.err;
      const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
      EXPECT_NE(line.find("cannot write " + out_ + "/"), std::string::npos)
          << line;
      EXPECT_NE(line.find(": " + reason), std::string::npos) << line;
    }
  };
  const std::string manifest = out_ + "/manifest.csv";
  const std::string kept_line =
      "manifest not written, the finished days are "
      "kept in " +
      out_ + "/.quorl-batch/done\n";
  if (!tmpfs) {
    plan(kPlanOptions);
    ASSERT_EQ(batch({"-j", "1"}).status, 1);
    const std::string before = read_text(manifest);
    plan("-a 4590:4610 -l 30");
    const program_result r =
        run_program("/bin/bash", {"-c", "ulimit -f 64; exec \"$0\" \"$@\"",
                                  kBatch, "-j", "1", dir_ + "/plan"});
    EXPECT_EQ(r.status, 1);
    named(r, {0, 1, 2, 4}, "File too large");
    EXPECT_EQ(read_text(manifest), before);
    return;
  }
  {
    SCOPED_TRACE("full from the third day on, before any manifest");
    plan(kPlanOptions);
    write_text(dir_ + "/fill", inputs(2)[1] + "\n");
    const program_result r = batch({"-j", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(rerun(), std::vector<int>({0, 1, 2, 3, 4}));
    named(r, {2, 3, 4}, "No space left on device");
    EXPECT_NE(r.err.find("quorl-batch: cannot write " + manifest +
                         ": No space left on device\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find(kept_line), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(manifest));
  }
  std::string full_manifest;
  {
    SCOPED_TRACE("room again: the kept days join the manifest, not run again");
    ASSERT_EQ(std::remove((small + "/filler").c_str()), 0);
    ASSERT_EQ(std::remove((dir_ + "/fill").c_str()), 0);
    ASSERT_EQ(std::remove((dir_ + "/filling").c_str()), 0);
    const program_result r = batch({"-j", "1"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(rerun(), std::vector<int>({2, 3, 4}));
    const manifest_text m = read_manifest(manifest);
    ASSERT_EQ(m.rows.size(), static_cast<size_t>(kDayCount));
    for (int i = 0; i < kDayCount; ++i)
      EXPECT_EQ(m.rows[i].at("exit_status"), std::to_string(kDays[i].status));
    EXPECT_EQ(leftovers(), "");
    full_manifest = read_text(manifest);
    write_text(manifest + ".before", full_manifest);
  }
  {
    SCOPED_TRACE("new options, room for one day: the other rows stay");
    plan("-a 4590:4610 -l 30");
    // Leaves 200 kB, fewer than the five days need; the rest goes when the
    // second day starts.
    const long long room = free_bytes(small) - 200 * 1024;
    ASSERT_GT(room, 0);
    ASSERT_EQ(std::system(("head -c " + std::to_string(room) +
                           " /dev/zero > '" + small + "/ballast'")
                              .c_str()),
              0);
    write_text(dir_ + "/fill", inputs(1)[1] + "\n");
    const program_result r = batch({"-j", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(rerun(), std::vector<int>({0, 1, 2, 3, 4}));
    EXPECT_NE(r.err.find("quorl-batch: warning: the 5 days to run may write "
                         "about "),
              std::string::npos)
        << r.err;
    EXPECT_NE(
        r.err.find(" to " + out_ + ", which has 0.2 MB (204800 bytes) free\n"),
        std::string::npos)
        << r.err;
    named(r, {1, 2, 3, 4}, "No space left on device");
    // Whether the room the failed days gave back holds a new manifest or
    // not, every row is kept: the first day's new row in the new one, or
    // the old manifest untouched (and the row in its record).
    const manifest_text before = read_manifest(manifest + ".before");
    const manifest_text m = read_manifest(manifest);
    ASSERT_EQ(m.lines.size(), before.lines.size());
    if (r.out.find(kept_line) != std::string::npos) {
      EXPECT_EQ(read_text(manifest), full_manifest);
    } else {
      EXPECT_NE(r.out.find("; manifest " + manifest + "\n"), std::string::npos)
          << r.out;
      EXPECT_EQ(m.rows[0].at("quorl_options"), "-a 4590:4610 -l 30 -v 112");
      for (size_t k = 1; k < m.lines.size(); ++k)
        EXPECT_EQ(m.lines[k], before.lines[k]);
    }
  }
  {
    SCOPED_TRACE("room again");
    ASSERT_EQ(std::remove((small + "/filler").c_str()), 0);
    ASSERT_EQ(std::remove((dir_ + "/fill").c_str()), 0);
    ASSERT_EQ(std::remove((dir_ + "/filling").c_str()), 0);
    ASSERT_EQ(std::remove((small + "/ballast").c_str()), 0);
    const program_result r = batch({"-j", "1"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(rerun(), std::vector<int>({1, 2, 3, 4}));
    const manifest_text m = read_manifest(manifest);
    ASSERT_EQ(m.rows.size(), static_cast<size_t>(kDayCount));
    for (const auto& row : m.rows)
      EXPECT_EQ(row.at("quorl_options"), "-a 4590:4610 -l 30 -v 112");
    EXPECT_EQ(leftovers(), "");
  }
#if defined(QUORL_EXPORT_BINARY) && defined(QUORL_PLOT_BINARY)
  {
    SCOPED_TRACE("derived products asked: counted in the estimate");
    ASSERT_EQ(symlink(QUORL_EXPORT_BINARY, (dir_ + "/quorl-export").c_str()),
              0);
    ASSERT_EQ(symlink(QUORL_PLOT_BINARY, (dir_ + "/quorl-plot").c_str()), 0);
    write_text(dir_ + "/plan",
               read_text(dir_ + "/plan") + "netcdf = yes\nspectrogram = yes\n");
    const program_result r = batch({"-j", "1"});
    EXPECT_NE(r.err.find("quorl-batch: warning: the 5 days to run may write "
                         "about "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" bytes; the netCDF and polarization files taken as "
                         "large as their products, a picture as 1 MB) to " +
                         out_ + ", which has "),
              std::string::npos)
        << r.err;
  }
#endif
}

TEST_F(QuorlBatch, ReportsEveryProblemOfThePlanAtOnce) {
  ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "/days/sc3'").c_str()), 0);
  for (const char* name : {"both.arx", "both.hk", "both.sci", "sc3/lone.hk",
                           "sc3/lone.schk", "orphan.sci", "good.arx"})
    write_text(dir_ + "/days/" + name, "");
  // A day file that is a link to nothing must not leave its day out unseen.
  ASSERT_EQ(symlink("nowhere.arx", (dir_ + "/days/sc3/gone.arx").c_str()), 0);
  write_text(dir_ + "/list.txt",
             "# kept elsewhere\n"
             "x/../y -d good.arx\n"
             "gone -h gone.hk -n gone.sci\n"
             "d1 -d x.arx -h x.hk\n");
  write_text(dir_ + "/plan",
             "output = out dir\ndays = days\nlist = list.txt\n"
             "options = -t 1\nquorl = " +
                 std::string(QUORL_BINARY) + "\n");
  for (const char* check : {"", "--check"}) {
    SCOPED_TRACE(*check ? "--check" : "a batch");
    std::vector<std::string> args;
    if (*check) args.push_back(check);
    const program_result r = batch(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quorl-batch: days: " + dir_ +
                         "/days/sc3/gone.arx is not a readable file\n"
                         "quorl-batch: days: " +
                         dir_ +
                         "/days/both has both an archive file and HK/SCI "
                         "files\n"
                         "quorl-batch: days: " +
                         dir_ +
                         "/days/orphan has orphan.sci but no orphan.hk\n"
                         "quorl-batch: days: " +
                         dir_ +
                         "/days/sc3/lone has lone.hk but no lone.sci\n"
                         "quorl-batch: " +
                         dir_ +
                         "/list.txt:2: 'x/../y' is not a usable day name\n"
                         "quorl-batch: " +
                         dir_ + "/list.txt:3: cannot read " + dir_ +
                         "/gone.hk\n"
                         "quorl-batch: " +
                         dir_ + "/list.txt:3: cannot read " + dir_ +
                         "/gone.sci\n"
                         "quorl-batch: " +
                         dir_ +
                         "/list.txt:4: a day needs -d ARX [-p SCHK], or -h "
                         "HK -n SCI [-p SCHK]\n"
                         "quorl-batch: 8 problems in " +
                         dir_ + "/plan; no day run\n");
    EXPECT_FALSE(file_exists(out_));
  }
  {
    SCOPED_TRACE("--check of a usable plan, before and after a batch");
    write_plan(kPlanOptions, QUORL_BINARY);
    write_text(dir_ + "/list.txt",
               "sc2/2001-03-01 -d " + std::string("other/sc2-0301.arx\n"));
    const std::string would =
        "day sc1/2001-03-01: would run (not run before)\n"
        "day sc1/2001-03-02: would run (not run before)\n"
        "day sc1/2001-03-03: would run (not run before)\n"
        "day sc1/2001-03-04: would run (not run before)\n"
        "day sc2/2001-03-01: would run (not run before)\n";
    program_result r = batch({"--check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, would +
                         "quorl-batch: 5 days: 5 would run, 0 done "
                         "before; plan " +
                         dir_ + "/plan is usable\n");
    EXPECT_FALSE(file_exists(out_));
    ASSERT_EQ(batch({"-j", "4"}).status, 1);
    ASSERT_NO_FATAL_FAILURE(simulate(2, 10));
    r = batch({"--check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "day sc1/2001-03-01: done before\nday sc1/2001-03-02: done "
              "before\nday sc1/2001-03-03: would run (its input files changed "
              "on disk; not run if their SHA-256 is the same)\n"
              "day sc1/2001-03-04: would run (ended with status 1 before)\n"
              "day sc2/2001-03-01: done before\nquorl-batch: 5 "
              "days: 2 would run, 3 done before; plan " +
                  dir_ + "/plan is usable\n");
  }
}

// Modification time of path [ns], 0 when it is not there.
long long mtime_ns(const std::string& path) {
  // Tests compare this time before and after a batch to see whether a file was written again.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  // Seconds alone would miss a file written twice within one second; the nanoseconds tell the two
  // apart.
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
         st.st_mtim.tv_nsec;
}

TEST_F(QuorlBatch, DerivedProductsAreMadeFromFinishedProductsOnly) {
#if !defined(QUORL_EXPORT_BINARY) || !defined(QUORL_PLOT_BINARY)
  GTEST_SKIP() << "quorl-export or quorl-plot is not built";
#else
  write_text(dir_ + "/plan",
             read_text(dir_ + "/plan") + "netcdf = yes\nspectrogram = yes\n");
  program_result r = batch({"-j", "4"});
  EXPECT_EQ(r.status, 1) << r.err;
  manifest_text m = read_manifest(out_ + "/manifest.csv");
  ASSERT_EQ(m.rows.size(), static_cast<size_t>(kDayCount));
  std::map<std::string, long long> times;
  for (int i = 0; i < kDayCount; ++i) {
    SCOPED_TRACE(kDays[i].day);
    const auto& row = m.rows[i];
    const std::string base = out_ + "/" + kDays[i].day;
    if (kDays[i].status != 0) {
      // Nothing derived from a day that did not finish.
      EXPECT_FALSE(file_exists(base + ".nc"));
      EXPECT_FALSE(file_exists(base + ".png"));
      EXPECT_EQ(row.at("netcdf_file") + row.at("spectrogram_file"), "");
      continue;
    }
    for (const char* kind : {"netcdf", "spectrogram"}) {
      const std::string file = row.at(std::string(kind) + "_file");
      EXPECT_EQ(file,
                std::string(kDays[i].day) + (kind[0] == 'n' ? ".nc" : ".png"));
      EXPECT_EQ(row.at(std::string(kind) + "_size"),
                size_of(out_ + "/" + file));
      EXPECT_EQ(row.at(std::string(kind) + "_sha256"),
                sha256_of(out_ + "/" + file));
      EXPECT_EQ(row.at(std::string(kind) + "_options"), "");
      times[out_ + "/" + file] = mtime_ns(out_ + "/" + file);
    }
    // The picture is quorl-plot's of the day's product.
    const std::string alone = dir_ + "/alone.png";
    ASSERT_EQ(run_program(QUORL_PLOT_BINARY, {"-o", alone, product(i)}).status,
              0);
    EXPECT_EQ(read_file(base + ".png"), read_file(alone));
    // Its thumbnail for the page, beside it.
    const std::string thumb = dir_ + "/alone.thumb.png";
    ASSERT_EQ(
        run_program(QUORL_PLOT_BINARY, {"--thumbnail", "-o", thumb, product(i)})
            .status,
        0);
    EXPECT_EQ(read_file(base + ".thumb.png"), read_file(thumb));
    const std::vector<uint8_t> nc = read_file(base + ".nc");
    ASSERT_GE(nc.size(), 4u);
    EXPECT_EQ(std::string(nc.begin() + 1, nc.begin() + 4), "HDF");
    times[product(i)] = mtime_ns(product(i));
  }
  auto unchanged_except = [&](const std::string& remade) {
    for (const auto& t : times) {
      if (t.first == remade) continue;
      EXPECT_EQ(mtime_ns(t.first), t.second) << t.first;
    }
  };
  {
    SCOPED_TRACE("again: nothing made again");
    r = batch({"-j", "4"});
    EXPECT_EQ(r.status, 1) << r.err;
    unchanged_except("");
    EXPECT_NE(r.out.find("day sc1/2001-03-01: done before, skipped\n"),
              std::string::npos)
        << r.out;
  }
  {
    SCOPED_TRACE("a picture gone: only it is made again");
    const std::string png = out_ + "/" + kDays[0].day + ".png";
    ASSERT_EQ(std::remove(png.c_str()), 0);
    r = batch({"--check"});
    EXPECT_NE(r.out.find("day sc1/2001-03-01: done before; would make "
                         "spectrogram (not there)\n"),
              std::string::npos)
        << r.out;
    r = batch({"-j", "4"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("day sc1/2001-03-01: done before; made spectrogram\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(file_exists(png));
    unchanged_except(png);
    m = read_manifest(out_ + "/manifest.csv");
    EXPECT_EQ(m.rows[0].at("spectrogram_sha256"), sha256_of(png));
  }
  {
    SCOPED_TRACE("a thumbnail gone: the spectrogram is made again with it");
    const std::string png = out_ + "/" + kDays[0].day + ".png";
    const std::string thumb = out_ + "/" + kDays[0].day + ".thumb.png";
    ASSERT_EQ(std::remove(thumb.c_str()), 0);
    times[png] = mtime_ns(png);
    r = batch({"--check"});
    EXPECT_NE(r.out.find("day sc1/2001-03-01: done before; would make "
                         "spectrogram (thumbnail not there)\n"),
              std::string::npos)
        << r.out;
    r = batch({"-j", "4"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("day sc1/2001-03-01: done before; made spectrogram\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(file_exists(thumb));
    unchanged_except(png);
  }
#ifdef QUORL_WAVES_BINARY
  {
    SCOPED_TRACE("polarization files, then with another averaging time");
    write_plan("-t 1", QUORL_BINARY);
    write_text(dir_ + "/plan", read_text(dir_ + "/plan") + "waves = 60\n");
    r = batch({"-j", "4"});
    EXPECT_EQ(r.status, 1) << r.err;
    // Only the day with correlator sun pulses has de-spun entries.
    const std::string waves = out_ + "/" + kDays[2].day + ".waves.nc";
    m = read_manifest(out_ + "/manifest.csv");
    EXPECT_EQ(m.rows[2].at("waves_file"),
              std::string(kDays[2].day) + ".waves.nc");
    EXPECT_EQ(m.rows[2].at("waves_sha256"), sha256_of(waves));
    EXPECT_EQ(m.rows[2].at("waves_options"), "--average 60");
    EXPECT_EQ(m.rows[0].at("waves_file"), "");
    EXPECT_NE(m.rows[0]
                  .at("warnings")
                  .find(" | waves not made: quorl-waves: no entry to analyse"),
              std::string::npos)
        << m.rows[0].at("warnings");
    EXPECT_NE(r.err.find("quorl-batch: day sc1/2001-03-01: warning: waves not "
                         "made: quorl-waves: "),
              std::string::npos)
        << r.err;
    const long long made = mtime_ns(waves);
    const long long product_made = mtime_ns(product(2));
    std::string plan = read_text(dir_ + "/plan");
    plan.replace(plan.find("waves = 60"), 10, "waves = 30");
    write_text(dir_ + "/plan", plan);
    r = batch({"--check"});
    EXPECT_NE(r.out.find("day sc1/2001-03-03: done before; would make waves "
                         "(asked with other options)\n"),
              std::string::npos)
        << r.out;
    r = batch({"-j", "4"});
    EXPECT_NE(r.out.find("day sc1/2001-03-03: done before; made waves\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(mtime_ns(waves), made);
    EXPECT_EQ(mtime_ns(product(2)), product_made);
    EXPECT_EQ(read_manifest(out_ + "/manifest.csv").rows[2].at("waves_options"),
              "--average 30");
  }
#endif
  {
    SCOPED_TRACE("a tool that is not there: the plan is refused");
    ASSERT_EQ(std::system(("mkdir '" + dir_ + "/bin' && ln -s '" +
                           QUORL_BINARY + "' '" + dir_ + "/bin/quorl'")
                              .c_str()),
              0);
    write_plan(kPlanOptions, dir_ + "/bin/quorl");
    write_text(dir_ + "/plan",
               read_text(dir_ + "/plan") + "waves = 60\nnetcdf = yes\n");
    // PATH holds the quorl named alone, so that a quorl-export or
    // quorl-waves installed on this machine is not found either.
    r = run_program("/usr/bin/env", {"PATH=" + dir_ + "/bin", kBatch, "-j", "4",
                                     dir_ + "/plan"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "quorl-batch: netcdf = yes: cannot find quorl-export "
              "beside " +
                  dir_ +
                  "/bin/quorl or on PATH\n"
                  "quorl-batch: waves = 60: cannot find quorl-waves "
                  "beside " +
                  dir_ +
                  "/bin/quorl or on PATH\n"
                  "quorl-batch: 2 problems in " +
                  dir_ + "/plan; no day run\n");
  }
#endif
}

TEST_F(QuorlBatch, DerivedProductNotMadeIsAWarningAndLeavesTheBatchUnfinished) {
#ifndef QUORL_EXPORT_BINARY
  GTEST_SKIP() << "quorl-export is not built";
#else
  // A quorl-export that fails as on a full disk, then the real one.
  const std::string bin = dir_ + "/bin";
  ASSERT_EQ(std::system(("mkdir '" + bin + "' && ln -s '" + QUORL_BINARY +
                         "' '" + bin + "/quorl'")
                            .c_str()),
            0);
  const std::string message =
      "quorl-export: cannot write x.nc: No space left on device";
  make_executable(bin + "/quorl-export",
                  "#!/bin/sh\necho '" + message + "' >&2\nexit 1\n");
  write_text(dir_ + "/plan",
             "output = out dir\ncalibration = cal.txt\n"
             "options = " +
                 std::string(kPlanOptions) +
                 "\nlist = list.txt\nquorl = bin/quorl\n"
                 "netcdf = yes\n");
  const std::string day = kDays[kListedDay].day;
  const std::string page_row = "\" data-day=\"" + day + "\">";
  // What a killed tool left: its temporary files go, other files stay.
  const std::string base = out_ + "/" + day;
  ASSERT_EQ(std::system(
                ("mkdir -p '" + base.substr(0, base.rfind('/')) + "'").c_str()),
            0);
  const std::string left[] = {".nc.Ab12Cd", ".waves.nc.x9Y8z7", ".png.QQ11rr"};
  const std::string name = day.substr(day.rfind('/') + 1);
  for (const std::string& end : left)
    write_text(
        out_ + "/" + day.substr(0, day.rfind('/') + 1) + "." + name + end, "");
  write_text(base + ".notes", "");
  program_result r = batch({"-j", "1"});
  for (const std::string& end : left)
    EXPECT_FALSE(file_exists(out_ + "/" + day.substr(0, day.rfind('/') + 1) +
                             "." + name + end));
  EXPECT_TRUE(file_exists(base + ".notes"));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("quorl-batch: 1 day: 1 run, 0 done before, 0 not "
                       "done, 1 without every derived product asked for; "),
            std::string::npos)
      << r.out;
  std::map<std::string, std::string> row =
      row_of(read_manifest(out_ + "/manifest.csv"), day);
  EXPECT_EQ(row["exit_status"], "0");
  EXPECT_EQ(row["netcdf_file"], "");
  EXPECT_EQ(row["warnings"], "netcdf not made: " + message);
  EXPECT_NE(read_text(out_ + "/index.html").find("<p class=\"totals\">1 day: "),
            std::string::npos);
  EXPECT_NE(read_text(out_ + "/index.html")
                .find("<tr class=\"day missing" + page_row),
            std::string::npos);
  ASSERT_EQ(std::remove((bin + "/quorl-export").c_str()), 0);
  ASSERT_EQ(symlink(QUORL_EXPORT_BINARY, (bin + "/quorl-export").c_str()), 0);
  r = batch({"-j", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("day " + day + ": done before; made netcdf\n"),
            std::string::npos)
      << r.out;
  // The warning of the earlier run is not said again: it no longer holds.
  EXPECT_EQ(r.err.find("not made"), std::string::npos) << r.err;
  row = row_of(read_manifest(out_ + "/manifest.csv"), day);
  EXPECT_EQ(row["netcdf_file"], day + ".nc");
  EXPECT_EQ(row["warnings"], "");
  EXPECT_NE(
      read_text(out_ + "/index.html").find("<tr class=\"day done" + page_row),
      std::string::npos);
  // The day runs again with other options and its netCDF file cannot be
  // made: the one of its old product goes with that product.
  ASSERT_TRUE(file_exists(base + ".nc"));
  ASSERT_EQ(std::remove((bin + "/quorl-export").c_str()), 0);
  make_executable(bin + "/quorl-export",
                  "#!/bin/sh\necho '" + message + "' >&2\nexit 1\n");
  write_text(
      dir_ + "/plan",
      "output = out dir\ncalibration = cal.txt\n"
      "options = -a 4590:4610 -l 30\nlist = list.txt\nquorl = bin/quorl\n"
      "netcdf = yes\n");
  r = batch({"-j", "1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(file_exists(base + ".nc"));
  EXPECT_EQ(row_of(read_manifest(out_ + "/manifest.csv"), day)["netcdf_file"],
            "");
#endif
}

// Asks for both file formats of the products and of the polarization analysis, then removes one
// CDF file. The other files must stay as they are, which shows that each format is tracked on its
// own.
TEST_F(QuorlBatch, CdfFilesAreMadeAndMadeAgainAsTheNetcdfFilesAre) {
#if !defined(QUORL_EXPORT_BINARY) || !defined(QUORL_WAVES_BINARY)
  GTEST_SKIP() << "quorl-export or quorl-waves is not built";
#else
  // The global attributes a CDF file must have, from the metadata file.
  write_text(dir_ + "/meta.txt",
             "project = ISTP>International Solar-Terrestrial Physics\n"
             "mission = Test Mission\nplatform = T1>Test-1\n"
             "instrument = WAV>Three-component wave instrument\n"
             "creator_name = A. Scientist\ninstitution = Institut de Test\n"
             "product_version = 01\n"
             "Discipline = Space Physics>Magnetospheric Science\n"
             "Instrument_type = Plasma Waves\n");
  // The de-spun frame is needed for the polarization files; with the usual options no day would
  // give any.
  write_plan("-t 1", QUORL_BINARY);
  write_text(dir_ + "/plan", read_text(dir_ + "/plan") +
                                 "netcdf = yes\ncdf = yes\nwaves = 60\n"
                                 "waves_cdf = yes\nmetadata = meta.txt\n");
  program_result r = batch({"-j", "4"});
  EXPECT_EQ(r.status, 1) << r.err;
  manifest_text m = read_manifest(out_ + "/manifest.csv");
  ASSERT_EQ(m.rows.size(), static_cast<size_t>(kDayCount));
  // The plan names the file relative to itself, while the recorded option holds the full path.
  const std::string meta = "--metadata " + dir_ + "/meta.txt";
  const std::vector<uint8_t> magic = {0xcd, 0xf3, 0x00, 0x01};
  for (int i = 0; i < kDayCount; ++i) {
    SCOPED_TRACE(kDays[i].day);
    const auto& row = m.rows[i];
    const std::string base = out_ + "/" + kDays[i].day;
    if (kDays[i].status != 0) {
      EXPECT_FALSE(file_exists(base + ".cdf"));
      EXPECT_EQ(row.at("cdf_file") + row.at("waves_cdf_file"), "");
      continue;
    }
    EXPECT_EQ(row.at("cdf_file"), std::string(kDays[i].day) + ".cdf");
    EXPECT_EQ(row.at("cdf_size"), size_of(base + ".cdf"));
    EXPECT_EQ(row.at("cdf_sha256"), sha256_of(base + ".cdf"));
    EXPECT_EQ(row.at("cdf_options"), meta);
    const std::vector<uint8_t> cdf = read_file(base + ".cdf");
    ASSERT_GE(cdf.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(cdf.begin(), cdf.begin() + 4), magic);
  }
  // Only the day with correlator sun pulses has de-spun entries to analyse.
  const std::string waves = out_ + "/" + kDays[2].day + ".waves.cdf";
  EXPECT_EQ(m.rows[2].at("waves_cdf_file"),
            std::string(kDays[2].day) + ".waves.cdf");
  EXPECT_EQ(m.rows[2].at("waves_cdf_sha256"), sha256_of(waves));
  // The averaging time comes before the metadata file, and the text has to match exactly.
  EXPECT_EQ(m.rows[2].at("waves_cdf_options"), "--average 60 " + meta);
  EXPECT_NE(
      m.rows[0]
          .at("warnings")
          .find(" | waves_cdf not made: quorl-waves: no entry to analyse"),
      std::string::npos)
      << m.rows[0].at("warnings");

  // A CDF file gone: only it is made again, the netCDF file is left.
  const std::string cdf = out_ + "/" + kDays[2].day + ".cdf";
  // Made by the same tool from the same product as the file removed below, so a changed time here
  // would mean that more was redone than was missing.
  const std::string nc = out_ + "/" + kDays[2].day + ".nc";
  const long long nc_time = mtime_ns(nc);
  const long long waves_time = mtime_ns(waves);
  ASSERT_EQ(std::remove(cdf.c_str()), 0);
  r = batch({"--check"});
  EXPECT_NE(r.out.find(std::string("day ") + kDays[2].day +
                       ": done before; would make cdf (not there)\n"),
            std::string::npos)
      << r.out;
  r = batch({"-j", "4"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(file_exists(cdf));
  EXPECT_EQ(mtime_ns(nc), nc_time);
  EXPECT_EQ(mtime_ns(waves), waves_time);
  m = read_manifest(out_ + "/manifest.csv");
  EXPECT_EQ(m.rows[2].at("cdf_sha256"), sha256_of(cdf));
#endif
}

// Feeds the batch a fixed text in place of quorl's output, so that the number of lines of each
// kind is known, and compares the manifest's counters with it. The same run covers awkward
// characters in names and messages and a product cut in its first entry.
TEST_F(QuorlBatch, CountsEachDiagnosticKind) {
  // A stand-in for quorl with a standard output that holds every kind, a
  // different number of each, and lines that look alike but count for none.
  const std::string banner = "QUORL version  " QUORL_VERSION;
  // The four kinds of skip appear 2, 1, 3 and 4 times, so swapped columns would show, and add up
  // to the 10 skipped of the summary. The Resync lines name 7 blocks in 6 lines, and the column
  // counts lines. An error text that fits no known kind goes to error_other.
  const std::string text =
      banner +
      "\n"
      "Read calibration file /cal, version 7\n"
      "ProcFFT: Pkt time 2001/03/01 10:00:10.804000, MC count  450, VS 0, "
      "spinphase  0.0000, FFT count  5\n"
      "ProcFFT: 2001/03/01 10:00:17.996000 de-spin bug or sun pulse spike "
      "skipped, phase 2044\n"
      "ProcFFT: 2001/03/01 10:00:18.996000 de-spin bug or sun pulse spike "
      "skipped, phase 2045\n"
      "ProcFFT: 2001/03/01 10:00:25.719111 reset spike skipped, MC count 4600\n"
      "ProcFFT: 2001/03/01 10:00:34.412000 power limit spike skipped, power "
      "34.5\n"
      "ProcFFT: 2001/03/01 10:00:35.412000 power limit spike skipped, power "
      "34.5\n"
      "ProcFFT: 2001/03/01 10:00:36.412000 power limit spike skipped, power "
      "34.5\n"
      "ProcFFT: 2001/03/01 10:00:27.260000 mixed gain skipped\n"
      "ProcFFT: 2001/03/01 10:00:28.260000 mixed gain skipped\n"
      "ProcFFT: 2001/03/01 10:00:29.260000 mixed gain skipped\n"
      "ProcFFT: 2001/03/01 10:00:30.260000 mixed gain skipped\n"
      "Error: (2001/03/01 10:00:30.912000) EOF found or error reading file "
      "during re-assembly\n"
      "Error: (2001/03/01 10:00:31.912000) Incorrect block found during "
      "re-assembly\n"
      "... blkpos = 1, source = 1, size = 10+20\n"
      "Error: (2001/03/01 10:00:32.912000) Incorrect block found during "
      "re-assembly\n"
      "... blkpos = 2, source = 1, size = 10+20\n"
      "Error: (2001/03/01 10:00:33.912000) Incorrect block found during "
      "re-assembly\n"
      "... blkpos = 2, source = 1, size = 10+20\n"
      "Error: (2001/03/01 10:00:34.912000) One or more sub-blocks appear to "
      "be missing\n"
      "Error: (2001/03/01 10:00:34.912000) One or more sub-blocks appear to "
      "be missing\n"
      "Error: (2001/03/01 10:00:34.912000) One or more sub-blocks appear to "
      "be missing\n"
      "Error: (2001/03/01 10:00:34.912000) One or more sub-blocks appear to "
      "be missing\n"
      "Error: (2001/03/01 10:00:34.912000) One or more sub-blocks appear to "
      "be missing\n"
      "Error: (2001/03/01 10:00:35.912000) Middle or last block when single "
      "or first expected\n"
      "... blkpos = 2, source = 1, size = 10+20\n"
      "Error: (2001/03/01 10:00:35.912000) Middle or last block when single "
      "or first expected\n"
      "... blkpos = 2, source = 1, size = 10+20\n"
      "Error: (2001/03/01 10:00:36.912000) Instrument block overruns "
      "telemetry block\n"
      "Error: (2001/03/01 10:00:37.912000) Instrument block overruns "
      "telemetry block\n"
      "Error: (2001/03/01 10:00:38.912000) Instrument block overruns "
      "telemetry block\n"
      "Error: (2001/03/01 10:00:38.912000) Instrument block overruns "
      "telemetry block\n"
      "Error: (2001/03/01 10:00:39.912000) a message of a later version\n"
      "Resync: (10:00:05) 1 excess science blocks read.\n"
      "Resync: (10:00:10) 2 excess science blocks read.\n"
      "Resync: (10:00:15) 1 excess science blocks read.\n"
      "Resync: (10:00:20) 1 excess science blocks read.\n"
      "Resync: (10:00:25) 1 excess science blocks read.\n"
      "Resync: (10:00:30) 1 excess science blocks read.\n"
      "proc_file_def: status -1 on HK file.\n"
      "Finished processing, 12 packets output, 10 skipped.\n";
  write_text(dir_ + "/day.stdout", text);
  // Its arguments are logged; it writes three bytes of product and two
  // lines on standard error, one with a comma and quotes.
  make_executable(dir_ + "/fake-quorl",
                  "#!/bin/sh\n"
                  "if [ $# -eq 0 ]; then echo '" +
                      banner +
                      "'; exit 0; fi\n"
                      "echo \"$*\" > '" +
                      dir_ +
                      "/args'\n"
                      "while [ $# -gt 1 ]; do\n"
                      "  [ \"$1\" = -o ] && printf abc > \"$2\"\n"
                      "  shift\n"
                      "done\n"
                      "cat '" +
                      dir_ +
                      "/day.stdout'\n"
                      "echo 'first line' >&2\n"
                      "echo 'he said \"no\", twice' >&2\n");
  // The comma in the file name forces the manifest to quote the field.
  write_text(dir_ + "/one-day.txt", "d1 -d a,b.arx\n");
  write_text(dir_ + "/a,b.arx", "not read");
  write_text(dir_ + "/plan",
             "output = out dir\ncalibration = cal.txt\n"
             "options = -v 5 -t 1 -v 2\nlist = one-day.txt\n"
             "quorl = fake-quorl\n");
  const program_result r = batch();
  EXPECT_EQ(r.status, 0) << r.err;
  // Three bytes are less than one entry, so there are no entries and 3 bytes left over; both
  // remarks are joined into one line.
  EXPECT_EQ(r.err,
            "quorl-batch: day d1: warning: no entries in the product | the "
            "product ends with 3 bytes of a cut entry\n");
  // Both -v options are taken out and one is put at the end with the last value: 2 + 112 = 114,
  // where the first would have given 117. The product goes to a descriptor that the batch has
  // opened, not to a name.
  EXPECT_EQ(read_text(dir_ + "/args"), "-d " + dir_ + "/a,b.arx -c " + dir_ +
                                           "/cal.txt -o /dev/fd/3 -t 1 -v "
                                           "114\n");
  const manifest_text m = read_manifest(out_ + "/manifest.csv");
  ASSERT_EQ(m.rows.size(), 1u);
  std::map<std::string, std::string> row = m.rows[0];
  const std::pair<const char*, const char*> expected[] = {
      {"calibration_version", "7"},
      {"quorl_options", "-t 1 -v 114"},
      {"exit_status", "0"},
      {"packets_output", "12"},
      {"packets_skipped", "10"},
      {"despin_sun_spike_skips", "2"},
      {"reset_spike_skips", "1"},
      {"power_limit_skips", "3"},
      {"mixed_gain_skips", "4"},
      {"error_eof_reassembly", "1"},
      {"error_incorrect_block", "3"},
      {"error_missing_sub_blocks", "5"},
      {"error_middle_or_last_block", "2"},
      {"error_block_overrun", "4"},
      {"error_other", "1"},
      {"resync_lines", "6"},
      {"product_file", "d1.prod"},
      {"product_size", "3"},
      {"product_sha256",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"stderr_tail", "first line | he said \"no\", twice"},
  };
  // Neither the comma in the path nor the comma and quotes in the error text have split the row.
  EXPECT_EQ(row["#fields"], "");
  EXPECT_EQ(row["arx_file"], dir_ + "/a,b.arx");  // quoted for its comma
  for (const auto& e : expected) EXPECT_EQ(row[e.first], e.second) << e.first;
  EXPECT_EQ(read_text(out_ + "/d1.prod"), "abc");
}

// Shares the archive days between two hosts by way of GNU parallel, with a script in place of ssh
// that runs the commands here. The products must equal those of local runs.
TEST_F(QuorlBatch, RunsDaysOnOtherHostsThroughSsh) {
  // An ssh that runs the command here and logs the host it was asked for.
  // sshd gives the remote command the user's login shell in SHELL, which
  // GNU parallel's remote worker runs the job with; the test's own
  // environment may have none (CI), so set it as sshd would.
  make_executable(dir_ + "/fake-ssh",
                  "#!/bin/bash\n"
                  "export SHELL=/bin/bash\n"
                  "while [ $# -gt 0 ]; do case $1 in -*) shift;; *) break;; "
                  "esac; done\n"
                  "echo \"$1\" >> '" +
                      dir_ +
                      "/hosts'\n"
                      "shift\n"
                      "[ \"${1:-}\" = -- ] && shift\n"
                      "exec bash -c \"$*\"\n");
  // Without a calibration file: the unit calibration, version 0.
  write_text(dir_ + "/plan",
             "output = out dir\noptions = -t 1\ndays = archive\n"
             "quorl = " +
                 std::string(QUORL_BINARY) + "\n");
  // Run through env, so that the variable is set for this batch alone and not for the test's own
  // process.
  const program_result r =
      run_program("/usr/bin/env", {"PARALLEL_SSH=" + dir_ + "/fake-ssh", kBatch,
                                   "-S", "1/hostA,1/hostB", dir_ + "/plan"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> hosts =
      split_lines(read_text(dir_ + "/hosts"));
  // One connection for each of the four days; that both hosts had a share is tested next.
  EXPECT_EQ(hosts.size(), 4u);
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), "hostA"), hosts.end());
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), "hostB"), hosts.end());
  const manifest_text m = read_manifest(out_ + "/manifest.csv");
  ASSERT_EQ(m.rows.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kDays[i].day);
    std::vector<std::string> args = inputs(i);
    // No -c, as in the plan, and verbosity 0 + 112.
    args.insert(args.end(),
                {"-o", dir_ + "/alone.prod", "-t", "1", "-v", "112"});
    EXPECT_EQ(run_quorl(args).status, 0);
    EXPECT_EQ(read_file(product(i)), read_file(dir_ + "/alone.prod"));
    EXPECT_EQ(m.rows[i].at("calibration_version"), "0");
    EXPECT_EQ(m.rows[i].at("calibration_file"), "");
  }
  EXPECT_EQ(m.rows[kDamagedDay].at("exit_status"), "1");
}

// Goes through plans with one mistake each and expects a refusal that names it and leaves no state
// behind. The last part tries a sound plan on an output directory that is in use.
TEST_F(QuorlBatch, RefusesUnusablePlans) {
  // Added at the end of each plan, so that a missing quorl is not a second problem and the faulty
  // line keeps its number.
  const std::string q = std::string("quorl = ") + QUORL_BINARY + "\n";
  struct refusal {
    const char* what;
    std::string plan;
    std::string list;                    // list.txt
    std::vector<std::string> day_files;  // empty files made under days/
    std::string message;  // standard error, after "quorl-batch: "
  } cases[] = {
      {"no output",
       "days = days\n" + q,
       "",
       {},
       dir_ + "/plan: no output directory (output = DIR)"},
      {"no days",
       "output = out dir\n" + q,
       "",
       {},
       dir_ + "/plan: no days (days = DIR or list = FILE)"},
      {"unknown key",
       "output = out dir\ndays = days\njobs = 4\n" + q,
       "",
       {},
       dir_ + "/plan:3: unknown key jobs"},
      {"not KEY = VALUE",
       "output = out dir\ndays = days\noutput out dir\n" + q,
       "",
       {},
       dir_ + "/plan:3: expected KEY = VALUE"},
      {"product option",
       "output = out dir\ndays = days\noptions = -t 1 -o x\n" + q,
       "",
       {},
       dir_ + "/plan:3: " + "options: -o is set by quorl-batch for each day"},
      {"input option",
       "output = out dir\ndays = days\noptions = -d x\n" + q,
       "",
       {},
       dir_ + "/plan:3: " + "options: -d is set by quorl-batch for each day"},
      {"option without value",
       "output = out dir\ndays = days\noptions = -t 1 -l\n" + q,
       "",
       {},
       dir_ + "/plan:3: " + "options: -l has no value"},
      {"verbosity not decimal",
       "output = out dir\ndays = days\noptions = -v 0x10\n" + q,
       "",
       {},
       dir_ + "/plan:3: " + "options: -v needs a decimal integer, not '0x10'"},
      {"not a quorl option",
       "output = out dir\ndays = days\noptions = -q 1\n" + q,
       "",
       {},
       dir_ + "/plan:3: " + "options: -q is not a quorl option"},
      {"day name leaving the output",
       "output = out dir\nlist = list.txt\n" + q,
       "../d1 -d x.arx\n",
       {},
       dir_ + "/list.txt:1: '../d1' is not a usable day name"},
      {"archive and HK in one list day",
       "output = out dir\nlist = list.txt\n" + q,
       "# one day\nd1 -d x.arx -h x.hk -n x.sci\n",
       {},
       dir_ + "/list.txt:2: a day needs -d ARX [-p SCHK], or -h HK -n SCI [-p "
              "SCHK]"},
      {"HK without SCI",
       "output = out dir\ndays = days\n" + q,
       "",
       {"d1.hk", "d1.schk"},
       "days: " + dir_ + "/days/d1 has d1.hk but no d1.sci"},
      {"archive and HK in one directory day",
       "output = out dir\ndays = days\n" + q,
       "",
       {"d1.arx", "d1.hk"},
       "days: " + dir_ + "/days/d1 has both an archive file and HK/SCI files"},
      {"day in the directory and the list",
       "output = out dir\ndays = days\nlist = list.txt\n" + q,
       "d1 -d x.arx\n",
       {"d1.arx"},
       dir_ + "/list.txt:1: day d1 named twice"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case with an empty day directory and no output, so that files of the case before
    // cannot add a day or a problem.
    ASSERT_EQ(std::system(("rm -rf '" + out_ + "' '" + dir_ +
                           "/days' && "
                           "mkdir '" +
                           dir_ + "/days'")
                              .c_str()),
              0);
    write_text(dir_ + "/plan", c.plan);
    write_text(dir_ + "/list.txt", c.list);
    for (const std::string& name : c.day_files)
      write_text(dir_ + "/days/" + name, "");
    const program_result r = batch();
    EXPECT_EQ(r.status, 2);
    // The full text is compared, so a second message caused by the same mistake would fail the
    // case.
    EXPECT_EQ(r.err, "quorl-batch: " + c.message +
                         "\nquorl-batch: 1 problem in " + dir_ +
                         "/plan; no day run\n");
    EXPECT_FALSE(file_exists(out_ + "/.quorl-batch"));
    EXPECT_FALSE(file_exists(out_ + "/manifest.csv"));
  }
  {
    SCOPED_TRACE("a second batch on the same output directory");
    write_plan(kPlanOptions, QUORL_BINARY);
    write_text(dir_ + "/list.txt",
               "sc2/2001-03-01 -d " + std::string("other/sc2-0301.arx\n"));
    // The lock held by another process (flock runs the second batch while
    // it holds it), with the holder's line as a batch leaves it.
    const std::string lock = out_ + "/.quorl-batch/lock";
    // The refused plans made no state directory, and flock needs it to be there to open the lock
    // file.
    ASSERT_EQ(std::system(("mkdir -p '" + out_ + "/.quorl-batch'").c_str()), 0);
    char host[256] = {};
    // The buffer is zeroed and one byte shorter for the call, so the name ends with a zero even if
    // it is cut.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string since = ", since 2001-03-05T01:02:03Z";
    // A holder on another host, and one of this host that has ended (its
    // days still running): no process has a pid that large.
    const std::pair<std::string, std::string> holders[] = {
        {"pid 4242 on host node7" + since,
         "another quorl-batch (pid 4242 on host node7" + since + ") is using " +
             out_},
        {"pid 99999999 on host " + std::string(host) + since,
         out_ + " is held by the jobs of quorl-batch pid 99999999 (on host " +
             host + since +
             "), which has ended; they release it when they end: try again "
             "in a few seconds"},
    };
    // The two holders differ in what the batch can find out: a process on another host is reported
    // as still using the directory, while one of this host that no longer exists must have left
    // jobs behind.
    for (const auto& h : holders) {
      write_text(lock, h.first + "\n");
      const program_result r =
          run_program("/usr/bin/flock", {lock, kBatch, dir_ + "/plan"});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "quorl-batch: " + h.second + "\n");
      EXPECT_FALSE(file_exists(out_ + "/manifest.csv"));
    }
    // Nobody holds it now: the next batch runs.
    EXPECT_EQ(batch({"-j", "4"}).status, 1);
    EXPECT_TRUE(file_exists(out_ + "/manifest.csv"));
  }
}

// Links planted in the output directory for every name the batch writes
// (its files, their temporary names of earlier versions, its records and
// its state) point at files outside it: the batch writes none of them,
// replaces each link with a file of its own, and finishes. A link where a
// lock or one of its directories goes is refused by name.
TEST_F(QuorlBatch, LinksPlantedInTheOutputAreNeverWrittenThrough) {
  const std::string outside = dir_ + "/outside";
  ASSERT_EQ(std::system(("mkdir -p '" + outside + "'").c_str()), 0);
  ASSERT_EQ(batch({"-j", "2"}).status, 1);
  // Every file of the batch becomes a link to a copy of it outside (the
  // state reads as before), every other name it writes, or wrote in
  // earlier versions, a link to a file outside.
  std::vector<std::string> names = {"manifest.csv",
                                    "manifest.csv.part",
                                    "index.html",
                                    ".quorl-batch/sums.tsv",
                                    ".quorl-batch/sums.tsv.part",
                                    ".quorl-batch/days",
                                    ".quorl-batch/days.part"};
  for (const day_recipe& d : kDays) {
    const std::string day = d.day;
    for (const char* end :
         {".prod", ".prod.part", ".partial.prod", ".stdout", ".stderr"})
      names.push_back(day + end);
    names.push_back(".quorl-batch/done/" + day + ".rec.part");
  }
  std::vector<std::string> kept;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string path = out_ + "/" + names[i];
    const std::string target = outside + "/" + std::to_string(i);
    ASSERT_EQ(
        std::system(
            ("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()),
        0);
    if (file_exists(path))
      ASSERT_EQ(std::rename(path.c_str(), target.c_str()), 0) << names[i];
    else
      write_text(target, "kept\n");
    kept.push_back(read_text(target));
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << names[i];
  }
  // The page's name as a link to a directory outside: the page is never
  // put into it.
  const std::string page = out_ + "/index.html";
  ASSERT_EQ(std::remove(page.c_str()), 0);
  ASSERT_EQ(mkdir((outside + "/pages").c_str(), 0755), 0);
  ASSERT_EQ(symlink((outside + "/pages").c_str(), page.c_str()), 0);
  // Other options: every day runs again and writes all its files anew.
  write_plan("-a 4590:4610 -l 30", QUORL_BINARY);
  const program_result r = batch({"-j", "2"});
  // The damaged day fails as it always does; every other day is done.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("5 days: 5 run, 0 done before, 1 not done"),
            std::string::npos)
      << r.out;
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(read_text(outside + "/" + std::to_string(i)), kept[i])
        << names[i];
  EXPECT_EQ(dir_entries(outside + "/pages"), std::vector<std::string>{});
  for (const char* name : {"manifest.csv", "index.html", "sc1/2001-03-01.prod",
                           "sc1/2001-03-01.stdout", ".quorl-batch/sums.tsv"}) {
    struct stat st;
    ASSERT_EQ(lstat((out_ + "/" + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  }
  const manifest_text m = read_manifest(out_ + "/manifest.csv");
  ASSERT_EQ(m.rows.size(), static_cast<size_t>(kDayCount));
  EXPECT_EQ(m.rows[0].at("quorl_options"), "-a 4590:4610 -l 30 -v 112");

  // Locks and the batch's directories: refused, naming the link.
  struct refused {
    const char* name;    // below the output directory
    bool directory;      // the link points at a directory
    const char* reason;  // after the path in the message
    const char* day;     // the day refused, or null: the whole batch
  } const cases[] = {
      {".quorl-batch/lock", false, " as a lock: it is a symbolic link",
       nullptr},
      {".quorl-batch/running/sc1/2001-03-02.lock", false,
       " as a lock: it is a symbolic link", "sc1/2001-03-02"},
      {".quorl-batch/running", true,
       " as a directory of the batch: it is a symbolic link", "sc1/2001-03-02"},
      {".quorl-batch", true,
       " as a directory of the batch: it is a symbolic link", nullptr},
      {"sc2", true, " as a directory of the batch: it is a symbolic link",
       "sc2/2001-03-01"},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(
        std::system(("rm -rf '" + out_ + "' '" + outside + "'/*").c_str()), 0);
    const std::string path = out_ + "/" + c.name;
    ASSERT_EQ(
        std::system(
            ("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()),
        0);
    const std::string target = outside + (c.directory ? "" : "/lock");
    if (!c.directory) write_text(target, "kept\n");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    const program_result again = batch({"-j", "1"});
    const std::string message = "cannot use " + path + c.reason + "; remove it";
    if (c.day) {
      EXPECT_EQ(again.status, 1) << again.err;
      EXPECT_NE(again.err.find("quorl-batch: day " + std::string(c.day) +
                               " not done: " + message + "\n"),
                std::string::npos)
          << again.err;
    } else {
      EXPECT_EQ(again.status, 2) << again.err;
      EXPECT_NE(again.err.find("quorl-batch: " + message + "\n"),
                std::string::npos)
          << again.err;
    }
    if (!c.directory) {
      EXPECT_EQ(read_text(target), "kept\n");
    }
    EXPECT_EQ(dir_entries(outside), c.directory
                                        ? std::vector<std::string>{}
                                        : std::vector<std::string>{"lock"});
  }
}

// The product's checksum is taken as quorl writes it: no process of the
// batch opens a day's product to read it back, with the days' records
// written by processes of their own (-j) or by the day itself (--run-day
// over ssh), and the recorded checksum is the product's.
TEST_F(QuorlBatch, ProductIsSummedAsWrittenNeverReadBack) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    if (services_required()) FAIL() << "no /usr/bin/strace (package strace)";
    GTEST_SKIP() << "no /usr/bin/strace (package strace)";
  }
  // Every read of every process, with the file each descriptor names.
  const std::string log = dir_ + "/reads.log";
  // The leak checker of the sanitizer build cannot run under a tracer.
  const program_result r = run_program(
      "/usr/bin/env", {"ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f",
                       "-qq", "-y", "-e", "trace=read,pread64,readv,mmap", "-o",
                       log, kBatch, "-j", "2", dir_ + "/plan"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  ASSERT_NE(r.out.find("5 days: 5 run, 0 done before, 1 not done"),
            std::string::npos)
      << r.out << r.err;
  const std::vector<std::string> reads = split_lines(read_text(log));
  ASSERT_FALSE(reads.empty());
  const manifest_text m = read_manifest(out_ + "/manifest.csv");
  for (int i = 0; i < kDayCount; ++i) {
    if (kDays[i].status != 0) continue;
    SCOPED_TRACE(kDays[i].day);
    const std::string named = "<" + product(i) + ">";
    for (const std::string& line : reads)
      EXPECT_EQ(line.find(named), std::string::npos) << line;
    EXPECT_EQ(row_of(m, kDays[i].day).at("product_sha256"),
              sha256_of(product(i)));
  }
}

}  // namespace
