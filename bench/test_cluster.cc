// quorl-test-cluster: runs one command beside a one-node Slurm cluster of
// its own, the very cluster the tests start (tests/support/slurm_cluster),
// so that make bench can time the month through Slurm without a cluster
// of the host. The cluster's files go below DIR; the command runs with
// SLURM_CONF naming it, and the cluster is stopped by its pids when the
// command has ended, or when this program gets SIGINT or SIGTERM.
//
// Usage: quorl-test-cluster DIR COMMAND [ARG]...
// Prints "slurm cluster up in S s (N CPUs)" on standard error first.
// Exit status: the command's, 128 + its signal, or 3 when the cluster did
// not start.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/slurm_cluster.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quorl-test-cluster DIR COMMAND [ARG]...\n");
    return 2;
  }
  slurm_cluster cluster;
  const std::string why = start_slurm_cluster(argv[1], &cluster);
  if (!why.empty()) {
    std::fprintf(stderr, "quorl-test-cluster: no Slurm cluster: %s\n",
                 why.c_str());
    return 3;
  }
  std::fprintf(stderr, "slurm cluster up in %.2f s (%d CPUs)\n",
               cluster.up_seconds, cluster.cpus);
  // The command is stopped with us; the cluster outlives it until we stop
  // it ourselves.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "quorl-test-cluster: cannot run %s: %s\n", argv[2],
                 std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  stop_slurm_cluster(&cluster);
  if (pid < 0) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
