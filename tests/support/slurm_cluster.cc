// The one-node Slurm cluster of a test: munged with a key of its own,
// slurmctld and slurmd in the foreground (no cgroups, no accounting
// database), each in a session of its own with its output in a log file.
// Ports are taken from the kernel (a socket bound to port 0), so clusters
// of tests running at the same time never share one; a daemon that loses
// the race for its port makes the start try again with new ones.
#include "support/slurm_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

constexpr const char* kMunged = "/usr/sbin/munged";
constexpr const char* kMungekey = "/usr/sbin/mungekey";
constexpr const char* kSlurmctld = "/usr/sbin/slurmctld";
constexpr const char* kSlurmd = "/usr/sbin/slurmd";
constexpr const char* kScontrol = "/usr/bin/scontrol";
constexpr const char* kSinfo = "/usr/bin/sinfo";
constexpr const char* kSqueue = "/usr/bin/squeue";
constexpr const char* kScancel = "/usr/bin/scancel";
constexpr const char* kNode = "localhost";  // the node of the conf
constexpr double kStartBound = 20;          // bound on one start [s]
constexpr double kStopBound = 10;           // SIGTERM to SIGKILL [s]
constexpr int kStartTries = 3;              // starts tried with new ports
constexpr int kReservedMemory = 1024;       // memory kept off the node [MB]

double monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) +
         1e-9 * static_cast<double>(ts.tv_nsec);
}

void pause_seconds(double s) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
  nanosleep(&ts, nullptr);
}

// A port on 127.0.0.1 that the kernel has just handed out; 0 on failure.
// The socket is closed again, so the daemon can bind it.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Starts argv[0] with argv in a session of its own, standard output and
// error appended to log; its pid, or -1.
pid_t start_daemon(const std::vector<std::string>& argv,
                   const std::string& log) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// True while pid, our child, has not ended.
bool still_running(pid_t pid) {
  return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
}

// Ends our child pid, whose command name is comm: SIGTERM, then SIGKILL
// when it is still there after kStopBound. A pid whose /proc entry names
// another program is left alone (it is not the daemon we started).
void stop_daemon(pid_t* pid, const char* comm) {
  if (*pid <= 0) return;
  std::ifstream in("/proc/" + std::to_string(*pid) + "/comm");
  std::string name;
  std::getline(in, name);
  if (name == comm) {
    kill(*pid, SIGTERM);
    const double deadline = monotonic_seconds() + kStopBound;
    while (waitpid(*pid, nullptr, WNOHANG) == 0) {
      if (monotonic_seconds() > deadline) {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
        break;
      }
      pause_seconds(0.02);
    }
  } else {
    waitpid(*pid, nullptr, WNOHANG);  // reaps it if it ended by itself
  }
  *pid = -1;
}

// The last lines of a daemon's log, for the reason of a failed start.
std::string log_tail(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  std::string tail;
  for (size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size();
       ++i)
    tail += "\n  " + lines[i];
  return tail;
}

// Memory of the node: the host's less what the daemons and tests keep
// [MB]; 1 when /proc/meminfo cannot be read.
long node_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  long kb = 0;
  while (in >> key) {
    if (key == "MemTotal:") {
      in >> kb;
      break;
    }
  }
  const long mb = kb / 1024 - kReservedMemory;
  return mb > 0 ? mb : 1;
}

std::string conf_text(const slurm_cluster& c,
                      const slurm_cluster_options& options) {
  const std::string d = c.dir;
  return "ClusterName=quorltest\n"
         "SlurmctldHost=localhost(127.0.0.1)\n"
         "SlurmctldPort=" +
         std::to_string(c.ctld_port) +
         "\n"
         "SlurmdPort=" +
         std::to_string(c.slurmd_port) +
         "\n"
         "SlurmUser=root\nSlurmdUser=root\n"
         "AuthType=auth/munge\n"
         "AuthInfo=socket=" +
         d +
         "/munge/munge.socket\n"
         "CredType=cred/munge\n"
         "StateSaveLocation=" +
         d +
         "/state\n"
         "SlurmdSpoolDir=" +
         d +
         "/spool/%n\n"
         "SlurmctldPidFile=" +
         d +
         "/run/slurmctld.pid\n"
         "SlurmdPidFile=" +
         d +
         "/run/slurmd.pid\n"
         "SlurmctldLogFile=" +
         d +
         "/log/slurmctld.log\n"
         "SlurmdLogFile=" +
         d +
         "/log/slurmd.log\n"
         "ProctrackType=proctrack/linuxproc\n"
         "TaskPlugin=task/none\n"
         "SelectType=select/cons_tres\n"
         "SelectTypeParameters=CR_Core\n"
         "AccountingStorageType=accounting_storage/none\n"
         "JobCompType=jobcomp/filetxt\n"
         "JobCompLoc=" +
         c.jobcomp +
         "\n"
         "MpiDefault=none\n"
         "MailProg=/bin/true\n"
         "ReturnToService=2\n"
         "KillWait=" +
         std::to_string(c.kill_wait) + "\n" + options.extra_conf +
         "NodeName=" + c.node +
         " NodeAddr=127.0.0.1 CPUs=" + std::to_string(c.cpus) +
         " RealMemory=" + std::to_string(node_memory()) +
         "\n"
         "PartitionName=debug Nodes=" +
         c.node + " Default=YES MaxTime=INFINITE State=UP\n";
}

// munged with the cluster's key and socket; "" once its socket is there.
std::string start_munge(slurm_cluster* c) {
  const std::string m = c->dir + "/munge";
  const program_result key = run_program(
      kMungekey, {"--create", "--keyfile=" + m + "/munge.key", "--bits=1024"},
      nullptr);
  if (key.status != 0) return "mungekey failed: " + key.err;
  chmod((m + "/munge.key").c_str(), 0400);
  c->munged = start_daemon(
      {kMunged, "-F", "--force", "--key-file=" + m + "/munge.key",
       "--socket=" + m + "/munge.socket", "--pid-file=" + m + "/munged.pid",
       "--log-file=" + m + "/munged.log", "--seed-file=" + m + "/munge.seed"},
      c->dir + "/log/munged.out");
  const double deadline = monotonic_seconds() + kStartBound;
  while (!file_exists(m + "/munge.socket")) {
    if (!still_running(c->munged) || monotonic_seconds() > deadline)
      return "munged did not start:" + log_tail(c->dir + "/log/munged.out");
    pause_seconds(0.01);
  }
  return "";
}

// One try of slurmctld and slurmd on new ports; "" once the node is idle,
// "retry" when a daemon ended at once (its port was taken meanwhile).
std::string start_slurm(slurm_cluster* c,
                        const slurm_cluster_options& options) {
  c->ctld_port = free_port();
  c->slurmd_port = free_port();
  if (c->ctld_port == 0 || c->slurmd_port == 0 ||
      c->ctld_port == c->slurmd_port)
    return "retry";
  write_text(c->conf, conf_text(*c, options));
  const std::string ctld_log = c->dir + "/log/slurmctld.out";
  c->slurmctld =
      start_daemon({kSlurmctld, "-D", "-c", "-f", c->conf}, ctld_log);
  const double deadline = monotonic_seconds() + kStartBound;
  for (;;) {
    if (!still_running(c->slurmctld)) {
      c->slurmctld = -1;
      return "retry";
    }
    if (run_program(kScontrol, {"ping"}, nullptr).out.find("is UP") !=
        std::string::npos)
      break;
    if (monotonic_seconds() > deadline)
      return "slurmctld did not answer:" +
             log_tail(c->dir + "/log/slurmctld.log");
    pause_seconds(0.01);
  }
  const std::string d_log = c->dir + "/log/slurmd.out";
  c->slurmd =
      start_daemon({kSlurmd, "-D", "-N", c->node, "-f", c->conf}, d_log);
  for (;;) {
    if (!still_running(c->slurmd)) {
      c->slurmd = -1;
      return "retry";
    }
    if (run_program(kSinfo, {"-h", "-N", "-n", c->node, "-o", "%T"}, nullptr)
            .out == "idle\n")
      return "";
    if (monotonic_seconds() > deadline)
      return "the node did not become idle:" +
             log_tail(c->dir + "/log/slurmd.log");
    pause_seconds(0.01);
  }
}

}  // namespace

std::string start_slurm_cluster(const std::string& dir, slurm_cluster* c,
                                const slurm_cluster_options& options) {
  for (const char* program :
       {kMunged, kMungekey, kSlurmctld, kSlurmd, kScontrol, kSinfo})
    if (access(program, X_OK) != 0)
      return std::string(program) +
             " is not installed (Debian packages slurmctld, slurmd, "
             "slurm-client, munge)";
  if (geteuid() != 0)
    return "slurmd runs jobs as their users only when started as root";
  *c = slurm_cluster();
  c->dir = dir;
  c->conf = dir + "/etc/slurm.conf";
  c->jobcomp = dir + "/log/jobcomp.txt";
  c->node = kNode;
  c->kill_wait = options.kill_wait;
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  c->cpus = cpus > 0 ? static_cast<int>(cpus) : 1;
  for (const char* sub :
       {"", "/munge", "/etc", "/state", "/spool", "/log", "/run"}) {
    const std::string path = dir + sub;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
      return "cannot make " + path;
  }
  setenv("SLURM_CONF", c->conf.c_str(), 1);
  const double t0 = monotonic_seconds();
  std::string why = start_munge(c);
  for (int i = 0; why.empty() && i < kStartTries; ++i) {
    why = start_slurm(c, options);
    if (why != "retry") break;
    stop_daemon(&c->slurmd, "slurmd");
    stop_daemon(&c->slurmctld, "slurmctld");
    why = "slurmctld or slurmd ended at once, " + std::to_string(i + 1) +
          " times:" + log_tail(c->dir + "/log/slurmctld.log") +
          log_tail(c->dir + "/log/slurmd.log");
  }
  if (!why.empty()) {
    stop_slurm_cluster(c);
    return why;
  }
  c->up_seconds = monotonic_seconds() - t0;
  return "";
}

void stop_slurm_cluster(slurm_cluster* c) {
  if (still_running(c->slurmctld)) {
    // Jobs left running would keep their slurmstepd and processes alive
    // after slurmd is gone.
    const program_result q = run_program(kSqueue, {"-h", "-o", "%A"}, nullptr);
    std::vector<std::string> ids;
    size_t start = 0;
    for (size_t end; (end = q.out.find('\n', start)) != std::string::npos;
         start = end + 1)
      ids.push_back(q.out.substr(start, end - start));
    if (!ids.empty()) {
      run_program(kScancel, ids, nullptr);
      const double deadline = monotonic_seconds() + c->kill_wait + kStopBound;
      while (monotonic_seconds() < deadline &&
             !run_program(kSqueue, {"-h", "-o", "%A"}, nullptr).out.empty())
        pause_seconds(0.05);
    }
  }
  stop_daemon(&c->slurmd, "slurmd");
  stop_daemon(&c->slurmctld, "slurmctld");
  stop_daemon(&c->munged, "munged");
  unsetenv("SLURM_CONF");
}
