// quorl-batch's plans: each fault an operator met in a plan as a row with
// the exact message --check gives (or the days it accepts), archive days
// with sun pulses run in both day forms, and the derived products' options
// passed from the plan to their tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quorl/version.h"
#include "support/batch_days.h"
#include "support/run_program.h"

namespace {

// Runs the quorl-batch script as a child process and holds its exit status, its two output streams
// and the files it leaves to exact text. A test writes a plan, and mostly a day list, into its own
// temporary directory, then hands the plan to batch(). The --check cases need only empty day
// files, while the full runs first simulate days with real data and afterwards read
// out/manifest.csv. Two tests place small shell scripts beside a link to quorl, so that what
// reaches the derived tools, or comes back from them, can be compared word for word.
constexpr const char* kBatch = QUORL_BATCH_SCRIPT;

// GoogleTest builds a new fixture object for each test, so dir_ and the files in it are not shared
// between tests. Within one test they are, which is why the table test below clears parts of the
// directory between rows.
class QuorlBatchPlan : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override { remove_temp_dir(dir_); }

  // Runs quorl-batch with args (the plan last, when given) under env
  // (NAME=VALUE words).
  program_result batch(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) const {
    // The env words have to come first: env(1) takes leading NAME=VALUE words as settings and the
    // next word as the program. With env {"PATH=/usr/bin:/bin"} and args {"--check", p} the
    // command is /usr/bin/env PATH=/usr/bin:/bin SCRIPT --check p. With no env words it simply
    // starts the script in the caller's environment.
    std::vector<std::string> all = env;
    all.push_back(kBatch);
    all.insert(all.end(), args.begin(), args.end());
    return run_program("/usr/bin/env", all);
  }

  // Set by SetUp. The expected messages, manifest cells and tool arguments are built from it, so
  // it has to be spelled as quorl-batch prints it.
  std::string dir_;
};

TEST_F(QuorlBatchPlan, CheckNamesEveryFaultOfAPlanWithItsLine) {
  const std::string q = std::string("quorl = ") + QUORL_BINARY + "\n";
  struct plan_case {
    const char* what;
    std::string plan;                    // after "output = out\n"
    std::string list;                    // list.txt
    std::vector<std::string> day_files;  // empty files made under days/
    std::vector<std::string> env;        // for the batch, NAME=VALUE
    int status;
    std::string out;  // standard output
    std::string err;  // standard error
  } cases[] = {
      // Archive days with sun pulses: a directory day and a list day.
      {"archive and sun pulses in a directory",
       "days = days\n" + q,
       "",
       {"d1.arx", "d1.schk"},
       {},
       0,
       "day d1: would run (not run before)\nquorl-batch: 1 day: 1 would run, 0 "
       "done before; "
       "plan " +
           dir_ + "/plan is usable\n",
       ""},
      {"archive and sun pulses in a list",
       "list = list.txt\n" + q,
       "d1 -d a.arx -p a.schk\n",
       {"../a.arx", "../a.schk"},
       {},
       0,
       "day d1: would run (not run before)\nquorl-batch: 1 day: 1 would run, 0 "
       "done before; "
       "plan " +
           dir_ + "/plan is usable\n",
       ""},
      {"sun pulses without a day",
       "days = days\n" + q,
       "",
       {"d1.schk"},
       {},
       2,
       "",
       "quorl-batch: days: " + dir_ +
           "/days/d1 has only d1.schk\nquorl-batch: 1 problem in " + dir_ +
           "/plan; no day run\n"},
      // The averaging time of the polarization files, by quorl-waves' rule.
      {"waves below the smallest bin",
       "days = days\nwaves = 0.0001\n" + q,
       "",
       {"d1.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ +
           "/plan:3: waves is no or the averaging time: --average needs 0 or "
           "a number of seconds from 0.001 to 1e8, not '0.0001'\n"
           "quorl-batch: 1 problem in " +
           dir_ + "/plan; no day run\n"},
      {"waves above the largest bin",
       "days = days\nwaves = 2e8\n" + q,
       "",
       {"d1.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ +
           "/plan:3: waves is no or the averaging time: --average needs 0 or "
           "a number of seconds from 0.001 to 1e8, not '2e8'\n"
           "quorl-batch: 1 problem in " +
           dir_ + "/plan; no day run\n"},
#ifdef QUORL_WAVES_BINARY
      // quorl-waves takes 1e3, and so does the plan.
      {"waves in exponent form",
       "days = days\nwaves = 1e3\n" + q,
       "",
       {"d1.arx"},
       {},
       0,
       "day d1: would run (not run before)\nquorl-batch: 1 day: 1 would run, 0 "
       "done before; "
       "plan " +
           dir_ + "/plan is usable\n",
       ""},
#endif
      {"bin width not positive",
       "days = days\nbin-width = 0\n" + q,
       "",
       {"d1.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ +
           "/plan:3: bin-width: --bin-width needs a positive number of Hz, "
           "not '0'\nquorl-batch: 1 problem in " +
           dir_ + "/plan; no day run\n"},
      // quorl's options, each value checked as a plan problem.
      {"every bad quorl option at once",
       "days = days\n" + q +
           "options = -r xyz -l abc -s 25:00:00 -t 5 -a 10 -b 3:x -v 1.5\n",
       "",
       {"d1.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ +
           "/plan:4: options: -r needs a finite number, not 'xyz'\n"
           "quorl-batch: " +
           dir_ +
           "/plan:4: options: -l needs a finite number, not 'abc'\n"
           "quorl-batch: " +
           dir_ +
           "/plan:4: options: -s needs a time of day hh:mm:ss, not "
           "'25:00:00'\n"
           "quorl-batch: " +
           dir_ +
           "/plan:4: options: -t needs one of quorl's frames -3, -2, 0, 1, 2, "
           "3, not '5'\n"
           "quorl-batch: " +
           dir_ +
           "/plan:4: options: -a needs MIN:MAX, two integers with MIN <= MAX, "
           "not '10'\n"
           "quorl-batch: " +
           dir_ +
           "/plan:4: options: -b needs MIN:MAX, two integers with MIN <= MAX, "
           "not '3:x'\n"
           "quorl-batch: " +
           dir_ +
           "/plan:4: options: -v needs a decimal integer, not '1.5'\n"
           "quorl-batch: 7 problems in " +
           dir_ + "/plan; no day run\n"},
      {"infinite rotation, start after end",
       "days = days\n" + q + "options = -r inf -s 12:00:00 -e 11:59:59\n",
       "",
       {"d1.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ +
           "/plan:4: options: -r needs a finite number, not 'inf'\n"
           "quorl-batch: " +
           dir_ +
           "/plan:4: options: the start (-s) is not before the end (-e)\n"
           "quorl-batch: 2 problems in " +
           dir_ + "/plan; no day run\n"},
      {"good values of every option",
       "days = days\n" + q +
           "options = -r -12.5 -l 1e3 -s 00:00:00 -e 24:00:00 -t -3 -a "
           "-5:5 -b 2038:2048 -v 0\n",
       "",
       {"d1.arx"},
       {},
       0,
       "day d1: would run (not run before)\nquorl-batch: 1 day: 1 would run, 0 "
       "done before; "
       "plan " +
           dir_ + "/plan is usable\n",
       ""},
      // The metadata file (here list.txt) is checked with the plan as its
      // tools will read it: every problem with the file's line.
      {"faults of the metadata file",
       "days = days\n" + q + "metadata = list.txt\n",
       "mission = M\nnot a line\nbin_width = -3\nmission = again\n",
       {"d1.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ +
           "/list.txt:2: expected KEY = VALUE\n"
           "quorl-batch: " +
           dir_ +
           "/list.txt:3: bin_width needs a positive number of Hz, not '-3'\n"
           "quorl-batch: " +
           dir_ +
           "/list.txt:4: mission given again (first on line 1)\n"
           "quorl-batch: 3 problems in " +
           dir_ + "/plan; no day run\n"},
      {"no metadata file",
       "days = days\n" + q + "metadata = none.txt\n",
       "",
       {"d1.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ + "/plan:4: cannot read the metadata file " +
           dir_ +
           "/none.txt\n"
           "quorl-batch: 1 problem in " +
           dir_ + "/plan; no day run\n"},
      {"CDF files without a metadata file, waves_cdf without waves",
       "days = days\n" + q + "cdf = yes\nwaves_cdf = yes\n",
       "",
       {"d1.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ +
           "/plan: cdf = yes needs the global attributes of a metadata file "
           "(metadata = FILE)\n"
           "quorl-batch: " +
           dir_ +
           "/plan: waves_cdf = yes needs the averaging time of waves = S\n"
           "quorl-batch: 2 problems in " +
           dir_ + "/plan; no day run\n"},
      // A key given twice, a comment after a value, a NUL byte: each
      // refused where it stands, never taken silently.
      {"a key twice, a comment after a value, a NUL byte",
       "days = days\n" + q +
           "partial = yes\npartial = no\noptions = -t 2 -a 1#2 # March\n" +
           std::string("netcdf = y\0es\n", 14) + "output = out#2\n",
       "",
       {"d1.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ +
           "/plan:5: partial given again (first on line 4)\n"
           "quorl-batch: " +
           dir_ +
           "/plan:6: '#' after a blank in the value of options (a comment "
           "goes on a line of its own)\n"
           "quorl-batch: " +
           dir_ +
           "/plan:7: a control character (byte 0x00)\n"
           "quorl-batch: " +
           dir_ +
           "/plan:8: output given again (first on line 1)\n"
           "quorl-batch: 4 problems in " +
           dir_ + "/plan; no day run\n"},
      // List lines: an option twice, an unclosed quote, a path with a
      // blank in quotes (read).
      {"list options twice, an unclosed quote",
       "list = list.txt\n" + q,
       "d1 -d a.arx -d b.arx\nd2 -d 'a b.arx\nd3 -d \"a b.arx\"\n"
       "d4 -h 'a b.arx' -n a\\ b.arx -p a.arx\n",
       {"../a.arx", "../b.arx", "../a b.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ +
           "/list.txt:1: -d given twice\nquorl-batch: " + dir_ +
           "/list.txt:2: an unclosed ' quote\nquorl-batch: 2 problems in " +
           dir_ + "/plan; no day run\n"},
      {"a list path with a blank",
       "list = list.txt\n" + q,
       "d3 -d \"a b.arx\"\n",
       {"../a b.arx"},
       {},
       0,
       "day d3: would run (not run before)\nquorl-batch: 1 day: 1 would run, "
       "0 done before; plan " +
           dir_ + "/plan is usable\n",
       ""},
      // Days whose files would take another day's names, or the batch's.
      {"days whose names meet",
       "days = days\nlist = list.txt\n" + q,
       "x1 -d a.arx\nx1.prod/y -d a.arx\nmanifest.csv/y -d a.arx\n",
       {"d1.arx", "d1.waves.arx", "d1.thumb.arx", "d1.partial.arx", "../a.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ +
           "/days: day d1.partial would write d1.partial.prod, a name of day "
           "d1\n"
           "quorl-batch: " +
           dir_ +
           "/days: day d1.thumb would write d1.thumb.png, a name of day d1\n"
           "quorl-batch: " +
           dir_ +
           "/days: day d1.waves would write d1.waves.nc, a name of day d1\n"
           "quorl-batch: " +
           dir_ +
           "/list.txt:2: day x1.prod/y would write x1.prod, a name of day "
           "x1\n"
           "quorl-batch: " +
           dir_ +
           "/list.txt:3: day manifest.csv/y would write manifest.csv, the "
           "batch's own manifest.csv\n"
           "quorl-batch: 5 problems in " +
           dir_ + "/plan; no day run\n"},
      // Files the plan names that are not there, each with its line.
      {"missing files with their lines",
       "days = nodir\nlist = nolist.txt\ncalibration = nocal.txt\n" + q,
       "",
       {},
       {},
       2,
       "",
       "quorl-batch: " + dir_ + "/plan:4: cannot read the calibration file " +
           dir_ + "/nocal.txt\nquorl-batch: " + dir_ + "/plan:2: days: " +
           dir_ + "/nodir is not a directory\nquorl-batch: " + dir_ +
           "/plan:3: cannot read the list " + dir_ +
           "/nolist.txt\nquorl-batch: 3 problems in " + dir_ +
           "/plan; no day run\n"},
      {"a quorl the plan names that is not there",
       "days = days\nquorl = bin/none\n",
       "",
       {"d1.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ + "/plan:3: cannot find quorl " + dir_ +
           "/bin/none\nquorl-batch: 1 problem in " + dir_ +
           "/plan; no day run\n"},
      // The calibration file as quorl reads it.
      {"a calibration file quorl refuses",
       "days = days\ncalibration = list.txt\n" + q,
       "\x13\x37 random bytes, no header\n",
       {"d1.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ + "/plan:3: quorl refuses " + dir_ +
           "/list.txt: Error reading calibration file header\nquorl-batch: 1 "
           "problem in " +
           dir_ + "/plan; no day run\n"},
      // CDF files through the CDF writer's own rule of the keys it needs.
      {"cdf = yes without the CDF keys",
       "days = days\n" + q + "metadata = list.txt\ncdf = yes\n",
       "mission = M\nproject = P\nDiscipline = Space Physics>Magnetospheric "
       "Science\n",
       {"d1.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ + "/plan:5: cdf = yes: " + dir_ +
           "/list.txt lacks the keys of global attributes the ISTP guidelines "
           "require of a CDF file: Source_name (or platform), Descriptor (or "
           "instrument), Data_version (or product_version), PI_name (or "
           "creator_name), PI_affiliation (or institution), Instrument_type\n"
           "quorl-batch: 1 problem in " +
           dir_ + "/plan; no day run\n"},
      // A data set name the CDF writer would refuse, refused by the check.
      {"cdf = yes with a source name that cannot name the data set",
       "days = days\n" + q + "metadata = list.txt\ncdf = yes\n",
       "project = P\nmission = M\nplatform = T 1>Test one\ninstrument = "
       "WAV>Wave "
       "instrument\ncreator_name = A\ninstitution = I\nproduct_version = "
       "1\nDiscipline = Space Physics>Magnetospheric Science\n"
       "Instrument_type = Plasma Waves\n",
       {"d1.arx"},
       {},
       2,
       "",
       "quorl-batch: " + dir_ + "/plan:5: cdf = yes: " + dir_ +
           "/list.txt:3: platform 'T 1>Test one': its short name 'T 1' "
           "(before '>', or the whole value without one) goes into "
           "Logical_source and Logical_file_id and may hold only letters, "
           "digits and '-' (no blank, '/' or '_'); give SHORT>long name\n"
           "quorl-batch: 1 problem in " +
           dir_ + "/plan; no day run\n"},
      // quorl beside quorl-batch when the plan and PATH give none.
      {"quorl beside quorl-batch",
       "days = days\n",
       "",
       {"d1.arx"},
       {"PATH=/usr/bin:/bin"},
       0,
       "day d1: would run (not run before)\nquorl-batch: 1 day: 1 would run, 0 "
       "done before; "
       "plan " +
           dir_ + "/plan is usable\n",
       ""},
  };
  for (const plan_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "/days' '" + dir_ +
                           "/out' && mkdir '" + dir_ + "/days'")
                              .c_str()),
              0);
    write_text(dir_ + "/plan", "output = out\n" + c.plan);
    write_text(dir_ + "/list.txt", c.list);
    for (const std::string& name : c.day_files)
      write_text(dir_ + "/days/" + name, "");
    const program_result r = batch({"--check", dir_ + "/plan"}, c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(dir_ + "/out"));
  }
}

TEST_F(QuorlBatchPlan, CommandLineFaultsNameThemselves) {
  write_text(dir_ + "/plan", "output = out\ndays = days\n");
  struct line_case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--bogus", dir_ + "/plan"},
       "quorl-batch: unknown option '--bogus'\nTry 'quorl-batch --help'.\n"},
      {{dir_ + "/plan", "-j"}, "quorl-batch: -j needs a value\n"},
      {{dir_ + "/plan", dir_ + "/other"},
       "quorl-batch: one plan only, not also '" + dir_ + "/other'\n"},
      // Counts: one strict reader, with --check as without.
      {{"--check", "-j", "abc", dir_ + "/plan"},
       "quorl-batch: -j needs a number of days at once from 1 to 4096, or a "
       "percentage of the cores from 1% to 1000%, not 'abc'\n"},
      {{"-j", "2x", dir_ + "/plan"},
       "quorl-batch: -j needs a number of days at once from 1 to 4096, or a "
       "percentage of the cores from 1% to 1000%, not '2x'\n"},
      {{"-j", "99999999999", dir_ + "/plan"},
       "quorl-batch: -j needs a number of days at once from 1 to 4096, or a "
       "percentage of the cores from 1% to 1000%, not '99999999999'\n"},
      {{"-j", "", dir_ + "/plan"}, "quorl-batch: -j needs a value, not ''\n"},
      {{"-S", "3000000000/nodeA", dir_ + "/plan"},
       "quorl-batch: -S: 3000000000/ needs a number of days at once from 1 "
       "to 4096: '3000000000/nodeA'\n"},
      {{"--check", "-S", "", dir_ + "/plan"},
       "quorl-batch: -S needs hosts, \"[N/]LOGIN,...\", not ''\n"},
      {{"-S", "'node1", dir_ + "/plan"},
       "quorl-batch: -S: an unclosed ' quote: ''node1'\n"},
      {{"--slurm", "-j", "0", dir_ + "/plan"},
       "quorl-batch: -j with --slurm needs a number of tasks at once from 1 "
       "to 999999, not '0'\n"},
      {{"--check=yes", dir_ + "/plan"},
       "quorl-batch: --check takes no value\n"},
      {{"--force", "../x", dir_ + "/plan"},
       "quorl-batch: --force needs a day name or all, not '../x'\n"},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const program_result r = batch(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Every long option that takes a value takes it as --NAME=VALUE too.
  const program_result eq =
      batch({"--quorl=" + std::string(QUORL_BINARY), "--check", "--slurm",
             "--sbatch-option=--partition=debug", dir_ + "/plan"});
  EXPECT_EQ(eq.status, 2) << eq.err;
  EXPECT_EQ(eq.err, "quorl-batch: " + dir_ + "/plan:2: days: " + dir_ +
                        "/days is not a directory\nquorl-batch: 1 problem in " +
                        dir_ + "/plan; no day run\n");
  const program_result v = batch({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "quorl-batch " QUORL_VERSION "\n");
}

TEST_F(QuorlBatchPlan, ArchiveDaysWithSunPulsesRunInBothForms) {
  // A directory day and a list day, each a packet archive with a spacecraft
  // housekeeping file of sun pulses.
  ASSERT_EQ(
      std::system(("mkdir -p '" + dir_ + "/days' '" + dir_ + "/kept'").c_str()),
      0);
  // Paths without their suffix. The first day lies in days/, which the plan scans; the second lies
  // in kept/, which only list.txt names. Each day can therefore reach the batch in just one of the
  // two forms.
  const std::string bases[] = {dir_ + "/days/2001-03-05",
                               dir_ + "/kept/2001-03-06"};
  for (int i = 0; i < 2; ++i) {
    // Each day gets its own date and seed (7, then 8), so mixing up the two days' files would show
    // in the comparisons below. Nothing else in this test creates cal.txt, which the plan and the
    // direct quorl runs both name.
    const program_result s = run_sim(
        {"--arx", bases[i] + ".arx", "--schk", bases[i] + ".schk", "--start",
         i == 0 ? "2001-03-05T10:00:00" : "2001-03-06T10:00:00", "--duration",
         "60", "--seed", std::to_string(7 + i), "--cal", dir_ + "/cal.txt"});
    ASSERT_EQ(s.status, 0) << s.err;
  }
  write_text(dir_ + "/list.txt",
             "2001-03-06 -d kept/2001-03-06.arx -p kept/2001-03-06.schk\n");
  write_text(dir_ + "/plan",
             "output = out\ncalibration = cal.txt\n"
             "options = -t 1 -v 1\ndays = days\n"
             "list = list.txt\nquorl = " +
                 std::string(QUORL_BINARY) + "\n");
  const program_result r = batch({"-j", "2", dir_ + "/plan"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::map<std::string, std::string>> rows =
      read_manifest_rows(dir_ + "/out/manifest.csv");
  // Stops here on a wrong count, because the loop below indexes rows directly. It also relies on
  // their order: the directory day is row 0, the list day row 1.
  ASSERT_EQ(rows.size(), 2u);
  const char* days[] = {"2001-03-05", "2001-03-06"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(days[i]);
    // The reference: quorl run directly on the same inputs. The plan says -v 1 but this run says
    // -v 113, and the standard output kept by the batch is compared with this one, so neither
    // number can be changed alone. alone.prod is written again on each pass and must be compared
    // within it.
    const program_result alone =
        run_quorl({"-d", bases[i] + ".arx", "-p", bases[i] + ".schk", "-c",
                   dir_ + "/cal.txt", "-o", dir_ + "/alone.prod", "-t", "1",
                   "-v", "113"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    const std::string out = dir_ + "/out/" + days[i];
    EXPECT_EQ(read_file(out + ".prod"), read_file(dir_ + "/alone.prod"));
    EXPECT_EQ(read_text(out + ".stdout"), alone.out);
    EXPECT_EQ(read_text(out + ".stderr"), alone.err);
    // Columns are read with at(), which throws on a missing key, so a renamed or dropped column
    // fails the test instead of reading as empty.
    const auto& row = rows[i];
    EXPECT_EQ(row.at("day"), days[i]);
    EXPECT_EQ(row.at("form"), "arx");
    // For the list day, list.txt gives the relative kept/2001-03-06.arx, yet the manifest has to
    // hold the path with dir_ in front.
    EXPECT_EQ(row.at("arx_file"), bases[i] + ".arx");
    EXPECT_EQ(row.at("schk_file"), bases[i] + ".schk");
    EXPECT_EQ(row.at("schk_size").empty(), false);
    // Joined, the two cells are empty only if both are, so one check covers both: an archive day
    // names no separate hk or sci file.
    EXPECT_EQ(row.at("hk_file") + row.at("sci_file"), "");
    // The sun pulses turned the entries into the de-spun frame.
    EXPECT_NE(row.at("entries_frame1"), "0");
    EXPECT_NE(row.at("entries_spin_phase"), "0");
  }
}

TEST_F(QuorlBatchPlan, DerivedProductsGetThePlansBinWidthAndPowerUnits) {
  // Tools beside quorl that log their arguments and write their -o file.
  ASSERT_EQ(std::system(("mkdir '" + dir_ + "/bin' && ln -s '" + QUORL_BINARY +
                         "' '" + dir_ + "/bin/quorl'")
                            .c_str()),
            0);
  for (const char* tool : {"quorl-export", "quorl-waves", "quorl-plot"})
    write_script(
        dir_ + "/bin/" + tool,
        "#!/bin/sh\n[ \"$1\" = --version ] && { echo \"$(basename "
        "\"$0\") 9.1\"; exit 0; }\necho \"$(basename \"$0\") $*\" >> '" +
            dir_ +
            "/tools.log'\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && "
            "echo made > \"$2\"; shift; done\nexit 0\n");
  ASSERT_TRUE(simulate_batch_days(dir_ + "/archive", dir_ + "/cal.txt"));
  const batch_day& d = batch_days()[1];  // sun pulses from the schk file
  std::string list = std::string(d.day);
  for (const std::string& w : batch_day_inputs(dir_ + "/archive", d))
    list += " " + w;
  write_text(dir_ + "/list.txt", list + "\n");
  write_text(dir_ + "/plan",
             "output = out\ncalibration = cal.txt\noptions = -t 1\n"
             "list = list.txt\nquorl = bin/quorl\nnetcdf = yes\nwaves = 60\n"
             "spectrogram = yes\nbin-width = 7.8125\npower-units = V^2/Hz\n"
             "metadata = meta.txt\n");
  write_text(dir_ + "/meta.txt", "mission = Test-1\n");
  const program_result r = batch({dir_ + "/plan"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = dir_ + "/out/" + d.day;
  // The metadata file by its absolute path; the thumbnail beside the
  // spectrogram, of the product alone.
  const std::string meta = " --metadata " + dir_ + "/meta.txt";
  EXPECT_EQ(
      read_text(dir_ + "/tools.log"),
      "quorl-export -o " + out + ".nc " + out +
          ".prod --bin-width 7.8125 --power-units V^2/Hz" + meta +
          "\n"
          "quorl-waves " +
          out + ".prod -o " + out +
          ".waves.nc --average 60 --bin-width 7.8125 --power-units V^2/Hz" +
          meta +
          "\n"
          "quorl-plot -o " +
          out + ".png " + out + ".prod --bin-width 7.8125" + meta +
          "\n"
          "quorl-plot --thumbnail -o " +
          out + ".thumb.png " + out + ".prod\n");
  const std::vector<std::map<std::string, std::string>> rows =
      read_manifest_rows(dir_ + "/out/manifest.csv");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("netcdf_options"),
            "--bin-width 7.8125 --power-units V^2/Hz" + meta);
  EXPECT_EQ(rows[0].at("waves_options"),
            "--average 60 --bin-width 7.8125 --power-units V^2/Hz" + meta);
  // What each was made with: its tool's version and the metadata's
  // content.
  const std::string meta_sum =
      run_program("/usr/bin/sha256sum", {dir_ + "/meta.txt"}).out.substr(0, 64);
  EXPECT_EQ(rows[0].at("netcdf_made_with"),
            "quorl-export 9.1, metadata sha256 " + meta_sum);
  EXPECT_EQ(rows[0].at("waves_made_with"),
            "quorl-waves 9.1, metadata sha256 " + meta_sum);
  EXPECT_EQ(rows[0].at("spectrogram_made_with"),
            "quorl-plot 9.1, metadata sha256 " + meta_sum);
  // Another text in the metadata file (its bin_width, its institution)
  // makes every derived product again, never the product itself.
  write_text(dir_ + "/meta.txt", "mission = Test-1\ninstitution = Elsewhere\n");
  const program_result meta_changed = batch({"--check", dir_ + "/plan"});
  EXPECT_EQ(meta_changed.out,
            "day " + std::string(d.day) +
                ": done before; would make netcdf (the metadata file "
                "changed), waves (the metadata file changed), spectrogram "
                "(the metadata file changed)\nquorl-batch: 1 day: 0 would "
                "run, 1 done before; plan " +
                dir_ + "/plan is usable\n");
  const program_result remade = batch({dir_ + "/plan"});
  EXPECT_EQ(remade.status, 0) << remade.err;
  EXPECT_EQ(remade.out.find("day " + std::string(d.day) +
                            ": done before; made netcdf, waves, spectrogram\n"),
            0u)
      << remade.out;
  EXPECT_EQ(batch({"--check", dir_ + "/plan"}).out,
            "day " + std::string(d.day) +
                ": done before\nquorl-batch: 1 day: 0 would run, 1 done "
                "before; plan " +
                dir_ + "/plan is usable\n");
  // Another version of a tool makes its products again.
  write_script(dir_ + "/bin/quorl-plot",
               "#!/bin/sh\n[ \"$1\" = --version ] && { echo quorl-plot 9.2; "
               "exit 0; }\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && echo made "
               "> \"$2\"; shift; done\nexit 0\n");
  EXPECT_NE(batch({"--check", dir_ + "/plan"})
                .out.find("would make spectrogram (made by quorl-plot 9.1)\n"),
            std::string::npos);
  // --force all runs quorl on the day again, with every derived product.
  write_text(dir_ + "/tools.log", "");
  const program_result forced = batch({"--force", "all", dir_ + "/plan"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.out.find(": 1 run, 0 done before"), std::string::npos)
      << forced.out;
  EXPECT_NE(
      read_text(dir_ + "/tools.log").find("quorl-export -o " + out + ".nc"),
      std::string::npos);
  // A day --force names must be one of the plan's.
  EXPECT_EQ(
      batch({"--check", "--force", "d9", dir_ + "/plan"}).err,
      "quorl-batch: --force d9: no day of the plan\nquorl-batch: 1 problem "
      "in " +
          dir_ + "/plan; no day run\n");
  // --force DAY runs the day again, and --dry-run says so.
  EXPECT_NE(
      batch({"--dry-run", "--force=" + std::string(d.day), dir_ + "/plan"})
          .out.find("day " + std::string(d.day) + ": would run (forced)\n"),
      std::string::npos);
  EXPECT_EQ(rows[0].at("spectrogram_options"), "--bin-width 7.8125" + meta);
  // Another bin width makes the products that take it again, only those.
  std::string plan = read_text(dir_ + "/plan");
  plan.replace(plan.find("bin-width = 7.8125"), 18, "bin-width = 3.90625");
  write_text(dir_ + "/plan", plan);
  const program_result again = batch({"--check", dir_ + "/plan"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("day " + std::string(d.day) +
                           ": done before; would make netcdf (asked with "
                           "other options), waves (asked with other options), "
                           "spectrogram (asked with other options)\n"),
            std::string::npos)
      << again.out;
}

}  // namespace

namespace {

TEST_F(QuorlBatchPlan, FailedDerivedProductKeepsTheToolsWholeComplaint) {
  ASSERT_EQ(std::system(("mkdir '" + dir_ + "/bin' && ln -s '" + QUORL_BINARY +
                         "' '" + dir_ + "/bin/quorl'")
                            .c_str()),
            0);
  // A tool that notes something, then complains over two lines.
  write_script(dir_ + "/bin/quorl-export",
               "#!/bin/sh\necho 'quorl-export: note: 3 entries left out' >&2\n"
               "echo \"quorl-export: --deflate needs 0 to 9, not 'x'\" >&2\n"
               "echo \"Try 'quorl-export --help'.\" >&2\nexit 2\n");
  ASSERT_TRUE(simulate_batch_days(dir_ + "/archive", dir_ + "/cal.txt"));
  const batch_day& d = batch_days()[0];
  std::string list = std::string(d.day);
  for (const std::string& w : batch_day_inputs(dir_ + "/archive", d))
    list += " " + w;
  write_text(dir_ + "/list.txt", list + "\n");
  write_text(dir_ + "/plan",
             "output = out\ncalibration = cal.txt\nlist = list.txt\n"
             "quorl = bin/quorl\nnetcdf = yes\n");
  const program_result r = batch({dir_ + "/plan"});
  // Status 1, not the 2 of an unusable plan: the plan was accepted and the day was run, but a
  // product asked for is missing.
  EXPECT_EQ(r.status, 1);
  // The three lines are put in a new order. The complaint comes first, its second line joined on
  // with " ... ", and the note, which the tool printed before them, moves to the end in
  // parentheses. A reader thus sees the reason for the failure first and loses none of the text.
  const std::string note =
      "netcdf not made: quorl-export: --deflate needs 0 to 9, not 'x' ... Try "
      "'quorl-export --help'. (quorl-export: note: 3 entries left out)";
  const auto rows = read_manifest_rows(dir_ + "/out/manifest.csv");
  ASSERT_EQ(rows.size(), 1u);
  // The note contains a comma ("0 to 9, not 'x'"), so this also checks that such text comes back
  // from the CSV file as one cell.
  EXPECT_EQ(rows[0].at("warnings"), note);
  // Searched for, not compared whole, as standard error may hold other lines; the day and the full
  // note must still stand on one line.
  EXPECT_NE(r.err.find("quorl-batch: day " + std::string(d.day) +
                       ": warning: " + note + "\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
