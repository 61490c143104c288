// The batch's own texts: a day's record read back only when whole (cut at
// every length it is refused), a record joining the manifest and the
// cache, the manifest read by column name, and a day job carried to
// another host's command line and back; the stale files a killed batch
// left, each with its day.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "batch/batch_day.h"
#include "batch/batch_files.h"
#include "batch/batch_manifest.h"
#include "support/run_program.h"

namespace {

day_record sample_record() {
  day_record r;
  r.day = "sc1/2001-03-02";
  r.has_row = true;
  r.row = empty_row();
  r.row[kColDay] = r.day;
  r.row[kColForm] = "hk_sci";
  r.row[kColArxFile] = "/data/a,b \"x\".arx";  // a comma and quotes
  r.row[kColExitStatus] = "0";
  r.row[kColWarnings] = "waves not made: old reason | -t 1 asked";
  r.sums = {{"/data/a.hk", "100:1.000000001:7", std::string(64, 'a')}};
  r.derived = {
      {"netcdf", "sc1/2001-03-02.nc", "2048", std::string(64, 'b'),
       "--bin-width 7.8125", "", "quorl-export 1.06"},
      {"waves", "", "", "", "", "waves not made: quorl-waves: no entry", ""}};
  return r;
}

TEST(BatchRecord, IsReadBackOnlyWhole) {
  const day_record r = sample_record();
  const std::string text = record_text(r);
  day_record back;
  ASSERT_EQ(parse_record(text, &back), 0);
  EXPECT_EQ(back.day, r.day);
  EXPECT_TRUE(back.has_row);
  EXPECT_EQ(back.row, r.row);
  ASSERT_EQ(back.sums.size(), 1u);
  EXPECT_EQ(back.sums[0].key, r.sums[0].key);
  ASSERT_EQ(back.derived.size(), 2u);
  EXPECT_EQ(back.derived[1].note, r.derived[1].note);
  EXPECT_EQ(record_text(back), text);
  // A record of an earlier version, whose derived lines end with the
  // note, reads with nothing made with.
  day_record old;
  ASSERT_EQ(parse_record(
                "SKIP\td1\nDER\td1\tnetcdf\td1.nc\t5\tab\t\t\nEND\td1\n", &old),
            0);
  ASSERT_EQ(old.derived.size(), 1u);
  EXPECT_EQ(old.derived[0].made_with, "");
  EXPECT_EQ(old.derived[0].file, "d1.nc");
  // A record cut anywhere (a crash while it was written) is no record.
  for (size_t n = 0; n < text.size(); ++n)
    EXPECT_EQ(parse_record(text.substr(0, n), &back), -1) << n;
}

TEST(BatchRecord, NamesTheLineWhereItStopsBeingARecord) {
  struct line_case {
    const char* text;
    size_t line;
  } cases[] = {
      {"SKIP\td1\nSUM\t/a\t1:2:3\tabc\nEND\td1\n", 0},  // whole
      {"SKIP\td1\nSUM\t/a\t1:2:3\nEND\td1\n", 2},       // a field short
      {"SKIP\td1\nSKIP\td1\nEND\td1\n", 2},             // begun twice
      {"SKIP\td1\nEND\td1", 2},                         // cut short
      {"SKIP\td1\n", 2},                                // no end
      {"SKIP\td1\nEND\td2\n", 3},                       // another day's end
      {"", 1},
      // A row whose CSV does not parse whole: a stray quote.
      {"ROW\td1,\"arx\nEND\td1\n", 1},
      {"ROW\td1,a\"b\nEND\td1\n", 1},
      {"ROW\td1,arx\nEND\td1\n", 0},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.text);
    day_record r;
    size_t line = 0;
    EXPECT_EQ(parse_record(c.text, &r, &line), c.line == 0 ? 0 : -1);
    if (c.line != 0) {
      EXPECT_EQ(line, c.line);
    }
  }
}

TEST(BatchRecord, JoinsTheManifestAndTheCache) {
  std::map<std::string, manifest_row> rows;
  sum_cache cache;
  day_record r = sample_record();
  apply_record(r, &rows, &cache);
  ASSERT_EQ(rows.count(r.day), 1u);
  const manifest_row& row = rows[r.day];
  EXPECT_EQ(row[kColNetcdfFile], "sc1/2001-03-02.nc");
  EXPECT_EQ(row[kColNetcdfOptions], "--bin-width 7.8125");
  EXPECT_EQ(row[kColNetcdfMadeWith], "quorl-export 1.06");
  // The old note of waves gives way to the new one; other warnings stay.
  EXPECT_EQ(row[kColWarnings],
            "-t 1 asked | waves not made: quorl-waves: no entry");
  EXPECT_EQ(cache["/data/a.hk"].sum, std::string(64, 'a'));
  // Made later, waves leaves no note.
  day_record later;
  later.day = r.day;
  later.derived = {{"waves", "sc1/2001-03-02.waves.nc", "10",
                    std::string(64, 'c'), "--average 60", "", ""}};
  apply_record(later, &rows, &cache);
  EXPECT_EQ(rows[r.day][kColWarnings], "-t 1 asked");
  EXPECT_EQ(rows[r.day][kColWavesOptions], "--average 60");
}

TEST(BatchManifest, IsReadByColumnName) {
  // Columns in another order, one this table does not know, a quoted field
  // with a comma, a quote and a line break.
  const std::vector<int> columns = {column_of("exit_status"), column_of("day"),
                                    column_of("no_such_column"),
                                    column_of("stderr_tail")};
  EXPECT_EQ(columns[2], -1);
  const manifest_row row = row_from_fields(
      csv_split("1,d1,x,\"said \"\"no\"\", then\nstopped\""), columns);
  EXPECT_EQ(row[kColExitStatus], "1");
  EXPECT_EQ(row[kColDay], "d1");
  EXPECT_EQ(row[kColStderrTail], "said \"no\", then\nstopped");
  EXPECT_EQ(row_from_fields(csv_split(row_csv(row)),
                            [] {
                              std::vector<int> all;
                              for (int i = 0; i < kColumnCount; ++i)
                                all.push_back(i);
                              return all;
                            }()),
            row);
  EXPECT_EQ(manifest_header().substr(0, 17), "day,form,arx_file");
}

TEST(BatchDayJob, TravelsToAnotherHostAndBack) {
  day_job job;
  job.out_dir = "/out dir";
  job.quorl = "/opt/quorl's/quorl";
  job.quorl_options = "-t 1 -v 113";
  job.partial = false;
  job.make[kWaves] = true;
  job.tool_options[kWaves] = {"--average", "60", "--power-units", "nT^2 Hz"};
  job.made_with[kWaves] =
      "quorl-waves 1.06, metadata sha256 " + std::string(64, 'e');
  job.day = "sc+2/2001-03-01";
  job.form = "hk_sci";
  job.files[kFileHk] = "/d/a.hk";
  job.files[kFileSci] = "/d/a.sci";
  job.keys[kFileHk] = "1:2.000000003:4";
  job.prev_sums = ":x:y:";
  job.mode = kModeDerive;
  job.stdout_key = "5:6.000000007:8";
  day_job back;
  std::string error;
  ASSERT_EQ(parse_job_words(job_words(job), &back, &error), 0) << error;
  EXPECT_EQ(job_words(back), job_words(job));
  EXPECT_FALSE(back.partial);
  EXPECT_EQ(back.tool_options[kWaves], job.tool_options[kWaves]);
  EXPECT_EQ(back.made_with[kWaves], job.made_with[kWaves]);
  EXPECT_EQ(back.mode, kModeDerive);
  std::vector<std::string> bad = job_words(job);
  bad.push_back("colour=blue");
  EXPECT_EQ(parse_job_words(bad, &back, &error), -1);
  EXPECT_EQ(error, "an unknown day job word: colour=blue");
  // The outcome line comes back whole, tabs in a message made blanks.
  day_outcome o;
  o.kind = "FAIL";
  o.day = job.day;
  o.message = "cannot write x:\tNo space left on device";
  day_outcome read;
  ASSERT_EQ(parse_outcome("noise\n" + outcome_line(o), &read), 0);
  EXPECT_EQ(read.kind, "FAIL");
  EXPECT_EQ(read.message, "cannot write x: No space left on device");
  EXPECT_EQ(parse_outcome("OUTCOME\tcut", &read), -1);
}

TEST(BatchFiles, StaleFilesAreFoundAndNameTheirDay) {
  // Every derived product's temporary file, in a folder of days or not,
  // names the day it belongs to, so that a running day keeps its own.
  const std::string out = "/o", work = "/o/.quorl-batch";
  const struct {
    const char* path;
    const char* day;
  } cases[] = {
      {"/o/.quorl-batch/done/sc1/d1.rec.Ab12Cd", "sc1/d1"},
      {"/o/.quorl-batch/done/d1.rec.part", "d1"},
      {"/o/sc1/.d1.nc.Ab12Cd", "sc1/d1"},
      {"/o/.d1.waves.nc.Ab12Cd", "d1"},
      {"/o/.d1.png.Ab12Cd", "d1"},
      {"/o/.d1.thumb.png.Ab12Cd", "d1"},
      {"/o/.d1.cdf.Ab12Cd", "d1"},
      {"/o/sc1/.d1.waves.cdf.Ab12Cd", "sc1/d1"},
      {"/o/.index.html.Ab12Cd", ""},
      // The batch's own temporaries: records, products, logs, manifest.
      {"/o/.quorl-batch/done/sc1/.d1.rec.Ab12Cd", "sc1/d1"},
      {"/o/sc1/.d1.prod.Ab12Cd", "sc1/d1"},
      {"/o/.d1.stdout.Ab12Cd", "d1"},
      {"/o/sc1/.d1.stderr.Ab12Cd", "sc1/d1"},
      {"/o/.manifest.csv.Ab12Cd", ""},
      {"/o/.d1.prod.part", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(day_of_stale(work, out, c.path), c.day) << c.path;

  const std::string dir = make_temp_dir();
  ASSERT_EQ(mkdir((dir + "/sc1").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir + "/.quorl-batch").c_str(), 0777), 0);
  for (const char* name :
       {"sc1/.d1.cdf.Ab12Cd", ".d2.thumb.png.Xy34Zw", ".d2.waves.cdf.Qq00Rr",
        "d2.cdf", "d2.thumb.png", ".quorl-batch/.d3.nc.Ab12Cd",
        "sc1/.d1.prod.Qq11Rr", ".manifest.csv.Zz99Yy", ".d2.prod.x1"})
    write_text(dir + "/" + name, "");
  std::vector<std::string> stale;
  list_tool_leftovers(dir, &stale);
  std::sort(stale.begin(), stale.end());
  EXPECT_EQ(stale,
            (std::vector<std::string>{
                dir + "/.d2.thumb.png.Xy34Zw", dir + "/.d2.waves.cdf.Qq00Rr",
                dir + "/.manifest.csv.Zz99Yy", dir + "/sc1/.d1.cdf.Ab12Cd",
                dir + "/sc1/.d1.prod.Qq11Rr"}));
  // The batch's own state: its temporaries, not its files.
  stale.clear();
  for (const char* name :
       {".quorl-batch/.sums.tsv.Ab12Cd", ".quorl-batch/sums.tsv",
        ".quorl-batch/.slurm-jobs.Zz09aa", ".quorl-batch/.lock"})
    write_text(dir + "/" + name, "");
  list_temporaries(dir + "/.quorl-batch", false, &stale);
  std::sort(stale.begin(), stale.end());
  EXPECT_EQ(stale,
            (std::vector<std::string>{dir + "/.quorl-batch/.d3.nc.Ab12Cd",
                                      dir + "/.quorl-batch/.slurm-jobs.Zz09aa",
                                      dir + "/.quorl-batch/.sums.tsv.Ab12Cd"}));
  remove_temp_dir(dir);
}

}  // namespace
