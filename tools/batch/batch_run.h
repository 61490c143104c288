// Running the day jobs: a pool of this host's own processes (-j N) and
// other hosts over ssh (-S), with one bookkeeping. Each day runs in a
// process group of its own with its output in files and its one-line
// outcome in memory (a memfd), never on a pipe to the coordinator, so a
// coordinator killed with SIGKILL leaves its running days to finish and
// record themselves. A day of this host frees its place among the -j days
// by closing its end of a pipe (nothing is written on it, so a
// coordinator gone costs the day nothing) once only its syncs and record
// are left. A day whose ssh fails moves to a host it has not tried. No state:
// the stop signals are those of the floor (batch_posix.h).
#ifndef BATCH_BATCH_RUN_H_
#define BATCH_BATCH_RUN_H_

#include <map>
#include <string>
#include <vector>

#include "batch/batch_day.h"
#include "batch/batch_posix.h"

// One host of -S.
struct run_host {
  std::string name;              // ":" for this host, else the host
  std::vector<std::string> ssh;  // the ssh command words, host last
  int slots = 1;                 // days run at once there
};

// Reads SSHLOGINS ("[N/]LOGIN,..."; LOGIN ":" this host, a host name, or
// an ssh command line ending with the host) into *hosts; hosts named alone
// get ssh_command (words). default_slots for a login without N/. Returns
// 0, or -1 with *error.
int parse_hosts(const std::string& sshlogins, int default_slots,
                const std::vector<std::string>& ssh_command,
                std::vector<run_host>* hosts, std::string* error);

// What the days that were started ended as.
struct run_results {
  std::map<std::string, day_outcome> outcomes;  // by day
  // The ssh messages of the tries of days that found no host: "HOST: TEXT".
  std::map<std::string, std::vector<std::string>> ssh_errors;
  std::vector<std::string> not_started;  // days left when a stop came
  // Days on other hosts whose ssh a second stop ended: each may still
  // finish there and record itself. The host, by day.
  std::map<std::string, std::string> left_running;
};

// Installs the SIGINT and SIGTERM handlers after which no new day starts
// (the floor's, as the coordinator takes them).
void batch_stop_signals();
// The signal that asked the batch to stop, or 0.
int batch_stop_signal();

// Runs the jobs on the hosts (self: this program, for the remote command
// line), printing one line per day as it ends; days whose lock another
// process holds are waited for at the end and taken from their records.
void run_days(const std::vector<day_job>& jobs,
              const std::vector<run_host>& hosts, const std::string& self,
              run_results* results);

// The line printed when a day ends, without the newline.
std::string day_line(const day_outcome& o);

#endif  // BATCH_BATCH_RUN_H_
