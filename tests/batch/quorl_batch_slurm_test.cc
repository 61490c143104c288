// quorl-batch --slurm on a real one-node Slurm cluster started by the
// test: the days of a plan of both forms (packet archive days, alone and
// with sun pulses, and housekeeping/science days) as the tasks of a job
// array, the merge job's manifest and page, the wait's status, and a
// submission cancelled by the operator in the middle of the array, then
// run again. quorl is reached through a small wrapper that notes every
// run in a log, so the test counts the runs that reached their end; a day
// named in the hold directory is kept from ending (its product written,
// quorl not yet gone) until Slurm stops it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "batch/slurm_jobs.h"
#include "support/batch_days.h"
#include "support/run_program.h"
#include "support/services.h"
#include "support/slurm_cluster.h"

namespace {

constexpr const char* kBatch = QUORL_BATCH_SCRIPT;
constexpr double kBound = 90;  // bound on any one wait of a test [s]

// quorl as the batch runs it, each run noted in LOG as "start NAME", then
// "end NAME" once quorl has ended (NAME: the base name of the day's archive
// or science file). A run whose NAME is a file in HOLD notes "held NAME"
// and stays, its product written but its end not reached, until it is
// signalled; when that file holds text, it does not end on SIGTERM either
// (only SIGKILL ends it). Run without arguments (the batch asks for the
// version) it is quorl itself.
constexpr const char* kQuorlWrapper = R"sh(#!/bin/sh
[ $# = 0 ] && exec "$QUORL_REAL"
name=
for a; do case $a in *.arx|*.sci) name=${a##*/};; esac; done
echo "start $name" >> "$QUORL_RUN_LOG"
"$QUORL_REAL" "$@"
status=$?
if [ -e "$QUORL_HOLD/$name" ]; then
  [ -s "$QUORL_HOLD/$name" ] && trap '' TERM
  echo "held $name" >> "$QUORL_RUN_LOG"
  while :; do sleep 0.05; done
fi
echo "end $name" >> "$QUORL_RUN_LOG"
exit $status
)sh";

// One day of the plan.
struct slurm_day {
  const char* day;   // its name in the plan
  const char* form;  // how it is given: "arx", "arx+schk", "hk", "hk+schk"
  const char* start;
  int seed;
  bool listed;   // named by the list file, else found in the days directory
  bool damaged;  // last record cut short: quorl ends with status 1
};

// clang-format off
const slurm_day kDays[] = {
    {"sc1/2001-03-01", "arx",      "2001-03-01T10:00:00", 1, false, false},
    // Archive day with sun pulses: DAY.arx + DAY.schk in the directory.
    {"sc1/2001-03-02", "arx+schk", "2001-03-02T10:00:00", 2, false, false},
    {"sc1/2001-03-03", "hk+schk",  "2001-03-03T10:00:00", 3, false, false},
    {"sc1/2001-03-04", "hk",       "2001-03-04T10:00:00", 4, false, false},
    // Archive day with sun pulses named by a list line (-d ARX -p SCHK).
    {"sc2/2001-03-05", "arx+schk", "2001-03-05T10:00:00", 5, true,  false},
    {"sc2/2001-03-06", "hk+schk",  "2001-03-06T10:00:00", 6, true,  false},
};
// A day quorl ends with status 1, only in the plan of the first test.
const slurm_day kDamaged =
    {"sc3/2001-03-07", "arx",      "2001-03-07T10:00:00", 7, true,  true};
// clang-format on

// The lines of text that are word then a blank and name.
int count_lines(const std::string& text, const std::string& word,
                const std::string& name) {
  const std::vector<std::string> lines = split_lines(text);
  return static_cast<int>(
      std::count(lines.begin(), lines.end(), word + " " + name));
}

// The last n lines of the file at path, each after two blanks, as a
// failed day's report shows them.
std::string last_lines(const std::string& path, size_t n) {
  const std::vector<std::string> lines = split_lines(read_text(path));
  std::string tail;
  for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size();
       ++i)
    tail += "  " + lines[i] + "\n";
  return tail;
}

class QuorlBatchSlurm : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    const std::string why = start_slurm_cluster(dir_ + "/cluster", &cluster_);
    if (!why.empty()) {
      if (services_required()) FAIL() << "no Slurm cluster: " << why;
      GTEST_SKIP() << "no Slurm cluster for the test: " << why;
    }
    std::cout << "slurm cluster up in " << cluster_.up_seconds << " s\n";
    out_ = dir_ + "/out dir";  // a blank must survive sbatch and the tasks
    cal_ = dir_ + "/cal.txt";
    log_ = dir_ + "/runs.log";
    hold_ = dir_ + "/hold";
    ASSERT_EQ(mkdir(hold_.c_str(), 0755), 0);
    std::string list;
    for (const slurm_day& d : kDays) {
      ASSERT_NO_FATAL_FAILURE(simulate(d));
      if (d.listed) list += list_line(d);
    }
    ASSERT_NO_FATAL_FAILURE(simulate(kDamaged));
    write_text(dir_ + "/list.txt", list);
    write_text(dir_ + "/damaged.txt", list_line(kDamaged));
    write_script(dir_ + "/quorl", kQuorlWrapper);
    setenv("QUORL_REAL", QUORL_BINARY, 1);
    setenv("QUORL_RUN_LOG", log_.c_str(), 1);
    setenv("QUORL_HOLD", hold_.c_str(), 1);
  }
  void TearDown() override {
    stop_slurm_cluster(&cluster_);
    unsetenv("QUORL_REAL");
    unsetenv("QUORL_RUN_LOG");
    unsetenv("QUORL_HOLD");
    remove_test_dir(dir_);
  }

  // Where day d's files are: the days directory, or for listed days a
  // directory of their own.
  std::string base_of(const slurm_day& d) const {
    return dir_ + (d.listed ? "/elsewhere/" : "/archive/") + d.day;
  }

  // quorl's input options for day d.
  std::vector<std::string> inputs(const slurm_day& d) const {
    const std::string base = base_of(d);
    const std::string form = d.form;
    std::vector<std::string> in;
    if (form.compare(0, 3, "arx") == 0)
      in = {"-d", base + ".arx"};
    else
      in = {"-h", base + ".hk", "-n", base + ".sci"};
    if (form.find("schk") != std::string::npos)
      in.insert(in.end(), {"-p", base + ".schk"});
    return in;
  }

  std::string list_line(const slurm_day& d) const {
    std::string line = d.day;
    for (const std::string& w : inputs(d)) line += " " + w;
    return line + "\n";
  }

  // The name the wrapper notes for day d.
  std::string run_name(const slurm_day& d) const {
    const std::vector<std::string> in = inputs(d);
    const std::string& file = in[0] == "-d" ? in[1] : in[3];
    return file.substr(file.rfind('/') + 1);
  }

  void simulate(const slurm_day& d) {
    const std::vector<std::string> in = inputs(d);
    std::vector<std::string> args = {"--start",    d.start,
                                     "--duration", "60",
                                     "--seed",     std::to_string(d.seed),
                                     "--cal",      cal_};
    for (size_t k = 0; k < in.size(); k += 2) {
      const std::string& o = in[k];
      args.push_back(o == "-d"   ? "--arx"
                     : o == "-h" ? "--hk"
                     : o == "-n" ? "--sci"
                                 : "--schk");
      args.push_back(in[k + 1]);
    }
    if (d.damaged) args.insert(args.end(), {"--fault", "truncate"});
    const std::string parent = in[1].substr(0, in[1].rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p '" + parent + "'").c_str()), 0);
    const program_result r = run_sim(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The plan: the days directory and the list, and the damaged day's
  // list when damaged.
  std::string write_plan(bool damaged) const {
    const std::string plan = dir_ + "/plan";
    write_text(plan, "output = out dir\ncalibration = cal.txt\noptions = " +
                         std::string(kBatchPlanOptions) +
                         "\ndays = archive\nlist = list.txt\n" +
                         (damaged ? "list = damaged.txt\n" : "") +
                         "quorl = " + dir_ + "/quorl\n");
    return plan;
  }

  program_result batch(const std::vector<std::string>& args) const {
    return run_program(kBatch, args);
  }

  // Checks that day d's files are those of quorl run alone on it.
  void expect_single_run(const slurm_day& d) const {
    SCOPED_TRACE(d.day);
    std::vector<std::string> args = inputs(d);
    const std::string alone = dir_ + "/alone.prod";
    args.insert(args.end(), {"-c", cal_, "-o", alone});
    args.insert(args.end(), kBatchRunOptions.begin(), kBatchRunOptions.end());
    const program_result r = run_quorl(args);
    EXPECT_EQ(r.status, d.damaged ? 1 : 0);
    const std::string base = out_ + "/" + d.day;
    EXPECT_EQ(read_text(base + ".stdout"), r.out);
    EXPECT_EQ(read_text(base + ".stderr"), r.err);
    EXPECT_EQ(read_file(base + (d.damaged ? ".partial.prod" : ".prod")),
              read_file(alone));
    EXPECT_FALSE(file_exists(base + ".prod.part"));
  }

  // The manifest's exit status by day.
  std::map<std::string, std::string> statuses() const {
    std::map<std::string, std::string> s;
    for (const auto& row : read_manifest_rows(out_ + "/manifest.csv"))
      s[row.at("day")] = row.at("exit_status");
    return s;
  }

  // The job ids file of the last submission: slurm-jobs while its jobs
  // may be at work, slurm-jobs.ended once its merge job has ended.
  slurm_submission submission(const char* name = "slurm-jobs") const {
    slurm_submission s;
    std::string error;
    EXPECT_EQ(read_slurm_jobs(out_ + "/.quorl-batch/" + name, &s, &error), 0)
        << error;
    return s;
  }

  // Files a finished batch must not leave: partial products and records
  // not merged.
  std::string leftovers() const {
    return run_program(
               "/usr/bin/find",
               {out_, "(", "-name", "*.part", "-o", "-name", "*.rec", "-o",
                "-name", "*.rec.*", "-o", "-name", ".*.??????", ")", "-print"})
        .out;
  }

  // Waits until the run log notes "held NAME" for each of names.
  bool held(const std::vector<std::string>& names) const {
    const double deadline = wall_seconds() + kBound;
    for (;;) {
      const std::string text = read_text(log_);
      bool all = true;
      for (const std::string& n : names)
        if (count_lines(text, "held", n) == 0) all = false;
      if (all) return true;
      if (wall_seconds() > deadline) return false;
      pause_seconds(0.02);
    }
  }

  // Starts quorl-batch with args, its standard output and error into
  // files out and err; its pid.
  pid_t start_batch(const std::vector<std::string>& args,
                    const std::string& out, const std::string& err) const {
    return start_program(kBatch, args, out, err);
  }

  // The exit status of our child pid once it has ended; -1 (after killing
  // it) when it did not end within kBound, or ended by a signal.
  int end_of(pid_t pid) const {
    int wstatus = 0;
    const double deadline = wall_seconds() + kBound;
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (wall_seconds() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        return -1;
      }
      pause_seconds(0.02);
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }

  // True once the file at path holds text, false when kBound passes first.
  bool says(const std::string& path, const std::string& text) const {
    const double deadline = wall_seconds() + kBound;
    while (read_text(path).find(text) == std::string::npos) {
      if (wall_seconds() > deadline) return false;
      pause_seconds(0.02);
    }
    return true;
  }

  std::string dir_, out_, cal_, log_, hold_;
  slurm_cluster cluster_;
};

TEST_F(QuorlBatchSlurm, WaitRunsEveryDayAsATaskAndTheMergeGivesTheStatus) {
  const std::string plan = write_plan(true);
  const double t0 = wall_seconds();
  const program_result r =
      batch({"--slurm", "--wait", "-j", "3", "--sbatch-option",
             "--partition=debug", "--sbatch-option", "--time=10", plan});
  const double wall = wall_seconds() - t0;
  // The damaged day ended with status 1: so does the batch.
  EXPECT_EQ(r.status, 1) << r.err;
  // The merge job has ended the submission: no later batch asks Slurm.
  EXPECT_FALSE(file_exists(out_ + "/.quorl-batch/slurm-jobs"));
  const slurm_submission s = submission("slurm-jobs.ended");
  ASSERT_EQ(s.arrays.size(), 1u);
  EXPECT_EQ(s.arrays[0].days, 7);
  const std::string counts =
      "quorl-batch: 7 days: 7 run, 0 done before, 1 "
      "not done; manifest " +
      out_ + "/manifest.csv\n";
  const std::string work = out_ + "/.quorl-batch";
  EXPECT_EQ(r.out, "quorl-batch: 7 days submitted to Slurm as job array " +
                       s.arrays[0].id + " (3 at once), merge job " + s.merge +
                       " after it\nquorl-batch: watch: squeue -j " +
                       s.arrays[0].id + "," + s.merge + "; the days' logs in " +
                       work + "/slurm; the finished days in " + work +
                       "/done until the merge; cancel: scancel " +
                       s.arrays[0].id + " " + s.merge + "\n" + counts);
  EXPECT_EQ(r.err,
            "quorl-batch: day sc3/2001-03-07 failed with status 1; "
            "last lines of " +
                out_ + "/sc3/2001-03-07.stderr:\n" +
                last_lines(out_ + "/sc3/2001-03-07.stderr", 5) +
                "quorl-batch: day sc1/2001-03-01: warning: -t 1 asked; 50 of "
                "50 entries in frame 0: no spin phase (no -p file and no "
                "correlator packets on the archive path)\n");
  // The report is the merge job's: the coordinator shows its log.
  EXPECT_EQ(read_text(work + "/slurm/merge-" + s.merge + ".out"), counts);
  // The day list, one task each, in the plan's order.
  EXPECT_EQ(read_text(work + "/slurm-days"),
            "sc1/2001-03-01\nsc1/2001-03-02\nsc1/2001-03-03\nsc1/2001-03-04\n"
            "sc2/2001-03-05\nsc2/2001-03-06\nsc3/2001-03-07\n");

  std::vector<slurm_day> all(std::begin(kDays), std::end(kDays));
  all.push_back(kDamaged);
  const std::map<std::string, std::string> status = statuses();
  EXPECT_EQ(status.size(), all.size());
  const std::string runs = read_text(log_);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  for (const slurm_day& d : all) {
    expect_single_run(d);
    EXPECT_EQ(status.count(d.day) ? status.at(d.day) : "",
              d.damaged ? "1" : "0")
        << d.day;
    EXPECT_EQ(count_lines(runs, "end", run_name(d)), 1) << d.day;
  }
  for (const auto& row : read_manifest_rows(out_ + "/manifest.csv"))
    EXPECT_EQ(row.at("host"), host) << row.at("day");
  // The page, by the merge job, names every day.
  const std::string page = read_text(out_ + "/index.html");
  for (const slurm_day& d : all)
    EXPECT_NE(page.find(d.day), std::string::npos) << d.day;
  EXPECT_EQ(leftovers(), "");
  std::cout << "7 days through --slurm --wait, 3 at once: " << wall << " s\n";

  // Done days are not run again; the damaged one is, as its own array.
  const program_result again = batch({"--slurm", "--wait", plan});
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_NE(again.out.find("quorl-batch: 1 day submitted to Slurm"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("quorl-batch: 7 days: 1 run, 6 done before, 1 not "
                           "done; manifest "),
            std::string::npos)
      << again.out;
  EXPECT_EQ(read_text(work + "/slurm-days"), "sc3/2001-03-07\n");
  const std::string runs_again = read_text(log_);
  for (const slurm_day& d : all)
    EXPECT_EQ(count_lines(runs_again, "end", run_name(d)), d.damaged ? 2 : 1)
        << d.day;
}

TEST_F(QuorlBatchSlurm,
       CancelledArrayLeavesNoProductAndTheRerunEndsEachDayOnce) {
  const std::string plan = write_plan(false);
  // Two at once: the first two days end, the next two are kept from
  // ending, the last two wait for a free place.
  const slurm_day& held1 = kDays[2];
  const slurm_day& held2 = kDays[3];
  write_text(hold_ + "/" + run_name(held1), "");
  write_text(hold_ + "/" + run_name(held2), "");
  const program_result r = batch({"--slurm", "-j", "2", plan});
  ASSERT_EQ(r.status, 0) << r.err;
  const slurm_submission s = submission();
  ASSERT_EQ(s.arrays.size(), 1u);
  ASSERT_TRUE(held({run_name(held1), run_name(held2)})) << read_text(log_);

  // While the jobs are there, the output directory is theirs: neither a
  // second submission nor a batch of this host starts.
  const std::string in_use =
      "quorl-batch: " + out_ +
      " is in use by the Slurm jobs of an earlier run (job array " +
      s.arrays[0].id + ", merge job " + s.merge +
      "): 4 day tasks and the merge job still pending or running; watch "
      "them with squeue -j " +
      s.arrays[0].id + "," + s.merge + ", or cancel them with scancel " +
      s.arrays[0].id + " " + s.merge + "\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--slurm", plan},
        std::vector<std::string>{"-j", "2", plan}}) {
    SCOPED_TRACE(args[0]);
    const program_result refused = batch(args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, in_use);
  }

  // The operator cancels the array by its id; the merge still runs.
  const program_result c =
      run_program("/usr/bin/scancel", {s.arrays[0].id}, nullptr);
  ASSERT_EQ(c.status, 0) << c.err;
  slurm_job_end end;
  std::string error;
  ASSERT_EQ(wait_for_slurm_job(s.merge, 0.05, nullptr, &end, &error), 0)
      << error;
  EXPECT_EQ(end.state, "FAILED");
  EXPECT_EQ(end.exit_code, 1);  // days not done
  EXPECT_EQ(submission("slurm-jobs.ended").merge, s.merge);
  const std::string runs = read_text(log_);
  std::map<std::string, std::string> status = statuses();
  for (int i = 0; i < 6; ++i) {
    const slurm_day& d = kDays[i];
    SCOPED_TRACE(d.day);
    const std::string base = out_ + "/" + d.day;
    if (i < 2) {
      EXPECT_EQ(status[d.day], "0");
      expect_single_run(d);
    } else {
      // Stopped (its whole product had been written) or never started:
      // nothing that looks complete, no record, no row.
      EXPECT_EQ(status.count(d.day), 0u);
      EXPECT_FALSE(file_exists(base + ".prod"));
      EXPECT_FALSE(file_exists(base + ".prod.part"));
      EXPECT_EQ(count_lines(runs, "start", run_name(d)), i < 4 ? 1 : 0);
      EXPECT_EQ(count_lines(runs, "end", run_name(d)), 0);
    }
  }
  EXPECT_EQ(leftovers(), "");
  EXPECT_EQ(read_text(out_ + "/.quorl-batch/slurm/merge-" + s.merge + ".out"),
            "quorl-batch: 6 days: 2 run, 0 done before, 4 not done; manifest " +
                out_ + "/manifest.csv\n");

  // The re-run runs the four days not done, each to its end once.
  std::remove((hold_ + "/" + run_name(held1)).c_str());
  std::remove((hold_ + "/" + run_name(held2)).c_str());
  const program_result again = batch({"--slurm", "--wait", plan});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_text(out_ + "/.quorl-batch/slurm-days"),
            "sc1/2001-03-03\nsc1/2001-03-04\nsc2/2001-03-05\nsc2/2001-03-06\n");
  EXPECT_NE(again.out.find("quorl-batch: 6 days: 4 run, 2 done before, 0 not "
                           "done; manifest "),
            std::string::npos)
      << again.out;
  const std::string runs_again = read_text(log_);
  status = statuses();
  for (const slurm_day& d : kDays) {
    expect_single_run(d);
    EXPECT_EQ(status[d.day], "0") << d.day;
    EXPECT_EQ(count_lines(runs_again, "end", run_name(d)), 1) << d.day;
  }
  EXPECT_EQ(leftovers(), "");

  // With every day done nothing is submitted: the batch ends here.
  const std::string jobs = read_text(out_ + "/.quorl-batch/slurm-jobs.ended");
  ASSERT_NE(jobs, "");
  const program_result done = batch({"--slurm", "--wait", plan});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out.find("submitted"), std::string::npos) << done.out;
  EXPECT_NE(done.out.find("quorl-batch: 6 days: 0 run, 6 done before, 0 not "
                          "done; manifest "),
            std::string::npos)
      << done.out;
  EXPECT_EQ(read_text(out_ + "/.quorl-batch/slurm-jobs.ended"), jobs);
  EXPECT_FALSE(file_exists(out_ + "/.quorl-batch/slurm-jobs"));
}

// SIGTERM to a coordinator that waits stops the batch as it stops one of
// this host: the day tasks are cancelled (the running days end without a
// record, the others never start), the merge job still reports, and the
// coordinator shows that report and ends with 143.
TEST_F(QuorlBatchSlurm, SigtermDuringTheWaitCancelsTheDaysAndShowsTheMerge) {
  const std::string plan = write_plan(false);
  write_text(hold_ + "/" + run_name(kDays[0]), "");
  write_text(hold_ + "/" + run_name(kDays[1]), "");
  const std::string out = dir_ + "/coordinator.out";
  const std::string err = dir_ + "/coordinator.err";
  const pid_t pid =
      start_batch({"--slurm", "--wait", "-j", "2", plan}, out, err);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(held({run_name(kDays[0]), run_name(kDays[1])}))
      << read_text(log_);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(end_of(pid), 143);
  const slurm_submission s = submission("slurm-jobs.ended");
  std::string report;
  for (const slurm_day& d : kDays)
    report += "quorl-batch: day " + std::string(d.day) + " did not finish\n";
  EXPECT_EQ(
      read_text(err),
      "quorl-batch: stopped by SIGTERM: cancelling the day tasks of job "
      "array " +
          s.arrays[0].id +
          " (days not started never start, running days end without a "
          "record, their temporary files removed); waiting for merge job " +
          s.merge + " (a second signal stops the wait, not the merge)\n" +
          report);
  const std::vector<std::string> lines = split_lines(read_text(out));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "quorl-batch: 6 days: 0 run, 0 done before, 6 not done; manifest " +
                out_ + "/manifest.csv");
  const std::string runs = read_text(log_);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kDays[i].day);
    EXPECT_FALSE(file_exists(out_ + "/" + kDays[i].day + ".prod"));
    EXPECT_EQ(count_lines(runs, "start", run_name(kDays[i])), i < 2 ? 1 : 0);
    EXPECT_EQ(count_lines(runs, "end", run_name(kDays[i])), 0);
  }
  EXPECT_EQ(statuses().size(), 0u);
  EXPECT_EQ(leftovers(), "");
}

// A second signal ends the wait at once: here the running day does not end
// on SIGTERM, so the merge waits for Slurm's SIGKILL (KillWait) while the
// coordinator has already gone; the merge job still writes the manifest.
TEST_F(QuorlBatchSlurm, SecondSignalEndsTheWaitAndTheMergeRunsOn) {
  const std::string plan = write_plan(false);
  write_text(hold_ + "/" + run_name(kDays[0]), "ignores SIGTERM");
  const std::string out = dir_ + "/coordinator.out";
  const std::string err = dir_ + "/coordinator.err";
  const pid_t pid =
      start_batch({"--slurm", "--wait", "-j", "1", plan}, out, err);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(held({run_name(kDays[0])})) << read_text(log_);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  ASSERT_TRUE(says(err, "quorl-batch: stopped by SIGINT")) << read_text(err);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  EXPECT_EQ(end_of(pid), 130);
  // The coordinator has gone before the merge.
  const slurm_submission s = submission();
  slurm_activity a;
  std::string error;
  ASSERT_EQ(slurm_jobs_active(s, &a, &error), 0) << error;
  EXPECT_TRUE(a.merge);
  const std::vector<std::string> lines = split_lines(read_text(err));
  ASSERT_EQ(lines.size(), 2u) << read_text(err);
  EXPECT_EQ(lines[1], "quorl-batch: stopped waiting; merge job " + s.merge +
                          " still runs and writes the manifest " + out_ +
                          "/manifest.csv");
  EXPECT_EQ(read_text(out).find("manifest " + out_), std::string::npos);

  slurm_job_end end;
  ASSERT_EQ(wait_for_slurm_job(s.merge, 0.05, nullptr, &end, &error), 0)
      << error;
  EXPECT_EQ(read_text(out_ + "/.quorl-batch/slurm/merge-" + s.merge + ".out"),
            "quorl-batch: 6 days: 0 run, 0 done before, 6 not done; manifest " +
                out_ + "/manifest.csv\n");
  EXPECT_TRUE(file_exists(out_ + "/manifest.csv"));
  EXPECT_EQ(statuses().size(), 0u);
  // Killed after KillWait: no product that looks complete.
  EXPECT_FALSE(file_exists(out_ + "/" + kDays[0].day + ".prod"));
  EXPECT_EQ(count_lines(read_text(log_), "start", run_name(kDays[1])), 0);
}

}  // namespace

// What the command line may not combine with --slurm, refused before the
// plan is read.
TEST(QuorlBatchSlurmOptions, RefusedCombinationsNameThemselves) {
  struct row {
    std::vector<std::string> args;
    const char* err;
  };
  // clang-format off
  const row rows[] = {
      {{"--wait", "plan"}, "--wait goes with --slurm"},
      {{"--sbatch-option", "--time=5", "plan"},
       "--sbatch-option goes with --slurm"},
      {{"--slurm", "-S", "host1", "plan"},
       "-S and --slurm cannot be given together"},
      // A share of this host's cores means nothing to a cluster.
      {{"--slurm", "-j", "50%", "plan"},
       "-j with --slurm needs a number of tasks at once from 1 to 999999, "
       "not '50%'"},
      {{"--slurm", "-j", "0", "plan"},
       "-j with --slurm needs a number of tasks at once from 1 to 999999, "
       "not '0'"},
      // The options the batch sets, however sbatch's getopt would read
      // them: abbreviated, in a word of short options, after "=".
      {{"--slurm", "--sbatch-option=--chd=/var", "plan"},
       "sbatch option --chd=/var cannot be given: the jobs run in the "
       "directory quorl-batch is started from"},
      {{"--slurm", "--sbatch-option", "-QD", "--sbatch-option", "/usr",
        "plan"},
       "sbatch option -QD cannot be given: the jobs run in the directory "
       "quorl-batch is started from"},
      {{"--slurm", "--sbatch-option", "--wai", "plan"},
       "sbatch option --wai is set by quorl-batch itself"},
      {{"--slurm", "--sbatch-option", "-vW", "plan"},
       "sbatch option -vW is set by quorl-batch itself"},
      // A value in the next word would take the batch's own next option.
      {{"--slurm", "--sbatch-option", "-p", "plan"},
       "sbatch option -p needs its value in the same word (-pVALUE), or it "
       "would take the next option as its value"},
      {{"--slurm", "--sbatch-option", "--partition", "plan"},
       "sbatch option --partition needs its value after \"=\" in the same "
       "word (--partition=VALUE), or it would take the next option as its "
       "value"},
      {{"--slurm", "--sbatch-option", "--array=0-3", "plan"},
       "sbatch option --array=0-3 is set by quorl-batch itself"},
      {{"--slurm", "--sbatch-option", "--chdir=/scratch", "plan"},
       "sbatch option --chdir=/scratch cannot be given: the jobs run in the "
       "directory quorl-batch is started from"},
      {{"--slurm", "plan", "--sbatch-option"}, "--sbatch-option needs a value"},
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(r.err);
    const program_result p = run_program(kBatch, r.args);
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, std::string("quorl-batch: ") + r.err + "\n");
  }
}
