// Command-line options: conversions, defaults, repeated and rejected
// options, the trailing option without a value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorl/run_options.h"

namespace {

// Parses args (without the program name); returns parse_options' result.
int parse(std::vector<std::string> args, std::string* err = nullptr) {
  reset_run_options();
  static std::vector<std::string> keep;  // the settings point into these
  keep = std::move(args);
  std::vector<char*> argv;
  for (std::string& a : keep) argv.push_back(&a[0]);
  testing::internal::CaptureStderr();
  const int r = parse_options(static_cast<int>(argv.size()), argv.data());
  const std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  return r;
}

TEST(Options, Defaults) {
  EXPECT_EQ(parse({}), 0);
  const run_options& o = get_run_options();
  EXPECT_EQ(o.verbosity, 0);
  EXPECT_EQ(o.rotation_deg, 107.25);
  EXPECT_EQ(o.transform, -2);
  EXPECT_EQ(o.start_sod, 0);
  EXPECT_EQ(o.end_sod, 86400);
  EXPECT_EQ(o.reset_window_min, 0);
  EXPECT_EQ(o.reset_window_max, 0);
  EXPECT_EQ(o.phase_window_min, 2038);
  EXPECT_EQ(o.phase_window_max, 2048);
  EXPECT_EQ(o.power_limit, 1e10);
  EXPECT_EQ(o.out_path, nullptr);
}

TEST(Options, ConvertsEachValue) {
  ASSERT_EQ(
      parse({"-t", "-3",  "-s",  "-1:00:00", "-e",      "11:00:00", "-a",
             "5",  "-b",  "100", "-v",       "  38xyz", "-r",       "12.5",
             "-l", "abc", "-d",  "day.arx",  "-o",      "-c"}),
      10);
  const run_options& o = get_run_options();
  EXPECT_EQ(o.transform, -3);  // a value is never read as an option
  EXPECT_EQ(o.start_sod, -3600);
  EXPECT_EQ(o.end_sod, 39600);
  EXPECT_EQ(o.reset_window_min, 5);  // only the minimum is given
  EXPECT_EQ(o.reset_window_max, 0);
  EXPECT_EQ(o.phase_window_min, 100);
  EXPECT_EQ(o.phase_window_max, 2048);
  EXPECT_EQ(o.verbosity, 38);
  EXPECT_EQ(o.rotation_deg, 12.5);
  EXPECT_EQ(o.power_limit, 0.0);  // a text without a number gives 0
  EXPECT_STREQ(o.archive_path, "day.arx");
  EXPECT_STREQ(o.out_path, "-c");
}

TEST(Options, LastOccurrenceWinsAndWindowsKeepEarlierFields) {
  ASSERT_EQ(parse({"-a", "3:9", "-a", "7", "-v", "1", "-v", "2"}), 4);
  EXPECT_EQ(get_run_options().reset_window_min, 7);
  EXPECT_EQ(get_run_options().reset_window_max, 9);
  EXPECT_EQ(get_run_options().verbosity, 2);
}

TEST(Options, RejectsArguments) {
  struct Row {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{"-vv", "1"}, "Don't understand option -vv\n"},
      {{"v", "1"}, "Don't understand option v\n"},
      {{"-", "1"}, "Don't understand option -\n"},
      {{"-V", "1"}, "Don't understand option -V\n"},
      {{"-x", "1"}, "Don't understand option -x\n"},
      // An option without its value is refused, text options included.
      {{"-d", "a.arx", "-o"}, "Don't understand option -o\n"},
      {{"-v"}, "Don't understand option -v\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    std::string err;
    EXPECT_EQ(parse(r.args, &err), -1);
    EXPECT_EQ(err, r.message);
  }
}

TEST(Options, SettingsBeforeARejectedArgumentStay) {
  EXPECT_EQ(parse({"-v", "4", "-q", "1"}), -1);
  EXPECT_EQ(get_run_options().verbosity, 4);
}

}  // namespace
