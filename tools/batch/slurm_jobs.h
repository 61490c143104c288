// The days of a batch as Slurm jobs: one job array with a task per day
// that needs running, each task running the day job through srun inside
// its allocation, and a merge job that starts once every task has ended,
// however it ended (afterany). sbatch, squeue, scontrol and scancel are
// run as child processes from PATH with an argument vector, never through
// a shell; the cluster is the one their environment names (SLURM_CONF or
// the host's own configuration).
//
// What the day and merge commands are given:
//  - A day task runs the day command with SLURM_ARRAY_TASK_ID (from 0)
//    and QUORL_BATCH_TASK_BASE in its environment; it runs the day on
//    line QUORL_BATCH_TASK_BASE + SLURM_ARRAY_TASK_ID of its list,
//    counted from 0. The base is 0 unless the days are more than one
//    array may hold (the cluster's MaxArraySize), in which case they go
//    into several arrays, each with the base of its first day.
//  - Every job is submitted with --requeue: a task whose node fails is
//    started again elsewhere (the day job is safe to run again: its lock
//    and record keep it to one finished run).
//  - On scancel, and when a task reaches its time limit, every process of
//    the task gets SIGTERM (and SIGCONT), then SIGKILL KillWait seconds
//    later (a setting of the cluster, 30 s unless it says otherwise). The
//    day command must end on SIGTERM, removing what it has only half
//    written: no record of a day whose product was not whole yet, and no
//    further derived product of one whose product was. srun itself, given
//    SIGTERM, does not pass it on: it kills the step at once (SIGKILL,
//    no SIGTERM), so a day is stopped through Slurm (scancel), never by
//    signalling its srun.
//  - The day command runs as the one task of a step (srun) in its task's
//    allocation. srun asks slurmctld for the step; one that could not
//    (slurmctld not answering: killed, not yet restarted) is asked again
//    every 2 s for up to 300 s, so a task that Slurm started just before
//    its controller went down still runs its day.
//  - The merge command is the merge job's batch step, started after the
//    last task has ended, with the environment of the coordinator that
//    submitted (sbatch's --export=ALL).
//  - Their standard output and error go to files in the log directory:
//    day-ARRAY_INDEX.out and .err for each task (ARRAY the array's job
//    id, INDEX its SLURM_ARRAY_TASK_ID), merge-ID.out and .err.
//  - Both run in the working directory of the process that submits, so
//    relative paths in them mean what they mean to the coordinator, on a
//    file system every node shares.
#ifndef TOOLS_BATCH_SLURM_JOBS_H_
#define TOOLS_BATCH_SLURM_JOBS_H_

#include <signal.h>

#include <string>
#include <vector>

// What to submit.
struct slurm_request {
  std::vector<std::string> day_command;    // argv of one day's task
  std::vector<std::string> merge_command;  // argv of the merge step
  int days = 0;      // tasks: the lines of the day list (>= 1)
  int throttle = 0;  // at most this many tasks at once; 0: no bound
  std::vector<std::string> sbatch_options;  // the operator's, to every job
  std::string state_dir;  // the batch's own directory: job scripts, ids
  std::string log_dir;    // each task's and the merge's output and error
};

// One job array of a submission.
struct slurm_array {
  std::string id;  // Slurm job id of the array
  int base = 0;    // line of the day list its task 0 runs (from 0)
  int days = 0;    // its tasks
};

// What was submitted: the ids an operator gives scancel.
struct slurm_submission {
  std::vector<slurm_array> arrays;  // in the order of the day list
  std::string merge;                // job id of the merge job
};

// How a job ended, as Slurm tells it.
struct slurm_job_end {
  std::string state;  // COMPLETED, FAILED, CANCELLED, TIMEOUT, ...
  int exit_code = 0;  // the batch step's exit status
  int signal = 0;     // the signal that ended it; 0 when it exited
};

// Jobs of a submission still in the queue or running.
struct slurm_activity {
  int day_tasks = 0;   // array tasks pending or running
  bool merge = false;  // the merge job is pending or running
};

// Name of the job ids file in the batch's own directory: one line per job,
// "array ID BASE DAYS" then "merge ID".
constexpr const char* kSlurmJobsFile = "slurm-jobs";

// Checks the operator's sbatch options: "" when they can be passed to
// sbatch, else why not: an option this unit sets itself (--array,
// --dependency, --output, --error, --export, --job-name, --parsable,
// --wait, --wrap) or --chdir, however sbatch's getopt would read it (an
// abbreviation such as --chd=DIR or --wai, a word of short options such
// as -QD); each option one word with its value (--partition=NAME, -pNAME),
// so that no option takes the next one as its value.
std::string check_sbatch_options(const std::vector<std::string>& options);

// Submits the arrays and the merge job of request and writes the job ids
// file in request.state_dir. 0 on success with *submitted filled in;
// 1 with *error set (sbatch's own message when sbatch refused), and
// every job already submitted cancelled.
int submit_slurm_jobs(const slurm_request& request, slurm_submission* submitted,
                      std::string* error);

// Reads the job ids file written by submit_slurm_jobs. 0 on success; 1
// with *error naming the file and what is wrong.
int read_slurm_jobs(const std::string& path, slurm_submission* submitted,
                    std::string* error);

// Asks squeue which jobs of submitted are still pending or running. 0 on
// success with *activity filled in; 1 with *error (squeue's message).
int slurm_jobs_active(const slurm_submission& submitted,
                      slurm_activity* activity, std::string* error);

// Blocks until job id has ended, asking scontrol every poll seconds; an
// array has ended when all its tasks have, and its end is that of the
// first task that did not complete, with the highest exit status of all.
// While slurmctld does not answer (restarted), the wait goes on asking
// for up to 300 s. 0 when it ended, with *end filled in; 1 with *error
// when Slurm cannot say; 2 when *stop became nonzero first (a signal
// handler's flag; may be null).
int wait_for_slurm_job(const std::string& id, double poll,
                       const volatile sig_atomic_t* stop, slurm_job_end* end,
                       std::string* error);

// Blocks until the merge job of submitted has ended, as wait_for_slurm_job
// does. Meanwhile a day task that Slurm holds after a failed launch
// (reason "launch failed requeued held": a restarted slurmctld that had
// lost the task's start started it again while the first start still ran)
// is released, its id added to *released: the day job is safe to run
// again, and a held task would keep the merge from ever starting. Holds an
// operator put on tasks stay. Returns 4, with *error (scontrol's message),
// when slurmctld knows no merge job of that id, or the id is another job's
// now (not named quorl-batch-merge): a restarted slurmctld whose last state
// save came before the merge job's submission has lost it, and may give
// its id to the next job it starts.
int wait_for_merge_job(const slurm_submission& submitted, double poll,
                       const volatile sig_atomic_t* stop, slurm_job_end* end,
                       std::vector<std::string>* released, std::string* error);

// After the merge job: a restarted slurmctld may have started a day task
// again after Slurm counted its lost start as ended, so that the merge ran
// before the day. Waits until no task of submitted's arrays is queued or
// running, releasing held ones as wait_for_merge_job does, and riding out a
// slurmctld that does not answer for up to 300 s. Returns how many were
// left at the first answer (0: none, the merge saw every day; also when
// squeue cannot tell), -1 after a stop signal.
int wait_for_late_tasks(const slurm_submission& submitted, double poll,
                        const volatile sig_atomic_t* stop,
                        std::vector<std::string>* released);

// Cancels every job of submitted (scancel, SIGTERM then SIGKILL after
// KillWait). 0 on success; 1 with *error (scancel's message).
int cancel_slurm_jobs(const slurm_submission& submitted, std::string* error);

// The largest number of tasks one array may hold on the cluster
// (MaxArraySize). 0 on success; 1 with *error (scontrol's message).
int slurm_max_array_size(int* size, std::string* error);

#endif  // TOOLS_BATCH_SLURM_JOBS_H_
