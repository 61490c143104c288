// quorl-batch over real ssh hosts: an OpenSSH server of the test's own
// (throwaway host and user keys, its own configuration) listens on two
// loopback addresses; a batch spread over both and this host gives the
// products, standard output and standard error of single local runs, and
// hosts that refuse the connection, have no server or never answer make
// their days move to the others or fail, within a bounded time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/batch_days.h"
#include "support/run_program.h"
#include "support/services.h"
#include "support/waiting.h"

namespace {

constexpr const char* kBatch = QUORL_BATCH_SCRIPT;
constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSsh = "/usr/bin/ssh";
constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";
// The two addresses the server listens on; nothing listens on the third.
constexpr const char* kHostA = "127.0.0.2";
constexpr const char* kHostB = "127.0.0.3";
constexpr const char* kNoServer = "127.0.0.4";
// An address where the test holds a socket that takes connections into its
// backlog and never answers them.
constexpr const char* kSilent = "127.0.0.5";
// The client's ConnectTimeout [s]: what a host that never answers costs
// each day tried there, and what sshd has to answer a login in, which a
// loaded machine can stretch to seconds.
constexpr int kConnectTimeout = 10;

// The local port of a bound socket; 0 on failure.
int port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// A TCP socket bound to address at a port the kernel chooses; -1 on
// failure.
int bound_socket(const char* address) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  if (inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A throwaway OpenSSH server on kHostA and kHostB, run in the foreground
// with its log on a pipe; once it listens, a cat copies the log to a file.
struct sshd_server {
  pid_t pid = -1;             // sshd
  pid_t drain = -1;           // cat copying the log
  int port = 0;               // its port on both addresses
  std::string client_config;  // for ssh -F
};

// Starts the server with its files in dir; "" when it listens, else why
// it could not be started.
std::string start_sshd(const std::string& dir, sshd_server* s) {
  for (const char* program : {kSshd, kSsh, kSshKeygen})
    if (access(program, X_OK) != 0)
      return std::string(program) +
             " is not installed (Debian packages openssh-server, "
             "openssh-client)";
  // Privilege separation needs this directory, owned by root.
  if (mkdir("/run/sshd", 0755) != 0 && errno != EEXIST)
    return "no /run/sshd and it cannot be made (sshd needs it; run as root)";
  for (const char* key : {"host_key", "user_key"}) {
    const program_result r = run_program(
        kSshKeygen, {"-q", "-t", "ed25519", "-N", "", "-f", dir + "/" + key});
    if (r.status != 0) return std::string("ssh-keygen failed: ") + r.err;
  }
  const int probe = bound_socket(kHostA);
  if (probe < 0) return std::string("cannot bind a socket to ") + kHostA;
  s->port = port_of(probe);
  close(probe);
  const std::string port = std::to_string(s->port);
  const passwd* user = getpwuid(getuid());
  if (!user) return "the current user has no name";

  write_text(dir + "/sshd_config",
             "ListenAddress " + std::string(kHostA) + ":" + port +
                 "\n"
                 "ListenAddress " +
                 kHostB + ":" + port + "\nHostKey " + dir +
                 "/host_key\n"
                 "PidFile " +
                 dir + "/sshd.pid\nAuthorizedKeysFile " + dir +
                 "/user_key.pub\n"
                 "PermitRootLogin prohibit-password\n"
                 "PasswordAuthentication no\n"
                 "KbdInteractiveAuthentication no\n"
                 "UsePAM no\n"
                 // The temporary directory is not the user's home.
                 "StrictModes no\n"
                 "LogLevel VERBOSE\n");
  const std::string host_key = read_text(dir + "/host_key.pub");
  write_text(dir + "/known_hosts", "[" + std::string(kHostA) + "]:" + port +
                                       " " + host_key + "[" + kHostB +
                                       "]:" + port + " " + host_key);
  s->client_config = dir + "/ssh_config";
  write_text(s->client_config, "Host *\n  Port " + port + "\n  User " +
                                   user->pw_name + "\n  IdentityFile " + dir +
                                   "/user_key\n"
                                   "  IdentitiesOnly yes\n"
                                   "  UserKnownHostsFile " +
                                   dir +
                                   "/known_hosts\n"
                                   "  GlobalKnownHostsFile /dev/null\n"
                                   "  StrictHostKeyChecking yes\n"
                                   "  BatchMode yes\n"
                                   "  ConnectTimeout " +
                                   std::to_string(kConnectTimeout) +
                                   "\n"
                                   "  LogLevel ERROR\n");

  int log[2];
  if (pipe(log) != 0) return "no pipe";
  const std::string config = dir + "/sshd_config";
  s->pid = fork();
  if (s->pid == 0) {
    dup2(log[1], 2);
    close(log[0]);
    close(log[1]);
    execl(kSshd, kSshd, "-D", "-e", "-f", config.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(log[1]);
  if (s->pid < 0) {
    close(log[0]);
    return "cannot fork";
  }
  // It listens once it has said so for both addresses.
  std::string text;
  const double deadline = monotonic_seconds() + kEventuallySeconds;
  const std::string ready[] = {
      "Server listening on " + std::string(kHostA) + " port " + port + ".",
      "Server listening on " + std::string(kHostB) + " port " + port + "."};
  while (text.find(ready[0]) == std::string::npos ||
         text.find(ready[1]) == std::string::npos) {
    pollfd p = {log[0], POLLIN, 0};
    char buffer[4096];
    ssize_t n = 0;
    if (poll(&p, 1, milliseconds_until(deadline)) <= 0 ||
        (n = read(log[0], buffer, sizeof buffer)) <= 0) {
      kill(s->pid, SIGTERM);
      waitpid(s->pid, nullptr, 0);
      s->pid = -1;
      close(log[0]);
      return "sshd did not start: " + text;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  const std::string log_path = dir + "/sshd.log";
  s->drain = fork();
  if (s->drain == 0) {
    const int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) _exit(127);
    dup2(log[0], 0);
    dup2(out, 1);
    execl("/bin/cat", "cat", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(log[0]);
  return "";
}

void stop_sshd(sshd_server* s) {
  if (s->pid > 0) {
    kill(s->pid, SIGTERM);
    waitpid(s->pid, nullptr, 0);
  }
  if (s->drain > 0) waitpid(s->drain, nullptr, 0);
  s->pid = s->drain = -1;
}

class QuorlBatchHosts : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    const std::string why = start_sshd(dir_, &sshd_);
    if (!why.empty()) {
      if (services_required()) FAIL() << "no ssh server for the test: " << why;
      GTEST_SKIP() << "no ssh server for the test: " << why;
    }
    archive_ = dir_ + "/archive";
    out_ = dir_ + "/out dir";  // a blank in a path must survive every hop
    ASSERT_TRUE(simulate_batch_days(archive_, dir_ + "/cal.txt"));
    // A quorl that notes where each day runs: the server address of its
    // ssh login, or "local".
    write_script(dir_ + "/quorl-where",
                 "#!/bin/sh\n"
                 "if [ $# -gt 0 ]; then\n"
                 "  w=local\n"
                 "  [ -n \"${SSH_CONNECTION:-}\" ] &&\n"
                 "    w=$(echo \"$SSH_CONNECTION\" | cut -d' ' -f3)\n"
                 "  echo \"$w $*\" >> '" +
                     dir_ +
                     "/calls.log'\n"
                     "fi\n"
                     "exec '" +
                     QUORL_BINARY + "' \"$@\"\n");
    // The test's ssh: logs its options and host (the words before "--",
    // not the command) and adds the client configuration.
    ASSERT_EQ(std::system(("mkdir '" + dir_ + "/bin'").c_str()), 0);
    write_script(dir_ + "/bin/ssh",
                 "#!/bin/sh\nline=\nfor a; do [ \"$a\" = -- ] && break; "
                 "line=\"$line $a\"; done\necho \"$line\" >> '" +
                     dir_ + "/ssh.log'\nexec " + kSsh + " -F " +
                     sshd_.client_config + " \"$@\"\n");
    write_text(dir_ + "/plan",
               "output = out dir\ncalibration = cal.txt\n"
               "options = " +
                   std::string(kBatchPlanOptions) +
                   "\ndays = archive\nquorl = quorl-where\n");
  }
  void TearDown() override {
    stop_sshd(&sshd_);
    if (silent_ >= 0) close(silent_);
    if (closed_ >= 0) close(closed_);
    remove_temp_dir(dir_);
  }

  // An sshlogin for GNU parallel: one job at a time, through the test's
  // ssh, optionally at another port.
  std::string login(const char* host, int port = 0) const {
    std::string s = "1/" + dir_ + "/bin/ssh";
    if (port) s += " -p " + std::to_string(port);
    return s + " " + host;
  }

  // A listening socket on kSilent that never answers; its port.
  int silent_port() {
    silent_ = bound_socket(kSilent);
    if (silent_ < 0 || listen(silent_, 1) != 0) return 0;
    return port_of(silent_);
  }

  // Runs the batch over sshlogins with env (NAME=VALUE words first), bounded
  // in time; seconds gets its wall time.
  program_result batch(const std::string& sshlogins,
                       const std::vector<std::string>& env, double* seconds) {
    std::vector<std::string> args = env;
    args.insert(args.end(), {"/usr/bin/timeout", std::to_string(kHungSeconds),
                             kBatch, "-S", sshlogins, dir_ + "/plan"});
    const double t0 = monotonic_seconds();
    const program_result r = run_program("/usr/bin/env", args);
    *seconds = monotonic_seconds() - t0;
    return r;
  }

  // Starts the program of argv (its path first) in the background, its
  // standard output and error into the files out and err; its pid.
  static pid_t start(const std::vector<std::string>& argv,
                     const std::string& out, const std::string& err) {
    std::vector<char*> words;
    for (const std::string& a : argv)
      words.push_back(const_cast<char*>(a.c_str()));
    words.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0) _exit(127);
      dup2(o, 1);
      dup2(e, 2);
      execv(words[0], words.data());
      _exit(127);
    }
    return pid;
  }

  // Every day's product, standard output and standard error are those of
  // quorl run alone here; a failed day has no product.
  void expect_single_run_results() {
    for (const batch_day& d : batch_days()) {
      SCOPED_TRACE(d.day);
      const std::string alone = dir_ + "/alone.prod";
      const program_result s =
          single_batch_run(archive_, d, dir_ + "/cal.txt", alone);
      EXPECT_EQ(s.status, d.truncated ? 1 : 0);
      const std::string base = out_ + "/" + d.day;
      EXPECT_EQ(read_text(base + ".stdout"), s.out);
      EXPECT_EQ(read_text(base + ".stderr"), s.err);
      if (d.truncated) {
        EXPECT_FALSE(file_exists(base + ".prod"));
      } else {
        EXPECT_GT(read_file(alone).size(), 0u);
        EXPECT_EQ(read_file(base + ".prod"), read_file(alone));
      }
    }
  }

  // Where each day ran, from the calls of quorl-where.
  std::set<std::string> hosts_used() const {
    std::set<std::string> hosts;
    for (const std::string& line : split_lines(read_text(dir_ + "/calls.log")))
      hosts.insert(line.substr(0, line.find(' ')));
    return hosts;
  }

  std::string dir_;
  std::string archive_;
  std::string out_;
  sshd_server sshd_;
  int silent_ = -1;
  int closed_ = -1;
};

TEST_F(QuorlBatchHosts, SpreadsDaysOverTwoHostsAndThisOne) {
  // kHostA is named by its address alone, so it is reached with
  // quorl-batch's own ssh command (the test's ssh found on PATH); kHostB
  // is named with an ssh command line.
  const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  double seconds = 0;
  const program_result r =
      batch("1/:,1/" + std::string(kHostA) + "," + login(kHostB),
            {"-u", "PARALLEL_SSH", "PATH=" + dir_ + "/bin:" + path}, &seconds);
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // the damaged day
  EXPECT_EQ(hosts_used(), (std::set<std::string>{"local", kHostA, kHostB}));
  expect_single_run_results();
  // quorl-batch's ssh never asks for a password and gives up on a host
  // that does not answer.
  const std::string ssh_log = read_text(dir_ + "/ssh.log");
  EXPECT_NE(ssh_log.find("-o BatchMode=yes -o ConnectTimeout="),
            std::string::npos)
      << ssh_log;
  const std::vector<std::map<std::string, std::string>> rows =
      read_manifest_rows(out_ + "/manifest.csv");
  ASSERT_EQ(rows.size(), batch_days().size());
  for (const auto& row : rows) {
    bool truncated = false;
    for (const batch_day& d : batch_days())
      if (row.at("day") == d.day) truncated = d.truncated;
    EXPECT_EQ(row.at("exit_status"), truncated ? "1" : "0") << row.at("day");
  }
  std::printf("batch over this host, %s and %s: %.2f s\n", kHostA, kHostB,
              seconds);
}

TEST_F(QuorlBatchHosts, DaysOfUnreachableHostsMoveToTheOthersOrFail) {
  const int silent = silent_port();
  ASSERT_GT(silent, 0);
  // A port of kHostA that is bound but not listening: refused.
  closed_ = bound_socket(kHostA);
  const int closed_port = port_of(closed_);
  ASSERT_GT(closed_port, 0);
  struct hosts_case {
    const char* what;
    std::string sshlogins;
    bool days_done;                  // every day ran on the host that answers
    std::vector<std::string> tried;  // hosts the test's ssh was asked for
    // In quorl-batch's standard error: ssh's messages of the last try.
    std::vector<std::string> ssh_errors;
  } cases[] = {
      // A day whose try fails moves on without a message.
      {"one host answers, one has no server, one never answers",
       login(kHostA) + "," + login(kNoServer) + "," + login(kSilent, silent),
       true,
       {kHostA, kNoServer, kSilent},
       {}},
      {"no host answers",
       login(kNoServer) + "," + login(kHostA, closed_port),
       false,
       {kNoServer, kHostA},
       {"ssh: connect to host " + std::string(kNoServer) + " port " +
            std::to_string(sshd_.port) + ": Connection refused",
        "ssh: connect to host " + std::string(kHostA) + " port " +
            std::to_string(closed_port) + ": Connection refused"}},
  };
  for (const hosts_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(std::system(("rm -rf '" + out_ + "' '" + dir_ + "/calls.log' '" +
                           dir_ + "/ssh.log'")
                              .c_str()),
              0);
    double seconds = 0;
    const program_result r = batch(c.sshlogins, {}, &seconds);
    EXPECT_EQ(r.status, 1) << r.out << r.err;  // never 124 (timed out)
    const std::string ssh_log = read_text(dir_ + "/ssh.log");
    for (const std::string& host : c.tried)
      EXPECT_NE(ssh_log.find(" " + host + "\n"), std::string::npos)
          << host << "\n"
          << ssh_log;
    for (const std::string& e : c.ssh_errors)
      EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
    if (c.days_done) {
      EXPECT_EQ(hosts_used(), std::set<std::string>{kHostA});
      EXPECT_EQ(r.err.find("did not finish"), std::string::npos) << r.err;
      expect_single_run_results();
    } else {
      EXPECT_FALSE(file_exists(dir_ + "/calls.log"));
      for (const batch_day& d : batch_days())
        EXPECT_NE(r.err.find("quorl-batch: day " + std::string(d.day) +
                             " did not finish\n"),
                  std::string::npos)
            << d.day;
      const std::string n = std::to_string(batch_days().size());
      EXPECT_NE(r.out.find("quorl-batch: " + n +
                           " days: 0 run, 0 done "
                           "before, " +
                           n + " not done"),
                std::string::npos)
          << r.out;
      EXPECT_TRUE(read_manifest_rows(out_ + "/manifest.csv").empty());
    }
    std::printf("%s: %.2f s\n", c.what, seconds);
  }
}

TEST_F(QuorlBatchHosts, KilledCoordinatorLeavesTheRemoteDayToFinishOnce) {
  // A quorl that notes each run's start and end, and waits while the file
  // "hold" is there.
  write_script(dir_ + "/quorl-slow",
               "#!/bin/sh\n[ $# -eq 0 ] && exec '" + std::string(QUORL_BINARY) +
                   "'\necho \"$2\" >> '" + dir_ +
                   "/started.log'\nwhile [ -f '" + dir_ +
                   "/hold' ]; do sleep 0.02; done\n'" + QUORL_BINARY +
                   "' \"$@\"\nstatus=$?\necho \"$2\" >> '" + dir_ +
                   "/ended.log'\nexit $status\n");
  write_text(dir_ + "/hold", "");
  write_text(dir_ + "/plan",
             "output = out dir\ncalibration = cal.txt\n"
             "options = " +
                 std::string(kBatchPlanOptions) +
                 "\ndays = archive\nquorl = quorl-slow\n");
  const std::string sshlogins = login(kHostA) + "," + login(kHostB);
  const pid_t pid = start({kBatch, "-S", sshlogins, dir_ + "/plan"},
                          dir_ + "/killed.out", dir_ + "/killed.err");
  ASSERT_GT(pid, 0);
  // Killed while the first remote days run, which are held until the
  // restart has found them running.
  eventually([&] {
    return split_lines(read_text(dir_ + "/started.log")).size() >= 2;
  });
  ASSERT_EQ(split_lines(read_text(dir_ + "/started.log")).size(), 2u);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  const double t0 = monotonic_seconds();
  const pid_t restart = start({"/usr/bin/timeout", std::to_string(kHungSeconds),
                               kBatch, "-S", sshlogins, dir_ + "/plan"},
                              dir_ + "/restart.out", dir_ + "/restart.err");
  ASSERT_GT(restart, 0);
  EXPECT_TRUE(eventually([&] {
    const std::string out = read_text(dir_ + "/restart.out");
    size_t n = 0;
    for (size_t at = out.find(": running in another process ");
         at != std::string::npos;
         at = out.find(": running in another process ", at + 1))
      ++n;
    return n >= 2;
  })) << read_text(dir_ + "/restart.out");
  std::remove((dir_ + "/hold").c_str());
  program_result r{-1, "", ""};
  int status = 0;
  ASSERT_EQ(waitpid(restart, &status, 0), restart);
  const double seconds = monotonic_seconds() - t0;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = read_text(dir_ + "/restart.out");
  r.err = read_text(dir_ + "/restart.err");
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // the damaged day
  // The two days the killed batch had started are waited for, not run
  // again; every day ends once and is recorded.
  std::map<std::string, int> ends;
  for (const std::string& line : split_lines(read_text(dir_ + "/ended.log")))
    ++ends[line];
  EXPECT_EQ(ends.size(), batch_days().size());
  for (const auto& e : ends) EXPECT_EQ(e.second, 1) << e.first << "\n" << r.out;
  EXPECT_NE(r.out.find("(run by another process)\n"), std::string::npos)
      << r.out;
  const std::vector<std::map<std::string, std::string>> rows =
      read_manifest_rows(out_ + "/manifest.csv");
  ASSERT_EQ(rows.size(), batch_days().size());
  for (const auto& row : rows) {
    bool truncated = false;
    for (const batch_day& d : batch_days())
      if (row.at("day") == d.day) truncated = d.truncated;
    EXPECT_EQ(row.at("exit_status"), truncated ? "1" : "0") << row.at("day");
  }
  std::printf("restart after the kill: %.2f s\n", seconds);
}

}  // namespace
