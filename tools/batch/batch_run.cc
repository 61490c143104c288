// The pool of day processes and the ssh hosts.
#include "batch/batch_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <set>

#include "batch/batch_files.h"
#include "batch/batch_words.h"

namespace {

// A day being run.
struct running_day {
  pid_t pid;       // the day's process (local) or its ssh client
  size_t job;      // index in the jobs
  size_t host;     // index in the hosts
  int out_fd;      // memfd of its outcome line (ssh: standard output)
  int err_fd;      // memfd of ssh's standard error, or -1
  int slot_fd;     // local: the pipe the day closes as it frees its slot
  bool signalled;  // sent SIGTERM for a stop
};

// The pool's bookkeeping while days run.
struct day_pool {
  std::deque<size_t> pending;                   // jobs not started, in order
  std::vector<std::set<size_t>> tried;          // hosts each job tried
  std::vector<std::vector<std::string>> tries;  // their ssh messages
  std::vector<int> busy_slots;                  // days running on each host
  std::vector<running_day> running;
  std::vector<size_t> held;  // days whose lock another process holds
  // Days of this host that freed their slot and are writing their record:
  // their process ends once the record is on disk.
  std::vector<running_day> committing;
  bool stop_said = false;  // the stop was announced
  bool cut_said = false;   // the second stop was announced
};

// text quoted for a POSIX shell.
std::string shell_quote(const std::string& text) {
  // Inside single quotes the shell treats no character as special but the quote itself, which is
  // written by closing, escaping and reopening: it's becomes 'it'\''s'. An empty text becomes ''
  // and so stays a word of its own.
  std::string q = "'";
  for (const char c : text) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Rewinds first, because the file offset is shared with the child that wrote through the same
// descriptor and stands at the end of its text. The descriptor stays open and is the caller's to
// close.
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

// Starts job on this host in a process of its own, which closes the
// other end of *slot_fd as it frees its slot. Returns its pid, or -1.
pid_t start_local(const day_job& job, int out_fd, int* slot_fd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork_worker(true);
  if (pid != 0) {
    const int fork_errno = errno;
    close(p[1]);
    if (pid < 0) close(p[0]);
    *slot_fd = pid < 0 ? -1 : p[0];
    errno = fork_errno;
    return pid;
  }
  close(p[0]);
  day_stop_signals();
  const std::string line = outcome_line(run_day_job(job, p[1]));
  if (write_all(out_fd, line.data(), line.size()) != 0) _exit(1);
  _exit(0);
}

// Starts job on a host over ssh. Returns the ssh client's pid, or -1.
pid_t start_remote(const day_job& job, const run_host& host,
                   const std::string& self, int out_fd, int err_fd) {
  std::string command = "exec " + shell_quote(self) + " --run-day";
  for (const std::string& w : job_words(job)) command += " " + shell_quote(w);
  std::vector<std::string> args = host.ssh;
  args.insert(args.end(), {"--", command});
  child_files files;
  files.out = out_fd;
  files.err = err_fd;
  return spawn_child(args, files, true);
}

// The record of day as an outcome, once another process finished it.
bool outcome_from_record(const day_job& job, day_outcome* o) {
  // A record that can't be read or parsed returns false before *o is touched. A record without a
  // row means that no run of quorl was recorded: the kind is then SKIP, or DERIVED if it lists
  // derived products.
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

void print_day(const day_outcome& o, const char* after) {
  std::printf("%s%s\n", day_line(o).c_str(), after);
  std::fflush(stdout);
}

// The days of this host that have closed their slot pipe: their slots
// go to the next days while they write their records.
void free_slots(day_pool* pool) {
  auto& running = pool->running;
  for (auto it = running.begin(); it != running.end();) {
    pollfd p = {it->slot_fd, POLLIN, 0};
    if (it->slot_fd < 0 || poll(&p, 1, 0) != 1) {
      ++it;
      continue;
    }
    close(it->slot_fd);
    it->slot_fd = -1;
    --pool->busy_slots[it->host];
    pool->committing.push_back(*it);
    it = running.erase(it);
  }
}

// The slot pipes of the days of this host that have not closed them.
std::vector<int> slot_fds(const day_pool& pool) {
  std::vector<int> fds;
  for (const running_day& r : pool.running)
    if (r.slot_fd >= 0) fds.push_back(r.slot_fd);
  return fds;
}

// Starts days in the free slots, each host in its order, while no stop
// came.
void start_days(const std::vector<day_job>& jobs,
                const std::vector<run_host>& hosts, const std::string& self,
                day_pool* pool) {
  bool started = true;
  while (started && stop_signal() == 0) {
    started = false;
    for (size_t h = 0; h < hosts.size(); ++h) {
      if (pool->busy_slots[h] >= hosts[h].slots) continue;
      auto it = pool->pending.begin();
      while (it != pool->pending.end() && pool->tried[*it].count(h)) ++it;
      if (it == pool->pending.end()) continue;
      const size_t j = *it;
      pool->pending.erase(it);
      running_day r = {-1, j, h, -1, -1, -1, false};
      r.out_fd = memfd_create("quorl-batch-outcome", MFD_CLOEXEC);
      if (!hosts[h].ssh.empty())
        r.err_fd = memfd_create("quorl-batch-ssh", MFD_CLOEXEC);
      r.pid = hosts[h].ssh.empty()
                  ? start_local(jobs[j], r.out_fd, &r.slot_fd)
                  : start_remote(jobs[j], hosts[h], self, r.out_fd, r.err_fd);
      if (r.pid < 0) {
        std::fprintf(stderr, "quorl-batch: day %s: cannot start: %s\n",
                     jobs[j].day.c_str(), std::strerror(errno));
        close(r.out_fd);
        if (r.err_fd >= 0) close(r.err_fd);
        continue;
      }
      pool->tried[j].insert(h);
      ++pool->busy_slots[h];
      pool->running.push_back(r);
      started = true;
    }
  }
}

// A stop ends the days running here; days on other hosts finish, unless a
// second signal ends their ssh connections too, which leaves them to
// finish there and record themselves.
void pass_stop(const std::vector<run_host>& hosts, day_pool* pool) {
  if (stop_signal() == 0) return;
  if (!pool->stop_said) {
    pool->stop_said = true;
    std::fprintf(stderr,
                 "quorl-batch: %s: no new day starts; the days running here "
                 "are ended, those on other hosts finish\n",
                 stop_signal_name(stop_signal()));
  }
  bool remote = false;
  for (running_day& r : pool->running) {
    if (r.signalled) continue;
    const bool here = hosts[r.host].ssh.empty();
    if (!here && stop_count() < 2) continue;
    kill(r.pid, SIGTERM);
    r.signalled = true;
    remote = remote || !here;
  }
  if (remote && !pool->cut_said) {
    pool->cut_said = true;
    std::fprintf(stderr,
                 "quorl-batch: second stop signal: the ssh connections of the "
                 "days on other hosts are ended; those days may still finish "
                 "there and record themselves, and the next batch takes "
                 "their records\n");
  }
}

// A day's ssh that gave no outcome: another host may run the day, unless
// a stop came; after the second stop the day may still run there.
void ssh_gave_nothing(const std::vector<day_job>& jobs,
                      const std::vector<run_host>& hosts, const running_day& r,
                      int status, day_pool* pool, run_results* results) {
  if (r.signalled) {
    results->left_running[jobs[r.job].day] = hosts[r.host].name;
    return;
  }
  std::string text = memfd_text(r.err_fd);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (size_t k = 0; (k = text.find('\n', k)) != std::string::npos;)
    text.replace(k, 1, "; ");
  pool->tries[r.job].push_back(
      hosts[r.host].name + ": " +
      (text.empty() ? "ssh ended with status " + std::to_string(status)
                    : text));
  if (stop_signal() == 0) pool->pending.push_front(r.job);
}

// Takes the outcome of a day whose process (or ssh) ended with status.
void day_ended(const std::vector<day_job>& jobs,
               const std::vector<run_host>& hosts, const running_day& r,
               int status, day_pool* pool, run_results* results) {
  const day_job& job = jobs[r.job];
  const bool here = hosts[r.host].ssh.empty();
  if (r.slot_fd >= 0) close(r.slot_fd);
  day_outcome o;
  const bool reported = parse_outcome(memfd_text(r.out_fd), &o) == 0;
  if (!reported && !here)
    ssh_gave_nothing(jobs, hosts, r, status, pool, results);
  close(r.out_fd);
  if (r.err_fd >= 0) close(r.err_fd);
  if (!reported) return;
  if (o.kind == "RECORDED") {
    if (outcome_from_record(job, &o)) {
      results->outcomes[job.day] = o;
      print_day(o, " (run by another process)");
    } else {
      std::printf(
          "day %s: run by another process; its row is in the manifest\n",
          job.day.c_str());
      std::fflush(stdout);
    }
    return;
  }
  if (o.kind == "BUSY") {
    std::printf("day %s: running in another process (%s); waiting for it\n",
                job.day.c_str(), o.message.c_str());
    pool->held.push_back(r.job);
    return;
  }
  results->outcomes[job.day] = o;
  print_day(o, "");
}

// Takes every day process that has ended.
void reap_days(const std::vector<day_job>& jobs,
               const std::vector<run_host>& hosts, day_pool* pool,
               run_results* results) {
  for (;;) {
    int status = 0;
    const pid_t pid = reap_child(&status);
    if (pid <= 0) break;
    for (size_t i = 0; i < pool->running.size(); ++i) {
      if (pool->running[i].pid != pid) continue;
      const running_day r = pool->running[i];
      pool->running.erase(pool->running.begin() + static_cast<long>(i));
      --pool->busy_slots[r.host];
      day_ended(jobs, hosts, r, status, pool, results);
      break;
    }
    for (size_t i = 0; i < pool->committing.size(); ++i) {
      if (pool->committing[i].pid != pid) continue;
      const running_day r = pool->committing[i];
      pool->committing.erase(pool->committing.begin() + static_cast<long>(i));
      day_ended(jobs, hosts, r, status, pool, results);
      break;
    }
  }
}

// The days another process was running: their records tell how they
// ended.
void wait_for_held(const std::vector<day_job>& jobs, const day_pool& pool,
                   run_results* results) {
  for (size_t j : pool.held) {
    if (stop_signal() != 0) break;
    const std::string work = jobs[j].out_dir + "/.quorl-batch";
    const int fd = wait_day_lock(work, jobs[j].day);
    if (fd < 0) break;
    release_day_lock(work, jobs[j].day, fd);
    day_outcome o;
    if (outcome_from_record(jobs[j], &o)) {
      results->outcomes[jobs[j].day] = o;
      print_day(o, " (run by another process)");
    }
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

void batch_stop_signals() { take_stop_signals(kStopCoordinator); }

int batch_stop_signal() { return stop_signal(); }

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
    return head + "stopped, its temporary files removed, no record";
  return head + o.kind;
}

void run_days(const std::vector<day_job>& jobs,
              const std::vector<run_host>& hosts, const std::string& self,
              run_results* results) {
  day_pool pool;
  for (size_t i = 0; i < jobs.size(); ++i) pool.pending.push_back(i);
  pool.tried.resize(jobs.size());
  pool.tries.resize(jobs.size());
  pool.busy_slots.assign(hosts.size(), 0);
  for (;;) {
    start_days(jobs, hosts, self, &pool);
    // Days that tried every host find none.
    for (auto it = pool.pending.begin(); it != pool.pending.end();) {
      if (pool.tried[*it].size() == hosts.size()) {
        results->ssh_errors[jobs[*it].day] = pool.tries[*it];
        it = pool.pending.erase(it);
      } else {
        ++it;
      }
    }
    if (pool.running.empty()) break;
    pass_stop(hosts, &pool);
    wait_for_wake(1000, slot_fds(pool));
    free_slots(&pool);
    reap_days(jobs, hosts, &pool, results);
  }
  // A stop does not cut a record short: it takes milliseconds.
  std::vector<running_day> committing;
  committing.swap(pool.committing);
  for (const running_day& r : committing)
    day_ended(jobs, hosts, r, wait_child(r.pid), &pool, results);
  for (size_t j : pool.pending) results->not_started.push_back(jobs[j].day);
  wait_for_held(jobs, pool, results);
  std::fflush(stdout);
}
