// The run driver, end to end on the program: banner and usage, set-up
// failures with their messages and statuses, and the order of set-up steps
// that keeps an existing product file intact when a set-up step fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quorl/version.h"
#include "support/run_program.h"
#include "telemetry/calibration_writer.h"

namespace {

// Each test builds its input files in a fresh temporary directory, runs the quorl binary on them
// through run_quorl and compares exit status, standard output and standard error with exact texts.
// The banner opens the expected output wherever output is checked, and what follows it tells the
// outcomes apart: usage text, nothing after a failed set-up, or the summary line of a finished
// run. Tests about the product file also read it back afterwards, to see whether the run left it
// alone or replaced it.
const char kBanner[] = "QUORL version  " QUORL_VERSION "\n";
// Compared as one exact string, so a change to an option's help line in the program must be made
// here too.
const char kUsage[] =
    "usage: quorl [options]\n"
    "       -h vorta_hk_file\n"
    "       -p spacecraft_hk_file (for Sun Reference Pulse times)\n"
    "       -n vorta_sci_file\n"
    "       -d arx_file (excludes -h and -n)\n"
    "       -c calibration_file\n"
    "       -o output_file\n"
    "       -v verbosity\n"
    "       -r rotation from de-spun ant to SR2 (degrees)\n"
    "       -t transform to co-ordinates (0=ant, 1=despun ant, 2=SR2)\n"
    "       -s start_time (hh:mm:ss)\n"
    "       -e end_time (hh:mm:ss)\n"
    "       -a min:max (MC count limits for reset spike)\n"
    "       -b min:max (phase limits for de-spin bug or SRP spike)\n"
    "       -l limit (suppress spikes with power above limit)\n";

// GoogleTest builds a new fixture object for each test, so files made by one test are not seen by
// another.
class Driver : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override { remove_temp_dir(dir_); }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(Driver, UsageWithoutArgumentsOrWithARejectedOne) {
  program_result r = run_quorl({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kBanner) + kUsage);
  EXPECT_EQ(r.err, "");

  // Option letters are case-sensitive: -v exists, -V does not. The archive x.arx is not created
  // here, yet the rejected option gives the only message, so options are checked before inputs are
  // opened. Status stays 0, as for the plain usage request.
  r = run_quorl({"-d", "x.arx", "-V", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kBanner) + kUsage);
  EXPECT_EQ(r.err, "Don't understand option -V\n");
}

TEST_F(Driver, SetUpFailures) {
  const std::string missing = path("missing");
  const std::string empty = path("empty");
  write_text(empty, "");
  const std::string bad_cal = path("bad.cal");
  write_text(bad_cal, "not a calibration file\n");
  // Each row has one reason to fail, because the whole of standard error is compared. The -p and
  // -c rows therefore add an empty archive, which is a valid input by itself.
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"-p", missing, "-d", empty},
       "Can't open SC HK file '" + missing + "'\n"},
      {{"-c", bad_cal, "-d", empty},
       "Error reading calibration file header\n"
       "Error processing calibration file '" +
           bad_cal + "'\n"},
      {{"-d", empty, "-h", empty}, "presence of -d excludes -h and -n\n"},
      {{"-h", empty}, "absence of -d requires -h and -n\n"},
      {{"-v", "2"}, "absence of -d requires -h and -n\n"},
      {{"-d", missing}, "Can't open ARX file '" + missing + "'\n"},
      {{"-h", missing, "-n", empty},
       "Can't open HK data file '" + missing + "'\n"},
      {{"-h", empty, "-n", missing},
       "Can't open SCI data file '" + missing + "'\n"},
      {{"-d", empty, "-o", dir_ + "/no/such/dir/out.bin"},
       "Can't open output file '" + dir_ + "/no/such/dir/out.bin'\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.err);
    const program_result p = run_quorl(r.args);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, kBanner);  // no summary line after a failure
    EXPECT_EQ(p.err, r.err);
  }
}

TEST_F(Driver, FailedSetUpLeavesExistingProductFileAlone) {
  const std::string product = path("product.bin");
  const std::string empty = path("empty");
  write_text(empty, "");
  // The first two rows fail on the option combination, the last two on an input that does not
  // exist.
  const std::vector<std::vector<std::string>> failing = {
      {"-d", empty, "-h", empty, "-o", product},
      {"-h", empty, "-o", product},
      {"-d", path("missing"), "-o", product},
      {"-h", empty, "-n", path("missing"), "-o", product},
  };
  for (const auto& args : failing) {
    // Written anew for each row, so damage done by one run cannot carry over into the next check.
    write_text(product, "precious");
    const program_result p = run_quorl(args);
    EXPECT_EQ(p.status, 1);
    // The text "precious" has 8 bytes; opening the product for writing too early would truncate it
    // to 0.
    EXPECT_EQ(read_file(product).size(), 8u) << p.err;
  }
}

// A product path naming one of the inputs, directly or through a link,
// is refused before anything is opened for writing: the input survives.
TEST_F(Driver, RefusesAProductFileThatIsAnInput) {
  const std::string arx = path("day.arx"), hk = path("hk.dat"),
                    sci = path("sci.dat"), schk = path("schk.dat"),
                    cal = path("cal.txt"), link = path("link");
  for (const std::string& f : {arx, hk, sci, schk}) write_text(f, "precious");
  // The calibration input has to be well formed, since a bad header would end the run with its own
  // message instead of the refusal. Even columns hold 1 and odd ones 0.
  double unit[kBands][kCalFileColumns];
  for (auto& row : unit)
    for (int c = 0; c < kCalFileColumns; ++c) row[c] = c % 2 == 0 ? 1.0 : 0.0;
  ASSERT_EQ(write_calibration_file(cal.c_str(), unit, 3), 0);
  // The link has a different name from the science file, so comparing path texts alone would miss
  // that both are one file.
  ASSERT_EQ(symlink(sci.c_str(), link.c_str()), 0);
  struct Row {
    std::vector<std::string> args;
    std::string out;  // the -o path
  } rows[] = {
      {{"-d", arx, "-o", arx}, arx},
      {{"-h", hk, "-n", sci, "-o", hk}, hk},
      {{"-h", hk, "-n", sci, "-o", link}, link},
      {{"-p", schk, "-d", arx, "-o", schk}, schk},
      {{"-c", cal, "-d", arx, "-o", cal}, cal},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.out);
    // Taken per row because the calibration file differs from the others; for the link, reading
    // follows it to the science file.
    const std::vector<uint8_t> before = read_file(r.out);
    const program_result p = run_quorl(r.args);
    EXPECT_EQ(p.status, 1);
    // The message names the path as given to -o, so the link row expects the link's name, not its
    // target's.
    EXPECT_EQ(p.err, "Output file '" + r.out + "' is also an input file\n");
    EXPECT_EQ(read_file(r.out), before);
  }
}

TEST_F(Driver, EmptyArchiveIsACompleteRun) {
  const std::string empty = path("empty");
  write_text(empty, "");
  const std::string product = path("product.bin");
  // Old contents make the final check meaningful: the file can be empty only if the run truncated
  // or replaced it.
  write_text(product, "old contents");
  const program_result p = run_quorl({"-d", empty, "-o", product});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, std::string(kBanner) +
                       "Finished processing, 0 packets output, 0 skipped.\n");
  EXPECT_EQ(p.err, "");
  EXPECT_TRUE(read_file(product).empty());  // replaced by the new product
}

TEST_F(Driver, ArchiveEndingInsideAHeaderIsANormalEnd) {
  const std::string arx = path("short.arx");
  // The 40 leftover bytes count neither as a packet output nor as a skipped one.
  write_file(arx, std::vector<uint8_t>(40, 0));
  const program_result p = run_quorl({"-d", arx});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, std::string(kBanner) +
                       "Finished processing, 0 packets output, 0 skipped.\n");
}

}  // namespace
