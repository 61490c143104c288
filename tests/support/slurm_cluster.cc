// The Slurm cluster of a test: munged with a key of its own, slurmctld
// and slurmd in the foreground (no cgroups, no accounting database), each
// in a session of its own with its output in a log file.
//
// One node alone runs on loopback; its ports are taken from the kernel (a
// socket bound to port 0), so clusters of tests running at the same time
// never share one, and a daemon that loses the race for its port makes the
// start try again with new ones.
//
// Several nodes each get a network and UTS namespace (nsenter into the
// network namespace, then unshare of a UTS namespace whose host name is
// the node's; "ip netns exec" would remount /sys, on which slurmd then
// fails). Their addresses are a /28 of 10.64.0.0/12 claimed by a lock file
// in kClaimDir held while the cluster is up and checked against every
// address of this namespace; the names of the bridge, veths and
// namespaces carry the /28's number, so two clusters never share one.
// Ports live inside the namespaces: the standard ones serve.
#include "support/slurm_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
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
constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kNft = "/usr/sbin/nft";
constexpr const char* kNsenter = "/usr/bin/nsenter";
constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kNode = "localhost";  // the node of a cluster alone
constexpr double kStartBound = 20;          // bound on one start [s]
constexpr double kStopBound = 10;           // SIGTERM to SIGKILL [s]
constexpr int kStartTries = 3;              // starts tried with new ports
constexpr int kReservedMemory = 1024;       // memory kept off the nodes [MB]
// The address ranges of clusters of nodes: /28s of 10.64.0.0/12, the
// first address the bridge's (this namespace's), the second slurmctld's,
// then the nodes'.
constexpr uint32_t kNetBase = 0x0a400000;  // 10.64.0.0
constexpr uint32_t kNetRanges = 65536;     // /28s in the /12
constexpr uint32_t kNetSize = 16;          // addresses of one range
constexpr int kMaxNodes = 13;              // nodes that fit in one range
constexpr int kNetTries = 64;              // ranges tried from the pid's
constexpr const char* kClaimDir = "/tmp/quorl-test-nets";
constexpr const char* kCutTable = "quorl_cut";  // nftables table of a cut

double monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) +
         1e-9 * static_cast<double>(ts.tv_nsec);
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

// argv run in the network namespace netns with a UTS namespace of its own
// whose host name is host; argv itself when netns is "". Every step execs
// the next, so the pid started is the daemon's.
std::vector<std::string> in_namespace(const std::string& netns,
                                      const std::string& host,
                                      const std::vector<std::string>& argv) {
  if (netns.empty()) return argv;
  std::vector<std::string> a = {kNsenter,
                                "--net=/run/netns/" + netns,
                                "--",
                                kUnshare,
                                "--uts",
                                "--",
                                "/bin/sh",
                                "-c",
                                "hostname \"$0\" && exec \"$@\"",
                                host};
  a.insert(a.end(), argv.begin(), argv.end());
  return a;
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

std::string slurmd_log(const slurm_cluster& c, const slurm_node& n) {
  return c.dir + "/log/slurmd-" + n.name + ".log";
}

// Memory of the host less what the daemons and tests keep [MB]; 1 when
// /proc/meminfo cannot be read.
long host_memory() {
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
  std::string auth = "AuthInfo=socket=" + d + "/munge/munge.socket";
  std::string quick;
  if (options.quick_scheduling)
    quick +=
        "SchedulerParameters=batch_sched_delay=0,sched_min_interval=0,"
        "bf_interval=1\n";
  if (options.quick_node_failure) {
    auth += ",cred_expire=10";
    quick += "SlurmdTimeout=5\nMessageTimeout=2\nJobRequeue=1\n";
  }
  std::string text =
      "ClusterName=quorltest\n"
      "SlurmctldHost=" +
      c.ctld_name + "(" + c.ctld_addr +
      ")\n"
      "SlurmctldPort=" +
      std::to_string(c.ctld_port) +
      "\n"
      "SlurmdPort=" +
      std::to_string(c.slurmd_port) +
      "\n"
      "SlurmUser=root\nSlurmdUser=root\n"
      "AuthType=auth/munge\n" +
      auth +
      "\n"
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
      "/run/slurmd-%n.pid\n"
      "SlurmctldLogFile=" +
      d +
      "/log/slurmctld.log\n"
      "SlurmdLogFile=" +
      d +
      "/log/slurmd-%n.log\n"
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
      std::to_string(c.kill_wait) + "\n" + quick + options.extra_conf;
  const long memory =
      host_memory() / static_cast<long>(c.nodes.size() ? c.nodes.size() : 1);
  std::string names;
  for (const slurm_node& n : c.nodes) {
    text += "NodeName=" + n.name + " NodeAddr=" + n.addr +
            " CPUs=" + std::to_string(c.cpus) +
            " RealMemory=" + std::to_string(memory > 0 ? memory : 1) + "\n";
    names += (names.empty() ? "" : ",") + n.name;
  }
  return text + "PartitionName=debug Nodes=" + names +
         " Default=YES MaxTime=INFINITE State=UP\n";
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

// The dotted form of a host-order IPv4 address.
std::string dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

// True when some interface of this namespace has an address in
// [first, first + kNetSize).
bool range_in_use(uint32_t first) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return true;
  bool used = false;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const uint32_t a = ntohl(
        reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if (a >= first && a < first + kNetSize) used = true;
  }
  freeifaddrs(list);
  return used;
}

// Claims range r for this process: its lock file in kClaimDir, locked
// without waiting. The open descriptor, or -1 when another holds it.
int claim_range(uint32_t r) {
  mkdir(kClaimDir, 0755);
  const std::string path = std::string(kClaimDir) + "/" + std::to_string(r);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Runs ip with args; "" or its complaint.
std::string ip(const std::vector<std::string>& args) {
  const program_result r = run_program(kIp, args, nullptr);
  if (r.status == 0) return "";
  std::string text = "ip";
  for (const std::string& a : args) text += " " + a;
  return text + ": " + r.err;
}

// Adds network namespace ns with a veth whose namespace end has address
// addr and whose other end, *veth, is on the bridge. "" or why not; the
// names of what was made are set as it is made, for take_down_network.
std::string add_namespace(const slurm_cluster& c, const std::string& ns,
                          const std::string& veth, const std::string& addr,
                          std::string* made_ns, std::string* made_veth) {
  std::string why = ip({"netns", "add", ns});
  if (!why.empty()) return why;
  *made_ns = ns;
  const std::string peer = veth + "p";
  why = ip({"link", "add", veth, "type", "veth", "peer", "name", peer});
  if (!why.empty()) return why;
  *made_veth = veth;
  for (const std::vector<std::string>& step :
       std::vector<std::vector<std::string>>{
           {"link", "set", peer, "netns", ns},
           {"link", "set", veth, "master", c.bridge, "up"},
           {"-n", ns, "addr", "add", addr + "/28", "dev", peer},
           {"-n", ns, "link", "set", peer, "up"},
           {"-n", ns, "link", "set", "lo", "up"}}) {
    why = ip(step);
    if (!why.empty()) return why;
  }
  return "";
}

// Ends every process left in network namespace ns (SIGKILL) and waits a
// bound for them to go.
void empty_namespace(const std::string& ns) {
  const double deadline = monotonic_seconds() + kStopBound;
  for (;;) {
    const program_result r = run_program(kIp, {"netns", "pids", ns}, nullptr);
    std::istringstream in(r.out);
    int pid = 0, seen = 0;
    while (in >> pid)
      if (pid > 1) {
        kill(pid, SIGKILL);
        ++seen;
      }
    if (seen == 0 || monotonic_seconds() > deadline) return;
    pause_seconds(0.05);
  }
}

// Removes what add_network made: the namespaces (their processes ended),
// veths and bridge, and lets the address range go.
void take_down_network(slurm_cluster* c) {
  std::vector<std::string*> spaces = {&c->ctld_netns}, veths = {&c->ctld_veth};
  for (slurm_node& n : c->nodes) {
    spaces.push_back(&n.netns);
    veths.push_back(&n.veth);
  }
  for (std::string* ns : spaces) {
    if (ns->empty()) continue;
    empty_namespace(*ns);
  }
  for (std::string* v : veths) {
    if (!v->empty()) ip({"link", "del", *v});
    v->clear();
  }
  for (std::string* ns : spaces) {
    if (!ns->empty()) ip({"netns", "delete", *ns});
    ns->clear();
  }
  if (!c->bridge.empty()) ip({"link", "del", c->bridge});
  c->bridge.clear();
  if (c->net_claim >= 0) close(c->net_claim);
  c->net_claim = -1;
}

// The bridge, slurmctld's namespace and one per node in range r, under
// names that carry r. "" when made; "retry" when a name or an address of
// r is in use (a cluster left by a killed test); else why not.
std::string add_network(slurm_cluster* c, uint32_t r, int nodes) {
  const uint32_t first = kNetBase + r * kNetSize;
  if (range_in_use(first)) return "retry";
  const std::string tag = "qc" + std::to_string(r);
  const std::string bridge = tag + "b";
  std::string why = ip({"link", "add", bridge, "type", "bridge"});
  if (!why.empty()) return "retry";
  c->bridge = bridge;
  why = ip({"addr", "add", dotted(first + 1) + "/28", "dev", bridge});
  if (why.empty()) why = ip({"link", "set", bridge, "up"});
  if (!why.empty()) return why;
  c->ctld_name = tag + "ctl";
  c->ctld_addr = dotted(first + 2);
  why = add_namespace(*c, "quorl-" + c->ctld_name, tag + "v0", c->ctld_addr,
                      &c->ctld_netns, &c->ctld_veth);
  if (!why.empty())
    return why.find("File exists") != std::string::npos ? "retry" : why;
  for (int k = 1; k <= nodes; ++k) {
    slurm_node n;
    n.name = tag + "n" + std::to_string(k);
    n.addr = dotted(first + 2 + static_cast<uint32_t>(k));
    c->nodes.push_back(n);
    slurm_node& m = c->nodes.back();
    why = add_namespace(*c, "quorl-" + n.name, tag + "v" + std::to_string(k),
                        n.addr, &m.netns, &m.veth);
    if (!why.empty())
      return why.find("File exists") != std::string::npos ? "retry" : why;
  }
  return "";
}

// Claims an address range and makes the network of a cluster of nodes.
// "" or why not, with nothing of it left.
std::string make_network(slurm_cluster* c, int nodes) {
  const uint32_t from = static_cast<uint32_t>(getpid()) % kNetRanges;
  for (int i = 0; i < kNetTries; ++i) {
    const uint32_t r = (from + static_cast<uint32_t>(i)) % kNetRanges;
    c->net_claim = claim_range(r);
    if (c->net_claim < 0) continue;
    const std::string why = add_network(c, r, nodes);
    if (why.empty()) return "";
    take_down_network(c);
    c->nodes.clear();
    if (why != "retry") return why;
  }
  return "no free address range for the cluster's bridge after " +
         std::to_string(kNetTries) + " tries";
}

std::vector<std::string> slurmctld_argv(const slurm_cluster& c, bool clear) {
  std::vector<std::string> a = {kSlurmctld, "-D"};
  if (clear) a.push_back("-c");
  a.insert(a.end(), {"-f", c.conf});
  return in_namespace(c.ctld_netns, c.ctld_name, a);
}

// Starts slurmctld and waits until it answers; "" then, "retry" when it
// ended at once (its port was taken meanwhile), else why not.
std::string start_slurmctld(slurm_cluster* c, bool clear) {
  c->slurmctld =
      start_daemon(slurmctld_argv(*c, clear), c->dir + "/log/slurmctld.out");
  const double deadline = monotonic_seconds() + kStartBound;
  for (;;) {
    if (!still_running(c->slurmctld)) {
      c->slurmctld = -1;
      return "retry";
    }
    if (run_program(kScontrol, {"ping"}, nullptr).out.find("is UP") !=
        std::string::npos)
      return "";
    if (monotonic_seconds() > deadline)
      return "slurmctld did not answer:" +
             log_tail(c->dir + "/log/slurmctld.log");
    pause_seconds(0.01);
  }
}

void start_slurmd(slurm_cluster* c, slurm_node* n) {
  n->slurmd =
      start_daemon(in_namespace(n->netns, n->name,
                                {kSlurmd, "-D", "-N", n->name, "-f", c->conf}),
                   c->dir + "/log/slurmd-" + n->name + ".out");
}

// Waits until node n's state is one of states (each "STATE\n"); "" or why
// not. "retry" when its slurmd ended at once.
std::string wait_node(const slurm_cluster& c, slurm_node* n,
                      const std::vector<std::string>& states) {
  const double deadline = monotonic_seconds() + kStartBound;
  for (;;) {
    if (!still_running(n->slurmd)) {
      n->slurmd = -1;
      return "retry";
    }
    const std::string s =
        run_program(kSinfo, {"-h", "-N", "-n", n->name, "-o", "%T"}, nullptr)
            .out;
    for (const std::string& want : states)
      if (s == want + "\n") return "";
    if (monotonic_seconds() > deadline)
      return "node " + n->name + " did not become " + states[0] + " (" + s +
             "):" + log_tail(slurmd_log(c, *n));
    pause_seconds(0.01);
  }
}

// One try of slurmctld and every slurmd; "" once every node is idle,
// "retry" when a daemon ended at once.
std::string start_slurm(slurm_cluster* c,
                        const slurm_cluster_options& options) {
  if (c->ctld_netns.empty()) {
    c->ctld_port = free_port();
    c->slurmd_port = free_port();
    if (c->ctld_port == 0 || c->slurmd_port == 0 ||
        c->ctld_port == c->slurmd_port)
      return "retry";
  }
  write_text(c->conf, conf_text(*c, options));
  std::string why = start_slurmctld(c, true);
  if (!why.empty()) return why;
  for (slurm_node& n : c->nodes) start_slurmd(c, &n);
  for (slurm_node& n : c->nodes) {
    why = wait_node(*c, &n, {"idle"});
    if (!why.empty()) return why;
  }
  return "";
}

}  // namespace

void pause_seconds(double s) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
  nanosleep(&ts, nullptr);
}

double wall_seconds() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) +
         1e-9 * static_cast<double>(ts.tv_nsec);
}

std::string start_slurm_cluster(const std::string& dir, slurm_cluster* c,
                                const slurm_cluster_options& options) {
  for (const char* program :
       {kMunged, kMungekey, kSlurmctld, kSlurmd, kScontrol, kSinfo})
    if (access(program, X_OK) != 0)
      return std::string(program) +
             " is not installed (Debian packages slurmctld, slurmd, "
             "slurm-client, munge)";
  if (options.nodes > 0)
    for (const char* program : {kIp, kNsenter, kUnshare})
      if (access(program, X_OK) != 0)
        return std::string(program) +
               " is not installed (Debian packages iproute2, util-linux)";
  if (options.nodes > kMaxNodes)
    return "at most " + std::to_string(kMaxNodes) + " nodes";
  if (geteuid() != 0)
    return "slurmd runs jobs as their users only when started as root";
  *c = slurm_cluster();
  c->dir = dir;
  c->conf = dir + "/etc/slurm.conf";
  c->jobcomp = dir + "/log/jobcomp.txt";
  c->kill_wait = options.kill_wait;
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  c->cpus = cpus > 0 ? static_cast<int>(cpus) : 1;
  if (options.nodes > 0)
    c->cpus = options.cpus > 0
                  ? options.cpus
                  : (c->cpus / options.nodes > 0 ? c->cpus / options.nodes : 1);
  for (const char* sub :
       {"", "/munge", "/etc", "/state", "/spool", "/log", "/run"}) {
    const std::string path = dir + sub;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
      return "cannot make " + path;
  }
  const double t0 = monotonic_seconds();
  std::string why;
  if (options.nodes > 0) {
    why = make_network(c, options.nodes);
    c->ctld_port = 6817;
    c->slurmd_port = 6818;
  } else {
    slurm_node n;
    n.name = kNode;
    n.addr = "127.0.0.1";
    c->nodes.push_back(n);
    c->ctld_name = kNode;
    c->ctld_addr = "127.0.0.1";
  }
  if (!why.empty()) return why;
  setenv("SLURM_CONF", c->conf.c_str(), 1);
  why = start_munge(c);
  for (int i = 0; why.empty() && i < kStartTries; ++i) {
    why = start_slurm(c, options);
    if (why != "retry") break;
    for (slurm_node& n : c->nodes) stop_daemon(&n.slurmd, "slurmd");
    stop_daemon(&c->slurmctld, "slurmctld");
    why = "slurmctld or slurmd ended at once, " + std::to_string(i + 1) +
          " times:" + log_tail(c->dir + "/log/slurmctld.log") +
          log_tail(slurmd_log(*c, c->nodes[0]));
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
  for (slurm_node& n : c->nodes) stop_daemon(&n.slurmd, "slurmd");
  stop_daemon(&c->slurmctld, "slurmctld");
  stop_daemon(&c->munged, "munged");
  take_down_network(c);
  unsetenv("SLURM_CONF");
}

std::vector<pid_t> slurm_node_pids(const slurm_cluster& c, size_t k) {
  std::vector<pid_t> pids;
  if (k >= c.nodes.size() || c.nodes[k].netns.empty()) return pids;
  const program_result r =
      run_program(kIp, {"netns", "pids", c.nodes[k].netns}, nullptr);
  std::istringstream in(r.out);
  pid_t pid = 0;
  while (in >> pid)
    if (pid > 1) pids.push_back(pid);
  return pids;
}

// Whether a process of node k runs su: slurmd gathering a task's login
// environment ("su - USER -c slurmstepd getenv"). The login shell may
// hold a lock file in the user's home (root's profile here runs pyenv
// rehash, whose lock /root/.pyenv/shims/.pyenv-shim a kill would leave
// behind, making every later login shell of the machine wait 60 s).
static bool node_runs_su(const slurm_cluster& c, size_t k) {
  for (const pid_t pid : slurm_node_pids(c, k)) {
    // "PID (COMM) STATE ...": an su that has ended (Z, its parent slurmd
    // stopped) holds nothing.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(") ");
    if (line.find(" (su) ") != std::string::npos &&
        close != std::string::npos && close + 2 < line.size() &&
        line[close + 2] != 'Z')
      return true;
  }
  return false;
}

int kill_slurm_node(slurm_cluster* c, size_t k) {
  // Not in the middle of a login shell, whose files live outside the
  // node (see node_runs_su): slurmd stopped first starts no new one.
  if (c->nodes[k].slurmd > 0) kill(c->nodes[k].slurmd, SIGSTOP);
  for (const double wait_until = monotonic_seconds() + kStopBound;
       node_runs_su(*c, k) && monotonic_seconds() < wait_until;)
    pause_seconds(0.005);
  // A process forked after a listing escapes its kill: list and kill
  // until the namespace is empty, as a crash would leave it.
  std::set<pid_t> killed;
  const double deadline = monotonic_seconds() + kStopBound;
  for (;;) {
    const std::vector<pid_t> pids = slurm_node_pids(*c, k);
    if (pids.empty() || monotonic_seconds() > deadline) break;
    for (const pid_t pid : pids) {
      kill(pid, SIGKILL);
      killed.insert(pid);
    }
    slurm_node& n = c->nodes[k];
    if (n.slurmd > 0) waitpid(n.slurmd, nullptr, 0);
    n.slurmd = -1;
    pause_seconds(0.01);
  }
  return static_cast<int>(killed.size());
}

std::string restart_slurm_node(slurm_cluster* c, size_t k) {
  slurm_node* n = &c->nodes[k];
  start_slurmd(c, n);
  const std::string why = wait_node(*c, n, {"idle", "mixed", "allocated"});
  return why == "retry" ? "slurmd of " + n->name +
                              " ended at once:" + log_tail(slurmd_log(*c, *n))
                        : why;
}

std::string cut_slurm_node(const slurm_cluster& c, size_t k, bool cut) {
  const slurm_node& n = c.nodes[k];
  if (n.netns.empty()) return "node " + n.name + " has no namespace of its own";
  std::vector<std::string> args = {"--net=/run/netns/" + n.netns, "--", kNft};
  if (cut) {
    const std::string rules = c.dir + "/cut-" + n.name + ".nft";
    write_text(rules, std::string("table inet ") + kCutTable +
                          " {\n"
                          "  chain in { type filter hook input priority 0; "
                          "policy drop; iif \"lo\" accept; }\n"
                          "  chain out { type filter hook output priority 0; "
                          "policy drop; oif \"lo\" accept; }\n"
                          "}\n");
    args.insert(args.end(), {"-f", rules});
  } else {
    args.insert(args.end(), {"delete", "table", "inet", kCutTable});
  }
  const program_result r = run_program(kNsenter, args, nullptr);
  return r.status == 0 ? "" : "nft in " + n.netns + ": " + r.err;
}

void kill_slurmctld(slurm_cluster* c, int sig) {
  if (c->slurmctld <= 0) return;
  kill(c->slurmctld, sig);
  waitpid(c->slurmctld, nullptr, 0);
  c->slurmctld = -1;
}

std::string restart_slurmctld(slurm_cluster* c) {
  const std::string why = start_slurmctld(c, false);
  return why == "retry" ? "slurmctld ended at once:" +
                              log_tail(c->dir + "/log/slurmctld.log")
                        : why;
}

std::string slurm_node_state(const slurm_cluster& c, size_t k) {
  std::string s =
      run_program(kSinfo, {"-h", "-N", "-n", c.nodes[k].name, "-o", "%T"},
                  nullptr)
          .out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}
