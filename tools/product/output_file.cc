// Safe writing of a tool's output file: the refusal of an output that is
// an input, the temporary file beside the output, its flush to disk and
// its rename into place, and its removal on failure or on SIGINT/SIGTERM.
//
// Static state: the temporary file's name in a fixed buffer, whether it is
// armed for the signal handlers, and the handlers that were there before.
#include "product/output_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

constexpr size_t kTempPathBytes = 4096;  // longest temporary name [bytes]
constexpr int kStatusAfterSignal = 128;  // plus the signal number

static struct {
  char temp_path[kTempPathBytes];  // temporary file to remove on a signal
  volatile sig_atomic_t armed;     // 1 while temp_path exists
  struct sigaction old_int;        // SIGINT handler before begin
  struct sigaction old_term;       // SIGTERM handler before begin
} pending;

// Removes the temporary file and ends the program as the signal asks.
static void remove_on_signal(int sig) {
  if (pending.armed) unlink(pending.temp_path);
  _exit(kStatusAfterSignal + sig);
}

// Arms the signal handlers for the temporary file name.
static void arm_signals(const std::string& temp_path) {
  const int was_armed = pending.armed;
  pending.armed = 0;
  std::snprintf(pending.temp_path, sizeof pending.temp_path, "%s",
                temp_path.c_str());
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = remove_on_signal;
  sigemptyset(&act.sa_mask);
  sigaddset(&act.sa_mask, SIGINT);
  sigaddset(&act.sa_mask, SIGTERM);
  sigaction(SIGINT, &act, was_armed ? nullptr : &pending.old_int);
  sigaction(SIGTERM, &act, was_armed ? nullptr : &pending.old_term);
  // A write past the file size limit (ulimit -f) fails with EFBIG like one
  // on a full disk and takes the same way out, for the rest of the program:
  // a library may still write to its abandoned file when the program ends.
  signal(SIGXFSZ, SIG_IGN);
  pending.armed = 1;
}

// Puts back the handlers that were there before arm_signals.
static void disarm_signals() {
  if (!pending.armed) return;
  sigaction(SIGINT, &pending.old_int, nullptr);
  sigaction(SIGTERM, &pending.old_term, nullptr);
  pending.armed = 0;
}

// The directory part of path ("." when it has none) and its last part.
static void split_path(const std::string& path, std::string* dir,
                       std::string* base) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *base = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
  }
}

// The first of inputs that is the file of target (device and inode), or
// null.
static const std::string* input_of(const struct stat& target,
                                   const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    struct stat in;
    if (stat(input.c_str(), &in) != 0) continue;
    if (in.st_dev == target.st_dev && in.st_ino == target.st_ino) return &input;
  }
  return nullptr;
}

int check_standard_output(const char* program,
                          const std::vector<std::string>& inputs) {
  struct stat target;
  if (fstat(STDOUT_FILENO, &target) != 0 || !S_ISREG(target.st_mode)) return 0;
  const std::string* input = input_of(target, inputs);
  if (!input) return 0;
  std::fprintf(stderr,
               "%s: standard output: is the input file %s, not written to; "
               "name another output\n",
               program, input->c_str());
  return -1;
}

// The file a write to path replaces: path itself, or, when path is a
// symbolic link, the file the link leads to (followed to its end; for a
// dangling link, the name the last link gives), so that the link stays.
static std::string write_target(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (realpath(path, resolved)) return resolved;
  constexpr int kMaxLinks = 40;  // links followed, as the system does
  std::string at = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    char named[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), named, sizeof named - 1);
    if (n < 0) break;
    named[n] = '\0';
    std::string dir;
    std::string base;
    split_path(at, &dir, &base);
    at = named[0] == '/' ? std::string(named) : dir + "/" + named;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
  }
  return at;
}

int begin_output_file(const char* program, const char* path,
                      const std::vector<std::string>& inputs,
                      output_file* out) {
  struct stat target;
  if (stat(path, &target) == 0) {
    if (S_ISDIR(target.st_mode)) {
      std::fprintf(stderr, "%s: %s: is a directory, not an output file\n",
                   program, path);
      return -1;
    }
    const std::string* input = input_of(target, inputs);
    if (input) {
      std::fprintf(stderr,
                   "%s: %s: is the input file %s, not overwritten; name "
                   "another output\n",
                   program, path, input->c_str());
      return -1;
    }
  }
  const std::string target_path = write_target(path);
  std::string dir;
  std::string base;
  split_path(target_path, &dir, &base);
  if (base.empty()) {
    std::fprintf(stderr, "%s: %s: names a directory, not an output file\n",
                 program, path);
    return -1;
  }
  std::string temp = dir + "/." + base + ".XXXXXX";
  if (temp.size() >= kTempPathBytes) {
    std::fprintf(stderr, "%s: %s: name too long\n", program, path);
    return -1;
  }
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s: cannot create a temporary file in %s: %s\n",
                 program, path, dir.c_str(), std::strerror(errno));
    return -1;
  }
  close(fd);
  out->path = path;
  out->target_path = target_path;
  out->temp_path = name.data();
  arm_signals(out->temp_path);
  return 0;
}

// Flushes the file to disk and sets the mode of a new file. Returns 0, or
// -1 with errno set.
static int flush_temp_file(const char* temp_path) {
  const int fd = open(temp_path, O_RDONLY);
  if (fd < 0) return -1;
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0 || fsync(fd) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return close(fd);
}

// Flushes the directory entry of path to disk, as far as the system can.
static void flush_directory_of(const std::string& path) {
  std::string dir;
  std::string base;
  split_path(path, &dir, &base);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

int finish_output_file(const char* program, output_file* out) {
  if (flush_temp_file(out->temp_path.c_str()) != 0) {
    std::fprintf(stderr, "%s: %s: cannot write: %s\n", program,
                 out->path.c_str(), std::strerror(errno));
    abandon_output_file(out);
    return -1;
  }
  if (rename(out->temp_path.c_str(), out->target_path.c_str()) != 0) {
    std::fprintf(stderr, "%s: %s: cannot put the written file in place: %s\n",
                 program, out->path.c_str(), std::strerror(errno));
    abandon_output_file(out);
    return -1;
  }
  disarm_signals();
  out->temp_path.clear();
  flush_directory_of(out->target_path);
  return 0;
}

std::string write_room_note(const char* temp_path) {
  constexpr unsigned long long kNearBytes = 1 << 20;  // "full" below this
  struct stat st;
  const unsigned long long size =
      stat(temp_path, &st) == 0 ? static_cast<unsigned long long>(st.st_size)
                                : 0;
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size + kNearBytes > limit.rlim_cur)
    return "the file size limit (ulimit -f) of " +
           std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) +
           " bytes is reached";
  std::string dir;
  std::string base;
  split_path(temp_path, &dir, &base);
  struct statvfs fs;
  if (statvfs(dir.c_str(), &fs) != 0) return "";
  const unsigned long long free_bytes =
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  if (free_bytes >= kNearBytes) return "";
  return "the file system of " + dir + " is full (" +
         std::to_string(free_bytes) + " bytes free)";
}

void abandon_output_file(output_file* out) {
  if (!out->temp_path.empty()) unlink(out->temp_path.c_str());
  disarm_signals();
  out->temp_path.clear();
}

int64_t output_writing_time() {
  const char* fixed = std::getenv("SOURCE_DATE_EPOCH");
  if (fixed && *fixed) {
    char* end = nullptr;
    errno = 0;
    const long long t = std::strtoll(fixed, &end, 10);
    if (errno == 0 && *end == '\0' && t >= 0) return t;
  }
  return static_cast<int64_t>(std::time(nullptr));
}
