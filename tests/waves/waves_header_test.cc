// quorl-waves' whole netCDF header, as ncdump -h gives it, against the
// committed golden CDL texts (tests/waves/golden): without options, and
// with every key of the metadata file of quorl-export's golden headers.
// The product is that of quorl-export's golden headers: 30 s of a
// simulated set through quorl in the SR2 frame. The values of
// date_created, history, command_line and source_files are masked there
// and checked here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/golden_cdl.h"
#include "support/run_program.h"

namespace {

class WavesHeader : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(make_temp_dir());
    const program_result s =
        run_sim({"--arx", *dir_ + "/set.arx", "--schk", *dir_ + "/schk.dat",
                 "--duration", "30", "--wave", "8:12:1e-4:right"});
    ASSERT_EQ(s.status, 0) << s.err;
    const program_result q =
        run_quorl({"-d", *dir_ + "/set.arx", "-p", *dir_ + "/schk.dat", "-t",
                   "2", "-o", *dir_ + "/day.bin"});
    ASSERT_EQ(q.status, 0) << q.out;
  }
  static void TearDownTestSuite() {
    remove_temp_dir(*dir_);
    delete dir_;
  }
  static std::string* dir_;
};

std::string* WavesHeader::dir_ = nullptr;

const std::vector<std::string> kMasked = {"date_created", "history",
                                          "command_line", "source_files"};

TEST_F(WavesHeader, HeadersAreTheGoldenTexts) {
  const std::string mission =
      std::string(QUORL_SOURCE_DIR) + "/tests/export/golden/mission.txt";
  const struct {
    const char* golden;
    std::vector<std::string> options;
  } rows[] = {
      {"waves/golden/waves.cdl", {}},
      {"waves/golden/waves_metadata.cdl", {"--metadata", mission}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.golden);
    const std::string nc = *dir_ + "/waves.nc";
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {*dir_ + "/day.bin", "-o", nc});
    const program_result w = run_program(QUORL_WAVES_BINARY, args);
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, "");
    expect_golden(r.golden, masked_header(nc, kMasked));
  }
}

// The masked values: when the file was made (SOURCE_DATE_EPOCH), how
// (the command line quoted as a shell reads it; ncdump writes ' as \'),
// from what.
TEST_F(WavesHeader, MaskedValuesSayWhenAndHow) {
  const std::string nc = *dir_ + "/waves.nc";
  const std::string day = *dir_ + "/day.bin";
  setenv("SOURCE_DATE_EPOCH", "1798000000", 1);  // 2026-12-23T04:26:40Z
  const program_result w = run_program(
      QUORL_WAVES_BINARY, {"--power-units", "V^2 m^-2 Hz^-1", "-o", nc, day});
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_EQ(w.status, 0) << w.err;
  const std::string header = masked_header(nc, {});
  const std::string command =
      "quorl-waves --power-units \\'V^2 m^-2 Hz^-1\\' -o " + nc + " " + day;
  for (const std::string& line : std::vector<std::string>{
           "\t\t:date_created = \"2026-12-23T04:26:40Z\" ;",
           "\t\t:history = \"2026-12-23T04:26:40Z: " + command + "\" ;",
           "\t\t:command_line = \"" + command + "\" ;",
           "\t\t:source_files = \"" + day + "\" ;"})
    EXPECT_NE(header.find(line + "\n"), std::string::npos) << line << header;
}

}  // namespace
