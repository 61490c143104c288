// The batch's Slurm jobs on a real one-node cluster started by the test:
// a day task per day that runs real quorl runs through srun, a merge job
// after all of them, its status through the wait, scancel in the middle
// of the array, the signals a task gets, and the job ids file an operator
// hands to scancel. The stand-in day command is a small script that runs
// quorl on the day of its list line, as the day job of quorl-batch will;
// the stand-in merge concatenates the products in list order.
#include "batch/slurm_jobs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "support/batch_days.h"
#include "support/run_program.h"
#include "support/services.h"
#include "support/slurm_cluster.h"

namespace {

constexpr double kPoll = 0.05;  // wait_for_slurm_job's interval [s]
constexpr double kBound = 60;   // bound on any one wait of a test [s]

// One day task: the day on line QUORL_BATCH_TASK_BASE +
// SLURM_ARRAY_TASK_ID (from 0) of LIST, run by quorl as quorl-batch runs
// it, with the product written to NAME.part and renamed once quorl has
// ended. On SIGTERM the run is ended and NAME.part removed, and the
// signal noted with its time; no status is written then.
// Arguments: LIST ARCHIVE CAL OUT.
constexpr const char* kDayScript = R"sh(#!/bin/sh
n=$((QUORL_BATCH_TASK_BASE + SLURM_ARRAY_TASK_ID + 1))
day=$(sed -n "${n}p" "$1")
a="$2/$day"
out="$4/$(printf %s "$day" | tr / _)"
date +%s.%N > "$out.start"
if [ -e "$a.arx" ]; then
  set -- -d "$a.arx" -c "$3"
else
  set -- -h "$a.hk" -n "$a.sci" -c "$3"
  [ -f "$a.schk" ] && set -- "$@" -p "$a.schk"
fi
"$QUORL" "$@" -o "$out.part" -t 1 -a 4590:4610 -v 113 \
  > "$out.stdout" 2> "$out.stderr" &
quorl=$!
trap 'date +%s.%N > "$out.term"; wait $quorl; echo TERM >> "$out.signals"; rm -f "$out.part"; exit 143' TERM
wait $quorl
status=$?
mv "$out.part" "$out.prod"
echo $status > "$out.status"
date +%s.%N > "$out.end"
exit $status
)sh";

// The merge: the products of LIST's days concatenated in list order;
// ends with the number of days without a product of status 0.
// Arguments: LIST OUT.
constexpr const char* kMergeScript = R"sh(#!/bin/sh
date +%s.%N > "$2/merge.start"
missing=0
: > "$2/merged.prod"
while IFS= read -r day; do
  out="$2/$(printf %s "$day" | tr / _)"
  if [ "$(cat "$out.status" 2>/dev/null)" = 0 ]; then
    cat "$out.prod" >> "$2/merged.prod"
  else
    missing=$((missing + 1))
  fi
done < "$1"
exit $missing
)sh";

// A process that notes every signal it gets, with the time, and the time
// every 10 ms, so its log shows when SIGKILL ended it. Arguments: LOG.
constexpr const char* kSignalLogger = R"(#!/usr/bin/python3
import os, signal, sys, time
log = open(sys.argv[1], "a", buffering=1)
log.write("start %.6f\n" % time.time())
def note(number, frame):
    log.write("%s %.6f\n" % (signal.Signals(number).name, time.time()))
for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGCONT,
          signal.SIGUSR1, signal.SIGUSR2):
    signal.signal(s, note)
while True:
    log.write("alive %.6f\n" % time.time())
    time.sleep(0.01)
)";

// A time written by date +%s.%N in file path; 0 when there is none.
double time_in(const std::string& path) {
  return std::atof(read_text(path).c_str());
}

// True once file path exists, false when kBound passes first.
bool appears(const std::string& path) {
  const double deadline = wall_seconds() + kBound;
  while (!file_exists(path)) {
    if (wall_seconds() > deadline) return false;
    pause_seconds(0.01);
  }
  return true;
}

// Name of a day's files in the output directory.
std::string flat(const std::string& day) {
  std::string s = day;
  std::replace(s.begin(), s.end(), '/', '_');
  return s;
}

class SlurmJobs : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    const std::string why =
        start_slurm_cluster(dir_ + "/cluster", &cluster_, cluster_options_);
    if (!why.empty()) {
      if (services_required()) FAIL() << "no Slurm cluster: " << why;
      GTEST_SKIP() << "no Slurm cluster for the test: " << why;
    }
    std::cout << "slurm cluster up in " << cluster_.up_seconds << " s\n";
    archive_ = dir_ + "/archive";
    cal_ = dir_ + "/cal.txt";
    // A blank and a "%" in the output directory: the task logs are named
    // by sbatch's file name patterns, where "%" is special.
    out_ = dir_ + "/out dir 100%";
    state_ = out_ + "/.quorl-batch";
    ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(state_.c_str(), 0755), 0);
    ASSERT_TRUE(simulate_batch_days(archive_, cal_));
    write_script(dir_ + "/day.sh", kDayScript);
    write_script(dir_ + "/merge.sh", kMergeScript);
    setenv("QUORL", QUORL_BINARY, 1);
  }
  void TearDown() override {
    for (const int fd : held_) close(fd);
    stop_slurm_cluster(&cluster_);
    remove_test_dir(dir_);
  }

  // The list of days, one name a line, in the state directory.
  std::string write_list(const std::vector<std::string>& days) const {
    std::string text;
    for (const std::string& d : days) text += d + "\n";
    const std::string list = state_ + "/days";
    write_text(list, text);
    return list;
  }

  // A request for the days of list, with the archive below archive.
  slurm_request request(const std::string& list, int days,
                        const std::string& archive) const {
    slurm_request r;
    r.day_command = {dir_ + "/day.sh", list, archive, cal_, out_};
    r.merge_command = {dir_ + "/merge.sh", list, out_};
    r.days = days;
    r.state_dir = state_;
    r.log_dir = state_;
    return r;
  }

  // Waits for job id to end; its end, with a test failure when it did
  // not end.
  slurm_job_end wait_for(const std::string& id) const {
    slurm_job_end end;
    std::string error;
    EXPECT_EQ(wait_for_slurm_job(id, kPoll, nullptr, &end, &error), 0) << error;
    return end;
  }

  // Where the archive days that arrive through pipes are.
  std::string held_dir() const { return dir_ + "/held"; }

  // Makes each packet archive day of the test archive a named pipe below
  // held_dir(), which the test feeds; their names.
  std::vector<std::string> hold_archive_days() const {
    std::vector<std::string> days;
    for (const batch_day& d : batch_days()) {
      if (d.hk_sci) continue;
      const std::string path = held_dir() + "/" + d.day + ".arx";
      const std::string parent = path.substr(0, path.rfind('/'));
      if (std::system(("mkdir -p '" + parent + "'").c_str()) != 0 ||
          mkfifo(path.c_str(), 0644) != 0) {
        ADD_FAILURE() << "cannot make the pipe " << path;
        return {};
      }
      days.push_back(d.day);
    }
    return days;
  }

  // Once the task of day has started, writes the first half of its
  // archive into its pipe and keeps the pipe open, so quorl reads that
  // half and waits for the rest with its product started. False when the
  // task or the product did not appear.
  bool feed_half(const std::string& day) {
    const std::string base = out_ + "/" + flat(day);
    if (!appears(base + ".start")) return false;
    const std::vector<uint8_t> bytes = read_file(archive_ + "/" + day + ".arx");
    const int fd = open((held_dir() + "/" + day + ".arx").c_str(), O_RDWR);
    if (fd < 0) return false;
    held_.push_back(fd);
    const size_t half = bytes.size() / 2;
    return write(fd, bytes.data(), half) == static_cast<ssize_t>(half) &&
           appears(base + ".part");
  }

  std::string dir_, archive_, cal_, out_, state_;
  slurm_cluster cluster_;
  slurm_cluster_options cluster_options_;
  std::vector<int> held_;  // write ends of archives the test feeds
};

TEST_F(SlurmJobs, EveryDayRunsAsItsOwnTaskThenTheMergeGivesItsStatus) {
  std::vector<std::string> days;
  for (const batch_day& d : batch_days()) days.push_back(d.day);
  const std::string list = write_list(days);
  slurm_request r = request(list, static_cast<int>(days.size()), archive_);
  r.throttle = 2;
  r.sbatch_options = {"--partition=debug", "--time=10"};
  // Links planted where the job scripts and the ids go, and where their
  // temporaries went before, point outside: none is written through.
  const std::vector<std::string> planted = {
      "slurm-day.sh",   "slurm-day.sh.tmp",
      "slurm-merge.sh", "slurm-merge.sh.tmp",
      kSlurmJobsFile,   std::string(kSlurmJobsFile) + ".tmp"};
  for (size_t i = 0; i < planted.size(); ++i) {
    const std::string target = dir_ + "/outside-" + std::to_string(i);
    write_text(target, "kept\n");
    ASSERT_EQ(symlink(target.c_str(), (state_ + "/" + planted[i]).c_str()), 0);
  }
  slurm_submission s;
  std::string error;
  const double submitted = wall_seconds();
  ASSERT_EQ(submit_slurm_jobs(r, &s, &error), 0) << error;
  for (size_t i = 0; i < planted.size(); ++i)
    EXPECT_EQ(read_text(dir_ + "/outside-" + std::to_string(i)), "kept\n")
        << planted[i];
  for (const char* name : {"slurm-day.sh", "slurm-merge.sh", kSlurmJobsFile}) {
    struct stat st;
    ASSERT_EQ(lstat((state_ + "/" + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  }
  ASSERT_EQ(s.arrays.size(), 1u);
  EXPECT_EQ(s.arrays[0].base, 0);
  EXPECT_EQ(s.arrays[0].days, 5);

  // What the operator hands to scancel, and reads back.
  EXPECT_EQ(read_text(state_ + "/" + kSlurmJobsFile),
            "array " + s.arrays[0].id + " 0 5\nmerge " + s.merge + "\n");
  slurm_submission back;
  ASSERT_EQ(read_slurm_jobs(state_ + "/" + kSlurmJobsFile, &back, &error), 0)
      << error;
  EXPECT_EQ(back.arrays[0].id, s.arrays[0].id);
  EXPECT_EQ(back.merge, s.merge);
  slurm_activity busy;
  ASSERT_EQ(slurm_jobs_active(s, &busy, &error), 0) << error;
  EXPECT_TRUE(busy.merge);

  // A coordinator told to stop while it waits returns at once.
  const volatile sig_atomic_t stop = 1;
  slurm_job_end unused;
  EXPECT_EQ(wait_for_slurm_job(s.merge, kPoll, &stop, &unused, &error), 2);
  const slurm_job_end end = wait_for(s.merge);
  // The truncated day is the one without a product of status 0.
  EXPECT_EQ(end.state, "FAILED");
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(end.signal, 0);
  slurm_activity idle;
  ASSERT_EQ(slurm_jobs_active(s, &idle, &error), 0) << error;
  EXPECT_EQ(idle.day_tasks, 0);
  EXPECT_FALSE(idle.merge);
  // The array as a whole: four tasks completed, the truncated day's
  // failed with quorl's status.
  const slurm_job_end array_end = wait_for(s.arrays[0].id);
  EXPECT_EQ(array_end.state, "FAILED");
  EXPECT_EQ(array_end.exit_code, 1);

  std::string merged_alone;
  double first_start = 1e300, last_end = 0;
  for (const batch_day& d : batch_days()) {
    SCOPED_TRACE(d.day);
    const std::string base = out_ + "/" + flat(d.day);
    const program_result alone =
        single_batch_run(archive_, d, cal_, dir_ + "/alone.prod");
    EXPECT_EQ(read_text(base + ".status"), std::to_string(alone.status) + "\n");
    EXPECT_EQ(read_text(base + ".stdout"), alone.out);
    EXPECT_EQ(read_text(base + ".stderr"), alone.err);
    EXPECT_EQ(read_file(base + ".prod"), read_file(dir_ + "/alone.prod"));
    EXPECT_FALSE(file_exists(base + ".part"));
    if (alone.status == 0) merged_alone += read_text(dir_ + "/alone.prod");
    first_start = std::min(first_start, time_in(base + ".start"));
    last_end = std::max(last_end, time_in(base + ".end"));
  }
  EXPECT_EQ(read_text(out_ + "/merged.prod"), merged_alone);
  // afterany: the merge starts once the last task has ended.
  const double merge_start = time_in(out_ + "/merge.start");
  EXPECT_GT(merge_start, last_end);
  // Each task's own log, named by job and index, in the state directory.
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(file_exists(state_ + "/day-" + s.arrays[0].id + "_" +
                            std::to_string(i) + ".out"))
        << i;
  EXPECT_TRUE(file_exists(state_ + "/merge-" + s.merge + ".out"));
  std::cout << "slurm start delay: submit to first task "
            << first_start - submitted << " s, last task end to merge start "
            << merge_start - last_end << " s, submit to merge end "
            << wall_seconds() - submitted << " s (5 days, 2 at once)\n";
}

// srun as it ends when it cannot start a step: slurmctld not answering
// (killed, not yet restarted) as a task that started just before asks for
// its step. The first $FAKE_SRUN_FAILS steps of every task fail so, with
// srun's message and its status for a failure of its own
// (SLURM_EXIT_ERROR, 1 without it); then it is srun. Every call is noted
// in $FAKE_SRUN_TRIES/INDEX.
constexpr const char* kSrunFailingFirst = R"sh(#!/bin/sh
n="$FAKE_SRUN_TRIES/$SLURM_ARRAY_TASK_ID"
echo call >> "$n"
if [ "$(wc -l < "$n")" -le "$FAKE_SRUN_FAILS" ]; then
  echo "srun: error: Unable to confirm allocation for job $SLURM_JOB_ID: Unable to contact slurm controller (connect failure)" >&2
  exit "${SLURM_EXIT_ERROR:-1}"
fi
exec /usr/bin/srun "$@"
)sh";

// scontrol as a restarted slurmctld that lost a task's start answers the
// task about itself, when $FAKE_SCONTROL_UNKNOWN is set; else scontrol.
constexpr const char* kScontrolLosingTasks = R"sh(#!/bin/sh
if [ -n "$FAKE_SCONTROL_UNKNOWN" ] && [ "$1 $2 $3" = "-o show job" ]; then
  echo "slurm_load_jobs error: Invalid job id specified" >&2
  exit 1
fi
exec /usr/bin/scontrol "$@"
)sh";

TEST_F(SlurmJobs, StepThatSrunCouldNotStartIsAskedAgainWhileTheTaskIsKnown) {
  // srun ends with SLURM_EXIT_ERROR when it cannot confirm its allocation
  // (here a job slurmctld does not know; slurmctld gone is the same path).
  const program_result own = run_program(
      "/usr/bin/env",
      {"SLURM_JOB_ID=999999", "SLURM_EXIT_ERROR=77", "srun", "true"}, nullptr);
  EXPECT_EQ(own.status, 77) << own.err;
  EXPECT_NE(own.err.find("Unable to confirm allocation for job 999999"),
            std::string::npos)
      << own.err;

  const std::string bin = dir_ + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  write_script(bin + "/srun", kSrunFailingFirst);
  write_script(bin + "/scontrol", kScontrolLosingTasks);
  std::vector<std::string> days;
  for (const batch_day& d : batch_days()) days.push_back(d.day);
  struct row {
    const char* fails;  // steps of each task srun cannot start
    bool unknown;       // scontrol tells the task it is not known
    int calls;          // srun calls of each task
    int merge_status;   // the stand-in merge's: days without a product
  };
  // Asked again while slurmctld knows the task as running, the day runs
  // in the third step; a task slurmctld does not know (it starts that
  // task again itself) ends at once, with srun's status.
  const row rows[] = {{"2", false, 3, 1}, {"1000", true, 1, 5}};
  for (const row& c : rows) {
    SCOPED_TRACE(std::string(c.fails) + (c.unknown ? " unknown" : ""));
    const std::string tries = dir_ + "/tries" + c.fails;
    ASSERT_EQ(mkdir(tries.c_str(), 0755), 0);
    for (const std::string& d : days)
      for (const char* ext : {".status", ".prod", ".start", ".end"})
        std::remove((out_ + "/" + flat(d) + ext).c_str());
    const std::string path = std::getenv("PATH");
    // The tasks get the submitter's environment (--export=ALL).
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    setenv("FAKE_SRUN_TRIES", tries.c_str(), 1);
    setenv("FAKE_SRUN_FAILS", c.fails, 1);
    if (c.unknown) setenv("FAKE_SCONTROL_UNKNOWN", "1", 1);
    slurm_request r =
        request(write_list(days), static_cast<int>(days.size()), archive_);
    slurm_submission s;
    std::string error;
    const int submitted = submit_slurm_jobs(r, &s, &error);
    setenv("PATH", path.c_str(), 1);
    for (const char* v :
         {"FAKE_SRUN_TRIES", "FAKE_SRUN_FAILS", "FAKE_SCONTROL_UNKNOWN"})
      unsetenv(v);
    ASSERT_EQ(submitted, 0) << error;
    EXPECT_EQ(wait_for(s.merge).exit_code, c.merge_status);
    for (size_t i = 0; i < days.size(); ++i) {
      SCOPED_TRACE(days[i]);
      const std::string base = out_ + "/" + flat(days[i]);
      std::string calls;
      for (int k = 0; k < c.calls; ++k) calls += "call\n";
      EXPECT_EQ(read_text(tries + "/" + std::to_string(i)), calls);
      const std::string err = read_text(state_ + "/day-" + s.arrays[0].id +
                                        "_" + std::to_string(i) + ".err");
      const std::vector<std::string> lines = split_lines(err);
      // The task's log names each step asked for again.
      EXPECT_EQ(std::count(lines.begin(), lines.end(),
                           "quorl-batch: srun could not start the day's "
                           "step; asking again in 2 s"),
                c.calls - 1)
          << err;
      if (c.unknown) {
        EXPECT_FALSE(file_exists(base + ".start"));
        continue;
      }
      const program_result alone = single_batch_run(archive_, batch_days()[i],
                                                    cal_, dir_ + "/alone.prod");
      EXPECT_EQ(read_text(base + ".status"),
                std::to_string(alone.status) + "\n");
      EXPECT_EQ(read_file(base + ".prod"), read_file(dir_ + "/alone.prod"));
    }
  }
}

// A cluster whose arrays hold at most two tasks: five days go into three
// arrays, each task finding its line through the base of its array.
class SlurmJobsSmallArrays : public SlurmJobs {
 protected:
  SlurmJobsSmallArrays() { cluster_options_.extra_conf = "MaxArraySize=2\n"; }
};

TEST_F(SlurmJobsSmallArrays, DaysBeyondOneArrayGoIntoSeveralInListOrder) {
  std::vector<std::string> days;
  for (const batch_day& d : batch_days()) days.push_back(d.day);
  const std::string list = write_list(days);
  for (const int throttle : {0, 1}) {
    SCOPED_TRACE("throttle " + std::to_string(throttle));
    for (const std::string& d : days)
      for (const char* ext : {".status", ".prod", ".start", ".end"})
        std::remove((out_ + "/" + flat(d) + ext).c_str());
    slurm_request r = request(list, 5, archive_);
    r.throttle = throttle;
    slurm_submission s;
    std::string error;
    ASSERT_EQ(submit_slurm_jobs(r, &s, &error), 0) << error;
    ASSERT_EQ(s.arrays.size(), 3u);
    std::string ids;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(s.arrays[i].base, static_cast<int>(2 * i));
      EXPECT_EQ(s.arrays[i].days, i < 2 ? 2 : 1);
      ids += "array " + s.arrays[i].id + " " + std::to_string(2 * i) + " " +
             (i < 2 ? "2" : "1") + "\n";
    }
    EXPECT_EQ(read_text(state_ + "/" + kSlurmJobsFile),
              ids + "merge " + s.merge + "\n");
    EXPECT_EQ(wait_for(s.merge).exit_code, 1);
    std::vector<std::pair<double, double>> spans;
    for (const batch_day& d : batch_days()) {
      SCOPED_TRACE(d.day);
      const std::string base = out_ + "/" + flat(d.day);
      const program_result alone =
          single_batch_run(archive_, d, cal_, dir_ + "/alone.prod");
      EXPECT_EQ(read_text(base + ".status"),
                std::to_string(alone.status) + "\n");
      EXPECT_EQ(read_file(base + ".prod"), read_file(dir_ + "/alone.prod"));
      spans.push_back({time_in(base + ".start"), time_in(base + ".end")});
    }
    for (const auto& span : spans)
      EXPECT_GT(time_in(out_ + "/merge.start"), span.second);
    // With a throttle of one, the days run one after another, across the
    // arrays too.
    if (throttle == 1) {
      for (size_t i = 1; i < spans.size(); ++i)
        EXPECT_GT(spans[i].first, spans[i - 1].second) << i;
    }
  }
}

TEST_F(SlurmJobs, ScancelEndsTheRunningDaysWithTermAndTheMergeStillRuns) {
  const std::vector<std::string> days = hold_archive_days();
  ASSERT_EQ(days.size(), 3u);
  slurm_request r = request(write_list(days), 3, held_dir());
  r.throttle = 2;
  slurm_submission s;
  std::string error;
  ASSERT_EQ(submit_slurm_jobs(r, &s, &error), 0) << error;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(feed_half(days[i])) << days[i];
  slurm_activity busy;
  ASSERT_EQ(slurm_jobs_active(s, &busy, &error), 0) << error;
  EXPECT_EQ(busy.day_tasks, 3);  // two running, one held back
  EXPECT_TRUE(busy.merge);

  // The operator cancels the array by the id in the job ids file.
  slurm_submission from_file;
  ASSERT_EQ(read_slurm_jobs(state_ + "/" + kSlurmJobsFile, &from_file, &error),
            0)
      << error;
  ASSERT_EQ(from_file.arrays.size(), 1u);
  const program_result c =
      run_program("/usr/bin/scancel", {from_file.arrays[0].id}, nullptr);
  ASSERT_EQ(c.status, 0) << c.err;
  const slurm_job_end end = wait_for(s.merge);
  EXPECT_EQ(end.state, "FAILED");
  EXPECT_EQ(end.exit_code, 3);  // no day has a product
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(days[i]);
    const std::string base = out_ + "/" + flat(days[i]);
    EXPECT_FALSE(file_exists(base + ".part"));
    EXPECT_FALSE(file_exists(base + ".prod"));
    EXPECT_FALSE(file_exists(base + ".status"));
    if (i < 2) {
      // The SIGTERM every process of the step gets.
      EXPECT_EQ(read_text(base + ".signals"), "TERM\n");
    } else {
      EXPECT_FALSE(file_exists(base + ".start"));  // never started
    }
  }
  EXPECT_TRUE(file_exists(out_ + "/merge.start"));
  slurm_activity idle;
  ASSERT_EQ(slurm_jobs_active(s, &idle, &error), 0) << error;
  EXPECT_EQ(idle.day_tasks, 0);
  EXPECT_FALSE(idle.merge);
}

// A day that reaches its time limit (a minute, the finest Slurm has;
// the limit is checked every half minute or so) is ended like a
// cancelled one: SIGTERM to every process of the step, its half-made
// product removed, no status, and the merge still runs.
TEST_F(SlurmJobs, TimeLimitEndsTheDayWithTermAndTheMergeStillRuns) {
  const std::vector<std::string> days = hold_archive_days();
  ASSERT_FALSE(days.empty());
  slurm_request r = request(write_list({days[0]}), 1, held_dir());
  r.sbatch_options = {"--time=1"};
  slurm_submission s;
  std::string error;
  ASSERT_EQ(submit_slurm_jobs(r, &s, &error), 0) << error;
  ASSERT_TRUE(feed_half(days[0]));
  const slurm_job_end array_end = wait_for(s.arrays[0].id);
  EXPECT_EQ(array_end.state, "TIMEOUT");
  const slurm_job_end end = wait_for(s.merge);
  EXPECT_EQ(end.exit_code, 1);
  const std::string base = out_ + "/" + flat(days[0]);
  EXPECT_EQ(read_text(base + ".signals"), "TERM\n");
  EXPECT_FALSE(file_exists(base + ".part"));
  EXPECT_FALSE(file_exists(base + ".prod"));
  EXPECT_FALSE(file_exists(base + ".status"));
  EXPECT_TRUE(file_exists(out_ + "/merge.start"));
  const double term = time_in(base + ".term") - time_in(base + ".start");
  EXPECT_GE(term, 60.0);
  std::cout << "time limit of 1 min: SIGTERM " << term
            << " s after the task started\n";
}

// What a task that does not end on SIGTERM gets from scancel: SIGTERM and
// SIGCONT at once, SIGKILL KillWait seconds later; the day job has that
// long to remove its half-written product.
TEST_F(SlurmJobs, ScancelSendsTermThenKillAfterKillWait) {
  const std::string logger = dir_ + "/signals.py";
  write_script(logger, kSignalLogger);
  const std::string log = dir_ + "/signals.log";
  slurm_request r = request(write_list({"one"}), 1, archive_);
  r.day_command = {logger, log};
  slurm_submission s;
  std::string error;
  ASSERT_EQ(submit_slurm_jobs(r, &s, &error), 0) << error;
  const double deadline = wall_seconds() + kBound;
  while (read_text(log).find("alive") == std::string::npos) {
    ASSERT_LT(wall_seconds(), deadline);
    pause_seconds(0.01);
  }
  const double cancelled = wall_seconds();
  ASSERT_EQ(cancel_slurm_jobs({s.arrays, ""}, &error), 0) << error;
  const slurm_job_end array_end = wait_for(s.arrays[0].id);
  EXPECT_EQ(array_end.state, "CANCELLED");
  wait_for(s.merge);
  double term = 0, last = 0;
  std::vector<std::string> signals;
  for (const std::string& line : split_lines(read_text(log))) {
    const size_t blank = line.find(' ');
    const std::string what = line.substr(0, blank);
    const double t = std::atof(line.c_str() + blank + 1);
    if (what == "alive") {
      last = t;
    } else if (what != "start") {
      signals.push_back(what);
      if (what == "SIGTERM" && term == 0) term = t;
    }
  }
  // SIGTERM and SIGCONT are sent together; which one the process sees
  // first varies.
  EXPECT_NE(std::count(signals.begin(), signals.end(), "SIGTERM"), 0);
  for (const std::string& x : signals)
    EXPECT_TRUE(x == "SIGTERM" || x == "SIGCONT") << x;
  EXPECT_LT(term - cancelled, 2.0);
  // Still there for KillWait after SIGTERM, then gone (SIGKILL).
  EXPECT_GT(last - term, cluster_.kill_wait - 1.0);
  EXPECT_LT(last - term, cluster_.kill_wait + 3.0);
  std::cout << "scancel: signals";
  for (const std::string& x : signals) std::cout << " " << x;
  std::cout << "; SIGTERM " << term - cancelled << " s after scancel, SIGKILL "
            << last - term << " s after SIGTERM (KillWait "
            << cluster_.kill_wait << " s)\n";
}

// srun does not pass a SIGTERM it gets on to the step: it ends the step
// at once, its processes killed without a SIGTERM. So a day is stopped
// through Slurm (scancel), never by signalling srun.
TEST_F(SlurmJobs, SrunGivenSigtermKillsItsStepWithoutPassingItOn) {
  const std::string logger = dir_ + "/signals.py";
  write_script(logger, kSignalLogger);
  const std::string log = dir_ + "/signals.log";
  // A batch step that starts the step, then sends SIGTERM to its srun
  // once the step's process runs.
  write_script(dir_ + "/term-srun.sh", R"sh(#!/bin/sh
srun --ntasks=1 "$1" "$2" &
srun=$!
until grep -q alive "$2" 2>/dev/null; do sleep 0.01; done
kill -TERM $srun
wait $srun
echo "srun $?" > "$3"
)sh");
  const std::string ended = dir_ + "/srun-status";
  const program_result b =
      run_program("/usr/bin/sbatch",
                  {"--parsable", "--output=" + dir_ + "/term-srun.out",
                   dir_ + "/term-srun.sh", logger, log, ended},
                  nullptr);
  ASSERT_EQ(b.status, 0) << b.err;
  std::string id = b.out;
  id.erase(id.find_first_of(";\n"));
  const slurm_job_end end = wait_for(id);
  EXPECT_EQ(end.state, "COMPLETED");
  EXPECT_EQ(read_text(ended), "srun 137\n");  // the step ended by SIGKILL
  for (const std::string& line : split_lines(read_text(log)))
    EXPECT_TRUE(line.rfind("alive ", 0) == 0 || line.rfind("start ", 0) == 0)
        << line;
}

TEST_F(SlurmJobs, SbatchRefusalIsReportedInItsOwnWordsAndNothingStays) {
  slurm_request r = request(write_list({"sc1/2001-03-01"}), 1, archive_);
  r.sbatch_options = {"--partition=nosuchpartition"};
  slurm_submission s;
  std::string error;
  EXPECT_EQ(submit_slurm_jobs(r, &s, &error), 1);
  EXPECT_EQ(error,
            "sbatch: error: invalid partition specified: "
            "nosuchpartition\nsbatch: error: Batch job submission "
            "failed: Invalid partition name specified");
  EXPECT_TRUE(s.arrays.empty());
  EXPECT_FALSE(file_exists(state_ + "/" + kSlurmJobsFile));
  const program_result q = run_program("/usr/bin/squeue", {"-h"}, nullptr);
  EXPECT_EQ(q.out, "");
}

// Jobs whose ids cannot be written down for the operator are cancelled:
// none is left that no one could find.
TEST_F(SlurmJobs, JobIdsThatCannotBeWrittenCancelWhatWasSubmitted) {
  // A directory where the file goes: its temporary cannot be renamed there.
  const std::string blocked = state_ + "/" + kSlurmJobsFile;
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  slurm_request r = request(write_list({"sc1/2001-03-01"}), 1, archive_);
  slurm_submission s;
  std::string error;
  EXPECT_EQ(submit_slurm_jobs(r, &s, &error), 1);
  EXPECT_EQ(error, "cannot write " + blocked + ": Is a directory");
  EXPECT_TRUE(s.arrays.empty());
  EXPECT_EQ(s.merge, "");
  // Both jobs, the array and the merge, ended as cancelled.
  const double deadline = wall_seconds() + kBound;
  while (!run_program("/usr/bin/squeue", {"-h"}, nullptr).out.empty()) {
    ASSERT_LT(wall_seconds(), deadline);
    pause_seconds(0.05);
  }
  const program_result jobs =
      run_program("/usr/bin/scontrol", {"-o", "show", "job"}, nullptr);
  const std::vector<std::string> lines = split_lines(jobs.out);
  EXPECT_EQ(lines.size(), 2u) << jobs.out;
  for (const std::string& line : lines)
    EXPECT_NE(line.find(" JobState=CANCELLED "), std::string::npos) << line;
}

}  // namespace

// Checks of the options and the ids file that need no cluster.
TEST(SlurmJobsOptions, OptionsThisUnitSetsAreRefusedByName) {
  struct row {
    std::vector<std::string> options;
    const char* why;
  };
  // clang-format off
  const row rows[] = {
      {{"--partition=debug", "--account=ops", "--time=30", "-pdebug"}, ""},
      {{"--array=0-3"}, "sbatch option --array=0-3 is set by quorl-batch itself"},
      {{"-a3"}, "sbatch option -a3 is set by quorl-batch itself"},
      {{"--dependency=afterok:1"},
       "sbatch option --dependency=afterok:1 is set by quorl-batch itself"},
      {{"-o", "x"}, "sbatch option -o is set by quorl-batch itself"},
      {{"--output=log"}, "sbatch option --output=log is set by quorl-batch itself"},
      {{"--export=NONE"}, "sbatch option --export=NONE is set by quorl-batch itself"},
      {{"--wait"}, "sbatch option --wait is set by quorl-batch itself"},
      {{"--parsable"}, "sbatch option --parsable is set by quorl-batch itself"},
      // The commands' relative paths are the coordinator's.
      {{"--chdir=/scratch"},
       "sbatch option --chdir=/scratch cannot be given: the jobs run in the "
       "directory quorl-batch is started from"},
      // A long name matches as getopt matches it: by what it begins with.
      {{"--error-x=1"}, ""},
      {{"--chd=/var"},
       "sbatch option --chd=/var cannot be given: the jobs run in the "
       "directory quorl-batch is started from"},
      {{"--wai"}, "sbatch option --wai is set by quorl-batch itself"},
      {{"--ex=NONE"}, "sbatch option --ex=NONE is set by quorl-batch itself"},
      {{"--wait-all-nodes=1", "--part=debug", "--hold"}, ""},
      // Short options in one word: flags, then one that takes the rest.
      {{"-QD"},
       "sbatch option -QD cannot be given: the jobs run in the directory "
       "quorl-batch is started from"},
      {{"-HvW"}, "sbatch option -HvW is set by quorl-batch itself"},
      {{"-pDebug", "-Qpdebug"}, ""},
      // No value in the next word: it could be one of the batch's own.
      {{"--partition", "debug"},
       "sbatch option --partition needs its value after \"=\" in the same "
       "word (--partition=VALUE), or it would take the next option as its "
       "value"},
      {{"-Qp"},
       "sbatch option -Qp needs its value in the same word (-QpVALUE), or it "
       "would take the next option as its value"},
      {{"debug"},
       "sbatch option \"debug\" is not an option (give each as one word, "
       "such as --partition=NAME)"},
      {{"--"},
       "sbatch option \"--\" is not an option (give each as one word, "
       "such as --partition=NAME)"},
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(r.options[0]);
    EXPECT_EQ(check_sbatch_options(r.options), r.why);
  }
}

TEST(SlurmJobsFile, ReadsWhatItWroteAndNamesTheBadLine) {
  const std::string dir = make_temp_dir();
  struct row {
    const char* text;
    const char* error;  // "" when the file is good
  };
  // clang-format off
  const row rows[] = {
      {"array 12 0 1000\narray 13 1000 5\nmerge 14\n", ""},
      {"array 12 0\nmerge 14\n",
       ":1: not a job line (array ID BASE DAYS, then merge ID): array 12 0"},
      {"array 1x 0 3\nmerge 14\n",
       ":1: not a job line (array ID BASE DAYS, then merge ID): array 1x 0 3"},
      {"merge 14\narray 12 0 3\n",
       ":2: not a job line (array ID BASE DAYS, then merge ID): array 12 0 3"},
      {"array 12 0 3\n", ": no array or no merge job"},
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::string path = dir + "/slurm-jobs";
    write_text(path, r.text);
    slurm_submission s;
    std::string error;
    const int status = read_slurm_jobs(path, &s, &error);
    if (*r.error == '\0') {
      ASSERT_EQ(status, 0) << error;
      ASSERT_EQ(s.arrays.size(), 2u);
      EXPECT_EQ(s.arrays[1].id, "13");
      EXPECT_EQ(s.arrays[1].base, 1000);
      EXPECT_EQ(s.arrays[1].days, 5);
      EXPECT_EQ(s.merge, "14");
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(error, path + r.error);
    }
  }
  remove_temp_dir(dir);
}
