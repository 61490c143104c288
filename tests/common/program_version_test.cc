// --version of every companion program: its name and the one version
// (quorl/version.h, from the project version) on standard output, status
// 0, named in its --help; a version that cannot be written is status 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorl/version.h"
#include "support/run_program.h"

namespace {

struct program {
  std::string name;  // as it names itself
  std::string path;  // the build's program
};

// The companion programs this build made.
std::vector<program> built_programs() {
  std::vector<program> programs = {{"quorl-sim", QUORL_SIM_BINARY}};
#ifdef QUORL_DUMP_BINARY
  programs.push_back({"quorl-dump", QUORL_DUMP_BINARY});
#endif
#ifdef QUORL_EXPORT_BINARY
  programs.push_back({"quorl-export", QUORL_EXPORT_BINARY});
#endif
#ifdef QUORL_PLOT_BINARY
  programs.push_back({"quorl-plot", QUORL_PLOT_BINARY});
#endif
#ifdef QUORL_WAVES_BINARY
  programs.push_back({"quorl-waves", QUORL_WAVES_BINARY});
#endif
#ifdef QUORL_BATCH_SCRIPT
  const std::string batch = QUORL_BATCH_SCRIPT;
  programs.push_back({"quorl-batch", batch});
  // The page as the build writes it beside quorl-batch.
  programs.push_back({"quorl-batch-page",
                      batch.substr(0, batch.rfind('/')) + "/quorl-batch-page"});
#endif
  return programs;
}

TEST(ProgramVersion, EveryProgramNamesItselfAndTheOneVersion) {
  const std::vector<program> programs = built_programs();
  ASSERT_GE(programs.size(), 2u);
  for (const program& p : programs) {
    SCOPED_TRACE(p.name);
    const program_result r = run_program(p.path.c_str(), {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, p.name + " " QUORL_VERSION "\n");
    EXPECT_EQ(r.err, "");
    const program_result help = run_program(p.path.c_str(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("\n  --version "), std::string::npos) << help.out;
  }
}

TEST(ProgramVersion, AVersionThatCannotBeWrittenIsStatusOne) {
  for (const program& p : built_programs()) {
    SCOPED_TRACE(p.name);
    const program_result r = run_program(
        "/bin/sh", {"-c", "exec \"$0\" --version >/dev/full", p.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos)
        << r.err;
  }
}

// The version word of the product header is the version times 100, and
// the number of quorl's banner is the version text.
TEST(ProgramVersion, HeaderWordAndBannerNumberFollowTheText) {
  const std::string text = QUORL_VERSION;
  const size_t point = text.find('.');
  ASSERT_NE(point, std::string::npos);
  ASSERT_EQ(text.size() - point - 1, 2u) << text;
  EXPECT_EQ(kProgramVersionWord, std::stoul(text.substr(0, point)) * 100 +
                                     std::stoul(text.substr(point + 1)));
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.2f", kProgramVersion);
  EXPECT_EQ(printed, text);
}

}  // namespace
