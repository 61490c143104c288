// File names that are not printable UTF-8 (a tab, a newline, a byte that
// is not UTF-8): every such byte is \xHH in the tools' messages, in
// quorl-dump's text and in the attributes of the netCDF and CDF files
// (source_files, history, command_line), which stay one line of UTF-8;
// the command line written there is one bash reads again as typed.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <string>
#include <vector>

#include "cdf/cdf_read.h"
#include "product/text_check.h"
#include "support/netcdf_read.h"
#include "support/run_program.h"

#if defined(QUORL_EXPORT_BINARY) && defined(QUORL_WAVES_BINARY) && \
    defined(QUORL_PLOT_BINARY)

namespace {

constexpr char kOdd[] = "a\tb\nc\xff.bin";           // as named
constexpr char kShown[] = "a\\x09b\\x0ac\\xff.bin";  // as shown

// The facts a CDF file needs; netCDF files take them too.
constexpr char kMission[] =
    "project = ISTP>International Solar-Terrestrial Physics\n"
    "mission = Test Mission\n"
    "platform = T1>Test-1\n"
    "instrument = WAV>Wave instrument\n"
    "creator_name = A. Scientist\n"
    "institution = Institut de Test\n"
    "product_version = 01\n"
    "Discipline = Space Physics>Magnetospheric Science\n"
    "Instrument_type = Plasma Waves\n";

// A 60-s simulated day de-spun by quorl (quorl-waves analyses it), under
// the odd name and cut short under that name with ".cut" after it.
class FileNames : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    const program_result s =
        run_sim({"--arx", dir_ + "/set.arx", "--schk", dir_ + "/schk.dat",
                 "--duration", "60", "--wave", "8:12:1e-4:right"});
    ASSERT_EQ(s.status, 0) << s.err;
    odd_ = dir_ + "/" + kOdd;
    shown_ = dir_ + "/" + kShown;
    ASSERT_EQ(run_quorl({"-d", dir_ + "/set.arx", "-t", "1", "-p",
                         dir_ + "/schk.dat", "-o", odd_})
                  .status,
              0);
    std::vector<uint8_t> cut = read_file(odd_);
    cut.resize(1000);
    write_file(odd_ + ".cut", cut);
    write_text(dir_ + "/mission.txt", kMission);
  }
  void TearDown() override { remove_temp_dir(dir_); }

  std::string dir_;
  std::string odd_;    // the day, under the odd name
  std::string shown_;  // that name as shown
};

// A test failure unless text is one line of UTF-8 without control
// characters.
void expect_one_line(const std::string& text) {
  int column = 0;
  EXPECT_EQ(text_problem(text, &column), "") << text << " at " << column;
}

TEST_F(FileNames, AttributesHoldTheNamesEscaped) {
  const struct {
    const char* program;
    const char* binary;
    const char* output;  // named with a control character
  } rows[] = {
      {"quorl-export", QUORL_EXPORT_BINARY, "o\x01ut.nc"},
      {"quorl-export", QUORL_EXPORT_BINARY, "o\x01ut.cdf"},
      {"quorl-waves", QUORL_WAVES_BINARY, "o\x01ut.nc"},
      {"quorl-waves", QUORL_WAVES_BINARY, "o\x01ut.cdf"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.program << " " << r.output);
    const std::string out = dir_ + "/" + r.output;
    const program_result p = run_program(
        r.binary, {"--metadata", dir_ + "/mission.txt", "-o", out, odd_});
    ASSERT_EQ(p.status, 0) << p.err;
    // The output's name and the input's in $'...', as bash reads them.
    const std::string command =
        std::string(r.program) + " --metadata " + dir_ + "/mission.txt -o $'" +
        dir_ + "/o\\x01ut" +
        (std::string(r.output).back() == 'c' ? ".nc" : ".cdf") + "' $'" +
        shown_ + "'";
    std::string source_files;
    std::string history;
    if (std::string(r.output).back() == 'c') {
      int ncid = -1;
      ASSERT_EQ(nc_open(out.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
      source_files = text_attribute(ncid, NC_GLOBAL, "source_files");
      history = text_attribute(ncid, NC_GLOBAL, "history");
      if (std::string(r.program) == "quorl-waves") {
        EXPECT_EQ(text_attribute(ncid, NC_GLOBAL, "command_line"), command);
      }
      nc_close(ncid);
      // history is "date_created: command line".
      ASSERT_GT(history.size(), 22u);
      EXPECT_EQ(history.substr(22), command);
    } else {
      cdf_read_file f;
      ASSERT_EQ(cdf_read(read_file(out), &f), "");
      for (const cdf_global_attribute& a : f.header.globals) {
        if (a.entries.empty()) continue;
        if (a.name == "source_files") source_files = a.entries[0].text;
        if (a.name == "command_line") history = a.entries[0].text;
      }
      EXPECT_EQ(history, command);
    }
    EXPECT_EQ(source_files, shown_);
    expect_one_line(source_files);
    expect_one_line(history);
  }
  // An ordinary name is written as it is.
  const std::string plain = dir_ + "/plain.nc";
  ASSERT_EQ(run_program(QUORL_EXPORT_BINARY, {"-o", plain, odd_}).status, 0);
  int ncid = -1;
  ASSERT_EQ(nc_open(plain.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  EXPECT_EQ(text_attribute(ncid, NC_GLOBAL, "history").substr(22),
            "quorl-export -o " + plain + " $'" + shown_ + "'");
  nc_close(ncid);
}

TEST_F(FileNames, MessagesShowTheNamesEscaped) {
  const std::string cut =
      ": 1000 bytes is not a whole number of 1020-byte "
      "entries: entry 0 is cut short in band record 26\n";
  const std::string nodir = dir_ + "/no\x01such/";
  const std::string nodir_shown = dir_ + "/no\\x01such";
  const std::string no_temp = ": cannot create a temporary file in " +
                              nodir_shown + ": No such file or directory\n";
  const struct {
    const char* what;
    const char* binary;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {"a cut product file",
       QUORL_DUMP_BINARY,
       {odd_ + ".cut"},
       "quorl-dump: " + shown_ + ".cut" + cut},
      {"a cut product file",
       QUORL_EXPORT_BINARY,
       {"-o", dir_ + "/x.nc", odd_ + ".cut"},
       "quorl-export: " + shown_ + ".cut" + cut},
      {"a cut product file",
       QUORL_WAVES_BINARY,
       {"-o", dir_ + "/x.nc", odd_ + ".cut"},
       "quorl-waves: " + shown_ + ".cut" + cut},
      {"a cut product file",
       QUORL_PLOT_BINARY,
       {"-o", dir_ + "/x.png", odd_ + ".cut"},
       "quorl-plot: " + shown_ + ".cut" + cut},
      {"a missing product file",
       QUORL_DUMP_BINARY,
       {odd_ + ".none"},
       "quorl-dump: " + shown_ +
           ".none: cannot open: No such file or "
           "directory\n"},
      {"an output in a missing directory",
       QUORL_DUMP_BINARY,
       {"--csv", "-o", nodir + "x.csv", odd_},
       "quorl-dump: " + nodir_shown + "/x.csv" + no_temp},
      {"an output in a missing directory",
       QUORL_EXPORT_BINARY,
       {"-o", nodir + "x.nc", odd_},
       "quorl-export: " + nodir_shown + "/x.nc" + no_temp},
      {"an output in a missing directory",
       QUORL_PLOT_BINARY,
       {"-o", nodir + "x.png", odd_},
       "quorl-plot: " + nodir_shown + "/x.png" + no_temp},
      {"an output in a missing directory",
       QUORL_SIM_BINARY,
       {"--arx", nodir + "x.arx"},
       "quorl-sim: " + nodir_shown + "/x.arx" + no_temp},
      {"an output that is the input",
       QUORL_WAVES_BINARY,
       {"--csv", "-o", odd_, odd_},
       "quorl-waves: " + shown_ + ": is the input file " + shown_ +
           ", not overwritten; name another output\n"},
      {"a missing metadata file",
       QUORL_EXPORT_BINARY,
       {"--metadata", dir_ + "/m\tx.txt", "-o", dir_ + "/x.nc", odd_},
       "quorl-export: " + dir_ +
           "/m\\x09x.txt: cannot open: No such file or directory\nTry "
           "'quorl-export --help'.\n"},
      // Option values and other arguments, likewise.
      {"a bad option value",
       QUORL_DUMP_BINARY,
       {"--band", "1\x1b[2J", odd_},
       "quorl-dump: --band needs a band 0-26, not '1\\x1b[2J'\nTry "
       "'quorl-dump --help'.\n"},
      {"an unknown option",
       QUORL_EXPORT_BINARY,
       {"--x\x01", odd_},
       "quorl-export: unknown option '--x\\x01'\nTry 'quorl-export "
       "--help'.\n"},
      {"an unexpected argument",
       QUORL_SIM_BINARY,
       {"a\nb"},
       "quorl-sim: unexpected argument 'a\\x0ab'\nTry 'quorl-sim "
       "--help'.\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.what << ": " << r.binary);
    const program_result p = run_program(r.binary, r.args);
    EXPECT_NE(p.status, 0);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, r.err);
  }
  EXPECT_FALSE(file_exists(dir_ + "/x.nc"));
}

TEST_F(FileNames, DumpTextShowsTheNameEscaped) {
  const program_result entry =
      run_program(QUORL_DUMP_BINARY, {"--entries", "0:0", "--band", "0", odd_});
  ASSERT_EQ(entry.status, 0) << entry.err;
  EXPECT_EQ(entry.out.substr(0, entry.out.find('\n') + 1),
            "entry 0: " + shown_ + " entry 0, byte offset 0\n");
  const program_result summary =
      run_program(QUORL_DUMP_BINARY, {"--summary", odd_});
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_EQ(summary.out.rfind(shown_ + ": ", 0), 0u) << summary.out;
  // quorl-sim's report names its outputs the same way.
  const program_result sim =
      run_sim({"--arx", dir_ + "/x\x7f.arx", "--duration", "20"});
  ASSERT_EQ(sim.status, 0) << sim.err;
  EXPECT_NE(sim.out.find("wrote " + dir_ + "/x\\x7f.arx: "), std::string::npos)
      << sim.out;
}

}  // namespace

#endif
