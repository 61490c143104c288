// Submission of a batch's days to Slurm, and what an operator and the
// coordinator ask about them afterwards. The two job scripts are fixed
// texts written into the batch's own directory: the commands reach them
// as script arguments ("$@"), so no path or day name is ever read by a
// shell. Owns no state.
#include "batch/slurm_jobs.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_posix.h"

namespace {

// The script of the merge job: the merge command in the batch step.
constexpr const char* kMergeScript =
    "#!/bin/sh\n"
    "# quorl-batch: merges the day records once every day task has ended\n"
    "exec \"$@\"\n";
constexpr const char* kDayScriptName = "slurm-day.sh";
// How long a wait goes on asking while slurmctld does not answer (it is
// restarted, or fails over to a backup) [s].
constexpr int kControllerGrace = 300;
// srun's status for a failure of its own (SLURM_EXIT_ERROR), never one of
// the day command's, and the pause before a day task asks again [s].
constexpr int kSrunOwnFailure = 120;
constexpr int kSrunRetryPause = 2;
constexpr const char* kMergeScriptName = "slurm-merge.sh";
// What a client says when slurmctld did not answer (not running, killed
// while it answered, too busy), rather than that it refused.
constexpr const char* kControllerSilent[] = {
    "Unable to contact slurm controller", "Socket timed out",
    "Zero Bytes were transmitted", "Connection reset by peer", "Broken pipe"};
// The names of the jobs in squeue.
constexpr const char* kDayJobName = "quorl-batch";
constexpr const char* kMergeJobName = "quorl-batch-merge";

// The script of a day task: the day command as the one task of a step,
// so the step's processes are the ones Slurm signals on scancel. srun asks
// slurmctld for the step as it starts; when slurmctld does not answer
// (killed and not yet restarted) srun fails without starting the day,
// and the task, ended with srun's status, would leave its day undone for
// good. So after a failure of srun's own the task asks scontrol about
// itself: while slurmctld does not answer, or knows this task as running,
// srun is asked again every kSrunRetryPause s (for up to kControllerGrace,
// as the coordinator's wait). A task slurmctld does not know (a restart
// lost its start, and slurmctld starts it again itself), or knows as
// another job, ends at once. A day step that ran ends the task with its
// status.
std::string day_script_text() {
  std::string text = R"sh(#!/bin/sh
# quorl-batch: one day of the batch, the day job as a job step. srun ends
# with @OWN@ only when it could not start the step; it is asked again every
# @PAUSE@ s, for up to @GRACE@ s, while slurmctld does not answer or knows this
# task as running.
waited=0
while :; do
  SLURM_EXIT_ERROR=@OWN@ srun --ntasks=1 "$@"
  status=$?
  if [ $status -ne @OWN@ ] || [ $waited -ge @GRACE@ ]; then exit $status; fi
  case $(scontrol -o show job "$SLURM_JOB_ID" 2>&1) in
    @SILENT@) ;;
    *"JobId=$SLURM_JOB_ID ArrayJobId=$SLURM_ARRAY_JOB_ID ArrayTaskId=$SLURM_ARRAY_TASK_ID "*"JobState=RUNNING "*) ;;
    *) exit $status;;
  esac
  echo "quorl-batch: srun could not start the day's step; asking again in @PAUSE@ s" >&2
  sleep @PAUSE@
  waited=$((waited + @PAUSE@))
done
)sh";
  const std::pair<const char*, int> values[] = {{"@OWN@", kSrunOwnFailure},
                                                {"@PAUSE@", kSrunRetryPause},
                                                {"@GRACE@", kControllerGrace}};
  std::string silent;
  for (const char* t : kControllerSilent)
    silent += (silent.empty() ? "*\"" : "|*\"") + std::string(t) + "\"*";
  for (const auto& v : values) {
    const std::string key = v.first, value = std::to_string(v.second);
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  text.replace(text.find("@SILENT@"), 8, silent);
  return text;
}

// Options set by this unit, by short letter and long name; an operator's
// copy would take their place. -D/--chdir would give the commands'
// relative paths another meaning.
struct own_option {
  char letter;       // its short option, or 0
  const char* name;  // its long option, without "--"
};
constexpr own_option kOwnOptions[] = {
    {'a', "array"}, {'d', "dependency"}, {'o', "output"}, {'e', "error"},
    {'W', "wait"},  {0, "export"},       {0, "parsable"}, {'J', "job-name"},
    {0, "wrap"},    {'D', "chdir"}};
// sbatch's short options that take no value: a word "-QD" is -Q, then -D.
// Every other letter takes the rest of its word (or the next word) as its
// value, as getopt reads it.
constexpr const char* kSbatchShortFlags = "HhkOQsuVvW";
// sbatch's long options that take no value (or only one given after "="),
// which may therefore be given without "=".
constexpr const char* kSbatchLongFlags[] = {
    "contiguous", "exclusive",     "get-user-env",  "hold",
    "help",       "ignore-pbs",    "no-kill",       "no-requeue",
    "overcommit", "oversubscribe", "parsable",      "propagate",
    "quiet",      "reboot",        "requeue",       "spread-job",
    "test-only",  "usage",         "use-min-nodes", "verbose",
    "version",    "wait",          "nice",          "kill-on-invalid-dep"};

// A client's complaint for a message: its standard error without the
// last newline, or its status when it printed nothing.
std::string complaint(const std::string& program, const child_output& r) {
  std::string text = r.err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty()) return text;
  if (r.status > 128)
    return program + " was ended by signal " + std::to_string(r.status - 128);
  return program + " ended with status " + std::to_string(r.status) +
         " and said nothing";
}

// Writes text to path durably (the floor's one durable write). 0 on
// success; 1 with *error naming the file and errno.
int write_durable(const std::string& path, const std::string& text, int mode,
                  std::string* error) {
  return write_durably(path, text, mode, true, error) == 0 ? 0 : 1;
}

// A directory as the start of an sbatch file name pattern: "%" doubled.
// A backslash would turn off every replacement (%A, %a, %j), so a
// directory with one is refused: "" then.
std::string pattern_dir(const std::string& dir) {
  std::string p;
  for (const char c : dir) {
    if (c == '\\') return "";
    p += c;
    if (c == '%') p += '%';
  }
  return p;
}

// The job id sbatch --parsable printed ("ID" or "ID;CLUSTER"); "" when
// it printed something else.
std::string parsable_id(const std::string& out) {
  std::string id;
  for (const char c : out) {
    if (c == ';' || c == '\n') break;
    if (c < '0' || c > '9') return "";
    id += c;
  }
  return id;
}

// Submits one job: sbatch with options, then the script and its
// arguments. 0 with *id set; 1 with *error (sbatch's message).
int sbatch(const std::vector<std::string>& options, const std::string& script,
           const std::vector<std::string>& args, std::string* id,
           std::string* error) {
  std::vector<std::string> argv = {"sbatch", "--parsable"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(script);
  argv.insert(argv.end(), args.begin(), args.end());
  const child_output r = run_child(argv, true);
  if (r.status != 0) {
    *error = complaint("sbatch", r);
    return 1;
  }
  *id = parsable_id(r.out);
  if (id->empty()) {
    *error = "sbatch printed no job id: " + r.out;
    return 1;
  }
  return 0;
}

// The value of "KEY=VALUE" in one line of scontrol -o; "" when absent.
std::string field(const std::string& line, const std::string& key) {
  const std::string k = key + "=";
  size_t at = 0;
  while ((at = line.find(k, at)) != std::string::npos) {
    if (at == 0 || line[at - 1] == ' ') {
      const size_t start = at + k.size();
      const size_t end = line.find_first_of(" \n", start);
      return line.substr(
          start, end == std::string::npos ? std::string::npos : end - start);
    }
    at += k.size();
  }
  return "";
}

// True for a job state after which the job does not run again.
bool final_state(const std::string& state) {
  for (const char* s :
       {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL",
        "OUT_OF_MEMORY", "PREEMPTED", "BOOT_FAIL", "DEADLINE"})
    if (state == s) return true;
  return false;
}

double monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) +
         1e-9 * static_cast<double>(ts.tv_nsec);
}

// Whether a client's complaint says that slurmctld did not answer, rather
// than that it refused.
bool controller_silent(const std::string& err) {
  for (const char* text : kControllerSilent)
    if (err.find(text) != std::string::npos) return true;
  return false;
}

// Whether a client's complaint says that slurmctld knows no such job.
bool job_unknown(const std::string& err) {
  return err.find("Invalid job id specified") != std::string::npos;
}

// Whether slurmctld has not answered for less than kControllerGrace: a
// client's complaint err that says it did not answer starts or continues
// the silence (*silent_since, -1 while it answers), any other ends it.
bool within_grace(const std::string& err, double* silent_since) {
  if (!controller_silent(err)) {
    *silent_since = -1;
    return false;
  }
  const double now = monotonic_seconds();
  if (*silent_since < 0) *silent_since = now;
  return now - *silent_since < kControllerGrace;
}

void pause_seconds(double s) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
  nanosleep(&ts, nullptr);
}

// Every job id of a submission, for squeue and scancel.
std::vector<std::string> job_ids(const slurm_submission& s) {
  std::vector<std::string> ids;
  for (const slurm_array& a : s.arrays) ids.push_back(a.id);
  if (!s.merge.empty()) ids.push_back(s.merge);
  return ids;
}

}  // namespace

namespace {

// Why the operator's sbatch option o (one word) names one of kOwnOptions as
// sbatch reads it, "" when it does not. A long option is taken as getopt
// takes it, by any abbreviation ("--chd=DIR" is --chdir), so one whose name
// begins an own option's is refused; a word of short options is read
// letter by letter ("-QD DIR" is -Q -D DIR).
std::string own_option_problem(const std::string& o) {
  const std::string chdir =
      "sbatch option " + o +
      " cannot be given: the jobs run in the directory quorl-batch is "
      "started from";
  const std::string own =
      "sbatch option " + o + " is set by quorl-batch itself";
  if (o.compare(0, 2, "--") == 0) {
    const std::string name = o.substr(2, o.find('=') - 2);
    for (const own_option& w : kOwnOptions) {
      const std::string full = w.name;
      if (!name.empty() && full.compare(0, name.size(), name) == 0)
        return full == "chdir" ? chdir : own;
    }
    return "";
  }
  for (size_t i = 1; i < o.size(); ++i) {
    for (const own_option& w : kOwnOptions)
      if (w.letter == o[i]) return w.letter == 'D' ? chdir : own;
    // The rest of the word is this letter's value.
    if (!std::strchr(kSbatchShortFlags, o[i])) return "";
  }
  return "";
}

// Why option o would take the next word as its value, "" when it would
// not: the value of each option goes into its own word.
std::string split_value_problem(const std::string& o) {
  if (o.compare(0, 2, "--") == 0) {
    if (o.find('=') != std::string::npos) return "";
    for (const char* flag : kSbatchLongFlags)
      if (o.substr(2) == flag) return "";
    return "sbatch option " + o +
           " needs its value after \"=\" in the same word (" + o +
           "=VALUE), or it would take the next option as its value";
  }
  for (size_t i = 1; i < o.size(); ++i)
    if (!std::strchr(kSbatchShortFlags, o[i]))
      return i + 1 < o.size()
                 ? ""
                 : "sbatch option " + o +
                       " needs its value in the same word (" + o +
                       "VALUE), or it would take the next option as its value";
  return "";
}

}  // namespace

std::string check_sbatch_options(const std::vector<std::string>& options) {
  for (const std::string& o : options) {
    if (o.size() < 2 || o[0] != '-' || o == "--")
      return "sbatch option \"" + o +
             "\" is not an option (give each as one word, such as "
             "--partition=NAME)";
    std::string why = own_option_problem(o);
    if (why.empty()) why = split_value_problem(o);
    if (!why.empty()) return why;
  }
  return "";
}

int slurm_max_array_size(int* size, std::string* error) {
  const child_output r = run_child({"scontrol", "show", "config"}, true);
  if (r.status != 0) {
    *error = complaint("scontrol", r);
    return 1;
  }
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 12, "MaxArraySize") != 0) continue;
    const size_t eq = line.find('=');
    const long n = eq == std::string::npos
                       ? 0
                       : std::strtol(line.c_str() + eq + 1, nullptr, 10);
    if (n < 1) break;
    *size = static_cast<int>(n);
    return 0;
  }
  *error = "scontrol show config gives no MaxArraySize";
  return 1;
}

int submit_slurm_jobs(const slurm_request& request, slurm_submission* submitted,
                      std::string* error) {
  *submitted = slurm_submission();
  if (request.days < 1 || request.day_command.empty() ||
      request.merge_command.empty()) {
    *error = "no day to submit";
    return 1;
  }
  std::string why = check_sbatch_options(request.sbatch_options);
  if (!why.empty()) {
    *error = why;
    return 1;
  }
  const std::string logs = pattern_dir(request.log_dir);
  if (logs.empty()) {
    *error = "Slurm cannot write task logs into " + request.log_dir +
             ": a backslash in the path turns off its file name patterns";
    return 1;
  }
  int max_array = 0;
  if (slurm_max_array_size(&max_array, error) != 0) return 1;

  const std::string day_script = request.state_dir + "/" + kDayScriptName;
  const std::string merge_script = request.state_dir + "/" + kMergeScriptName;
  if (write_durable(day_script, day_script_text(), 0755, error) != 0 ||
      write_durable(merge_script, kMergeScript, 0755, error) != 0)
    return 1;

  for (int base = 0; base < request.days; base += max_array) {
    slurm_array a;
    a.base = base;
    a.days = request.days - base < max_array ? request.days - base : max_array;
    std::string array = "--array=0-" + std::to_string(a.days - 1);
    if (request.throttle > 0) array += "%" + std::to_string(request.throttle);
    std::vector<std::string> options = request.sbatch_options;
    options.insert(
        options.end(),
        {array, std::string("--job-name=") + kDayJobName,
         "--output=" + logs + "/day-%A_%a.out",
         "--error=" + logs + "/day-%A_%a.err", "--requeue",
         "--export=ALL,QUORL_BATCH_TASK_BASE=" + std::to_string(base)});
    // With a throttle the arrays run one after another, so that the
    // bound holds for the whole batch, not for each array.
    if (request.throttle > 0 && !submitted->arrays.empty())
      options.push_back("--dependency=afterany:" + submitted->arrays.back().id);
    if (sbatch(options, day_script, request.day_command, &a.id, error) != 0) {
      std::string ignored;
      cancel_slurm_jobs(*submitted, &ignored);
      *submitted = slurm_submission();
      return 1;
    }
    submitted->arrays.push_back(a);
  }

  std::string after = "--dependency=afterany";
  for (const slurm_array& a : submitted->arrays) after += ":" + a.id;
  std::vector<std::string> options = request.sbatch_options;
  options.insert(
      options.end(),
      {after, std::string("--job-name=") + kMergeJobName,
       "--output=" + logs + "/merge-%j.out",
       "--error=" + logs + "/merge-%j.err", "--requeue", "--export=ALL"});
  if (sbatch(options, merge_script, request.merge_command, &submitted->merge,
             error) != 0) {
    std::string ignored;
    cancel_slurm_jobs(*submitted, &ignored);
    *submitted = slurm_submission();
    return 1;
  }

  std::string text;
  for (const slurm_array& a : submitted->arrays)
    text += "array " + a.id + " " + std::to_string(a.base) + " " +
            std::to_string(a.days) + "\n";
  text += "merge " + submitted->merge + "\n";
  // Jobs no one could find to cancel must not run.
  if (write_durable(request.state_dir + "/" + kSlurmJobsFile, text, 0644,
                    error) != 0) {
    std::string ignored;
    cancel_slurm_jobs(*submitted, &ignored);
    *submitted = slurm_submission();
    return 1;
  }
  return 0;
}

int read_slurm_jobs(const std::string& path, slurm_submission* submitted,
                    std::string* error) {
  *submitted = slurm_submission();
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return 1;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string kind, id, rest;
    slurm_array a;
    words >> kind >> id;
    const bool id_ok = !id.empty() && parsable_id(id) == id;
    bool ok = false;
    if (kind == "array" && id_ok && (words >> a.base >> a.days) &&
        !(words >> rest) && a.base >= 0 && a.days > 0 &&
        submitted->merge.empty()) {
      a.id = id;
      submitted->arrays.push_back(a);
      ok = true;
    } else if (kind == "merge" && id_ok && !(words >> rest) &&
               submitted->merge.empty()) {
      submitted->merge = id;
      ok = true;
    }
    if (!ok) {
      *error = path + ":" + std::to_string(number) +
               ": not a job line (array ID BASE DAYS, then merge ID): " + line;
      return 1;
    }
  }
  if (submitted->arrays.empty() || submitted->merge.empty()) {
    *error = path + ": no array or no merge job";
    return 1;
  }
  return 0;
}

int slurm_jobs_active(const slurm_submission& submitted,
                      slurm_activity* activity, std::string* error) {
  *activity = slurm_activity();
  std::string list;
  for (const std::string& id : job_ids(submitted))
    list += (list.empty() ? "" : ",") + id;
  // One line per array task (-r), pending ones too: the array's id, the
  // task's index ("N/A" for a job that is not an array) and its state.
  const child_output r =
      run_child({"squeue", "-h", "-r", "-j", list, "-o", "%F %K %T"}, true);
  if (r.status != 0) {
    // squeue refuses a list of which no job is known any more: every one
    // has ended so long ago that slurmctld forgot it.
    if (job_unknown(r.err)) return 0;
    *error = complaint("squeue", r);
    return 1;
  }
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string array, index, state;
    words >> array >> index >> state;
    if (array == submitted.merge)
      activity->merge = true;
    else if (!array.empty())
      ++activity->day_tasks;
  }
  return 0;
}

// One look at job id, named name ("": any name): 0 when it has ended,
// with *end filled in; 3 while it is pending or running, or while
// slurmctld has not answered for less than kControllerGrace since
// *silent_since (-1: it answered last time); 4 with *error when slurmctld
// knows no such job, or the id is another job's now (a restarted
// slurmctld that lost the job gives its id again); 1 with *error when
// Slurm cannot say.
static int look_at_job(const std::string& id, const std::string& name,
                       double* silent_since, slurm_job_end* end,
                       std::string* error) {
  const child_output r = run_child({"scontrol", "-o", "show", "job", id}, true);
  if (r.status != 0 && within_grace(r.err, silent_since)) return 3;
  if (r.status != 0) {
    *error = complaint("scontrol", r);
    return job_unknown(r.err) ? 4 : 1;
  }
  *silent_since = -1;
  // One line per job; an array has one per task, and one for the tasks
  // still pending together. It has ended when every line has; its end
  // is the first line that did not complete, with the highest status.
  std::istringstream lines(r.out);
  std::string line;
  slurm_job_end seen;
  bool any = false;
  while (std::getline(lines, line)) {
    const std::string state = field(line, "JobState");
    if (state.empty()) continue;
    const std::string named = field(line, "JobName");
    if (!name.empty() && named != name) {
      *error = "job " + id + " is another job now, named " + named;
      return 4;
    }
    any = true;
    if (!final_state(state)) return 3;
    // ExitCode=STATUS:SIGNAL of the batch step.
    const std::string code = field(line, "ExitCode");
    const size_t colon = code.find(':');
    const int status = std::atoi(code.c_str());
    if (seen.state.empty() ||
        (seen.state == "COMPLETED" && state != "COMPLETED")) {
      seen.state = state;
      seen.signal =
          colon == std::string::npos ? 0 : std::atoi(code.c_str() + colon + 1);
    }
    if (status > seen.exit_code) seen.exit_code = status;
  }
  if (!any) {
    *error = "scontrol gives no state of job " + id + ": " + r.out;
    return 1;
  }
  *end = seen;
  return 0;
}

// Releases the day tasks of s that Slurm holds after a failed launch,
// adding their ids to *released. A failure to ask or release is left to
// the next look.
static void release_held_tasks(const slurm_submission& s,
                               std::vector<std::string>* released) {
  std::string list;
  for (const slurm_array& a : s.arrays)
    list += (list.empty() ? "" : ",") + a.id;
  const child_output r = run_child(
      {"squeue", "-h", "-r", "-t", "PD", "-j", list, "-o", "%i %r"}, true);
  if (r.status != 0) return;
  std::istringstream lines(r.out);
  std::string line;
  const std::string held = " launch failed requeued held";
  while (std::getline(lines, line)) {
    if (line.size() <= held.size() ||
        line.compare(line.size() - held.size(), held.size(), held) != 0)
      continue;
    const std::string id = line.substr(0, line.size() - held.size());
    if (run_child({"scontrol", "release", id}, true).status == 0)
      released->push_back(id);
  }
}

int wait_for_slurm_job(const std::string& id, double poll,
                       const volatile sig_atomic_t* stop, slurm_job_end* end,
                       std::string* error) {
  double silent_since = -1;  // when slurmctld stopped answering [s]
  for (;;) {
    if (stop && *stop) return 2;
    const int look = look_at_job(id, "", &silent_since, end, error);
    if (look != 3) return look == 4 ? 1 : look;
    pause_seconds(poll);
  }
}

int wait_for_merge_job(const slurm_submission& submitted, double poll,
                       const volatile sig_atomic_t* stop, slurm_job_end* end,
                       std::vector<std::string>* released, std::string* error) {
  double silent_since = -1;  // when slurmctld stopped answering [s]
  for (;;) {
    if (stop && *stop) return 2;
    const int look =
        look_at_job(submitted.merge, kMergeJobName, &silent_since, end, error);
    if (look != 3) return look;
    if (silent_since < 0) release_held_tasks(submitted, released);
    pause_seconds(poll);
  }
}

// The day tasks of s's arrays that Slurm still queues or runs; -2 while
// slurmctld has not answered for less than kControllerGrace since
// *silent_since; -1 when squeue cannot tell.
static int tasks_left(const slurm_submission& s, double* silent_since) {
  std::string list;
  for (const slurm_array& a : s.arrays)
    list += (list.empty() ? "" : ",") + a.id;
  const child_output r =
      run_child({"squeue", "-h", "-r", "-j", list, "-o", "%i"}, true);
  if (r.status != 0) return within_grace(r.err, silent_since) ? -2 : -1;
  *silent_since = -1;
  int n = 0;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) ++n;
  return n;
}

int wait_for_late_tasks(const slurm_submission& submitted, double poll,
                        const volatile sig_atomic_t* stop,
                        std::vector<std::string>* released) {
  double silent_since = -1;  // when slurmctld stopped answering [s]
  int first = -1;            // the tasks left at the first answer
  for (;;) {
    if (stop && *stop) return -1;
    const int left = tasks_left(submitted, &silent_since);
    if (left != -2) {
      if (first < 0) first = left > 0 ? left : 0;
      if (left <= 0) return first;
      release_held_tasks(submitted, released);
    }
    pause_seconds(poll);
  }
}

int cancel_slurm_jobs(const slurm_submission& submitted, std::string* error) {
  std::vector<std::string> argv = {"scancel"};
  for (const std::string& id : job_ids(submitted)) argv.push_back(id);
  if (argv.size() == 1) return 0;
  const child_output r = run_child(argv, true);
  if (r.status != 0) {
    *error = complaint("scancel", r);
    return 1;
  }
  return 0;
}
