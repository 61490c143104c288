// The pool of day processes and the ssh hosts.
#include "batch/batch_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <set>

#include "batch/batch_files.h"
#include "batch/batch_words.h"

namespace {

volatile sig_atomic_t stop_signal = 0;  // SIGINT or SIGTERM received, or 0
volatile sig_atomic_t stop_count = 0;   // SIGINTs and SIGTERMs received
int wake_pipe[2] = {-1, -1};            // written by the handlers

void on_signal(int sig) {
  if (sig != SIGCHLD) {
    if (stop_signal == 0) stop_signal = sig;
    ++stop_count;
  }
  const int saved = errno;
  const char c = 0;
  if (wake_pipe[1] >= 0 && write(wake_pipe[1], &c, 1) < 0) {
  }
  errno = saved;
}

// Exit status of a day's process whose record is still being written.
constexpr int kCommitting = 3;

// A day being run.
struct running_day {
  pid_t pid;       // the day's process (local) or its ssh client
  size_t job;      // index in the jobs
  size_t host;     // index in the hosts
  int out_fd;      // memfd of its outcome line (ssh: standard output)
  int err_fd;      // memfd of ssh's standard error, or -1
  bool signalled;  // sent SIGTERM for a stop
};

// text quoted for a POSIX shell.
std::string shell_quote(const std::string& text) {
  std::string q = "'";
  for (const char c : text) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string memfd_text(int fd) {
  std::string text;
  if (lseek(fd, 0, SEEK_SET) != 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Starts job on this host in a process of its own. Returns its pid, or -1.
pid_t start_local(const day_job& job, int out_fd) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  close(wake_pipe[0]);
  close(wake_pipe[1]);
  signal(SIGCHLD, SIG_DFL);
  day_stop_signals();
  // Nothing of the day goes to the coordinator's streams, which may be a
  // pipe that ends with it.
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  const day_outcome o = run_day_job(job, out_fd);
  if (o.kind == "COMMITTING") _exit(kCommitting);
  const std::string line = outcome_line(o);
  if (write(out_fd, line.data(), line.size()) < 0) {
  }
  _exit(0);
}

// Starts job on a host over ssh. Returns the ssh client's pid, or -1.
pid_t start_remote(const day_job& job, const run_host& host,
                   const std::string& self, int out_fd, int err_fd) {
  std::string command = "exec " + shell_quote(self) + " --run-day";
  for (const std::string& w : job_words(job)) command += " " + shell_quote(w);
  std::vector<std::string> args = host.ssh;
  args.insert(args.end(), {"--", command});
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  signal(SIGCHLD, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
  _exit(255);
}

// The record of day as an outcome, once another process finished it.
bool outcome_from_record(const day_job& job, day_outcome* o) {
  std::string text;
  day_record r;
  if (read_whole_file(record_path(job.out_dir + "/.quorl-batch", job.day),
                      &text) != 0 ||
      parse_record(text, &r) != 0)
    return false;
  *o = day_outcome();
  o->day = job.day;
  if (!r.has_row) {
    o->kind = r.derived.empty() ? "SKIP" : "DERIVED";
    return true;
  }
  o->kind = "ROW";
  o->status = r.row[kColExitStatus];
  o->output = r.row[kColPacketsOutput];
  o->skipped = r.row[kColPacketsSkipped];
  o->wall = r.row[kColWallTime];
  o->warnings = r.row[kColWarnings];
  for (const record_derived& d : r.derived)
    if (!d.note.empty()) o->notes += (o->notes.empty() ? "" : " | ") + d.note;
  return true;
}

// Reports the days whose record has been written since (all of them, after
// waiting, when wait).
void take_commits(const std::vector<day_job>& jobs,
                  std::vector<std::pair<size_t, int>>* committing, bool wait,
                  run_results* results) {
  for (auto it = committing->begin(); it != committing->end();) {
    const day_job& job = jobs[it->first];
    const std::string work = job.out_dir + "/.quorl-batch";
    std::string holder, error;
    int fd = take_day_lock(work, job.day, &holder, &error);
    // A stop does not cut a commit short: it takes milliseconds.
    while (wait && fd == -1) {
      fd = wait_day_lock(work, job.day);
      if (fd == -1 && errno != EINTR) break;
    }
    if (fd == -1 && !wait) {
      ++it;
      continue;
    }
    if (fd >= 0) release_day_lock(work, job.day, fd);
    day_outcome o;
    if (parse_outcome(memfd_text(it->second), &o) == 0) {
      results->outcomes[job.day] = o;
      std::printf("%s\n", day_line(o).c_str());
      std::fflush(stdout);
    }
    close(it->second);
    it = committing->erase(it);
  }
}

}  // namespace

int parse_hosts(const std::string& sshlogins, int default_slots,
                const std::vector<std::string>& ssh_command,
                std::vector<run_host>* hosts, std::string* error) {
  size_t at = 0;
  while (at <= sshlogins.size()) {
    size_t end = sshlogins.find(',', at);
    if (end == std::string::npos) end = sshlogins.size();
    std::string login = sshlogins.substr(at, end - at);
    at = end + 1;
    run_host h;
    h.slots = default_slots;
    const size_t slash = login.find('/');
    if (slash != std::string::npos && slash > 0 &&
        login.find_first_not_of("0123456789") == slash) {
      long n = 0;
      if (read_count(login.substr(0, slash), 1, kMaxJobs, &n) != 0) {
        *error = "-S: " + login.substr(0, slash) +
                 "/ needs a number of days at once from 1 to " +
                 std::to_string(kMaxJobs) + ": '" + login + "'";
        return -1;
      }
      h.slots = static_cast<int>(n);
      login = login.substr(slash + 1);
    }
    std::vector<std::string> w;
    std::string why;
    if (split_words(login, &w, &why) != 0) {
      *error = "-S: " + why + ": '" + login + "'";
      return -1;
    }
    if (w.empty() || h.slots < 1) {
      *error = "-S: not a host: '" + login + "'";
      return -1;
    }
    if (w.size() == 1 && w[0] == ":") {
      h.name = ":";
    } else if (w.size() == 1) {
      h.name = w[0];
      h.ssh = ssh_command;
      h.ssh.push_back(w[0]);
    } else {
      h.name = w.back();
      h.ssh = w;
    }
    hosts->push_back(h);
  }
  return 0;
}

void batch_stop_signals() {
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    wake_pipe[0] = wake_pipe[1] = -1;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, nullptr);
}

int batch_stop_signal() { return stop_signal; }

std::string day_line(const day_outcome& o) {
  const std::string head = "day " + o.day + ": ";
  if (o.kind == "SKIP") return head + "done before, skipped";
  if (o.kind == "DERIVED") {
    if (o.made.empty()) return head + "done before, skipped";
    std::string made = o.made;
    for (size_t i = 0; (i = made.find(',', i)) != std::string::npos; i += 2)
      made.replace(i, 1, ", ");
    return head + "done before; made " + made;
  }
  if (o.kind == "ROW") {
    if (o.status == "0")
      return head + "status 0, " + o.output + " packets output, " + o.skipped +
             " skipped, " + o.wall + " s";
    return head + "failed with status " + o.status;
  }
  if (o.kind == "FAIL") return head + "not done: " + o.message;
  if (o.kind == "STOPPED")
    return head + "stopped, its .part removed, no record";
  return head + o.kind;
}

void run_days(const std::vector<day_job>& jobs,
              const std::vector<run_host>& hosts, const std::string& self,
              run_results* results) {
  std::deque<size_t> pending;
  for (size_t i = 0; i < jobs.size(); ++i) pending.push_back(i);
  std::vector<std::set<size_t>> tried(jobs.size());
  std::vector<std::vector<std::string>> tries(jobs.size());
  std::vector<int> busy_slots(hosts.size(), 0);
  std::vector<running_day> running;
  std::vector<size_t> held;  // days whose lock another process holds
  // Days whose record is being written, with the memfd of their outcome.
  std::vector<std::pair<size_t, int>> committing;
  bool stop_said = false;  // the stop was announced
  for (;;) {
    // Fill the free slots, each host in its order, while no stop came.
    bool started = true;
    while (started && stop_signal == 0) {
      started = false;
      for (size_t h = 0; h < hosts.size(); ++h) {
        if (busy_slots[h] >= hosts[h].slots) continue;
        auto it = pending.begin();
        while (it != pending.end() && tried[*it].count(h)) ++it;
        if (it == pending.end()) continue;
        const size_t j = *it;
        pending.erase(it);
        running_day r = {-1, j, h, -1, -1, false};
        r.out_fd = memfd_create("quorl-batch-outcome", MFD_CLOEXEC);
        if (!hosts[h].ssh.empty())
          r.err_fd = memfd_create("quorl-batch-ssh", MFD_CLOEXEC);
        r.pid = hosts[h].ssh.empty()
                    ? start_local(jobs[j], r.out_fd)
                    : start_remote(jobs[j], hosts[h], self, r.out_fd, r.err_fd);
        if (r.pid < 0) {
          std::fprintf(stderr, "quorl-batch: day %s: cannot start: %s\n",
                       jobs[j].day.c_str(), std::strerror(errno));
          close(r.out_fd);
          if (r.err_fd >= 0) close(r.err_fd);
          continue;
        }
        setpgid(r.pid, r.pid);
        tried[j].insert(h);
        ++busy_slots[h];
        running.push_back(r);
        started = true;
      }
    }
    // Days that tried every host find none.
    for (auto it = pending.begin(); it != pending.end();) {
      if (tried[*it].size() == hosts.size()) {
        results->ssh_errors[jobs[*it].day] = tries[*it];
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    take_commits(jobs, &committing, false, results);
    if (running.empty()) break;
    // A stop ends the days running here; days on other hosts finish, unless
    // a second signal asks for their ssh to end too.
    if (stop_signal != 0 && !stop_said) {
      stop_said = true;
      std::fprintf(stderr,
                   "quorl-batch: %s: no new day starts; the days running here "
                   "are ended, those on other hosts finish\n",
                   stop_signal == SIGINT ? "SIGINT" : "SIGTERM");
    }
    if (stop_signal != 0)
      for (running_day& r : running)
        if (!r.signalled && (hosts[r.host].ssh.empty() || stop_count > 1)) {
          kill(r.pid, SIGTERM);
          r.signalled = true;
        }
    pollfd p = {wake_pipe[0], POLLIN, 0};
    poll(&p, 1, 1000);
    char drain[64];
    while (read(wake_pipe[0], drain, sizeof drain) > 0) {
    }
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid <= 0) break;
      for (size_t i = 0; i < running.size(); ++i) {
        if (running[i].pid != pid) continue;
        const running_day r = running[i];
        running.erase(running.begin() + static_cast<long>(i));
        --busy_slots[r.host];
        const day_job& job = jobs[r.job];
        if (hosts[r.host].ssh.empty() && WIFEXITED(status) &&
            WEXITSTATUS(status) == kCommitting) {
          committing.push_back({r.job, r.out_fd});
          break;
        }
        day_outcome o;
        const bool reported = parse_outcome(memfd_text(r.out_fd), &o) == 0;
        const std::string err = r.err_fd >= 0 ? memfd_text(r.err_fd) : "";
        close(r.out_fd);
        if (r.err_fd >= 0) close(r.err_fd);
        if (!reported) {
          if (!hosts[r.host].ssh.empty()) {
            // ssh could not run the day there: another host may.
            std::string text = err;
            while (!text.empty() && text.back() == '\n') text.pop_back();
            for (size_t k = 0; (k = text.find('\n', k)) != std::string::npos;)
              text.replace(k, 1, "; ");
            tries[r.job].push_back(
                hosts[r.host].name + ": " +
                (text.empty() ? "ssh ended with status " +
                                    std::to_string(WIFEXITED(status)
                                                       ? WEXITSTATUS(status)
                                                       : 128 + WTERMSIG(status))
                              : text));
            if (stop_signal == 0) pending.push_front(r.job);
          }
          break;
        }
        if (o.kind == "RECORDED") {
          if (outcome_from_record(job, &o)) {
            results->outcomes[job.day] = o;
            std::printf("%s (run by another process)\n", day_line(o).c_str());
          } else {
            std::printf(
                "day %s: run by another process; its row is in the "
                "manifest\n",
                job.day.c_str());
          }
          std::fflush(stdout);
          break;
        }
        if (o.kind == "BUSY") {
          std::printf(
              "day %s: running in another process (%s); waiting for it\n",
              job.day.c_str(), o.message.c_str());
          held.push_back(r.job);
          break;
        }
        results->outcomes[job.day] = o;
        std::printf("%s\n", day_line(o).c_str());
        std::fflush(stdout);
        break;
      }
    }
  }
  take_commits(jobs, &committing, true, results);
  for (size_t j : pending) results->not_started.push_back(jobs[j].day);
  // The days another process was running: their records tell how they
  // ended.
  for (size_t j : held) {
    if (stop_signal != 0) break;
    const std::string work = jobs[j].out_dir + "/.quorl-batch";
    const int fd = wait_day_lock(work, jobs[j].day);
    if (fd < 0) break;
    release_day_lock(work, jobs[j].day, fd);
    day_outcome o;
    if (outcome_from_record(jobs[j], &o)) {
      results->outcomes[jobs[j].day] = o;
      std::printf("%s (run by another process)\n", day_line(o).c_str());
    }
  }
  std::fflush(stdout);
}
