// quorl-batch's saved state when it does not parse: a damaged manifest or
// day record stops the batch with the file, the line and what to do, and
// nothing is run or lost; --rebuild-manifest makes the manifest again from
// the days' records. And the days walk over a farm of directory links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/batch_days.h"
#include "support/run_program.h"

namespace {

constexpr const char* kBatch = QUORL_BATCH_SCRIPT;

class QuorlBatchState : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    out_ = dir_ + "/out";
  }
  void TearDown() override { remove_temp_dir(dir_); }

  program_result batch(const std::vector<std::string>& args) const {
    return run_program(kBatch, args);
  }

  // A plan of the test archive's days.
  void write_archive_plan() {
    ASSERT_TRUE(simulate_batch_days(dir_ + "/archive", dir_ + "/cal.txt"));
    write_text(dir_ + "/plan",
               "output = out\ncalibration = cal.txt\n"
               "options = " +
                   std::string(kBatchPlanOptions) +
                   "\ndays = archive\nquorl = " + QUORL_BINARY + "\n");
  }

  std::string dir_;
  std::string out_;
};

TEST_F(QuorlBatchState, DamagedManifestStopsTheBatchAndIsMadeAgain) {
  ASSERT_NO_FATAL_FAILURE(write_archive_plan());
  const std::string plan = dir_ + "/plan";
  const std::string manifest = out_ + "/manifest.csv";
  ASSERT_EQ(batch({plan}).status, 1);  // the damaged day fails
  const std::string whole = read_text(manifest);
  const std::vector<std::string> lines = split_lines(whole);
  ASSERT_GE(lines.size(), 4u);
  struct damage_case {
    const char* what;
    std::string text;  // the manifest as damaged
    std::string line;  // what the batch says after "MANIFEST:"
  } cases[] = {
      {"a stray quote",
       lines[0] + "\n" + lines[1] + "\n\"" + lines[2] + "\n" + lines[3] + "\n",
       "3: a quoted field that does not end"},
      {"a row cut short", lines[0] + "\n" + lines[1] + "\nd9,arx\n",
       "3: 2 fields, the header has 74"},
      {"a column it does not know", "mystery," + lines[0] + "\n",
       "1: a column this quorl-batch does not know: mystery"},
      {"a day twice", lines[0] + "\n" + lines[1] + "\n" + lines[1] + "\n",
       "3: day " + lines[1].substr(0, lines[1].find(',')) +
           " has a row already"},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(manifest, c.text);
    const std::string said =
        "quorl-batch: " + manifest + ":" + c.line +
        "; nothing was run: mend the line, or make the manifest again from "
        "the days' records (quorl-batch --rebuild-manifest PLAN)\n";
    for (const char* mode : {"--check", "-j"}) {
      SCOPED_TRACE(mode);
      const program_result r = std::string(mode) == "-j"
                                   ? batch({mode, "2", plan})
                                   : batch({mode, plan});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, said);
      EXPECT_EQ(read_text(manifest), c.text);  // nothing lost or rewritten
    }
  }
  // Made again from the records: the same rows, the damaged one kept.
  const program_result r = batch({"--rebuild-manifest", plan});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "quorl-batch: " + manifest +
                       " made again from the records of " +
                       std::to_string(lines.size() - 1) +
                       " days (the old manifest, if any, kept as " + manifest +
                       ".damaged)\n");
  EXPECT_EQ(read_text(manifest), whole);
  EXPECT_EQ(read_text(manifest + ".damaged"), cases[3].text);
  // A manifest of an earlier version has no kept rows: the next merge
  // keeps every row, not only those of the days it merged.
  ASSERT_EQ(std::system(("rm -rf '" + out_ + "/.quorl-batch/kept'").c_str()),
            0);
  EXPECT_EQ(batch({"--force", batch_days()[0].day, plan}).status, 1);
  write_text(manifest, "\"");
  const program_result again_made = batch({"--rebuild-manifest", plan});
  EXPECT_EQ(again_made.status, 0) << again_made.err;
  EXPECT_EQ(read_manifest_rows(manifest).size(), lines.size() - 1);
  // And the batch goes on where it was: every finished day done before.
  const program_result again = batch({"--check", plan});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("would run ("), again.out.rfind("would run ("))
      << again.out;
}

TEST_F(QuorlBatchState, DamagedDayRecordStopsTheBatchAndStays) {
  ASSERT_NO_FATAL_FAILURE(write_archive_plan());
  const std::string plan = dir_ + "/plan";
  ASSERT_EQ(batch({plan}).status, 1);
  const std::string manifest = read_text(out_ + "/manifest.csv");
  const std::string day = batch_days()[0].day;
  const std::string rec = out_ + "/.quorl-batch/done/" + day + ".rec";
  ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + rec + "')\"").c_str()), 0);
  write_text(rec, "ROW\tnot,a,row\nSUM\tx\n");
  for (const char* mode : {"--check", "-j"}) {
    SCOPED_TRACE(mode);
    const program_result r = std::string(mode) == "-j"
                                 ? batch({mode, "2", plan})
                                 : batch({mode, plan});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("quorl-batch: " + rec +
                         ":2: not a whole day record; nothing was run: look at "
                         "it, then move it out of the output directory (its "
                         "day then runs again), or put back the record it "
                         "should be\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(file_exists(rec));
    EXPECT_EQ(read_text(out_ + "/manifest.csv"), manifest);
  }
}

TEST_F(QuorlBatchState, DaysWalkVisitsEachDirectoryOnce) {
  // A farm of links: two links at each of 12 levels to the next level,
  // the last holding one day, and a link from the deepest level back to
  // the top. Walked path by path, 4096 days from one archive file.
  const std::string farm = dir_ + "/farm";
  std::string cmd = "mkdir -p '" + dir_ + "/days' && cd '" + dir_ + "' ";
  for (int level = 0; level <= 12; ++level)
    cmd += "&& mkdir -p farm/L" + std::to_string(level);
  for (int level = 0; level < 12; ++level)
    for (const char* link : {"a", "b"})
      cmd += " && ln -s ../L" + std::to_string(level + 1) + " farm/L" +
             std::to_string(level) + "/" + link;
  cmd += " && : > farm/L12/d.arx && ln -s ../../days farm/L12/up";
  cmd += " && ln -s ../farm/L0 days/top";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  write_text(dir_ + "/plan", "output = out\ndays = days\nquorl = " +
                                 std::string(QUORL_BINARY) + "\n");
  const program_result r = batch({"--check", dir_ + "/plan"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "day top/a/a/a/a/a/a/a/a/a/a/a/a/d: would run (not run "
            "before)\nquorl-batch: 1 day: 1 would run, 0 done before; "
            "plan " +
                dir_ + "/plan is usable\n");
  EXPECT_EQ(r.err, "");
  // Deeper than the bound of 16 levels: said, not walked.
  std::string deep = dir_ + "/deep";
  for (int level = 0; level < 17; ++level) deep += "/x";
  ASSERT_EQ(
      std::system(
          ("mkdir -p '" + deep + "' && : > '" + deep + "/d.arx'").c_str()),
      0);
  write_text(dir_ + "/plan", "output = out\ndays = deep\nquorl = " +
                                 std::string(QUORL_BINARY) + "\n");
  const program_result d = batch({"--check", dir_ + "/plan"});
  EXPECT_EQ(d.status, 2);
  std::string x16 = dir_ + "/deep";
  for (int level = 0; level < 17; ++level) x16 += "/x";
  EXPECT_EQ(d.err, "quorl-batch: days: " + x16 +
                       " is deeper than 16 levels below " + dir_ +
                       "/deep; not walked\nquorl-batch: 1 problem in " + dir_ +
                       "/plan; no day run\n");
}

}  // namespace
