// The POSIX floor of the batch: children, waits, durable and own files,
// PATH lookup and the stop signals. State: the stop signal flags and the
// wake-up pipe, written only by the handler here.
#include "batch/batch_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile sig_atomic_t first_stop = 0;  // the first stop signal, or 0
volatile sig_atomic_t stops = 0;       // stop signals received
volatile sig_atomic_t stop_flag = 0;   // set by a stop, cleared by a waiter
int wake_pipe[2] = {-1, -1};           // written by the handler, or -1
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kTempTries = 100;  // names tried before a temporary fails

void on_signal(int sig) {
  if (sig != SIGCHLD) {
    if (first_stop == 0) first_stop = sig;
    ++stops;
    stop_flag = 1;
  }
  const int saved = errno;
  const char c = 0;
  if (wake_pipe[1] >= 0 && write(wake_pipe[1], &c, 1) < 0) {
  }
  errno = saved;
}

// The signals whose handlers a new child must not run.
void child_signal_set(sigset_t* set) {
  sigemptyset(set);
  for (const int s : kStopSignals) sigaddset(set, s);
  sigaddset(set, SIGCHLD);
}

// In a new child: handlers back to the default (an ignored signal stays
// ignored, as exec keeps it), the wake-up pipe closed.
void reset_child_signals() {
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) {
    struct sigaction now;
    if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
      signal(s, SIG_DFL);
  }
  for (int& fd : wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Puts descriptor from (-1: /dev/null) at to, in a child before exec.
// Returns 0, or -1.
int place_fd(int from, int to) {
  if (from < 0) from = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (from < 0) return -1;
  if (from == to) return fcntl(to, F_SETFD, 0);
  return dup2(from, to) < 0 ? -1 : 0;
}

}  // namespace

std::string cannot_write(const std::string& path, int e) {
  return "cannot write " + path + ": " + std::strerror(e);
}

int read_whole_file(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  text->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      close(fd);
      return e;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return 0;
}

int write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int sync_path(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = fsync(fd) == 0 ? 0 : errno;
  // A directory on a file system that cannot sync one is still whole.
  if (e == EINVAL) e = 0;
  close(fd);
  return e;
}

std::string dir_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int dir_names(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  DIR* d = opendir(dir.c_str());
  if (!d) return errno;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(d);
  std::sort(names->begin(), names->end());
  return 0;
}

int make_dirs(const std::string& path, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 &&
      make_dirs(path.substr(0, slash), error) != 0)
    return -1;
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot make the directory " + path + ": " + std::strerror(errno);
    return -1;
  }
  return 0;
}

int make_own_dirs(const std::string& base, const std::string& rel,
                  std::string* error) {
  std::string path = base;
  size_t at = 0;
  while (at < rel.size()) {
    size_t end = rel.find('/', at);
    if (end == std::string::npos) end = rel.size();
    const std::string part = rel.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    path += "/" + part;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      *error =
          "cannot make the directory " + path + ": " + std::strerror(errno);
      return -1;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      *error =
          "cannot make the directory " + path + ": " + std::strerror(errno);
      return -1;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
      *error = "cannot use " + path + " as a directory of the batch: it is " +
               (S_ISLNK(st.st_mode) ? "a symbolic link" : "not a directory") +
               "; remove it";
      return -1;
    }
  }
  return 0;
}

int create_temp(const std::string& path, int mode, std::string* temp) {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  for (int tries = 0; tries < kTempTries; ++tries) {
    unsigned char random[kTempSuffixChars];
    if (getrandom(random, sizeof random, 0) != sizeof random) return -1;
    std::string suffix;
    for (const unsigned char r : random)
      suffix += kLetters[r % (sizeof kLetters - 1)];
    *temp = dir + "." + name + "." + suffix;
    const int fd =
        open(temp->c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int finish_temp(int fd, const std::string& temp, const std::string& path,
                bool sync, std::string* error) {
  int e = 0;
  if (sync && fdatasync(fd) != 0) e = errno;
  if (close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && rename(temp.c_str(), path.c_str()) != 0) e = errno;
  if (e != 0) {
    unlink(temp.c_str());
    *error = cannot_write(path, e);
    return -1;
  }
  if (sync && (e = sync_path(dir_of(path))) != 0) {
    *error = cannot_write(path, e);
    return -1;
  }
  return 0;
}

int write_durably(const std::string& path, const std::string& text, int mode,
                  bool sync, std::string* error) {
  std::string temp;
  const int fd = create_temp(path, mode, &temp);
  if (fd < 0) {
    *error = cannot_write(path, errno);
    return -1;
  }
  const int e = write_all(fd, text.data(), text.size());
  if (e != 0) {
    close(fd);
    unlink(temp.c_str());
    *error = cannot_write(path, e);
    return -1;
  }
  return finish_temp(fd, temp, path, sync, error);
}

int open_lock_file(const std::string& path, std::string* error) {
  for (int tries = 0; tries < 2; ++tries) {
    int fd = open(path.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
    fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile
    if (fd < 0 && errno == ELOOP) {
      *error =
          "cannot use " + path + " as a lock: it is a symbolic link; remove it";
      return -1;
    }
    if (fd < 0) break;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      close(fd);
      *error = "cannot use " + path +
               " as a lock: it is not a regular file of one link; remove it";
      return -1;
    }
    return fd;
  }
  *error = cannot_write(path, errno);
  return -1;
}

bool is_executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos)
    return is_executable(name) ? name : "";
  const char* path = getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string d = dirs.substr(at, end - at);
    at = end + 1;
    if (d.empty()) d = ".";
    std::string p = d + "/" + name;
    if (!is_executable(p)) continue;
    if (p[0] != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
    }
    return p;
  }
  return "";
}

pid_t spawn_child(const std::vector<std::string>& argv,
                  const child_files& files, bool search) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  // A stop signal that comes before the child can take it is held until
  // its handlers are the default ones.
  sigset_t hold, old;
  child_signal_set(&hold);
  sigprocmask(SIG_BLOCK, &hold, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    reset_child_signals();
    setpgid(0, 0);
    // Above every descriptor the child is given, then into place.
    const int given[4] = {files.in, files.out, files.err, files.fd3};
    int high[4];
    for (int i = 0; i < 4; ++i)
      high[i] = given[i] < 0 ? -1 : fcntl(given[i], F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < 3; ++i)
      if (place_fd(high[i], i) != 0) _exit(126);
    if (files.fd3 >= 0 && place_fd(high[3], 3) != 0) _exit(126);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (search)
      execvp(args[0], args.data());
    else
      execv(args[0], args.data());
    const std::string why =
        "cannot run " + argv[0] + ": " + std::strerror(errno) + "\n";
    if (write(2, why.data(), why.size()) < 0) _exit(127);
    _exit(127);
  }
  const int fork_errno = errno;
  // The group is the child's own from either side, whichever runs first.
  if (pid > 0) setpgid(pid, pid);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = fork_errno;
  return pid;
}

pid_t fork_worker(bool own_group) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid != 0) {
    if (pid > 0 && own_group) setpgid(pid, pid);
    return pid;
  }
  if (own_group) setpgid(0, 0);
  for (int& fd : wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  signal(SIGCHLD, SIG_DFL);
  // Nothing of the worker goes to the parent's streams, which may be a
  // pipe that ends with it.
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
  }
  return 0;
}

int child_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

int wait_child(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0)
    if (errno != EINTR) return -1;
  return child_status(wstatus);
}

int child_ended(pid_t pid, int* status) {
  int wstatus = 0;
  const pid_t r = waitpid(pid, &wstatus, WNOHANG);
  if (r == pid) *status = child_status(wstatus);
  return r == pid ? 1 : r == 0 ? 0 : -1;
}

pid_t reap_child(int* status) {
  int wstatus = 0;
  const pid_t pid = waitpid(-1, &wstatus, WNOHANG);
  if (pid > 0) *status = child_status(wstatus);
  return pid;
}

// Reads the child pid's standard output and error (the pipes' reading
// ends out and err, closed here) into *r until both end, each up to limit
// bytes; with end_on_stop, a stop signal of this process ends the child's
// group.
static void collect_outputs(pid_t pid, int out, int err, size_t limit,
                            bool end_on_stop, child_output* r) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* into[2] = {&r->out, &r->err};
  int open_fds = 2;
  bool ended = false;  // sent SIGTERM for a stop
  while (open_fds > 0) {
    if (end_on_stop && !ended && first_stop != 0) {
      ended = true;
      kill(-pid, SIGTERM);
    }
    if (poll(fds, 2, end_on_stop ? kStopPollMs : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        const size_t room = limit - into[i]->size();
        into[i]->append(buffer, static_cast<size_t>(n) < room
                                    ? static_cast<size_t>(n)
                                    : room);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
}

child_output run_child(const std::vector<std::string>& argv, bool search,
                       size_t limit, bool end_on_stop) {
  child_output r;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    r.err = std::string("cannot make a pipe: ") + std::strerror(errno);
    return r;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    r.err = std::string("cannot make a pipe: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return r;
  }
  child_files files;
  files.out = out[1];
  files.err = err[1];
  const pid_t pid = spawn_child(argv, files, search);
  const int spawn_errno = errno;
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    r.err = "cannot start " + argv[0] + ": " + std::strerror(spawn_errno);
    return r;
  }
  collect_outputs(pid, out[0], err[0], limit, end_on_stop, &r);
  r.status = wait_child(pid);
  return r;
}

void take_stop_signals(stop_role role) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  if (role == kStopCoordinator && wake_pipe[0] < 0 &&
      pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    wake_pipe[0] = wake_pipe[1] = -1;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (role == kStopCoordinator) {
    sa.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
    return;
  }
  // A coordinator or an ssh connection that has gone away leaves the day
  // to finish.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
}

int stop_signal() { return first_stop; }
int stop_count() { return stops; }
const volatile sig_atomic_t* stop_pending() { return &stop_flag; }
void clear_stop_pending() { stop_flag = 0; }

const char* stop_signal_name(int sig) {
  if (sig == SIGINT) return "SIGINT";
  if (sig == SIGHUP) return "SIGHUP";
  return "SIGTERM";
}

void wait_for_wake(int ms, const std::vector<int>& watched) {
  std::vector<pollfd> p;
  if (wake_pipe[0] >= 0) p.push_back({wake_pipe[0], POLLIN, 0});
  for (const int fd : watched) p.push_back({fd, POLLIN, 0});
  poll(p.data(), p.size(), ms);
  if (wake_pipe[0] < 0) return;
  char drain[64];
  while (read(wake_pipe[0], drain, sizeof drain) > 0) {
  }
}
