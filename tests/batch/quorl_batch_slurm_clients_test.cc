// quorl-batch --slurm --wait against stand-ins for Slurm's client commands
// (sbatch, squeue, scontrol, srun) on PATH, which tell the coordinator
// what a slurmctld killed and restarted can tell it, at chosen moments:
// day tasks that ran on after the merge job (held, then released), a
// slurmctld that does not answer for a while, a merge job that a restart
// lost. A real cluster shows these only by chance (the multi-node test);
// here each happens every run. The days are real: the stand-in runs the
// array's tasks (quorl-batch --day-task through the batch's own day
// script) and the merge job as Slurm would, once the coordinator first
// asks about the merge job.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/batch_days.h"
#include "support/run_program.h"
#include "support/services.h"

namespace {

constexpr const char* kBatch = QUORL_BATCH_SCRIPT;

// The stand-in, run by the name of the client it stands for; its state in
// the directory $FAKE_SLURM, every call noted in its file calls. Settings
// there: late (array indices, blank-separated, that run only when squeue
// is first asked about the tasks after the merge job, as tasks started
// again by a restarted slurmctld; squeue lists them as pending then, and
// as held after a failed launch), merge ("lost": scontrol knows no merge
// job, as after a restart whose state was saved before its submission;
// "reused": the merge job's id is a day task's now, as such a restart
// gives the lost job's id to the next task it starts), reset (scontrol's
// first answer is that slurmctld broke the connection: killed as it
// answered),
// silent (squeue's first answer about the tasks is that slurmctld cannot
// be reached).
constexpr const char* kFakeSlurm = R"sh(#!/bin/sh
d=$FAKE_SLURM
echo "${0##*/} $*" >> "$d/calls"
setting() { cat "$d/$1" 2>/dev/null; }
# Runs array task $1 as slurmd would: the day script, the task's logs.
run_task() {
  set -- "$1"
  i=$1
  while IFS= read -r a; do set -- "$@" "$a"; done < "$d/argv"
  shift
  id=$(setting array)
  o=$(setting out | sed "s/%A/$id/g; s/%a/$i/g")
  e=$(setting err | sed "s/%A/$id/g; s/%a/$i/g")
  SLURM_JOB_ID=$id SLURM_ARRAY_JOB_ID=$id SLURM_ARRAY_TASK_ID=$i \
    SLURM_ARRAY_TASK_MIN=0 QUORL_BATCH_TASK_BASE=$(setting base) \
    "$@" > "$o" 2> "$e"
}
# The array's tasks that are not late, then the merge job unless lost.
run_jobs() {
  [ -e "$d/ran" ] && return
  : > "$d/ran"
  i=0
  while [ $i -lt "$(setting days)" ]; do
    case " $(setting late) " in *" $i "*) ;; *) run_task $i;; esac
    i=$((i + 1))
  done
  [ -n "$(setting merge)" ] && return
  m=$(setting merge_id)
  set --
  while IFS= read -r a; do set -- "$@" "$a"; done < "$d/merge_argv"
  SLURM_JOB_ID=$m "$@" > "$(setting merge_out | sed "s/%j/$m/g")" \
    2> "$(setting merge_err | sed "s/%j/$m/g")"
  echo $? > "$d/merge_status"
}
case ${0##*/} in
srun)
  while [ $# -gt 0 ]; do case $1 in -*) shift;; *) break;; esac; done
  exec "$@";;
sbatch)
  array= out= err= base=0
  while [ $# -gt 0 ]; do
    case $1 in
      --array=*) array=${1#--array=0-}; array=${array%%\%*};;
      --output=*) out=${1#--output=};;
      --error=*) err=${1#--error=};;
      --export=*QUORL_BATCH_TASK_BASE=*) base=${1##*=};;
      -*) ;;
      *) break;;
    esac
    shift
  done
  id=$(( $(setting jobs || echo 0) + 1 ))
  echo $id > "$d/jobs"
  if [ -n "$array" ]; then
    echo $id > "$d/array"; echo $((array + 1)) > "$d/days"
    echo "$out" > "$d/out"; echo "$err" > "$d/err"; echo $base > "$d/base"
    printf '%s\n' "$@" > "$d/argv"
  else
    echo $id > "$d/merge_id"
    echo "$out" > "$d/merge_out"; echo "$err" > "$d/merge_err"
    printf '%s\n' "$@" > "$d/merge_argv"
  fi
  echo $id;;
scontrol)
  case $* in
    "show config") echo "MaxArraySize            = 1001";;
    "-o show job "*)
      if [ -e "$d/reset" ]; then
        rm "$d/reset"
        echo "slurm_load_jobs error: Connection reset by peer" >&2
        exit 1
      fi
      run_jobs
      case $(setting merge) in
        lost)
          echo "slurm_load_jobs error: Invalid job id specified" >&2
          exit 1;;
        reused)
          echo "JobId=$4 ArrayJobId=$(setting array) ArrayTaskId=0 JobName=quorl-batch JobState=RUNNING Reason=None ExitCode=0:0"
          exit 0;;
      esac
      s=$(setting merge_status); state=COMPLETED
      [ "$s" = 0 ] || state=FAILED
      echo "JobId=$4 JobName=quorl-batch-merge JobState=$state Reason=None ExitCode=$s:0";;
    "release "*) ;;
    *) exit 1;;
  esac;;
squeue)
  id=$(setting array)
  case " $* " in
    *" -t PD "*)
      [ -e "$d/held_told" ] && exit 0
      : > "$d/held_told"
      for i in $(setting late); do echo "${id}_$i launch failed requeued held"; done;;
    *)
      if [ -e "$d/silent" ]; then
        rm "$d/silent"
        echo "squeue: error: Unable to contact slurm controller (connect failure)" >&2
        exit 1
      fi
      [ -e "$d/late_ran" ] && exit 0
      : > "$d/late_ran"
      for i in $(setting late); do run_task $i; echo "${id}_$i"; done;;
  esac;;
esac
)sh";

TEST(QuorlBatchSlurmClients, LateTasksAndALostMergeJobAreWaitedForAndMerged) {
  struct row {
    const char* name;
    const char* late;    // array indices run after the merge job
    const char* merge;   // the merge job: "" runs, "lost", "reused"
    bool silent;         // squeue's first answer, or scontrol's when no task is
                         // late: slurmctld cannot be reached
    const char* report;  // counts of the closing report: run, done before
    const char* released;           // the tasks released, in order
    std::vector<std::string> said;  // lines the coordinator says
  };
  const row rows[] = {
      {"every task before the merge job, slurmctld killed as it answered",
       "",
       "",
       true,
       "3 run, 0 done before",
       "",
       {}},
      {"a task held and run after the merge job, slurmctld silent first",
       "1",
       "",
       true,
       "1 run, 2 done before",
       "1_1 ",
       {"quorl-batch: day task 1_1 was held by Slurm after a failed launch "
        "(started twice by a restarted slurmctld); released",
        "quorl-batch: 1 day task(s) ran on after merge job 2 (started again "
        "by a restarted slurmctld); their records merged here:"}},
      {"the merge job lost, two tasks still to run",
       "0 2",
       "lost",
       false,
       "3 run, 0 done before",
       "1_0 1_2 ",
       {"quorl-batch: merge job 2 is not known to Slurm (slurm_load_jobs "
        "error: Invalid job id specified): a restarted slurmctld lost it; "
        "waiting for the day tasks of job array 1 to end, then merging "
        "their records here",
        "quorl-batch: the day tasks of job array 1 have ended; their records "
        "merged here:"}},
      {"the merge job's id given to a day task",
       "1",
       "reused",
       false,
       "3 run, 0 done before",
       "1_1 ",
       {"quorl-batch: merge job 2 is not known to Slurm (job 2 is another "
        "job now, named quorl-batch): a restarted slurmctld lost it; "
        "waiting for the day tasks of job array 1 to end, then merging "
        "their records here"}},
  };
  constexpr int kDays = 3;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = make_temp_dir();
    const std::string fake = dir + "/slurm", bin = dir + "/bin";
    const std::string out = dir + "/out";
    ASSERT_EQ(std::system(("mkdir -p '" + fake + "' '" + bin + "' '" + dir +
                           "/archive'")
                              .c_str()),
              0);
    write_script(bin + "/fake-slurm", kFakeSlurm);
    for (const char* client : {"sbatch", "squeue", "scontrol", "srun"})
      ASSERT_EQ(symlink("fake-slurm", (bin + "/" + client).c_str()), 0);
    write_text(fake + "/late", r.late);
    write_text(fake + "/merge", r.merge);
    if (r.silent) write_text(fake + (*r.late ? "/silent" : "/reset"), "");
    std::vector<std::string> days;
    for (int k = 1; k <= kDays; ++k) {
      const std::string day = "2001-03-0" + std::to_string(k);
      days.push_back(day);
      const program_result sim =
          run_sim({"--start", day + "T10:00:00", "--duration", "30", "--seed",
                   std::to_string(k), "--cal", dir + "/cal.txt", "--arx",
                   dir + "/archive/" + day + ".arx"});
      ASSERT_EQ(sim.status, 0) << sim.err;
    }
    write_text(dir + "/plan", "output = " + out + "\ncalibration = " + dir +
                                  "/cal.txt\noptions = " + kBatchPlanOptions +
                                  "\ndays = " + dir +
                                  "/archive\nquorl = " + QUORL_BINARY + "\n");
    const std::string path = bin + ":" + std::getenv("PATH");
    const program_result b = run_program(
        "/usr/bin/env", {"PATH=" + path, "FAKE_SLURM=" + fake, kBatch,
                         "--slurm", "--wait", dir + "/plan"});
    const std::string calls = read_text(fake + "/calls");
    EXPECT_EQ(b.status, 0) << b.out << b.err << calls;
    for (const std::string& line : r.said)
      EXPECT_NE((b.out + b.err).find(line + "\n"), std::string::npos)
          << line << "\n"
          << b.out << b.err;
    if (r.said.empty()) {
      EXPECT_EQ(b.err.find("merged here"), std::string::npos) << b.err;
    }
    // The report shown last: the days whose records it merged count as
    // run, those the merge job merged before it as done before.
    EXPECT_NE(b.out.find(std::string("quorl-batch: 3 days: ") + r.report +
                         ", 0 not done; manifest " + out + "/manifest.csv\n"),
              std::string::npos)
        << b.out;
    const auto manifest = read_manifest_rows(out + "/manifest.csv");
    ASSERT_EQ(manifest.size(), days.size());
    for (size_t k = 0; k < days.size(); ++k) {
      EXPECT_EQ(manifest[k].at("day"), days[k]);
      EXPECT_EQ(manifest[k].at("exit_status"), "0");
    }
    // Each held task is released by its id, and only those.
    std::string released;
    for (const std::string& line : split_lines(calls))
      if (line.compare(0, 17, "scontrol release ") == 0)
        released += line.substr(17) + " ";
    EXPECT_EQ(released, r.released) << calls;
    EXPECT_FALSE(file_exists(out + "/.quorl-batch/done/2001-03-01.rec"));
    // Nothing of the submission is left for a later batch to ask about:
    // the merge job, or the coordinator in its place, ended it.
    EXPECT_FALSE(file_exists(out + "/.quorl-batch/slurm-jobs"));
    EXPECT_TRUE(file_exists(out + "/.quorl-batch/slurm-jobs.ended"));
    remove_test_dir(dir);
  }
}

}  // namespace
