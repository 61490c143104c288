// Safe writing of a tool's output file: the refusal of an output that is
// an input, the temporary file beside the output, its flush to disk and
// its rename into place, and its removal on failure or on SIGINT/SIGTERM;
// an output that is not a regular file opened and written as it is.
//
// Static state: the temporary file's name in a fixed buffer, whether it is
// armed for the signal handlers, and the handlers that were there before.
#include "product/output_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "product/text_check.h"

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
               program, escaped_text(*input).c_str());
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

// What an output that is not a regular file is, for messages.
static const char* kind_name(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

// Connects to the stream socket at path. Returns the descriptor, or -1
// with errno set.
static int connect_socket(const char* path) {
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path, std::strlen(path));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Creates the temporary file in $TMPDIR (else /tmp) that a kWritesNamed
// writer writes for an output written straight. Returns 0, or -1 after
// the complaint.
static int stage_in_temp_dir(const char* program, output_file* out) {
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env && *env ? env : "/tmp";
  std::string temp = dir + "/quorl-output.XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s: cannot create a temporary file in %s: %s\n",
                 program, escaped_text(out->path).c_str(),
                 escaped_text(dir).c_str(), std::strerror(errno));
    return -1;
  }
  close(fd);
  out->temp_path = name.data();
  arm_signals(out->temp_path);
  return 0;
}

// Readies out for the output at path that is not a regular file (st as
// stat gives it): opens the device or FIFO without creating or truncating
// it (a FIFO waits for its reader), or connects to the socket, and checks
// that what was opened is still no regular file. Returns 0, or -1 after
// the complaint.
static int open_straight(const char* program, const char* path,
                         const struct stat& st, int writes, output_file* out) {
  if (S_ISBLK(st.st_mode)) {
    std::fprintf(stderr, "%s: %s: is a block device, not an output file\n",
                 program, escaped_text(path).c_str());
    return -1;
  }
  if (writes == kWritesSeekable) {
    std::fprintf(stderr,
                 "%s: %s: is %s; a netCDF or CDF file is written only to a "
                 "regular file (its library seeks in it): name a regular "
                 "file, then copy it\n",
                 program, escaped_text(path).c_str(), kind_name(st.st_mode));
    return -1;
  }
  const int fd = S_ISSOCK(st.st_mode)
                     ? connect_socket(path)
                     : open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s: cannot open %s for writing: %s\n", program,
                 escaped_text(path).c_str(), kind_name(st.st_mode),
                 std::strerror(errno));
    return -1;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode) ||
      S_ISDIR(opened.st_mode)) {
    close(fd);
    std::fprintf(stderr,
                 "%s: %s: changed while it was opened (it is no longer %s); "
                 "nothing written\n",
                 program, escaped_text(path).c_str(), kind_name(st.st_mode));
    return -1;
  }
  out->straight = 1;
  out->fd = fd;
  if (writes == kWritesNamed && stage_in_temp_dir(program, out) != 0) {
    close(fd);
    out->fd = -1;
    return -1;
  }
  return 0;
}

// Readies out for "-", standard output. Returns 0, or -1 after the
// complaint.
static int open_standard_output(const char* program,
                                const std::vector<std::string>& inputs,
                                int writes, output_file* out) {
  if (writes == kWritesSeekable) {
    std::fprintf(stderr,
                 "%s: -: a netCDF or CDF file cannot be written to standard "
                 "output (its library seeks in the file it writes): name a "
                 "regular file, then copy it\n",
                 program);
    return -1;
  }
  if (check_standard_output(program, inputs) != 0) return -1;
  out->straight = 1;
  out->fd = STDOUT_FILENO;
  if (writes == kWritesNamed && stage_in_temp_dir(program, out) != 0) {
    out->fd = -1;
    return -1;
  }
  return 0;
}

int begin_output_file(const char* program, const char* path,
                      const std::vector<std::string>& inputs, output_file* out,
                      int writes) {
  *out = output_file();
  out->fd = -1;
  out->straight = 0;
  out->path = path;
  if (std::strcmp(path, "-") == 0)
    return open_standard_output(program, inputs, writes, out);
  struct stat target;
  if (stat(path, &target) == 0) {
    if (S_ISDIR(target.st_mode)) {
      std::fprintf(stderr, "%s: %s: is a directory, not an output file\n",
                   program, escaped_text(path).c_str());
      return -1;
    }
    const std::string* input = input_of(target, inputs);
    if (input) {
      std::fprintf(stderr,
                   "%s: %s: is the input file %s, not overwritten; name "
                   "another output\n",
                   program, escaped_text(path).c_str(),
                   escaped_text(*input).c_str());
      return -1;
    }
    if (!S_ISREG(target.st_mode))
      return open_straight(program, path, target, writes, out);
  }
  const std::string target_path = write_target(path);
  std::string dir;
  std::string base;
  split_path(target_path, &dir, &base);
  if (base.empty()) {
    std::fprintf(stderr, "%s: %s: names a directory, not an output file\n",
                 program, escaped_text(path).c_str());
    return -1;
  }
  std::string temp = dir + "/." + base + ".XXXXXX";
  if (temp.size() >= kTempPathBytes) {
    std::fprintf(stderr, "%s: %s: name too long\n", program,
                 escaped_text(path).c_str());
    return -1;
  }
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s: cannot create a temporary file in %s: %s\n",
                 program, escaped_text(path).c_str(), escaped_text(dir).c_str(),
                 std::strerror(errno));
    return -1;
  }
  close(fd);
  out->target_path = target_path;
  out->temp_path = name.data();
  arm_signals(out->temp_path);
  return 0;
}

int names_a_stream(const char* path) {
  if (std::strcmp(path, "-") == 0) return 1;
  struct stat st;
  return stat(path, &st) == 0 &&
         (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

FILE* open_output_stream(const char* program, output_file* out) {
  FILE* f = nullptr;
  if (!out->straight) {
    f = std::fopen(out->temp_path.c_str(), "wb");
  } else if (out->fd == STDOUT_FILENO) {
    f = stdout;
  } else {
    f = fdopen(out->fd, "wb");
    if (f) out->fd = -1;  // the stream closes it
  }
  if (!f)
    std::fprintf(stderr, "%s: %s: cannot write: %s\n", program,
                 escaped_text(out->path).c_str(), std::strerror(errno));
  return f;
}

int close_output_stream(const char* program, const output_file& out, FILE* f) {
  const int failed = std::ferror(f);
  const int write_errno = errno;
  const int closed = f == stdout ? std::fflush(f) : std::fclose(f);
  if (closed == 0 && !failed) return 0;
  std::fprintf(
      stderr, "%s: %s: cannot write: %s\n", program,
      out.path == "-" ? "standard output" : escaped_text(out.path).c_str(),
      std::strerror(failed ? write_errno : errno));
  return -1;
}

// Copies the file at from to the descriptor fd. Returns 0, or -1 with
// errno set.
static int copy_to(const char* from, int fd) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      close(in);
      errno = e;
      return -1;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        close(in);
        errno = e;
        return -1;
      }
      done += w;
    }
  }
  return close(in);
}

// Finishes an output written straight: copies a kWritesNamed writer's
// temporary file to it and closes it. Returns 0, or -1 after the
// complaint.
static int finish_straight(const char* program, output_file* out) {
  int status = 0;
  int error = 0;
  // A reader that went away makes the copy fail with EPIPE, not end the
  // program with the temporary file left behind.
  struct sigaction ignore;
  struct sigaction old_pipe;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  if (!out->temp_path.empty() && out->fd >= 0 &&
      copy_to(out->temp_path.c_str(), out->fd) != 0) {
    status = -1;
    error = errno;
  }
  sigaction(SIGPIPE, &old_pipe, nullptr);
  if (out->fd >= 0 && out->fd != STDOUT_FILENO && close(out->fd) != 0 &&
      status == 0) {
    status = -1;
    error = errno;
  }
  out->fd = -1;
  if (!out->temp_path.empty()) unlink(out->temp_path.c_str());
  disarm_signals();
  out->temp_path.clear();
  if (status != 0)
    std::fprintf(
        stderr, "%s: %s: cannot write: %s\n", program,
        out->path == "-" ? "standard output" : escaped_text(out->path).c_str(),
        std::strerror(error));
  return status;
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
  if (out->straight) return finish_straight(program, out);
  if (flush_temp_file(out->temp_path.c_str()) != 0) {
    std::fprintf(stderr, "%s: %s: cannot write: %s\n", program,
                 escaped_text(out->path).c_str(), std::strerror(errno));
    abandon_output_file(out);
    return -1;
  }
  if (rename(out->temp_path.c_str(), out->target_path.c_str()) != 0) {
    std::fprintf(stderr, "%s: %s: cannot put the written file in place: %s\n",
                 program, escaped_text(out->path).c_str(),
                 std::strerror(errno));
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
  if (out->fd >= 0 && out->fd != STDOUT_FILENO) close(out->fd);
  out->fd = -1;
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
