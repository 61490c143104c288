// quorl-batch: reprocesses a mission archive, one quorl run per day, over
// this host's cores, other hosts through ssh, or (through --day-task and
// --merge) the tasks of a Slurm job array.
//
// A plan names the days, the calibration, quorl's options and the output
// directory. Each day gets DAY.prod, DAY.stdout and DAY.stderr in the output
// directory and one row in OUTPUT/manifest.csv. The product is kept under
// a temporary name and renamed only after quorl ended with status 0, so an
// interrupted or failed day never leaves a product that looks complete; a
// day counts as finished only by its record (OUTPUT/.quorl-batch/done/
// DAY.rec), which its job writes once the day's files are on disk. The
// records join the manifest at the end of a batch, or at the start of the
// next one after a kill. A day whose row shows status 0 for the same
// inputs (SHA-256), calibration, options and quorl version, and whose
// product is still the one recorded, is not run again.
//
// main() is a row of stages, each returning a status: read the command
// line, check the plan, then check only, run the batch, run one day (ssh,
// Slurm task) or merge (Slurm's last step).
//
// Exit status: 0 when every day of the plan has ended with status 0 (now or
// before) with every derived product asked for; 1 when a day failed or did
// not finish, a derived product could not be made or the manifest could not
// be written; 2 for a bad command line or plan, or an output directory in
// use; 130 (SIGINT) or 143 (SIGTERM) when stopped.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_day.h"
#include "batch/batch_files.h"
#include "batch/batch_run.h"
#include "batch/batch_schedule.h"
#include "batch/batch_slurm.h"
#include "batch/batch_words.h"
#include "common/program_version.h"

namespace {

constexpr const char* kProgram = "quorl-batch";
// Bytes of product per FFT packet, and input bytes per FFT packet of a day
// in the full instrument mode: a packet archive record, and science records
// (with their share of housekeeping left out). Other modes have shorter
// packets, so the estimate of the product errs on the large side.
constexpr long long kEntryBytesEstimate = 1020;
constexpr long long kArchiveBytesPerPacket = 228;
constexpr long long kScienceBytesPerPacket = 403;
// Bytes of standard output, standard error and record per day, estimated.
constexpr long long kLogBytesPerDay = 65536;
// Bytes of a day's spectrogram picture, at most (a fixed size of picture).
constexpr long long kPictureBytes = 1000000;
constexpr int kStderrTailLines = 5;  // lines of a failed day's stderr shown

// What the command line asks for.
enum run_mode {
  kBatch,
  kCheck,
  kRunDay,
  kDayTask,
  kMerge,
  kRebuild,
  kHelp,
  kVersion
};

struct command_line {
  run_mode mode = kBatch;
  std::string jobs;                // -j as given, or "" (one per core)
  int slots = 0;                   // -j read: days at once; 0 one per core
  std::vector<std::string> force;  // --force DAY|all, in order
  std::string sshlogins;           // -S, or ""
  std::string quorl;               // --quorl, or ""
  std::string plan;                // PLAN
  std::string list;                // --day-task LIST
  std::vector<std::string> job;    // --run-day words
  slurm_settings slurm;            // --slurm, --wait, --sbatch-option
  std::vector<run_host> hosts;     // where the days run (-S, or this host)
};

// The plan lines and exit statuses of --help.
void usage_plan(FILE* to) {
  std::fputs(
      "Plan lines (KEY = VALUE, each key once but days and list; a line "
      "starting\n"
      "with \"#\" is a comment, a \"#\" after a blank in a value is refused; "
      "no\n"
      "control characters; relative paths are taken from the plan's "
      "directory):\n"
      "  output = DIR        output directory (required)\n"
      "  days = DIR          every DAY.arx (+ DAY.schk), DAY.hk + DAY.sci\n"
      "                      (+ DAY.schk) below DIR is a day; DAY is its "
      "path;\n"
      "                      links are followed, each directory walked once, "
      "at\n"
      "                      most 16 levels down\n"
      "  list = FILE         a day per line: \"DAY -d ARX [-p SCHK]\" or\n"
      "                      \"DAY -h HK -n SCI [-p SCHK]\", each option "
      "once; a\n"
      "                      path with a blank in '...' or \"...\" (or "
      "after \\)\n"
      "  calibration = FILE  calibration file, checked by quorl's reader\n"
      "                      (default: unit calibration)\n"
      "  options = OPTS      further quorl options (-a -b -e -l -r -s -t -v)\n"
      "  quorl = PATH        the quorl program\n"
      "  partial = yes|no    keep the entries of a day that quorl ended with "
      "a\n"
      "                      fatal input error as DAY.partial.prod (default "
      "yes)\n"
      "  netcdf = yes|no     DAY.nc from each finished product, by "
      "quorl-export\n"
      "  waves = S|no        DAY.waves.nc, polarization averaged over S "
      "seconds,\n"
      "                      by quorl-waves\n"
      "  spectrogram = yes|no  DAY.png and its thumbnail DAY.thumb.png, by "
      "quorl-plot\n"
      "  bin-width = HZ      --bin-width of quorl-export, quorl-waves and "
      "quorl-plot\n"
      "  power-units = TEXT  --power-units of quorl-export and quorl-waves\n"
      "  metadata = FILE     --metadata of quorl-export, quorl-waves and "
      "quorl-plot,\n"
      "                      checked with the plan\n"
      "  cdf = yes|no        DAY.cdf from each finished product, by "
      "quorl-export\n"
      "                      (needs metadata with the CDF files' keys)\n"
      "  waves_cdf = yes|no  DAY.waves.cdf, the polarization of waves = S, by\n"
      "                      quorl-waves (needs metadata with the CDF files' "
      "keys)\n"
      "The derived products' tools are those beside quorl, else on PATH; none "
      "is\n"
      "made unless asked for. A derived product is made again when its "
      "options,\n"
      "its tool's version or the metadata file's content change. No day may "
      "have\n"
      "a name another day's files or the batch's own take.\n"
      "Exit status: 0 when every day ended with status 0 and has its derived\n"
      "products, 1 when a day failed or a derived product could not be made, "
      "2\n"
      "for a bad command line or plan, or a manifest or record that does not "
      "parse,\n"
      "130 or 143 when stopped by SIGINT or SIGTERM.\n",
      to);
}

void usage(FILE* to) {
  std::fputs(
      "usage: quorl-batch [-j JOBS] [-S SSHLOGINS] [--quorl PATH] [--force "
      "DAY|all]...\n"
      "                   [--check | --dry-run] PLAN\n"
      "       quorl-batch --slurm [--sbatch-option OPT]... [-j TASKS] "
      "[--wait]\n"
      "                   [--quorl PATH] [--force DAY|all]... PLAN\n"
      "       quorl-batch --day-task LIST PLAN | --merge PLAN |\n"
      "                   --rebuild-manifest PLAN | --version\n"
      "Runs quorl once per day of the plan and keeps a manifest\n"
      "(OUTPUT/manifest.csv) with one row per day. Long options take their\n"
      "value as --NAME VALUE or --NAME=VALUE.\n"
      "  -j JOBS        days run at the same time on each host: N (1 to "
      "4096), or\n"
      "                 N% of this host's cores (1% to 1000%, at least one "
      "day;\n"
      "                 -j 50% on 16 cores is 8); default: one per core\n"
      "  -S SSHLOGINS   hosts to run on, \"[N/]LOGIN,...\": \":\" is this "
      "host, a\n"
      "                 host name is reached by ssh (BatchMode, "
      "ConnectTimeout),\n"
      "                 an ssh command line ending with the host is used as "
      "it\n"
      "                 is (words quoted as in a list file); N/ days at once\n"
      "                 there (1 to 4096). Every host must see the plan's "
      "files,\n"
      "                 the output directory, quorl and quorl-batch under "
      "the\n"
      "                 same paths\n"
      "  --quorl PATH   the quorl program (default: the plan's \"quorl\", "
      "else the\n"
      "                 quorl beside quorl-batch, else quorl on PATH)\n"
      "  --force DAY|all  runs quorl on DAY (or on every day) again, and "
      "makes its\n"
      "                 derived products again, even when done before; may "
      "be\n"
      "                 repeated\n"
      "  --slurm        runs the days that need running as a Slurm job "
      "array,\n"
      "                 a task per day, and a merge job after it that writes "
      "the\n"
      "                 manifest and the page; -j TASKS: at most TASKS at "
      "once\n"
      "                 (1 to 999999). The output directory must be on a "
      "file\n"
      "                 system the nodes share, quorl and quorl-batch at the "
      "same\n"
      "                 paths there\n"
      "  --sbatch-option OPT  an option for sbatch, as one word with its "
      "value\n"
      "                 (--partition=NAME, -pNAME, --time=MIN); may be "
      "repeated.\n"
      "                 An option the batch sets itself, or sbatch's "
      "chdir, is\n"
      "                 refused however spelled (abbreviated, in a word of "
      "short\n"
      "                 options)\n"
      "  --wait         with --slurm: stays until the merge job has ended, "
      "shows\n"
      "                 its report and ends with the batch's status; a "
      "first\n"
      "                 SIGINT or SIGTERM cancels the day tasks and waits "
      "for the\n"
      "                 merge, a second stops waiting\n"
      "  --check        checks the plan and says, for each day, whether it "
      "would\n"
      "                 run, be done before, or have derived products made "
      "again,\n"
      "                 and why; runs nothing and writes nothing\n"
      "  --dry-run      the same as --check\n"
      "  --rebuild-manifest PLAN  makes the manifest again from the days' "
      "records\n"
      "                 (OUTPUT/.quorl-batch/kept and done), keeping the "
      "old one\n"
      "                 as manifest.csv.damaged\n"
      "  --day-task LIST PLAN  runs the day on line SLURM_ARRAY_TASK_ID -\n"
      "                 SLURM_ARRAY_TASK_MIN (from 0, plus "
      "QUORL_BATCH_TASK_BASE\n"
      "                 when set) of LIST, a file of day names, as a batch\n"
      "                 would, and leaves its record\n"
      "  --merge PLAN   merges the records of finished days into the manifest\n"
      "                 and writes the page, as the end of a batch does\n"
      "  --help         this text\n"
      "  --version      the program's name and version\n",
      to);
  usage_plan(to);
}

void say(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

// The ssh command for hosts named alone: QUORL_BATCH_SSH or PARALLEL_SSH
// (words, quoted as in a list file), else ssh with the defaults that work
// unattended. Returns 0, or 2 after saying why the variable's text is no
// command.
int ssh_command(std::vector<std::string>* w) {
  const char* name = "QUORL_BATCH_SSH";
  const char* own = getenv(name);
  if (!own || !*own) {
    name = "PARALLEL_SSH";
    own = getenv(name);
  }
  std::string error;
  if (own && *own) {
    if (split_words(own, w, &error) != 0) {
      say(std::string(name) + ": " + error);
      return 2;
    }
    if (!w->empty()) return 0;
  }
  *w = {"ssh",
        "-o",
        "BatchMode=yes",
        "-o",
        "ConnectTimeout=20",
        "-o",
        "ServerAliveInterval=15",
        "-o",
        "ServerAliveCountMax=4"};
  return 0;
}

// The days run at once on each host: -j, or one per core.
int slots_of(const command_line& c) {
  if (c.slots > 0) return c.slots;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores < 1 ? 1 : static_cast<int>(cores);
}

// The hosts the days run on: this one with -j's slots, or those of -S.
// Returns 0, or 2 after saying what is wrong with -S.
int read_hosts(command_line* c) {
  const int slots = slots_of(*c);
  if (c->sshlogins.empty()) {
    run_host local;
    local.name = ":";
    local.slots = slots;
    c->hosts.push_back(local);
    return 0;
  }
  std::vector<std::string> ssh;
  if (ssh_command(&ssh) != 0) return 2;
  std::string error;
  if (parse_hosts(c->sshlogins, slots, ssh, &c->hosts, &error) != 0) {
    say(error);
    return 2;
  }
  return 0;
}

// The long options that take a value, given as "--NAME VALUE" or
// "--NAME=VALUE".
const char* const kValueOptions[] = {"--quorl", "--day-task", "--sbatch-option",
                                     "--force"};

// --NAME=VALUE: the value of a long option in the same word, taken off *a
// into *value (*has_value set). Returns 0, or 2 after saying that the
// option takes no value.
int split_long_option(std::string* a, std::string* value, bool* has_value) {
  const size_t eq = a->find('=');
  if (a->compare(0, 2, "--") != 0 || eq == std::string::npos) return 0;
  *value = a->substr(eq + 1);
  *a = a->substr(0, eq);
  *has_value = true;
  for (const char* o : kValueOptions)
    if (*a == o) return 0;
  say(*a + " takes no value");
  return 2;
}

// Checks what the command line gave together, and reads its counts and
// hosts into *c (jobs_given, hosts_given: -j and -S were given). Returns 0,
// or 2 after saying what is wrong.
int check_command_line(command_line* c, bool jobs_given, bool hosts_given) {
  if (c->plan.empty()) {
    usage(stderr);
    return 2;
  }
  if (jobs_given && c->jobs.empty()) {
    say("-j needs a value, not ''");
    return 2;
  }
  if (hosts_given && c->sshlogins.empty()) {
    say("-S needs hosts, \"[N/]LOGIN,...\", not ''");
    return 2;
  }
  for (const std::string& f : c->force)
    if (f != "all" && !valid_day_name(f)) {
      say("--force needs a day name or all, not '" + f + "'");
      return 2;
    }
  if (c->mode == kBatch || c->mode == kCheck) {
    if (check_slurm_settings(c->slurm, c->sshlogins, c->jobs) != 0) return 2;
    if (c->slurm.on && jobs_given) {
      long tasks = 0;
      read_count(c->jobs, 1, kMaxSlurmTasks, &tasks);
      c->slurm.throttle = static_cast<int>(tasks);
    } else if (jobs_given) {
      std::string error;
      if (read_jobs(c->jobs, sysconf(_SC_NPROCESSORS_ONLN), &c->slots,
                    &error) != 0) {
        say(error);
        return 2;
      }
    }
    if (!c->slurm.on && read_hosts(c) != 0) return 2;
  }
  return 0;
}

// Reads the command line into *c. Returns 0, or 2 after saying what is
// wrong.
int parse_command_line(int argc, char** argv, command_line* c) {
  bool jobs_given = false, hosts_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string inline_value;
    bool has_inline = false;
    if (split_long_option(&a, &inline_value, &has_inline) != 0) return 2;
    auto value = [&](std::string* into) {
      if (has_inline) {
        *into = inline_value;
        return true;
      }
      if (i + 1 >= argc) {
        say(a + " needs a value");
        return false;
      }
      *into = argv[++i];
      return true;
    };
    if (a == "-j") {
      if (!value(&c->jobs)) return 2;
      jobs_given = true;
    } else if (a == "-S") {
      if (!value(&c->sshlogins)) return 2;
      hosts_given = true;
    } else if (a == "--quorl") {
      if (!value(&c->quorl)) return 2;
    } else if (a == "--check" || a == "--dry-run") {
      c->mode = kCheck;
    } else if (a == "--force") {
      c->force.emplace_back();
      if (!value(&c->force.back())) return 2;
    } else if (a == "--rebuild-manifest") {
      c->mode = kRebuild;
    } else if (a == "--help") {
      c->mode = kHelp;
      return 0;
    } else if (a == "--version") {
      c->mode = kVersion;
      return 0;
    } else if (a == "--run-day") {
      c->mode = kRunDay;
      c->job.assign(argv + i + 1, argv + argc);
      return 0;
    } else if (a == "--day-task") {
      c->mode = kDayTask;
      if (!value(&c->list)) return 2;
    } else if (a == "--merge") {
      c->mode = kMerge;
    } else if (a == "--slurm") {
      c->slurm.on = true;
    } else if (a == "--wait") {
      c->slurm.wait = true;
    } else if (a == "--sbatch-option") {
      c->slurm.sbatch_options.emplace_back();
      if (!value(&c->slurm.sbatch_options.back())) return 2;
    } else if (!a.empty() && a[0] == '-') {
      say("unknown option '" + a + "'");
      std::fprintf(stderr, "Try 'quorl-batch --help'.\n");
      return 2;
    } else if (c->plan.empty()) {
      c->plan = a;
    } else {
      say("one plan only, not also '" + a + "'");
      return 2;
    }
  }
  return check_command_line(c, jobs_given, hosts_given);
}

// This program's path (absolute).
std::string self_path() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return kProgram;
  path[n] = '\0';
  return path;
}

// The first line program writes to standard output when run with args
// (at most 64 KiB read); "" when it cannot be run.
std::string first_line_of(const std::string& program,
                          const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string text = run_child(argv, false, 65536).out;
  return text.substr(0, text.find('\n'));
}

// quorl's version from its first line when run without arguments; "" when
// it does not say.
std::string quorl_version_of(const std::string& quorl) {
  const std::string first = first_line_of(quorl, {});
  const char* kHead = "QUORL version ";
  if (first.compare(0, std::strlen(kHead), kHead) != 0) return "";
  const std::string v = word_of(first, 2);
  if (v.empty() || v.find_first_not_of("0123456789.") != std::string::npos)
    return "";
  return v;
}

// A derived product tool's version from "TOOL VERSION", its answer to
// --version; "" when it does not say.
std::string tool_version_of(const std::string& tool, const char* name) {
  const std::string first = first_line_of(tool, {"--version"});
  if (word_of(first, 0) != name) return "";
  return word_of(first, 1);
}

// Reads and checks the plan into *setup: every problem is said, then the
// plan refused. Returns 0, or 2.
int check_plan(const command_line& c, batch_setup* setup) {
  batch_plan& plan = setup->plan;
  read_plan(c.plan, &plan);
  setup->self = self_path();
  // quorl: --quorl, the plan's, else the one beside quorl-batch (the build
  // directory, or the bin/ it was installed in), else the one on PATH.
  std::string quorl = !c.quorl.empty() ? c.quorl : plan.quorl;
  if (!quorl.empty() && quorl.find('/') == std::string::npos) {
    quorl = find_program(quorl);
  } else if (!quorl.empty() && quorl[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) quorl = std::string(cwd) + "/" + quorl;
  } else if (quorl.empty()) {
    const std::string beside = dir_of(setup->self) + "/quorl";
    quorl = is_executable(beside) ? beside : find_program("quorl");
  }
  // The plan's line of quorl when the plan named it.
  const std::string at = c.quorl.empty() && !plan.quorl.empty()
                             ? plan.where["quorl"] + ": "
                             : std::string();
  if (quorl.empty() || !is_executable(quorl)) {
    plan.problems.push_back(!c.quorl.empty() || !plan.quorl.empty()
                                ? at + "cannot find quorl " +
                                      (!c.quorl.empty() ? c.quorl : plan.quorl)
                                : "cannot find quorl beside " + setup->self +
                                      " or on PATH");
  } else {
    setup->quorl_version = quorl_version_of(quorl);
    if (setup->quorl_version.empty())
      plan.problems.push_back(at + quorl + " does not run as quorl");
  }
  setup->quorl = quorl;
  for (int k = 0; k < kDerivedKinds; ++k) {
    if (!plan.asked[k]) continue;
    const std::string tool = kDerivedTools[k];
    const std::string beside = dir_of(quorl) + "/" + tool;
    const std::string found =
        is_executable(beside) ? beside : find_program(tool);
    if (!found.empty())
      setup->tool_versions[k] = tool_version_of(found, kDerivedTools[k]);
    if (found.empty())
      plan.problems.push_back(
          std::string(kDerivedNames[k]) + " = " +
          (k == kWaves ? plan.average : std::string("yes")) + ": cannot find " +
          tool + " beside " + (quorl.empty() ? "quorl" : quorl) +
          " or on PATH");
  }
  if (!plan.calibration.empty()) {
    std::string sum;
    if (sha256_file(plan.calibration, &sum) == 0) setup->calibration_sum = sum;
  }
  read_plan_days(&plan);
  for (const std::string& f : c.force) {
    bool named = f == "all";
    for (const plan_day& d : plan.days) named = named || d.day == f;
    if (!named)
      plan.problems.push_back("--force " + f + ": no day of the plan");
  }
  if (!plan.problems.empty()) {
    for (const std::string& p : plan.problems) say(p);
    const size_t n = plan.problems.size();
    say((n == 1 ? std::string("1 problem") : std::to_string(n) + " problems") +
        " in " + c.plan + "; no day run");
    return 2;
  }
  setup->force = c.force;
  setup->work = plan.out_dir + "/.quorl-batch";
  setup->manifest = plan.out_dir + "/manifest.csv";
  setup->cache = setup->work + "/sums.tsv";
  return 0;
}

std::string days_word(size_t n) {
  return n == 1 ? "1 day" : std::to_string(n) + " days";
}

// --check: what a batch would do.
int check_only(const batch_setup& setup) {
  batch_state state;
  std::string error;
  if (load_state(setup, &state, &error) != 0) {
    say(error);
    return 2;
  }
  size_t would = 0, before = 0;
  for (const day_decision& d : decide_days(setup, state)) {
    if (d.need == kNeedNothing) {
      ++before;
      std::printf("day %s: done before\n", d.job.day.c_str());
    } else if (d.need == kNeedDerive) {
      ++before;
      std::printf("day %s: done before; would make %s\n", d.job.day.c_str(),
                  d.why.c_str());
    } else {
      ++would;
      std::printf("day %s: would run (%s)\n", d.job.day.c_str(), d.why.c_str());
    }
  }
  std::printf(
      "quorl-batch: %s: %zu would run, %zu done before; plan %s is usable\n",
      days_word(would + before).c_str(), would, before,
      setup.plan.path.c_str());
  return 0;
}

// Warns when the days to run may not fit in the free space of the output
// file system. A netCDF or polarization file is taken as large as its
// product, a picture as kPictureBytes.
void check_free_space(const batch_setup& setup,
                      const std::vector<day_job>& jobs) {
  long long bytes = 0;
  bool derived = false;
  for (const day_job& j : jobs) {
    long long product = 0;
    if (j.mode == kModeRun) {
      bytes += kLogBytesPerDay;
      const bool arx = j.form == "arx";
      const std::string& key = arx ? j.keys[kFileArx] : j.keys[kFileSci];
      const long long size =
          key.empty() ? 0 : std::atoll(key_size(key).c_str());
      product = size * kEntryBytesEstimate /
                (arx ? kArchiveBytesPerPacket : kScienceBytesPerPacket);
      bytes += product;
    } else {
      struct stat st;
      const std::string p = j.out_dir + "/" + j.day + ".prod";
      if (stat(p.c_str(), &st) == 0) product = st.st_size;
    }
    for (int k = 0; k < kDerivedKinds; ++k) {
      if (!j.make[k]) continue;
      derived = true;
      bytes += k == kSpectrogram ? kPictureBytes : product;
    }
  }
  struct statvfs fs;
  if (statvfs(setup.plan.out_dir.c_str(), &fs) != 0) return;
  const long long free =
      static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
  if (bytes <= free) return;
  const std::string assumed =
      derived ? "; the netCDF and polarization files taken as large as their "
                "products, a picture as " +
                    std::to_string(kPictureBytes / 1000000) + " MB"
              : "";
  std::fprintf(stderr,
               "quorl-batch: warning: the %s to run may write about %lld.%lld "
               "MB (%lld bytes%s) to %s, which has %lld.%lld MB (%lld bytes) "
               "free\n",
               days_word(jobs.size()).c_str(), bytes / 1000000,
               bytes / 100000 % 10, bytes, assumed.c_str(),
               setup.plan.out_dir.c_str(), free / 1000000, free / 100000 % 10,
               free);
}

// Writes the file of planned days and the page of the output directory.
void write_page(const batch_setup& setup) {
  std::string days;
  std::vector<std::string> names;
  for (const plan_day& d : setup.plan.days) names.push_back(d.day);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) days += n + "\n";
  const std::string planned = setup.work + "/days";
  std::string error;
  std::vector<std::string> args = {dir_of(setup.self) + "/quorl-batch-page",
                                   "--plan", setup.plan.path,
                                   setup.plan.out_dir};
  if (write_durably(planned, days, 0644, false, &error) == 0) {
    args.push_back(planned);
  } else {
    say("warning: " + error + "; the page shows only the days of the manifest");
    args.push_back("/dev/null");
  }
  const pid_t pid = spawn_child(args, {-1, 1, 2, -1}, false);
  if (pid < 0)
    say("cannot run " + args[0] + ": " + std::strerror(errno));
  else
    wait_child(pid);
}

// The last lines of a file, each after two blanks.
std::string tail_lines(const std::string& path, int n) {
  std::string text, out;
  if (read_whole_file(path, &text) != 0) return "";
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const size_t first =
      lines.size() > static_cast<size_t>(n) ? lines.size() - n : 0;
  for (size_t i = first; i < lines.size(); ++i) out += "  " + lines[i] + "\n";
  return out;
}

// How the days of the plan ended, and what the batch did.
struct batch_report {
  std::map<std::string, std::string> status;    // quorl's status, "0" done
  std::map<std::string, std::string> failure;   // quorl-batch's own failure
  std::map<std::string, std::string> warnings;  // of days done
  std::map<std::string, std::string> notes;     // derived products not made
  std::map<std::string, std::vector<std::string>> ssh_errors;
  size_t ran = 0, before = 0;
  bool manifest_written = true;
  int stop_signal = 0;
  std::set<std::string> stopped;      // ended by the stop, no record
  std::set<std::string> not_started;  // left by the stop
  std::map<std::string, std::string> left_running;  // on a host, by day
};

// Says how every day of the plan ended and returns the batch's status.
// Says why day d of the plan is not done.
void say_not_done(const batch_setup& setup, const batch_report& r,
                  const plan_day& d) {
  const auto s = r.status.find(d.day);
  const auto f = r.failure.find(d.day);
  if (f != r.failure.end()) {
    say("day " + d.day + " not done: " + f->second);
    return;
  }
  if (r.stopped.count(d.day)) {
    say("day " + d.day +
        " stopped before it finished (its temporary files removed, no "
        "record)");
    return;
  }
  if (r.not_started.count(d.day)) {
    say("day " + d.day + " not started");
    return;
  }
  const auto left = r.left_running.find(d.day);
  if (left != r.left_running.end()) {
    say("day " + d.day + " left running on " + left->second +
        " when the stop ended its ssh: it may still finish there and "
        "record itself");
    return;
  }
  if (s == r.status.end()) {
    const auto e = r.ssh_errors.find(d.day);
    if (e != r.ssh_errors.end())
      for (const std::string& line : e->second)
        say("day " + d.day + ": " + line);
    say("day " + d.day + " did not finish");
    return;
  }
  const std::string err = setup.plan.out_dir + "/" + d.day + ".stderr";
  say("day " + d.day + " failed with status " + s->second + "; last lines of " +
      err + ":");
  std::fputs(tail_lines(err, kStderrTailLines).c_str(), stderr);
}

int report(const batch_setup& setup, const batch_report& r) {
  size_t failed = 0, underived = 0;
  for (const plan_day& d : setup.plan.days) {
    const auto s = r.status.find(d.day);
    if (s != r.status.end() && s->second == "0") continue;
    ++failed;
    say_not_done(setup, r, d);
  }
  for (const plan_day& d : setup.plan.days) {
    const auto s = r.status.find(d.day);
    if (s == r.status.end() || s->second != "0") continue;
    const auto w = r.warnings.find(d.day);
    if (w != r.warnings.end() && !w->second.empty())
      say("day " + d.day + ": warning: " + w->second);
    const auto n = r.notes.find(d.day);
    if (n != r.notes.end() && !n->second.empty()) {
      say("day " + d.day + ": warning: " + n->second);
      ++underived;
    }
  }
  if (r.stop_signal != 0)
    say(std::string("stopped by ") +
        (r.stop_signal == SIGINT ? "SIGINT" : "SIGTERM") + ": " +
        std::to_string(r.stopped.size()) +
        " running days ended without a record (their temporary files "
        "removed), " +
        std::to_string(r.not_started.size()) + " not started");
  const std::string lacking =
      underived ? ", " + std::to_string(underived) +
                      " without every derived product asked for"
                : "";
  const std::string counted = days_word(setup.plan.days.size());
  if (r.manifest_written)
    std::printf(
        "quorl-batch: %s: %zu run, %zu done before, %zu not done%s; "
        "manifest %s\n",
        counted.c_str(), r.ran, r.before, failed, lacking.c_str(),
        setup.manifest.c_str());
  else
    std::printf(
        "quorl-batch: %s: %zu run, %zu done before, %zu not done%s; "
        "manifest not written, the finished days are kept in %s/done\n",
        counted.c_str(), r.ran, r.before, failed, lacking.c_str(),
        setup.work.c_str());
  std::fflush(stdout);
  if (r.stop_signal != 0) return 128 + r.stop_signal;
  if (failed || underived || !r.manifest_written) return 1;
  return 0;
}

// Takes the output directory for this batch: its lock, the stale files of
// a killed batch removed, the records it left merged. Returns the lock's
// descriptor, or -1 after saying why.
int take_output(const batch_setup& setup) {
  std::string error;
  if (make_dirs(setup.plan.out_dir, &error) != 0) {
    say("cannot make output directory " + setup.plan.out_dir + ": " +
        error.substr(error.rfind(": ") + 2));
    return -1;
  }
  const int lock = take_batch_lock(setup.work, setup.plan.out_dir, &error);
  if (lock < 0) {
    say(error);
    return -1;
  }
  std::vector<std::string> records, stale;
  list_records(setup.work, &records, &stale);
  list_tool_leftovers(setup.plan.out_dir, &stale);
  list_temporaries(setup.work, false, &stale);
  list_temporaries(setup.work + "/" + kKeptRecordsDir, true, &stale);
  // A day still running elsewhere (its lock held) keeps its working files.
  for (const std::string& s : stale) {
    const std::string day = day_of_stale(setup.work, setup.plan.out_dir, s);
    if (day.empty() || !valid_day_name(day)) {
      unlink(s.c_str());
      continue;
    }
    std::string holder, e;
    const int fd = take_day_lock(setup.work, day, &holder, &e);
    if (fd == -1) continue;
    unlink(s.c_str());
    if (fd >= 0) release_day_lock(setup.work, day, fd);
  }
  if (!records.empty()) {
    std::string warning;
    if (merge_records(setup, &error, &warning) != 0) say(error);
    if (!warning.empty()) say("warning: " + warning);
  }
  return lock;
}

// The merge of the end of a batch: records into the manifest, the page.
bool finish_output(const batch_setup& setup) {
  std::string error, warning;
  const bool written = merge_records(setup, &error, &warning) == 0;
  if (!written) say(error);
  if (!warning.empty()) say("warning: " + warning);
  write_page(setup);
  return written;
}

// A row's warnings as they stand now, without the notes of derived
// products not made: a product asked for is tried again by every batch,
// and the notes of this run's tries are said apart.
std::string warnings_now(const std::string& text) {
  std::string kept;
  size_t at = 0;
  while (!text.empty() && at <= text.size()) {
    size_t end = text.find(" | ", at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    if (part.find(" not made: ") == std::string::npos)
      kept += (kept.empty() ? "" : " | ") + part;
    at = end + 3;
  }
  return kept;
}

// Takes what the days run ended as into the report; state holds the rows
// from before they ran.
void take_outcomes(const run_results& results, const batch_state& state,
                   batch_report* r) {
  for (const auto& o : results.outcomes) {
    const day_outcome& d = o.second;
    if (d.kind == "ROW") {
      ++r->ran;
      r->status[d.day] = d.status;
      r->warnings[d.day] = d.warnings;
      r->notes[d.day] = d.notes;
    } else if (d.kind == "SKIP" || d.kind == "DERIVED") {
      ++r->before;
      r->status[d.day] = "0";
      r->notes[d.day] = d.notes;
      if (state.rows.count(d.day))
        r->warnings[d.day] = warnings_now(state.rows.at(d.day)[kColWarnings]);
    } else if (d.kind == "FAIL") {
      r->failure[d.day] = d.message;
    } else if (d.kind == "STOPPED") {
      r->stopped.insert(d.day);
    }
  }
  r->ssh_errors = results.ssh_errors;
  r->stop_signal = batch_stop_signal();
  r->not_started.insert(results.not_started.begin(), results.not_started.end());
  r->left_running = results.left_running;
}

// A batch: the days that need running run on this host or the hosts of -S.
int run_batch(const command_line& c, const batch_setup& setup) {
  const std::vector<run_host>& hosts = c.hosts;
  std::string error;
  // An earlier Slurm submission still at work keeps the directory.
  if (check_no_slurm_jobs(setup) != 0) return 2;
  const int lock = take_output(setup);
  if (lock < 0) return 2;
  batch_stop_signals();
  batch_report r;
  batch_state state;
  if (load_state(setup, &state, &error) != 0) {
    say(error);
    return 2;
  }
  std::vector<day_job> jobs;
  for (const day_decision& d : decide_days(setup, state)) {
    if (d.need == kNeedNothing) {
      ++r.before;
      r.status[d.job.day] = "0";
      r.warnings[d.job.day] = d.warnings;
      std::printf("day %s: done before, skipped\n", d.job.day.c_str());
    } else {
      jobs.push_back(d.job);
    }
  }
  std::fflush(stdout);
  if (!jobs.empty()) check_free_space(setup, jobs);
  if (c.slurm.on && !jobs.empty())
    return run_days_on_slurm(setup, c.slurm, jobs, lock);
  run_results results;
  if (!jobs.empty()) run_days(jobs, hosts, setup.self, &results);
  take_outcomes(results, state, &r);
  r.manifest_written = finish_output(setup);
  const int status = report(setup, r);
  close(lock);
  return status;
}

// --run-day WORDS: one day's job given on the command line (the remote end
// of -S); its outcome line on standard output.
int run_one_day(const command_line& c) {
  day_job job;
  std::string error;
  if (parse_job_words(c.job, &job, &error) != 0) {
    say(error);
    return 2;
  }
  day_stop_signals();
  const std::string line = outcome_line(run_day_job(job, -1));
  std::fputs(line.c_str(), stdout);
  return 0;
}

// --day-task LIST PLAN: the day of this Slurm array task.
int run_day_task(const command_line& c, const batch_setup& setup) {
  const char* id = getenv("SLURM_ARRAY_TASK_ID");
  const char* min = getenv("SLURM_ARRAY_TASK_MIN");
  // The day list's line of the first task of this array, when the days
  // are spread over several arrays.
  const char* base = getenv("QUORL_BATCH_TASK_BASE");
  if (!id) {
    say("--day-task needs SLURM_ARRAY_TASK_ID (a task of a Slurm job array)");
    return 2;
  }
  // Slurm's task ids and the batch's base, each a count below a
  // billion.
  constexpr long kMaxTaskId = 999999999;
  long task = 0, first = 0, line_base = 0;
  if (read_count(id, 0, kMaxTaskId, &task) != 0 ||
      (min && read_count(min, 0, task, &first) != 0) ||
      (base && read_count(base, 0, kMaxTaskId, &line_base) != 0)) {
    say(std::string("--day-task: SLURM_ARRAY_TASK_ID ") + id +
        ", SLURM_ARRAY_TASK_MIN " + (min ? min : "(none)") +
        " and QUORL_BATCH_TASK_BASE " + (base ? base : "(none)") +
        " are no task of a list");
    return 2;
  }
  const long line = line_base + task - first;
  std::string text;
  const int e = read_whole_file(c.list, &text);
  if (e != 0) {
    say("cannot read " + c.list + ": " + std::strerror(e));
    return 2;
  }
  std::string day, forced_key;
  bool forced = false;
  long n = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (n++ == line) day = text.substr(at, end - at);
    at = end + 1;
  }
  // "DAY<tab>forced KEY": the coordinator forced the day when its
  // DAY.stdout had KEY; a run since (this task's before a requeue) ends
  // the force.
  const size_t tab = day.find('\t');
  if (tab != std::string::npos) {
    const std::string rest = day.substr(tab + 1);
    forced = rest.compare(0, 7, "forced ") == 0 || rest == "forced";
    forced_key = rest.size() > 7 ? rest.substr(7) : "";
    day = day.substr(0, tab);
  }
  batch_setup one = setup;
  one.plan.days.clear();
  for (const plan_day& d : setup.plan.days)
    if (d.day == day) one.plan.days.push_back(d);
  if (one.plan.days.empty()) {
    say(c.list + ": no day of the plan on line " + std::to_string(line + 1));
    return 2;
  }
  batch_state state;
  std::string error;
  if (load_state(one, &state, &error) != 0) {
    say(error);
    return 2;
  }
  if (forced && state.day_keys[day].first == forced_key) one.force = {day};
  const day_decision d = decide_days(one, state)[0];
  if (d.need == kNeedNothing) {
    std::printf("day %s: done before, skipped\n", day.c_str());
    return 0;
  }
  day_stop_signals();
  const day_outcome o = run_day_job(d.job, -1);
  if (o.kind == "RECORDED") {
    std::printf("day %s: finished by another process\n", day.c_str());
    return 0;
  }
  if (o.kind == "BUSY") {
    std::printf("day %s: running in another process (%s); not started\n",
                day.c_str(), o.message.c_str());
    return 0;
  }
  std::printf("%s\n", day_line(o).c_str());
  if (o.kind == "FAIL") {
    say("day " + day + " not done: " + o.message);
    return 1;
  }
  return o.kind == "STOPPED" ? 143 : 0;
}

// --merge PLAN: the records into the manifest, the page, the report.
int run_merge(const batch_setup& setup) {
  // The days whose records join the manifest now ran in this batch; the
  // others were done before.
  std::set<std::string> recorded;
  {
    std::vector<std::string> records, stale;
    list_records(setup.work, &records, &stale);
    const std::string done = setup.work + "/done/";
    for (const std::string& path : records)
      recorded.insert(path.substr(done.size(), path.size() - done.size() - 4));
  }
  const int lock = take_output(setup);
  if (lock < 0) return 2;
  batch_report r;
  batch_state state;
  std::string error;
  r.manifest_written = finish_output(setup);
  if (load_state(setup, &state, &error) == 0)
    for (const plan_day& d : setup.plan.days) {
      const auto row = state.rows.find(d.day);
      if (row == state.rows.end()) continue;
      r.status[d.day] = row->second[kColExitStatus];
      r.warnings[d.day] = row->second[kColWarnings];
      if (recorded.count(d.day))
        ++r.ran;
      else
        ++r.before;
    }
  const int status = report(setup, r);
  end_slurm_submission(setup);
  close(lock);
  return status;
}

// --rebuild-manifest PLAN: the manifest made again from the day records.
int run_rebuild(const batch_setup& setup) {
  std::string error;
  if (make_dirs(setup.plan.out_dir, &error) != 0) {
    say(error);
    return 2;
  }
  const int lock = take_batch_lock(setup.work, setup.plan.out_dir, &error);
  if (lock < 0) {
    say(error);
    return 2;
  }
  size_t days = 0;
  if (rebuild_manifest(setup, &error, &days) != 0) {
    say(error);
    close(lock);
    return 1;
  }
  write_page(setup);
  std::printf(
      "quorl-batch: %s made again from the records of %s (the old manifest, "
      "if any, kept as %s.damaged)\n",
      setup.manifest.c_str(), days_word(days).c_str(), setup.manifest.c_str());
  close(lock);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file-size limit then fails with its reason ("File too
  // large") instead of ending the process that makes it.
  signal(SIGXFSZ, SIG_IGN);
  command_line c;
  int status = parse_command_line(argc, argv, &c);
  if (status != 0) return status;
  if (c.mode == kHelp) {
    usage(stdout);
    return 0;
  }
  if (c.mode == kVersion) {
    return print_program_version(kProgram) == 0 ? 0 : 1;
  }
  if (c.mode == kRunDay) return run_one_day(c);
  batch_setup setup;
  status = check_plan(c, &setup);
  if (status != 0) return status;
  switch (c.mode) {
    case kCheck:
      return check_only(setup);
    case kDayTask:
      return run_day_task(c, setup);
    case kMerge:
      return run_merge(setup);
    case kRebuild:
      return run_rebuild(setup);
    default:
      return run_batch(c, setup);
  }
}
