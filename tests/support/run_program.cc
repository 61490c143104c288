// Child-process runner and file helpers for end-to-end tests.
#include "support/run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

static std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The child writes to files, not pipes, so it cannot block on a full pipe while the parent waits
// for it to end.
program_result run_program(const char* binary,
                           const std::vector<std::string>& args,
                           const char* tz) {
  const std::string dir = make_temp_dir();
  const std::string out_path = dir + "/stdout";
  const std::string err_path = dir + "/stderr";
  // These pointers borrow the characters of args, which must stay unchanged until execv. The
  // closing null marks the end of the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  program_result r{-1, "", ""};
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
    // would run and flush a second time.
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    // Set after the fork, so the test process keeps its own TZ.
    if (tz)
      setenv("TZ", tz, 1);
    else
      unsetenv("TZ");
    execv(binary, argv.data());
    // Reached only when execv fails; the caller sees status 127 as if the program had returned it.
    _exit(127);
  }
  int wstatus = 0;
  // A failed fork or a child ended by a signal leaves the status at -1.
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
    r.status = WEXITSTATUS(wstatus);
  // Both files must be read before their directory is removed.
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  remove_temp_dir(dir);
  return r;
}

program_result run_quorl(const std::vector<std::string>& args, const char* tz) {
  return run_program(QUORL_BINARY, args, tz);
}

program_result run_sim(const std::vector<std::string>& args) {
  return run_program(QUORL_SIM_BINARY, args);
}

pid_t start_program(const char* binary, const std::vector<std::string>& args,
                    const std::string& out, const std::string& err) {
  std::cout.flush();
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out.c_str(), "w", stdout) ||
        !freopen(err.c_str(), "w", stderr))
      _exit(127);
    std::vector<char*> argv = {const_cast<char*>(binary)};
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary, argv.data());
    _exit(127);
  }
  return pid;
}

std::string make_temp_dir() {
  // A writable array, since mkdtemp puts the final name in place of the X's.
  char pattern[] = "/tmp/quorl-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

void remove_temp_dir(const std::string& dir) {
  // Only names with make_temp_dir's prefix are removed. This also spares /tmp itself, which
  // make_temp_dir returns when mkdtemp fails.
  if (dir.rfind("/tmp/quorl-test-", 0) != 0) return;
  const std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::perror("rm");
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take each byte as it is, whitespace included; a file that cannot be
  // opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  struct stat st;
  // True for directories and sockets as well; a symbolic link counts only when its target exists.
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened looks the same as an empty one.
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  // readdir promises no order, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}
