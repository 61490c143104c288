// The floor under the batch: the POSIX work every other unit of
// tools/batch asks for, done once. Child processes (each in a process
// group of its own, with its standard files given), waiting for them, the
// one durable write (a new temporary beside the file, synced, renamed, the
// directory synced), files and directories the batch makes itself (never
// through a link planted in their place), PATH lookup, and the stop
// signals (SIGTERM, SIGINT; SIGHUP for a day job), whose handlers and flags
// live only here. Every failure names the file and errno's reason.
// State: the stop signals received and the wake-up pipe of their handler.
#ifndef BATCH_BATCH_POSIX_H_
#define BATCH_BATCH_POSIX_H_

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

// "cannot write PATH: REASON" for errno e.
std::string cannot_write(const std::string& path, int e);

// Reads the whole file at path into *text. Returns 0, or errno.
int read_whole_file(const std::string& path, std::string* text);

// Writes n bytes to fd, again after EINTR. Returns 0, or errno.
int write_all(int fd, const void* data, size_t n);

// Syncs the file or directory at path to disk. Returns 0, or errno.
int sync_path(const std::string& path);

// The directory part of path ("." when it has none).
std::string dir_of(const std::string& path);

// The names of the entries of directory dir, "." and ".." left out, in
// byte order. Returns 0, or errno when dir cannot be read.
int dir_names(const std::string& dir, std::vector<std::string>* names);

// Makes directory path and its parents (links followed: for directories
// outside the batch's own). Returns 0, or -1 with *error.
int make_dirs(const std::string& path, std::string* error);

// Makes the directories of rel below base (base itself must exist), each
// one a directory of its own: a component that is a symbolic link or not
// a directory is refused. Returns 0, or -1 with *error.
int make_own_dirs(const std::string& base, const std::string& rel,
                  std::string* error);

// The temporary name of path: ".NAME.XXXXXX" in its directory, the six
// characters chosen at random. The stale-file scans rely on this form.
constexpr int kTempSuffixChars = 6;

// Makes a new temporary file for path (O_CREAT|O_EXCL|O_NOFOLLOW, mode),
// open for writing, its name into *temp. Returns the descriptor, or -1
// with errno.
int create_temp(const std::string& path, int mode, std::string* temp);

// Ends the temporary file fd (from create_temp) as path: synced (unless
// sync is false), closed, renamed over path, path's directory synced.
// Returns 0, or -1 with *error ("cannot write PATH: REASON"); the
// temporary file is then removed. fd is closed in every case.
int finish_temp(int fd, const std::string& temp, const std::string& path,
                bool sync, std::string* error);

// Writes text to path durably through create_temp and finish_temp.
// Returns 0, or -1 with *error.
int write_durably(const std::string& path, const std::string& text, int mode,
                  bool sync, std::string* error);

// Opens the lock file at path for reading and writing, making it when it
// is not there (O_EXCL), never through a link: an existing entry must be a
// regular file of one link. Returns the descriptor, or -1 with *error.
int open_lock_file(const std::string& path, std::string* error);

// The program name on PATH (absolute), or name itself when it holds a
// '/' and can be run; "" when none.
std::string find_program(const std::string& name);
// Whether path is a regular file this process may run.
bool is_executable(const std::string& path);

// The standard files of a child: descriptors to give it as 0, 1 and 2
// (-1: /dev/null), and one more as descriptor 3 (-1: none).
struct child_files {
  int in = -1;
  int out = -1;
  int err = -1;
  int fd3 = -1;
};

// Starts argv (argv[0] a path, or found on PATH when search) in a process
// group of its own with files. A stop signal sent to it from the moment
// this returns ends it. Returns its pid, or -1 with errno; a program that
// cannot be run ends with status 127 after saying so on its standard
// error.
pid_t spawn_child(const std::vector<std::string>& argv,
                  const child_files& files, bool search);

// Forks this process into a worker (in a process group of its own when
// own_group), its standard files on /dev/null. Returns the pid in the
// parent, 0 in the worker (which ends with _exit), or -1 with errno.
pid_t fork_worker(bool own_group);

// Waits for child pid (again after EINTR). Returns its exit status, 128 +
// the signal that ended it, or -1 when it cannot be waited for.
int wait_child(pid_t pid);
// Whether child pid has ended, without waiting: 1 with its status (as
// wait_child gives it) into *status, 0 while it runs, -1 on error.
int child_ended(pid_t pid, int* status);
// A child of this process that has ended, without waiting: its pid (and
// its status, as wait_child gives it, into *status), 0 when none, -1 when
// there are no children.
pid_t reap_child(int* status);
// The status of waitpid's wstatus as wait_child gives it.
int child_status(int wstatus);

// What a child printed and how it ended.
struct child_output {
  int status = -1;  // as wait_child gives it; -1 when it did not start
  std::string out;  // its standard output (at most limit bytes)
  std::string err;  // its standard error (at most limit bytes)
};

// Runs argv as spawn_child does, standard input on /dev/null, and collects
// both outputs, each up to limit bytes (the rest is read and dropped).
// With end_on_stop, a stop signal of this process sends SIGTERM to the
// child's group, and the child is still waited for.
child_output run_child(const std::vector<std::string>& argv, bool search,
                       size_t limit = 1 << 20, bool end_on_stop = false);

// How often a wait for a child or its output looks for a stop signal [ms].
constexpr int kStopPollMs = 200;

// Who takes the stop signals.
enum stop_role {
  kStopCoordinator,  // SIGINT, SIGTERM stop; the wake-up pipe; SIGCHLD wakes
  kStopDay,          // SIGINT, SIGTERM stop; SIGHUP and SIGPIPE ignored
};

// Installs the stop handlers for role.
void take_stop_signals(stop_role role);
// The first stop signal received, or 0; how many came.
int stop_signal();
int stop_count();
// The flag a stop signal sets and a waiter may clear to see the next one
// (for a loop that polls it).
const volatile sig_atomic_t* stop_pending();
void clear_stop_pending();
// The name of a stop signal: "SIGINT", "SIGTERM" or "SIGHUP".
const char* stop_signal_name(int sig);
// Waits up to ms milliseconds for a stop signal or an ended child (the
// coordinator's wake-up pipe), or for one of watched to be readable or
// closed at its other end, then drains the wake-up pipe.
void wait_for_wake(int ms, const std::vector<int>& watched = {});

#endif  // BATCH_BATCH_POSIX_H_
