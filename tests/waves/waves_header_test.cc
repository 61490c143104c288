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

}  // namespace
