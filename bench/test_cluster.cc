// quorl-test-cluster: runs one command beside a Slurm cluster of its own,
// the very cluster the tests start (tests/support/slurm_cluster), so that
// make bench can time the month through Slurm without a cluster of the
// host. The cluster's files go below DIR; the command runs with SLURM_CONF
// naming it, and the cluster is stopped by its pids (its namespaces,
// veths and bridge removed) when the command has ended, or when this
// program gets SIGINT or SIGTERM.
//
// Usage: quorl-test-cluster [[--default-timeouts] --nodes N] DIR COMMAND
//        [ARG]...
// Without --nodes, one node on loopback with all of this host's CPUs; with
// it, N nodes in namespaces of their own, each with this host's CPUs over
// N, scheduling without delay and node failure found within seconds (the
// settings docs/batch-slurm.md gives an operator), or with Slurm's own
// node failure timeouts after --default-timeouts. The command gets the
// nodes in QUORL_TEST_CLUSTER_NODES: "NAME NETNS" pairs, one per line, so
// it can kill a node whole (every pid of "ip netns pids NETNS").
// Prints "slurm cluster up in S s (N nodes of C CPUs)" on standard error
// first. Exit status: the command's, 128 + its signal, 2 for a bad
// command line, or 3 when the cluster did not start.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/slurm_cluster.h"

int main(int argc, char** argv) {
  slurm_cluster_options options;
  int first = 1;
  bool default_timeouts = false;
  if (argc > 1 && std::strcmp(argv[1], "--default-timeouts") == 0) {
    default_timeouts = true;
    first = 2;
  }
  if (argc > first + 1 && std::strcmp(argv[first], "--nodes") == 0) {
    char* end = nullptr;
    const char* count = argv[first + 1];
    const long n = std::strtol(count, &end, 10);
    if (*count == '\0' || *end != '\0' || n < 1 || n > 13) {
      std::fprintf(stderr,
                   "quorl-test-cluster: --nodes needs 1 to 13, not '%s'\n",
                   count);
      return 2;
    }
    options.nodes = static_cast<int>(n);
    options.quick_scheduling = true;
    options.quick_node_failure = !default_timeouts;
    first += 2;
  }
  if (argc < first + 2 || (default_timeouts && options.nodes == 0)) {
    std::fprintf(stderr,
                 "usage: quorl-test-cluster [[--default-timeouts] --nodes N] "
                 "DIR COMMAND [ARG]...\n");
    return 2;
  }
  slurm_cluster cluster;
  const std::string why = start_slurm_cluster(argv[first], &cluster, options);
  if (!why.empty()) {
    std::fprintf(stderr, "quorl-test-cluster: no Slurm cluster: %s\n",
                 why.c_str());
    return 3;
  }
  std::fprintf(stderr, "slurm cluster up in %.2f s (%zu %s of %d CPUs)\n",
               cluster.up_seconds, cluster.nodes.size(),
               cluster.nodes.size() == 1 ? "node" : "nodes", cluster.cpus);
  std::string nodes;
  for (const slurm_node& n : cluster.nodes)
    nodes += n.name + " " + n.netns + "\n";
  setenv("QUORL_TEST_CLUSTER_NODES", nodes.c_str(), 1);
  // The command is stopped with us; the cluster outlives it until we stop
  // it ourselves.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execvp(argv[first + 1], argv + first + 1);
    std::fprintf(stderr, "quorl-test-cluster: cannot run %s: %s\n",
                 argv[first + 1], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  stop_slurm_cluster(&cluster);
  if (pid < 0) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
