// A one-node Slurm cluster of a test's own: munged, slurmctld and slurmd
// started from the installed Debian packages with every file (munge key
// and socket, slurm.conf, state, spool, logs, job completion log) below a
// directory the test gives, on ports no other cluster on the host uses.
// Clients (sbatch, srun, squeue, scontrol, scancel) find it through
// SLURM_CONF, which starting the cluster sets in this process's
// environment, so every child the test starts inherits it.
#ifndef TESTS_SUPPORT_SLURM_CLUSTER_H_
#define TESTS_SUPPORT_SLURM_CLUSTER_H_

#include <sys/types.h>

#include <string>

// What start_slurm_cluster started, for stop_slurm_cluster and the test.
struct slurm_cluster {
  std::string dir;        // the cluster's own directory
  std::string conf;       // its slurm.conf (the SLURM_CONF of clients)
  std::string jobcomp;    // job completion log: one line per finished job
  std::string node;       // the one node's name in the conf
  int kill_wait = 0;      // KillWait: SIGTERM to SIGKILL of a job [s]
  int cpus = 0;           // CPUs of the node
  int ctld_port = 0;      // SlurmctldPort
  int slurmd_port = 0;    // SlurmdPort
  pid_t munged = -1;      // munged -F
  pid_t slurmctld = -1;   // slurmctld -D
  pid_t slurmd = -1;      // slurmd -D
  double up_seconds = 0;  // from munged's start to the node idle [s]
};

// Extra lines of slurm.conf for one test (for example a small
// MaxArraySize); "" for none.
struct slurm_cluster_options {
  std::string extra_conf;  // appended to slurm.conf before the node line
  int kill_wait = 5;       // KillWait [s]
};

// Starts the cluster with its files below dir (made if missing) and waits
// until the node takes jobs. Returns "" when it is up, else why it could
// not start, with everything it started already stopped.
std::string start_slurm_cluster(const std::string& dir, slurm_cluster* c,
                                const slurm_cluster_options& options = {});

// Cancels every job left on the cluster, then stops slurmd, slurmctld and
// munged by the pids that were started (SIGTERM, then SIGKILL after a
// bound), and removes SLURM_CONF from the environment.
void stop_slurm_cluster(slurm_cluster* c);

#endif  // TESTS_SUPPORT_SLURM_CLUSTER_H_
