// The coordinator's Slurm stage: the days a batch decided to run go to a
// Slurm cluster as one job array (a task per day, each running
// "quorl-batch --day-task LIST PLAN" through srun) and a merge job after
// it ("quorl-batch --merge PLAN", afterany) that merges the records into
// the manifest and writes the page. The coordinator writes the list of
// days (OUTPUT/.quorl-batch/slurm-days) and the job ids file, says how to
// watch and cancel the jobs, and with --wait stays until the merge has
// ended and ends with the batch's status.
//
// A stop signal (SIGINT, SIGTERM) during the wait cancels the day tasks:
// those not started never start, the running ones end without a record
// (their temporary files removed), and the merge job still runs and reports;
// the coordinator waits for it, shows its report and ends with 130 or 143. A
// second signal ends the wait at once; the merge job runs on without it.
// No state: the stop signals are those of the floor (batch_posix.h).
#ifndef BATCH_BATCH_SLURM_H_
#define BATCH_BATCH_SLURM_H_

#include <string>
#include <vector>

#include "batch/batch_day.h"
#include "batch/batch_schedule.h"

// What the command line says about Slurm.
struct slurm_settings {
  bool on = false;    // --slurm: the days go to Slurm
  bool wait = false;  // --wait: stay until the merge job has ended
  int throttle = 0;   // -j with --slurm: tasks at once; 0 no bound
  std::vector<std::string> sbatch_options;  // --sbatch-option, in order
};

// Name of the list of days submitted, in OUTPUT/.quorl-batch: one day name
// a line, line N (from 0) the day of the N-th task; a day that --force
// names is followed by a tab and "forced KEY", KEY the key of its
// DAY.stdout when it was forced ("" when it had none).
constexpr const char* kSlurmDaysFile = "slurm-days";
// Directory of the tasks' and the merge job's logs, in OUTPUT/.quorl-batch.
constexpr const char* kSlurmLogDir = "slurm";

// Checks the settings against the rest of the command line (sshlogins,
// jobs: -S and -j as given). Returns 0, or 2 after saying what is wrong.
int check_slurm_settings(const slurm_settings& s, const std::string& sshlogins,
                         const std::string& jobs);

// Refuses an output directory whose earlier Slurm submission (its job ids
// file) still has jobs pending or running. Returns 0 when there is none,
// or 2 after saying which jobs, or that Slurm could not say.
int check_no_slurm_jobs(const batch_setup& setup);

// Submits jobs (the days that need running, in the plan's order) and
// closes lock (the batch lock) once they are submitted, so the merge job
// can take it. Returns the status of the coordinator: 0 once submitted
// (without wait), 1 when sbatch refused, and with wait the status of the
// merge (0, 1, 2), or 128 + the signal when stopped.
int run_days_on_slurm(const batch_setup& setup, const slurm_settings& s,
                      const std::vector<day_job>& jobs, int lock);

// Name the job ids file takes once the merge job of its submission has
// ended its work: no job of it is left for a later batch to ask about.
constexpr const char* kSlurmEndedJobsFile = "slurm-jobs.ended";

// The end of the merge: when this process is the merge job named in the
// job ids file (SLURM_JOB_ID), the file becomes kSlurmEndedJobsFile, so a
// later batch, on this host or one without Slurm, need not ask squeue.
void end_slurm_submission(const batch_setup& setup);

#endif  // BATCH_BATCH_SLURM_H_
