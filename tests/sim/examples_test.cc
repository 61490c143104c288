// The shipped sample data: examples/regenerate.sh run with the built
// quorl-sim into a fresh directory gives the committed files byte for
// byte, and the demo runs quorl on them on every path without a skipped
// packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

// The source tree's examples/ directory, found from this file's path.
std::string examples_dir() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/sim/")) + "/examples";
}

// Directory of a built binary.
std::string dir_of(const std::string& binary) {
  return binary.substr(0, binary.rfind('/'));
}

class SampleData : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override { remove_temp_dir(dir_); }
  std::string dir_;
};

TEST_F(SampleData, RegenerationGivesTheCommittedBytes) {
  const program_result r = run_program(
      "/bin/sh",
      {examples_dir() + "/regenerate.sh", dir_of(QUORL_SIM_BINARY), dir_});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t total = 0;  // [bytes]
  for (const char* name : {"sample.arx", "sample-hk.dat", "sample-sci.dat",
                           "sample-schk.dat", "sample.cal"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> committed =
        read_file(examples_dir() + "/" + name);
    EXPECT_FALSE(committed.empty());
    EXPECT_EQ(read_file(dir_ + "/" + name), committed);
    total += committed.size();
  }
  // Small enough to keep in the repository.
  EXPECT_LT(total, 256u * 1024u);
}

TEST_F(SampleData, DemoRunsEveryPathWithoutSkips) {
  const program_result r = run_program(
      "/bin/sh", {examples_dir() + "/demo.sh", dir_of(QUORL_BINARY), dir_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  size_t runs = 0;
  for (size_t at = r.out.find("Finished processing, 165 packets output, 0 "
                              "skipped.\n");
       at != std::string::npos;
       at = r.out.find("Finished processing, 165 packets output, 0 skipped.\n",
                       at + 1))
    ++runs;
  EXPECT_EQ(runs, 6u) << r.out;
  for (const char* line :
       {"/arx-despun.bin: 168300 bytes, 165 entries, frame code 1\n",
        "/arx-sr2.bin: 168300 bytes, 165 entries, frame code 2\n",
        "/hksci-despun.bin: 168300 bytes, 165 entries, frame code 1\n",
        "/hksci-corr-despun.bin: 168300 bytes, 165 entries, frame code 1\n",
        "/hksci-corr-sr2.bin: 168300 bytes, 165 entries, frame code 2\n",
        "/hksci-corr-default.bin: 168300 bytes, 165 entries, frame code 0\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

}  // namespace
