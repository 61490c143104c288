// quorl-sim run as a program: its sets pass quorl without a skipped packet
// or a diagnostic, each requested fault shows as its own diagnostic and
// nothing else, the same seed gives the same bytes, and bad options are
// refused with status 2 before any file is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "quorl/product_layout.h"
#include "quorl/version.h"
#include "support/run_program.h"

namespace {

// quorl's verbosity for every diagnostic a clean set must not show:
// telemetry errors (16), spike skips (32) and mixed-gain skips (64).
const char* const kAllDiagnostics = "112";

class QuorlSim : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override { remove_temp_dir(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs quorl-sim writing the whole set (all five files) under the test
  // directory, with the extra options.
  program_result make_set(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {
        "--arx", path("set.arx"), "--hk",   path("hk.dat"),
        "--sci", path("sci.dat"), "--schk", path("schk.dat"),
        "--cal", path("set.cal")};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_sim(args);
  }

  // quorl arguments with the file names ARX, HK, SCI, SCHK and CAL replaced
  // by the paths of the set.
  std::vector<std::string> expand(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    for (const std::string& a : args) {
      if (a == "ARX")
        out.push_back(path("set.arx"));
      else if (a == "HK")
        out.push_back(path("hk.dat"));
      else if (a == "SCI")
        out.push_back(path("sci.dat"));
      else if (a == "SCHK")
        out.push_back(path("schk.dat"));
      else if (a == "CAL")
        out.push_back(path("set.cal"));
      else
        out.push_back(a);
    }
    return out;
  }

  // What quorl prints around its diagnostics for these arguments: the
  // banner, the calibration line with -c and the end-of-file status line
  // of the housekeeping/science path; the summary line follows.
  std::string frame_lines(const std::vector<std::string>& args) const {
    std::string text = "QUORL version  " QUORL_VERSION "\n";
    bool hk_sci = false;
    for (size_t k = 0; k + 1 < args.size(); ++k) {
      if (args[k] == "-c")
        text += "Read calibration file " + path("set.cal") + ", version 3\n";
      if (args[k] == "-h") hk_sci = true;
    }
    return hk_sci ? text + "proc_file_def: status -1 on HK file.\n" : text;
  }

  std::string dir_;
};

// Number of lines of text that contain fragment.
int lines_containing(const std::string& text, const std::string& fragment) {
  int count = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start).find(fragment) != std::string::npos)
      ++count;
    start = end + 1;
  }
  return count;
}

int line_count(const std::string& text) {
  int count = 0;
  for (char ch : text) count += ch == '\n';
  return count;
}

struct clean_case {
  const char* what;
  std::vector<std::string> sim;    // options beyond the file names
  std::vector<std::string> quorl;  // path options (file names as ARX, ...)
};

TEST_F(QuorlSim, CleanSetsPassWithoutSkipsOrDiagnostics) {
  const clean_case cases[] = {
      {"spinning, archive without pulses", {}, {"-d", "ARX"}},
      {"spinning, archive, spacecraft pulses, calibrated",
       {"--wave", "2:4:1e-6:right"},
       {"-d", "ARX", "-p", "SCHK", "-c", "CAL"}},
      {"spinning, HK/SCI, correlator pulses, calibrated",
       {},
       {"-h", "HK", "-n", "SCI", "-c", "CAL"}},
      {"spinning, HK/SCI, spacecraft pulses",
       {},
       {"-h", "HK", "-n", "SCI", "-p", "SCHK"}},
      // De-spun mode-0 packets meet the sun pulse test at every phase.
      {"de-spun, archive, spacecraft pulses, calibrated",
       {"--despun"},
       {"-d", "ARX", "-p", "SCHK", "-c", "CAL"}},
      {"de-spun, HK/SCI, correlator pulses, calibrated",
       {"--despun"},
       {"-h", "HK", "-n", "SCI", "-c", "CAL"}},
      {"de-spun, HK/SCI, spacecraft pulses",
       {"--despun", "--seed", "7"},
       {"-h", "HK", "-n", "SCI", "-p", "SCHK"}},
      {"de-spun, other spin period and SRP delay",
       {"--despun", "--spin-period", "4.3", "--srp-delay", "3000"},
       {"-h", "HK", "-n", "SCI", "-c", "CAL"}},
      // 34-byte packets travel as single blocks.
      {"mode 3, FFT count 9",
       {"--mode", "3", "--fft-count", "9"},
       {"-h", "HK", "-n", "SCI"}},
      // Each correlator packet is sent twice in a nonzero HK mode.
      {"HK mode 1", {"--hk-mode", "1"}, {"-h", "HK", "-n", "SCI", "-c", "CAL"}},
  };
  for (const clean_case& c : cases) {
    SCOPED_TRACE(c.what);
    const program_result sim = make_set(c.sim);
    ASSERT_EQ(sim.status, 0) << sim.err;
    std::vector<std::string> args = expand(c.quorl);
    const std::vector<std::string> windows = {"-a", "4590:4610",    "-l", "20",
                                              "-v", kAllDiagnostics};
    args.insert(args.end(), windows.begin(), windows.end());
    const program_result r = run_quorl(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              frame_lines(args) +
                  "Finished processing, 165 packets output, 0 skipped.\n");
  }
}

struct fault_case {
  const char* fault;
  std::vector<std::string> quorl;  // path and showing options
  const char* diagnostic;          // fragment of the expected line
  int lines;                       // lines that hold it: 1, or 0
  const char* summary;             // quorl's summary line
};

TEST_F(QuorlSim, EachFaultShowsAsItsOwnDiagnostic) {
  const fault_case cases[] = {
      {"sun-spike",
       {"-d", "ARX", "-p", "SCHK", "-v", "32"},
       "de-spin bug or sun pulse spike skipped, phase 204",
       1,
       "Finished processing, 164 packets output, 1 skipped.\n"},
      {"sun-spike",
       {"-h", "HK", "-n", "SCI", "-v", "32"},
       "de-spin bug or sun pulse spike skipped, phase 204",
       1,
       "Finished processing, 164 packets output, 1 skipped.\n"},
      // Without a pulse source the archive path has no spin phase.
      {"sun-spike",
       {"-d", "ARX", "-v", "32"},
       "de-spin bug",
       0,
       "Finished processing, 165 packets output, 0 skipped.\n"},
      {"reset-spike",
       {"-d", "ARX", "-a", "4590:4610", "-v", "32"},
       "reset spike skipped, MC count 4600",
       1,
       "Finished processing, 164 packets output, 1 skipped.\n"},
      {"reset-spike",
       {"-h", "HK", "-n", "SCI", "-a", "4590:4610", "-v", "32"},
       "reset spike skipped, MC count 4600",
       1,
       "Finished processing, 164 packets output, 1 skipped.\n"},
      {"mixed-gain",
       {"-d", "ARX", "-c", "CAL", "-v", "64"},
       "mixed gain skipped",
       1,
       "Finished processing, 164 packets output, 1 skipped.\n"},
      // Without a calibration file the mixed-gain rule does not apply.
      {"mixed-gain",
       {"-h", "HK", "-n", "SCI", "-v", "64"},
       "mixed gain",
       0,
       "Finished processing, 165 packets output, 0 skipped.\n"},
      {"power-spike",
       {"-h", "HK", "-n", "SCI", "-l", "20", "-v", "32"},
       "power limit spike skipped, power 3",
       1,
       "Finished processing, 164 packets output, 1 skipped.\n"},
      // The packet of the dropped middle block arrives too short and is
      // dropped uncounted.
      {"lost-block",
       {"-h", "HK", "-n", "SCI", "-v", "16"},
       "One or more sub-blocks appear to be missing",
       1,
       "Finished processing, 164 packets output, 0 skipped.\n"},
      {"lost-block",
       {"-d", "ARX", "-v", "16"},
       "Error:",
       0,
       "Finished processing, 165 packets output, 0 skipped.\n"},
      {"fill",
       {"-h", "HK", "-n", "SCI", "-v", "16"},
       "Error:",
       0,
       "Finished processing, 164 packets output, 0 skipped.\n"},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.quorl[0] + " " + c.diagnostic);
    const program_result sim = make_set({"--fault", c.fault});
    ASSERT_EQ(sim.status, 0) << sim.err;
    EXPECT_EQ(lines_containing(sim.out, std::string("fault ") + c.fault + ":"),
              1);
    const program_result r = run_quorl(expand(c.quorl));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_containing(r.out, c.diagnostic), c.lines) << r.out;
    // Nothing else: the frame lines, the diagnostic and the summary last.
    EXPECT_EQ(line_count(r.out), line_count(frame_lines(c.quorl)) + c.lines + 1)
        << r.out;
    const std::string summary = c.summary;
    ASSERT_GE(r.out.size(), summary.size());
    EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary);
  }
}

TEST_F(QuorlSim, TruncatedSetEndsBothPathsWithTheirFatalErrors) {
  const program_result sim = make_set({"--fault", "truncate"});
  ASSERT_EQ(sim.status, 0) << sim.err;

  const program_result arx =
      run_quorl(expand({"-d", "ARX", "-p", "SCHK", "-o", path("out.bin")}));
  EXPECT_EQ(arx.status, 1);
  EXPECT_EQ(arx.out, "QUORL version  " QUORL_VERSION "\n");
  // The offset is where the cut payload ended: the end of the file.
  EXPECT_EQ(arx.err, "Fatal error -4 processing ARX file at offset " +
                         std::to_string(read_file(path("set.arx")).size()) +
                         ".\n");
  // Every record before the cut one was processed and written.
  EXPECT_EQ(read_file(path("out.bin")).size(), 164u * kEntryBytes);

  const program_result hk_sci = run_quorl(expand({"-h", "HK", "-n", "SCI"}));
  EXPECT_EQ(hk_sci.status, 1);
  EXPECT_EQ(hk_sci.out, "QUORL version  " QUORL_VERSION
                        "\nproc_file: status -2 on science file.\n");
  EXPECT_EQ(hk_sci.err, "Fatal error processing HK/SCI files.\n");
}

TEST_F(QuorlSim, SameSeedGivesSameBytesOtherSeedOtherNoise) {
  const std::vector<std::string> names = {"set.arx", "hk.dat", "sci.dat",
                                          "schk.dat", "set.cal"};
  ASSERT_EQ(make_set({"--fault", "fill"}).status, 0);
  std::vector<std::vector<uint8_t>> first;
  for (const std::string& n : names) first.push_back(read_file(path(n)));

  ASSERT_EQ(make_set({"--fault", "fill"}).status, 0);
  for (size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_FALSE(first[k].empty());
    EXPECT_EQ(read_file(path(names[k])), first[k]);
  }

  // The noise lives in the packets only: housekeeping, pulses and the
  // calibration stay, the packets change.
  ASSERT_EQ(make_set({"--fault", "fill", "--seed", "2"}).status, 0);
  EXPECT_NE(read_file(path("set.arx")), first[0]);
  EXPECT_EQ(read_file(path("hk.dat")), first[1]);
  EXPECT_NE(read_file(path("sci.dat")), first[2]);
  EXPECT_EQ(read_file(path("schk.dat")), first[3]);
  EXPECT_EQ(read_file(path("set.cal")), first[4]);
}

struct refusal_case {
  std::vector<std::string> args;  // HK stands for a file name in the test dir
  const char* message;            // first line on standard error
};

TEST_F(QuorlSim, RefusesBadOptionsWithStatus2AndWritesNothing) {
  const refusal_case cases[] = {
      {{"--bogus", "--hk", "HK"}, "quorl-sim: unknown option --bogus\n"},
      {{"--hk"}, "quorl-sim: option --hk needs a value\n"},
      {{"--hk", "HK", "extra"}, "quorl-sim: unexpected argument 'extra'\n"},
      {{"--seed", "1"},
       "quorl-sim: nothing to write: give at least one of --arx, --hk, "
       "--sci, --schk, --cal\n"},
      {{"--hk", "HK", "--mode", "7"},
       "quorl-sim: --mode needs an integer from 0 to 6, not '7'\n"},
      {{"--hk", "HK", "--fft-count", "5x"},
       "quorl-sim: --fft-count needs an integer from 1 to 255, not '5x'\n"},
      // Numbers are decimal, as every tool reads them.
      {{"--hk", "HK", "--duration", "0x10"},
       "quorl-sim: --duration needs seconds above 0 and at most 86400, not "
       "'0x10'\n"},
      {{"--hk", "HK", "--fft-count", " 5"},
       "quorl-sim: --fft-count needs an integer from 1 to 255, not ' 5'\n"},
      {{"--hk", "HK", "--spin-period", "4.5"},
       "quorl-sim: --spin-period needs seconds above 3.5 and below 4.5 (the "
       "periods quorl accepts), not '4.5'\n"},
      {{"--hk", "HK", "--start", "2001-02-30T00:00:00"},
       "quorl-sim: --start needs a UTC time YYYY-MM-DDThh:mm:ss of the years "
       "2000 to 2037, not '2001-02-30T00:00:00'\n"},
      {{"--hk", "HK", "--wave", "3:2:1e-6:right"},
       "quorl-sim: --wave needs LO:HI:POWER:SENSE with bands 0 <= LO <= HI <= "
       "26, POWER above 0 and SENSE right, left or linear[:DEG], not "
       "'3:2:1e-6:right'\n"},
      {{"--hk", "HK", "--wave", "3:4:1e-6:linear:x"},
       "quorl-sim: --wave needs LO:HI:POWER:SENSE with bands 0 <= LO <= HI <= "
       "26, POWER above 0 and SENSE right, left or linear[:DEG], not "
       "'3:4:1e-6:linear:x'\n"},
      {{"--hk", "HK", "--fault", "sunspike"},
       "quorl-sim: --fault needs one of sun-spike, reset-spike, mixed-gain, "
       "power-spike, lost-block, fill, truncate, not 'sunspike'\n"},
      {{"--hk", "HK", "--mode", "1", "--fault", "lost-block"},
       "quorl-sim: the faults sun-spike, reset-spike and lost-block need "
       "--mode 0 (quorl tests spikes only in mode 0, and only mode-0 packets "
       "have a middle block)\n"},
      {{"--hk", "HK", "--duration", "46.368", "--fault", "fill"},
       "quorl-sim: --duration must exceed 46.368 s for 10 housekeeping "
       "records (the faults need them)\n"},
      {{"--hk", "HK", "--start", "2000-01-01T00:00:05"},
       "quorl-sim: --start lies too close to 2000-01-01T00:00:00: the sun "
       "pulses before it must be later than that epoch\n"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args;
    for (const std::string& a : c.args)
      args.push_back(a == "HK" ? path("hk.dat") : a);
    const program_result r = run_sim(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message);
    EXPECT_FALSE(file_exists(path("hk.dat")));
  }
}

// The files are written as the product tools write theirs: a file that
// cannot be made is named with the reason, a directory is never one, and
// "-" is standard output, after which the report goes to standard error.
TEST_F(QuorlSim, OutputsAreWrittenAsTheToolsWriteThem) {
  const std::string adir = path("adir");
  ASSERT_EQ(mkdir(adir.c_str(), 0777), 0);
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;  // its first line
  } rows[] = {
      {"a directory",
       {"--arx", adir},
       1,
       "quorl-sim: " + adir + ": is a directory, not an output file\n"},
      {"under a missing directory",
       {"--cal", path("none/cal.txt")},
       1,
       "quorl-sim: " + path("none/cal.txt") +
           ": cannot create a temporary file in " + path("none") +
           ": No such file or directory\n"},
      {"two files to standard output",
       {"--arx", "-", "--hk", "-"},
       2,
       "quorl-sim: 2 files named '-': only one can go to standard output\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const program_result out = run_sim(r.args);
    EXPECT_EQ(out.status, r.status);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err.substr(0, out.err.find('\n') + 1), r.err);
  }
  const program_result to_file =
      run_sim({"--duration", "20", "--arx", path("set.arx")});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  const program_result to_stdout = run_sim({"--duration", "20", "--arx", "-"});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  const std::vector<uint8_t> arx = read_file(path("set.arx"));
  EXPECT_TRUE(to_stdout.out == std::string(arx.begin(), arx.end()));
  EXPECT_NE(to_stdout.err.find("wrote -: 10 packet archive records"),
            std::string::npos)
      << to_stdout.err;
  EXPECT_EQ(dir_entries(path("")).size(), 2u);  // adir and set.arx
}

TEST_F(QuorlSim, HelpDocumentsEveryOptionAndFault) {
  const program_result r = run_sim({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char* name : {"--arx FILE",
                           "--hk FILE",
                           "--sci FILE",
                           "--schk FILE",
                           "--cal FILE",
                           "--start ISO",
                           "--duration S",
                           "--spin-period S",
                           "--srp-delay UNITS",
                           "--hk-mode M",
                           "--mode M",
                           "--fft-count N",
                           "--despun",
                           "--noise P",
                           "--noise-slope DB",
                           "--wave LO:HI:POWER:SENSE",
                           "--seed N",
                           "--fault sun-spike",
                           "--fault reset-spike",
                           "--fault mixed-gain",
                           "--fault power-spike",
                           "--fault lost-block",
                           "--fault fill",
                           "--fault truncate",
                           "--help"}) {
    EXPECT_NE(r.out.find(std::string("  ") + name), std::string::npos) << name;
  }
}

}  // namespace
