// quorl-batch --slurm on a cluster of three nodes on this machine
// (tests/support/slurm_cluster: each slurmd in a network and UTS
// namespace of its own, slurmctld in another), all sharing the test's
// output directory on the local file system: the days spread over every
// node with products identical to quorl alone; a node killed whole, a node
// cut off the network for longer than SlurmdTimeout, and slurmctld killed
// and restarted in the middle of the array, each ending with every day
// finished exactly once; and the locks the batch relies on, taken from two
// node namespaces. The cluster finds a dead node within seconds and
// starts no task later than it must (quick_node_failure,
// quick_scheduling: the settings docs/batch-slurm.md gives operators).
//
// quorl is reached through a wrapper that notes each run in a log, with
// the node's host name, SLURM_RESTART_COUNT and the time, and that can
// wait before quorl on the nodes named in QUORL_SLOW, so that days are in
// flight when a node goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch_files.h"
#include "support/batch_days.h"
#include "support/run_program.h"
#include "support/services.h"
#include "support/slurm_cluster.h"

namespace {

constexpr const char* kBatch = QUORL_BATCH_SCRIPT;
constexpr int kNodes = 3;
constexpr int kNodeCpus = 4;    // tasks at once on each node
constexpr double kBound = 150;  // bound on any one wait of a test [s]

// quorl as the batch runs it. Each run notes "start DAY HOST RESTARTS
// TIME" in QUORL_RUN_LOG, then "end DAY HOST TIME" once quorl has ended
// (DAY: the archive file's base name without .arx; TIME: seconds since
// the epoch). On a host named in QUORL_SLOW ("all": every host) it waits
// QUORL_DELAY seconds before quorl. Run without arguments (the batch asks
// for the version) it is quorl itself.
constexpr const char* kQuorlWrapper = R"sh(#!/bin/sh
[ $# = 0 ] && exec "$QUORL_REAL"
name=
for a; do case $a in *.arx) name=${a##*/}; name=${name%.arx};; esac; done
host=$(hostname)
echo "start $name $host ${SLURM_RESTART_COUNT:-0} $(date +%s.%N)" >> "$QUORL_RUN_LOG"
case " $QUORL_SLOW " in
  *" all "*|*" $host "*) sleep "$QUORL_DELAY";;
esac
"$QUORL_REAL" "$@"
status=$?
echo "end $name $host $(date +%s.%N)" >> "$QUORL_RUN_LOG"
exit $status
)sh";

// One line of the run log.
struct run_note {
  std::string what;  // "start" or "end"
  std::string day;
  std::string host;
  int restarts = 0;  // SLURM_RESTART_COUNT of a start
  double time = 0;   // [s since the epoch]
};

std::vector<run_note> read_run_log(const std::string& path) {
  std::vector<run_note> notes;
  for (const std::string& line : split_lines(read_text(path))) {
    std::istringstream in(line);
    run_note n;
    in >> n.what >> n.day >> n.host;
    if (n.what == "start") in >> n.restarts;
    in >> n.time;
    if (in) notes.push_back(n);
  }
  return notes;
}

// The notes of kind what, by day.
std::map<std::string, std::vector<run_note>> notes_by_day(
    const std::vector<run_note>& notes, const std::string& what) {
  std::map<std::string, std::vector<run_note>> by;
  for (const run_note& n : notes)
    if (n.what == what) by[n.day].push_back(n);
  return by;
}

class QuorlBatchMultinode : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    slurm_cluster_options o;
    o.nodes = kNodes;
    o.cpus = kNodeCpus;
    o.quick_scheduling = true;
    o.quick_node_failure = true;
    const std::string why =
        start_slurm_cluster(dir_ + "/cluster", &cluster_, o);
    if (!why.empty()) {
      if (services_required()) FAIL() << "no Slurm cluster: " << why;
      GTEST_SKIP() << "no Slurm cluster for the test: " << why;
    }
    std::cout << "slurm cluster of " << kNodes << " nodes up in "
              << cluster_.up_seconds << " s\n";
    out_ = dir_ + "/out";
    cal_ = dir_ + "/cal.txt";
    log_ = dir_ + "/runs.log";
    write_script(dir_ + "/quorl", kQuorlWrapper);
    setenv("QUORL_REAL", QUORL_BINARY, 1);
    setenv("QUORL_RUN_LOG", log_.c_str(), 1);
    setenv("QUORL_SLOW", "", 1);
    setenv("QUORL_DELAY", "0", 1);
  }
  void TearDown() override {
    stop_slurm_cluster(&cluster_);
    for (const char* v :
         {"QUORL_REAL", "QUORL_RUN_LOG", "QUORL_SLOW", "QUORL_DELAY"})
      unsetenv(v);
    remove_test_dir(dir_);
  }

  // The days 2001-03-01 ... in the archive directory and the plan over
  // them; false with a failure when quorl-sim fails.
  bool make_days(int n) {
    EXPECT_EQ(mkdir((dir_ + "/archive").c_str(), 0755), 0);
    for (int k = 1; k <= n; ++k) {
      char day[16];
      std::snprintf(day, sizeof day, "2001-03-%02d", k);
      days_.push_back(day);
      const program_result r =
          run_sim({"--start", std::string(day) + "T10:00:00", "--duration",
                   "60", "--seed", std::to_string(k), "--cal", cal_, "--arx",
                   dir_ + "/archive/" + day + ".arx"});
      EXPECT_EQ(r.status, 0) << r.err;
      if (r.status != 0) return false;
    }
    write_text(dir_ + "/plan", "output = " + out_ + "\ncalibration = " + cal_ +
                                   "\noptions = " + kBatchPlanOptions +
                                   "\ndays = " + dir_ +
                                   "/archive\nquorl = " + dir_ + "/quorl\n");
    return true;
  }

  // Starts quorl-batch --slurm --wait on the plan (with extra arguments
  // first), its output into files in the test's directory; its pid.
  pid_t start_batch(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--slurm", "--wait"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(dir_ + "/plan");
    const pid_t pid =
        start_program(kBatch, args, dir_ + "/batch.out", dir_ + "/batch.err");
    batch_start_ = wall_seconds();
    return pid;
  }

  // The exit status of our child pid once it has ended; -1 (after killing
  // it) when it did not end within kBound, or ended by a signal. *end gets
  // the time it ended.
  int end_of(pid_t pid, double* end = nullptr) const {
    int wstatus = 0;
    const double deadline = wall_seconds() + kBound;
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (wall_seconds() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        return -1;
      }
      pause_seconds(0.02);
    }
    if (end) *end = wall_seconds();
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }

  // Waits until the run log holds at least n notes of kind what on host
  // ("" any host); false when kBound passes first.
  bool wait_notes(const std::string& what, const std::string& host,
                  size_t n) const {
    const double deadline = wall_seconds() + kBound;
    for (;;) {
      size_t seen = 0;
      for (const run_note& r : read_run_log(log_))
        if (r.what == what && (host.empty() || r.host == host)) ++seen;
      if (seen >= n) return true;
      if (wall_seconds() > deadline) return false;
      pause_seconds(0.05);
    }
  }

  // The batch's report, for a failed expectation.
  std::string batch_output() const {
    return read_text(dir_ + "/batch.out") + read_text(dir_ + "/batch.err");
  }

  // What must hold at the end of every batch here: status 0, every day a
  // row with status 0 in the manifest, quorl run to its end exactly once
  // for each day, no partial product or unmerged record left. Returns the
  // manifest's host of each day.
  std::map<std::string, std::string> expect_each_day_once(int status) const {
    EXPECT_EQ(status, 0) << batch_output();
    std::map<std::string, std::string> host;
    const auto rows = read_manifest_rows(out_ + "/manifest.csv");
    EXPECT_EQ(rows.size(), days_.size());
    for (const auto& row : rows) {
      EXPECT_EQ(row.at("exit_status"), "0") << row.at("day");
      host[row.at("day")] = row.at("host");
    }
    const auto ends = notes_by_day(read_run_log(log_), "end");
    for (const std::string& d : days_) {
      EXPECT_EQ(host.count(d), 1u) << d;
      const auto e = ends.find(d);
      EXPECT_EQ(e == ends.end() ? 0 : e->second.size(), 1u)
          << "quorl ended on day " << d << " more or less than once";
    }
    const std::string left =
        run_program("/usr/bin/find", {out_, "(", "-name", "*.part", "-o",
                                      "-name", "*.rec", ")", "-print"})
            .out;
    EXPECT_EQ(left, "");
    return host;
  }

  // The task logs that say their day runs in another process on host.
  int copies_waiting_for(const std::string& host) const {
    const std::string logs = out_ + "/.quorl-batch/slurm";
    int n = 0;
    for (const std::string& f : dir_entries(logs)) {
      if (f.compare(0, 4, "day-") != 0) continue;
      const std::string text = read_text(logs + "/" + f);
      if (text.find("running in another process (pid ") != std::string::npos &&
          text.find(" on host " + host + ",") != std::string::npos &&
          text.find("; waiting for it") != std::string::npos)
        ++n;
    }
    return n;
  }

  const std::string& node(size_t k) const { return cluster_.nodes[k].name; }

  std::string dir_, out_, cal_, log_;
  std::vector<std::string> days_;
  double batch_start_ = 0;
  slurm_cluster cluster_;
};

TEST_F(QuorlBatchMultinode, MonthSpreadsOverEveryNodeAndMatchesQuorlAlone) {
  ASSERT_TRUE(make_days(30));
  // Each day long enough that the first scheduling pass fills every node.
  setenv("QUORL_SLOW", "all", 1);
  setenv("QUORL_DELAY", "0.5", 1);
  double end = 0;
  const int status = end_of(start_batch(), &end);
  std::cout << "30 days on " << kNodes << " nodes in " << end - batch_start_
            << " s\n";
  const std::map<std::string, std::string> host = expect_each_day_once(status);

  // Slurm's own word on where each task ran, and the manifest's.
  std::map<std::string, int> by_slurm, by_manifest;
  for (const std::string& line : split_lines(read_text(cluster_.jobcomp))) {
    if (line.find(" Name=quorl-batch ") == std::string::npos) continue;
    const size_t at = line.find(" NodeList=");
    ASSERT_NE(at, std::string::npos) << line;
    ++by_slurm[line.substr(at + 10, line.find(' ', at + 10) - at - 10)];
  }
  for (const auto& h : host) ++by_manifest[h.second];
  for (size_t k = 0; k < kNodes; ++k) {
    EXPECT_GT(by_slurm[node(k)], 0) << node(k) << " ran no task";
    EXPECT_GT(by_manifest[node(k)], 0) << node(k) << " ran no day";
  }
  int tasks = 0;
  for (const auto& n : by_slurm) tasks += n.second;
  EXPECT_EQ(tasks, 30);
  for (const std::string& d : days_) {
    SCOPED_TRACE(d);
    const std::string alone = dir_ + "/alone.prod";
    std::vector<std::string> args = {
        "-d", dir_ + "/archive/" + d + ".arx", "-c", cal_, "-o", alone};
    args.insert(args.end(), kBatchRunOptions.begin(), kBatchRunOptions.end());
    const program_result r = run_quorl(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out_ + "/" + d + ".prod"), read_file(alone));
    EXPECT_EQ(read_text(out_ + "/" + d + ".stdout"), r.out);
    EXPECT_EQ(read_text(out_ + "/" + d + ".stderr"), r.err);
  }
}

TEST_F(QuorlBatchMultinode,
       NodeKilledWholeMidArrayIsRequeuedAndEachDayRunsOnce) {
  ASSERT_TRUE(make_days(12));
  setenv("QUORL_SLOW", "all", 1);
  setenv("QUORL_DELAY", "12", 1);
  const pid_t pid = start_batch();
  // A day running quorl on the node (each waits 12 s first, longer than
  // the kill may wait for a login shell of the node to end, kStopBound):
  // the killed node takes it with it.
  const std::string lost = node(1);
  ASSERT_TRUE(wait_notes("start", lost, 1)) << batch_output();
  EXPECT_GT(kill_slurm_node(&cluster_, 1), 0);
  const double killed = wall_seconds();
  // How long Slurm takes to call the node down, while the batch waits.
  double down = 0;
  int status = -2;
  double end = 0;
  while (status == -2) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, WNOHANG) == pid) {
      end = wall_seconds();
      status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      break;
    }
    if (down == 0 && slurm_node_state(cluster_, 1).compare(0, 4, "down") == 0)
      down = wall_seconds();
    if (wall_seconds() > killed + kBound) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      status = -1;
    }
    pause_seconds(0.1);
  }
  const std::map<std::string, std::string> host = expect_each_day_once(status);
  // The days the node was running began again elsewhere, as requeued
  // tasks; those it finished before the kill stand; nothing of it ran on.
  const std::vector<run_note> notes = read_run_log(log_);
  const auto ends = notes_by_day(notes, "end");
  double restarted = 0;
  int lost_days = 0;
  for (const auto& d : notes_by_day(notes, "start")) {
    if (d.second.front().host != lost) continue;
    const auto e = ends.find(d.first);
    // A day without an end or a row is said by expect_each_day_once.
    if (e == ends.end() || host.count(d.first) == 0) continue;
    const run_note& end_note = e->second.front();
    EXPECT_TRUE(end_note.host != lost || end_note.time < killed) << d.first;
    if (end_note.host == lost) {
      EXPECT_EQ(d.second.size(), 1u) << d.first;
      EXPECT_EQ(host.at(d.first), lost) << d.first;
      continue;
    }
    ++lost_days;
    EXPECT_EQ(d.second.size(), 2u) << d.first;
    const run_note& again = d.second.back();
    EXPECT_NE(again.host, lost) << d.first;
    EXPECT_GE(again.restarts, 1) << d.first;
    if (again.time > restarted) restarted = again.time;
    EXPECT_NE(host.at(d.first), lost) << d.first;
  }
  EXPECT_GT(lost_days, 0);
  std::cout << "node killed with " << lost_days << " days: down after "
            << down - killed << " s, its last day started again after "
            << restarted - killed << " s, the batch ended " << end - killed
            << " s after the kill\n";
  // With SlurmdTimeout=5 and cred_expire=10 the node is down after about
  // 10 s and the batch ends about 35 s after the kill (its requeued days
  // take 12 s); with Slurm's defaults the node is down only after 300 s
  // and the batch ends about 540 s after the kill. The bounds tell the two
  // apart with room for a loaded machine, whose daemons start processes
  // late but keep these timers.
  EXPECT_GT(down, 0);
  EXPECT_LT(down - killed, 60);
  EXPECT_LT(end - killed, 120);
}

TEST_F(QuorlBatchMultinode,
       NodeCutOffRunsOnWhileItsSecondCopiesWaitForItsLocks) {
  ASSERT_TRUE(make_days(12));
  const std::string cut = node(1);
  // The cut node's days outlast the time Slurm takes to start them again
  // elsewhere (down after about 10 s, requeued 11 s later).
  setenv("QUORL_SLOW", cut.c_str(), 1);
  setenv("QUORL_DELAY", "40", 1);
  const pid_t pid = start_batch();
  // The other nodes' days done, the cut node's all running quorl.
  int slow = 0;
  for (const double deadline = wall_seconds() + kBound;;) {
    int done = 0;
    slow = 0;
    for (const run_note& n : read_run_log(log_)) {
      if (n.what == "start" && n.host == cut) ++slow;
      if (n.what == "end" && n.host != cut) ++done;
    }
    if (slow > 0 && slow + done == 12) break;
    ASSERT_LT(wall_seconds(), deadline) << batch_output();
    pause_seconds(0.05);
  }
  ASSERT_EQ(cut_slurm_node(cluster_, 1, true), "");
  const double cut_at = wall_seconds();
  // Slurm starts second copies of the cut node's tasks elsewhere; each
  // finds its day's lock held by the first copy and waits.
  double copies = 0;
  while (copies_waiting_for(cut) < slow && wall_seconds() < cut_at + kBound)
    pause_seconds(0.1);
  copies = wall_seconds();
  EXPECT_EQ(copies_waiting_for(cut), slow);
  // The first copies, still writing on the cut node, finish their days.
  ASSERT_TRUE(wait_notes("end", cut, slow)) << batch_output();
  const double finished = wall_seconds();
  EXPECT_EQ(cut_slurm_node(cluster_, 1, false), "");
  double end = 0;
  const int status = end_of(pid, &end);
  const std::map<std::string, std::string> host = expect_each_day_once(status);
  int on_cut = 0;
  for (const auto& h : host) on_cut += h.second == cut;
  EXPECT_EQ(on_cut, slow);
  // No second copy ran quorl: one start per day.
  for (const auto& d : notes_by_day(read_run_log(log_), "start"))
    EXPECT_EQ(d.second.size(), 1u) << d.first;
  std::cout << "node cut off: second copies waiting after " << copies - cut_at
            << " s, first copies finished after " << finished - cut_at
            << " s, batch ended " << end - cut_at << " s after the cut\n";
}

TEST_F(QuorlBatchMultinode,
       SlurmctldKilledMidArrayAndRestartedEndsEachDayOnce) {
  ASSERT_TRUE(make_days(12));
  setenv("QUORL_SLOW", "all", 1);
  setenv("QUORL_DELAY", "3", 1);
  // Four tasks at once: tasks start before and after the kill.
  const pid_t pid = start_batch({"-j", "4"});
  ASSERT_TRUE(wait_notes("start", "", 6)) << batch_output();
  // State saved a few seconds after the submission.
  while (wall_seconds() < batch_start_ + 6) pause_seconds(0.05);
  kill_slurmctld(&cluster_, SIGKILL);
  const double killed = wall_seconds();
  pause_seconds(2);
  ASSERT_EQ(restart_slurmctld(&cluster_), "");
  double end = 0;
  const int status = end_of(pid, &end);
  expect_each_day_once(status);
  std::cout << "slurmctld killed and restarted 2 s later: the batch ended "
            << end - killed << " s after the kill\n";
  // How the batch got over the restart, in its own words: tasks the
  // restarted slurmctld started twice are held by Slurm and released by
  // the waiting coordinator; a merge job the restart lost, or tasks that
  // ran on after it, are waited for and merged by the coordinator; a task
  // started just before the kill asks srun for its step again.
  for (const std::string& line : split_lines(read_text(dir_ + "/batch.err")))
    for (const char* said :
         {"; released", "is not known to Slurm", "ran on after merge job"})
      if (line.find(said) != std::string::npos) std::cout << line << "\n";
  const std::string logs = out_ + "/.quorl-batch/slurm";
  for (const std::string& f : dir_entries(logs))
    for (const std::string& line : split_lines(read_text(logs + "/" + f)))
      if (line.find("srun could not start") != std::string::npos)
        std::cout << f << ": " << line << "\n";
}

// A lock of kind (flock or fcntl) on path taken by a child that enters
// node's network namespace and a UTS namespace named for it.
struct held_lock {
  pid_t pid = -1;
  int release = -1;  // closing it lets the child release the lock and end
};

// Runs in the child: enters the node's namespaces; true on success.
bool enter_node(const slurm_node& n) {
  const int ns = open(("/run/netns/" + n.netns).c_str(), O_RDONLY);
  if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return false;
  close(ns);
  return unshare(CLONE_NEWUTS) == 0 &&
         sethostname(n.name.c_str(), n.name.size()) == 0;
}

// Takes (without waiting) a lock of kind on path in a child on node n.
// Returns 0 when taken (the child holds it until *held's release is
// closed), 1 when another holds it, -1 on failure. *text gets what the
// child says (the day lock's holder).
int lock_on_node(const slurm_node& n, const std::string& kind,
                 const std::string& path, held_lock* held, std::string* text) {
  int said[2], go[2];
  if (pipe(said) != 0 || pipe(go) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(said[0]);
    close(go[1]);
    std::string reply = "fail";
    int fd = -1;
    if (enter_node(n)) {
      if (kind == "day") {
        std::string holder, error;
        const std::string work = path.substr(0, path.rfind('/'));
        fd = take_day_lock(work, path.substr(path.rfind('/') + 1), &holder,
                           &error);
        reply = fd >= 0 ? "taken" : fd == -1 ? "busy " + holder : "fail";
      } else {
        fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        struct flock f = {};
        f.l_type = F_WRLCK;
        f.l_whence = SEEK_SET;
        const int r = kind == "flock" ? flock(fd, LOCK_EX | LOCK_NB)
                                      : fcntl(fd, F_SETLK, &f);
        reply = fd < 0 ? "fail" : r == 0 ? "taken" : "busy";
      }
    }
    if (write(said[1], reply.data(), reply.size()) < 0) _exit(2);
    close(said[1]);
    char c;
    while (read(go[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(said[1]);
  close(go[0]);
  std::string reply;
  char buffer[512];
  ssize_t got;
  while ((got = read(said[0], buffer, sizeof buffer)) > 0)
    reply.append(buffer, static_cast<size_t>(got));
  close(said[0]);
  held->pid = pid;
  held->release = go[1];
  *text = reply;
  if (reply == "taken") return 0;
  if (reply.compare(0, 4, "busy") == 0) return 1;
  return -1;
}

void release(held_lock* held) {
  if (held->release >= 0) close(held->release);
  if (held->pid > 0) waitpid(held->pid, nullptr, 0);
  *held = held_lock();
}

TEST_F(QuorlBatchMultinode, LocksFromTwoNodesExcludeEachOtherOfOneKind) {
  struct lock_case {
    const char* first;   // kind taken on the first node
    const char* second;  // kind then tried on the second node
    bool excluded;       // the second is refused while the first holds
  };
  // The batch's locks are flocks (day locks: take_day_lock); a flock and
  // an fcntl lock do not see each other, so the batch uses one kind.
  const lock_case cases[] = {
      {"flock", "flock", true},
      {"fcntl", "fcntl", true},
      {"flock", "fcntl", false},
      {"day", "day", true},
  };
  int n = 0;
  for (const lock_case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    // A day lock's path is WORK/DAY: its lock file WORK/running/DAY.lock.
    const std::string path = dir_ + "/lock" + std::to_string(n++);
    held_lock a, b;
    std::string text;
    ASSERT_EQ(lock_on_node(cluster_.nodes[0], c.first, path, &a, &text), 0)
        << text;
    EXPECT_EQ(lock_on_node(cluster_.nodes[1], c.second, path, &b, &text),
              c.excluded ? 1 : 0)
        << text;
    if (std::string(c.first) == "day") {
      EXPECT_NE(text.find("busy pid " + std::to_string(a.pid) + " on host " +
                          node(0) + ", since "),
                std::string::npos)
          << text;
    }
    release(&b);
    release(&a);
    // Once the first has let go, the second node takes it.
    EXPECT_EQ(lock_on_node(cluster_.nodes[1], c.second, path, &b, &text), 0)
        << text;
    release(&b);
  }
}

}  // namespace
