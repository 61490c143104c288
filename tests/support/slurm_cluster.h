// A Slurm cluster of a test's own: munged, slurmctld and slurmd started
// from the installed Debian packages with every file (munge key and
// socket, slurm.conf, state, spool, logs, job completion log) below a
// directory the test gives. Clients (sbatch, srun, squeue, scontrol,
// scancel) find it through SLURM_CONF, which starting the cluster sets in
// this process's environment, so every child the test starts inherits it.
//
// Two shapes:
//  - one node on loopback, in the host's own namespaces, on ports no
//    other cluster on the host uses (options.nodes == 0);
//  - several nodes on one machine (options.nodes >= 1): slurmctld and each
//    slurmd in a network and UTS namespace of their own (their own address
//    and host name), every namespace with a veth on a bridge of the
//    cluster's own, whose address range (a /28 of 10.64.0.0/12) no other
//    cluster of this machine holds while this one is up. This namespace
//    has the bridge's first address, so clients reach slurmctld from here.
//    One munged serves every namespace through its socket path. The nodes
//    share this machine's file system, so a directory made by the test is
//    one every node sees.
#ifndef TESTS_SUPPORT_SLURM_CLUSTER_H_
#define TESTS_SUPPORT_SLURM_CLUSTER_H_

#include <sys/types.h>

#include <string>
#include <vector>

// One node of the cluster.
struct slurm_node {
  std::string name;   // NodeName in the conf, and the host name it sees
  std::string addr;   // NodeAddr
  std::string netns;  // its network namespace (/run/netns/NAME); "" alone
  std::string veth;   // the bridge's end of its veth; "" alone
  pid_t slurmd = -1;  // slurmd -D
};

// What start_slurm_cluster started, for stop_slurm_cluster and the test.
struct slurm_cluster {
  std::string dir;      // the cluster's own directory
  std::string conf;     // its slurm.conf (the SLURM_CONF of clients)
  std::string jobcomp;  // job completion log: one line per finished job
  std::vector<slurm_node> nodes;  // in the order of the conf
  std::string ctld_name;          // SlurmctldHost: its name
  std::string ctld_addr;          // SlurmctldHost: its address
  std::string ctld_netns;  // slurmctld's namespace; "" for one node alone
  std::string ctld_veth;   // the bridge's end of slurmctld's veth, or ""
  std::string bridge;      // the bridge of the nodes, or ""
  int net_claim = -1;      // open lock file that claims the address range
  int kill_wait = 0;       // KillWait: SIGTERM to SIGKILL of a job [s]
  int cpus = 0;            // CPUs of each node
  int ctld_port = 0;       // SlurmctldPort
  int slurmd_port = 0;     // SlurmdPort
  pid_t munged = -1;       // munged -F
  pid_t slurmctld = -1;    // slurmctld -D
  double up_seconds = 0;   // from munged's start to every node idle [s]
};

// How the cluster is set up.
struct slurm_cluster_options {
  std::string extra_conf;  // appended to slurm.conf before the node lines
  int kill_wait = 5;       // KillWait [s]
  int nodes = 0;           // 0: one node on loopback; N: N nodes in namespaces
  int cpus = 0;            // CPUs of each of N nodes; 0: this host's over N
  // SchedulerParameters=batch_sched_delay=0,sched_min_interval=0,
  // bf_interval=1: a task starts within about a second of its submission.
  bool quick_scheduling = false;
  // A node that stops answering is DOWN within seconds and its tasks are
  // requeued at once: SlurmdTimeout=5, MessageTimeout=2, JobRequeue=1,
  // cred_expire=10 in AuthInfo (a requeued task waits cred_expire + 1 s).
  bool quick_node_failure = false;
};

// Sleeps s seconds [s].
void pause_seconds(double s);

// The wall clock in seconds since 1970, as `date +%s.%N` gives it to the
// scripts of a test [s].
double wall_seconds();

// Starts the cluster with its files below dir (made if missing) and waits
// until every node takes jobs. Returns "" when it is up, else why it could
// not start, with everything it started already stopped and removed.
std::string start_slurm_cluster(const std::string& dir, slurm_cluster* c,
                                const slurm_cluster_options& options = {});

// Cancels every job left on the cluster, then stops every slurmd, slurmctld
// and munged by the pids that were started (SIGTERM, then SIGKILL after a
// bound), ends what is left in the namespaces of the nodes, removes the
// namespaces, veths and bridge, and removes SLURM_CONF from the
// environment.
void stop_slurm_cluster(slurm_cluster* c);

// The pids of the processes in node k's network namespace (its slurmd,
// slurmstepd and the processes of its tasks); empty for a node alone.
std::vector<pid_t> slurm_node_pids(const slurm_cluster& c, size_t k);

// Kills node k whole, as a crash would: SIGKILL to every process of its
// namespace. Returns how many processes were killed.
int kill_slurm_node(slurm_cluster* c, size_t k);

// Starts node k's slurmd again (after kill_slurm_node) and waits until the
// node is no longer DOWN. Returns "" or why not.
std::string restart_slurm_node(slurm_cluster* c, size_t k);

// Cuts node k off the network (cut) or joins it again (!cut): nftables in
// its namespace drops every packet that is not its own loopback traffic;
// its processes run on. Returns "" or nft's complaint.
std::string cut_slurm_node(const slurm_cluster& c, size_t k, bool cut);

// Ends slurmctld with sig (SIGKILL: as a crash; SIGTERM: it saves its
// state first) and waits for it to go.
void kill_slurmctld(slurm_cluster* c, int sig);

// Starts slurmctld again from its saved state and waits until it answers.
// Returns "" or why not.
std::string restart_slurmctld(slurm_cluster* c);

// The state sinfo gives node k ("idle", "mixed", "down*", ...), "" when
// sinfo does not answer.
std::string slurm_node_state(const slurm_cluster& c, size_t k);

#endif  // TESTS_SUPPORT_SLURM_CLUSTER_H_
