// The coordinator's Slurm stage: the list of days, the submission of the
// array and the merge job (slurm_jobs), what an operator is told, and the
// wait for the merge with its report shown as the batch's own. No state:
// the stop signals are the floor's.
#include "batch/batch_slurm.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/batch_files.h"
#include "batch/batch_words.h"
#include "batch/slurm_jobs.h"

namespace {

constexpr double kWaitPoll = 0.2;  // how often the wait asks Slurm [s]

void say(const std::string& message) {
  std::fprintf(stderr, "quorl-batch: %s\n", message.c_str());
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// The ids of the arrays, joined by sep.
std::string array_ids(const slurm_submission& s, const char* sep) {
  std::string ids;
  for (const slurm_array& a : s.arrays) ids += (ids.empty() ? "" : sep) + a.id;
  return ids;
}

// Copies the file at path to stream to; nothing when it cannot be read.
void show_file(const std::string& path, FILE* to) {
  std::string text;
  if (read_whole_file(path, &text) == 0) std::fputs(text.c_str(), to);
  std::fflush(to);
}

// Renames the job ids file of the submission whose merge job is merge to
// kSlurmEndedJobsFile, once nothing of it is left at work.
void end_submission(const batch_setup& setup, const std::string& merge) {
  const std::string path = setup.work + "/" + kSlurmJobsFile;
  slurm_submission s;
  std::string error;
  if (read_slurm_jobs(path, &s, &error) != 0 || s.merge != merge) return;
  const std::string ended = setup.work + "/" + kSlurmEndedJobsFile;
  if (rename(path.c_str(), ended.c_str()) != 0)
    say("warning: cannot rename " + path + " to " + ended + ": " +
        std::strerror(errno) + "; the next batch asks Slurm about its jobs");
}

// After a first stop signal: the batch stops as a local one does, no day
// starts any more, the running ones end without a record; the merge still
// says what ran. then: what the coordinator does next.
void cancel_day_tasks(const slurm_submission& s, const std::string& then) {
  clear_stop_pending();
  say(std::string("stopped by ") + stop_signal_name(stop_signal()) +
      ": cancelling the day tasks of job array " + array_ids(s, ", ") +
      " (days not started never start, running days end without a "
      "record, their temporary files removed); " +
      then);
  std::string error;
  if (cancel_slurm_jobs({s.arrays, ""}, &error) != 0) say(error);
}

// Day tasks still queued or running after the merge job ended (started
// again by a restarted slurmctld), or after Slurm lost the merge job
// (merge_lost): waits for them and merges their records here, as the
// merge job would have. Returns -1 when the merge job ended and no task
// was left, else the status of the batch.
int merge_late_days(const batch_setup& setup, const slurm_submission& s,
                    bool merge_lost) {
  int late = -1;
  // Without a merge job the first stop signal cancels the day tasks here,
  // as it does while the merge job is waited for; the merge still follows.
  for (bool cancelled = !merge_lost || stop_signal() != 0;;) {
    std::vector<std::string> released;
    late = wait_for_late_tasks(s, kWaitPoll, stop_pending(), &released);
    for (const std::string& id : released)
      say("day task " + id +
          " was held by Slurm after a failed launch (started twice by a "
          "restarted slurmctld); released");
    if (late >= 0 || cancelled) break;
    cancelled = true;
    cancel_day_tasks(s,
                     "waiting for them to end, then merging their records "
                     "here (a second signal stops the wait)");
  }
  if (late < 0) return 128 + stop_signal();
  if (late == 0 && !merge_lost) return -1;
  if (merge_lost)
    say("the day tasks of job array " + array_ids(s, ", ") +
        " have ended; their records merged here:");
  else
    say(std::to_string(late) + " day task(s) ran on after merge job " +
        s.merge +
        " (started again by a restarted slurmctld); their records merged "
        "here:");
  const child_output r = run_child({setup.self, "--quorl", setup.quorl,
                                    "--merge", absolute(setup.plan.path)},
                                   false);
  std::fputs(r.out.c_str(), stdout);
  std::fputs(r.err.c_str(), stderr);
  std::fflush(stdout);
  // In place of the lost merge job: nothing of the submission is at work.
  if (merge_lost) end_submission(setup, s.merge);
  if (stop_signal() != 0) return 128 + stop_signal();
  return r.status;
}

// Waits for the merge job; after a first stop signal the day tasks are
// cancelled and the wait goes on, after a second it ends. Returns the
// coordinator's status.
int wait_for_merge(const batch_setup& setup, const slurm_submission& s) {
  const std::string logs = setup.work + "/" + kSlurmLogDir;
  take_stop_signals(kStopCoordinator);
  bool cancelled = false;
  for (;;) {
    slurm_job_end end;
    std::string error;
    std::vector<std::string> released;
    const int w = wait_for_merge_job(s, kWaitPoll, stop_pending(), &end,
                                     &released, &error);
    for (const std::string& id : released)
      say("day task " + id +
          " was held by Slurm after a failed launch (started twice by a "
          "restarted slurmctld); released");
    if (w == 2 && !cancelled) {
      cancelled = true;
      cancel_day_tasks(s, "waiting for merge job " + s.merge +
                              " (a second signal stops the wait, not the "
                              "merge)");
      continue;
    }
    if (w == 2) {
      say("stopped waiting; merge job " + s.merge +
          " still runs and writes the manifest " + setup.manifest);
      return 128 + stop_signal();
    }
    if (w == 4) {
      // A restarted slurmctld whose last state save came before the merge
      // job's submission knows only the array: its tasks run, and no merge
      // job follows them.
      say("merge job " + s.merge + " is not known to Slurm (" + error +
          "): a restarted slurmctld lost it; waiting for the day tasks of "
          "job array " +
          array_ids(s, ", ") + " to end, then merging their records here");
      return merge_late_days(setup, s, true);
    }
    if (w != 0) {
      say("cannot follow merge job " + s.merge + ": " + error +
          "; the jobs run on without this wait");
      return 1;
    }
    show_file(logs + "/merge-" + s.merge + ".out", stdout);
    show_file(logs + "/merge-" + s.merge + ".err", stderr);
    if (stop_signal() != 0) return 128 + stop_signal();
    const int late = merge_late_days(setup, s, false);
    if (late >= 0) return late;
    if (end.state == "COMPLETED" || end.state == "FAILED") return end.exit_code;
    say("merge job " + s.merge + " ended " + end.state +
        "; the records of the days that finished stay in " + setup.work +
        "/done and join the manifest at the next run");
    return 1;
  }
}

}  // namespace

int check_slurm_settings(const slurm_settings& s, const std::string& sshlogins,
                         const std::string& jobs) {
  if (!s.on) {
    if (s.wait || !s.sbatch_options.empty()) {
      say(std::string(s.wait ? "--wait" : "--sbatch-option") +
          " goes with --slurm");
      return 2;
    }
    return 0;
  }
  if (!sshlogins.empty()) {
    say("-S and --slurm cannot be given together");
    return 2;
  }
  long tasks = 0;
  if (!jobs.empty() && read_count(jobs, 1, kMaxSlurmTasks, &tasks) != 0) {
    say("-j with --slurm needs a number of tasks at once from 1 to " +
        std::to_string(kMaxSlurmTasks) + ", not '" + jobs + "'");
    return 2;
  }
  const std::string why = check_sbatch_options(s.sbatch_options);
  if (!why.empty()) {
    say(why);
    return 2;
  }
  return 0;
}

int check_no_slurm_jobs(const batch_setup& setup) {
  const std::string path = setup.work + "/" + kSlurmJobsFile;
  if (access(path.c_str(), F_OK) != 0) return 0;
  slurm_submission s;
  slurm_activity a;
  std::string error;
  if (read_slurm_jobs(path, &s, &error) != 0 ||
      slurm_jobs_active(s, &a, &error) != 0) {
    say("cannot tell whether the Slurm jobs of " + path +
        " have ended: " + error + "; remove the file once they have");
    return 2;
  }
  if (a.day_tasks == 0 && !a.merge) return 0;
  say(setup.plan.out_dir + " is in use by the Slurm jobs of an earlier " +
      "run (job array " + array_ids(s, ", ") + ", merge job " + s.merge +
      "): " + std::to_string(a.day_tasks) + " day tasks" +
      (a.merge ? " and the merge job" : "") +
      " still pending or running; watch them with squeue -j " +
      array_ids(s, ",") + "," + s.merge + ", or cancel them with scancel " +
      array_ids(s, " ") + " " + s.merge);
  return 2;
}

int run_days_on_slurm(const batch_setup& setup, const slurm_settings& s,
                      const std::vector<day_job>& jobs, int lock) {
  std::string list, error;
  // A forced day carries the key its DAY.stdout had when it was forced,
  // so that its task, requeued after it ran, does not run it again.
  for (const day_job& j : jobs)
    list += j.day +
            (day_forced(setup, j.day) ? "\tforced " + j.stdout_key : "") + "\n";
  const std::string list_path = setup.work + "/" + kSlurmDaysFile;
  const std::string logs = setup.work + "/" + kSlurmLogDir;
  if (write_durably(list_path, list, 0644, true, &error) != 0 ||
      make_own_dirs(setup.work, kSlurmLogDir, &error) != 0) {
    say(error);
    close(lock);
    return 1;
  }
  const std::string plan = absolute(setup.plan.path);
  slurm_request r;
  r.day_command = {setup.self,   "--quorl", setup.quorl,
                   "--day-task", list_path, plan};
  r.merge_command = {setup.self, "--quorl", setup.quorl, "--merge", plan};
  r.days = static_cast<int>(jobs.size());
  r.throttle = s.throttle;
  r.sbatch_options = s.sbatch_options;
  r.state_dir = setup.work;
  r.log_dir = logs;
  slurm_submission sub;
  const int submitted = submit_slurm_jobs(r, &sub, &error);
  // The merge job takes the batch lock when it starts.
  close(lock);
  if (submitted != 0) {
    say("cannot submit the days to Slurm: " + error);
    return 1;
  }
  const std::string arrays = array_ids(sub, " ");
  std::printf(
      "quorl-batch: %zu %s submitted to Slurm as job array %s (%s), merge "
      "job %s after it\n",
      jobs.size(), jobs.size() == 1 ? "day" : "days", arrays.c_str(),
      s.throttle > 0 ? (std::to_string(s.throttle) + " at once").c_str()
                     : "as many at once as the cluster gives",
      sub.merge.c_str());
  std::printf(
      "quorl-batch: watch: squeue -j %s,%s; the days' logs in %s; the "
      "finished days in %s/done until the merge; cancel: scancel %s %s\n",
      array_ids(sub, ",").c_str(), sub.merge.c_str(), logs.c_str(),
      setup.work.c_str(), arrays.c_str(), sub.merge.c_str());
  std::fflush(stdout);
  if (!s.wait) return 0;
  return wait_for_merge(setup, sub);
}

void end_slurm_submission(const batch_setup& setup) {
  const char* job = getenv("SLURM_JOB_ID");
  if (job) end_submission(setup, job);
}