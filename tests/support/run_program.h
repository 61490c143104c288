// Runs the quorl program as a child process and collects what it printed,
// for end-to-end tests. Also small temporary-directory helpers.
#ifndef TESTS_SUPPORT_RUN_PROGRAM_H_
#define TESTS_SUPPORT_RUN_PROGRAM_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct program_result {
  int status;       // exit status, or -1 when the child did not exit
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the quorl binary with args (without the program name), in the
// given TZ (a zone that is not UTC by default, to show that none leaks in).
program_result run_quorl(const std::vector<std::string>& args,
                         const char* tz = "America/New_York");

// Runs any program (binary is its path) with args (without the program
// name), in the given TZ, or with TZ unset when tz is null.
program_result run_program(const char* binary,
                           const std::vector<std::string>& args,
                           const char* tz = "America/New_York");

// Starts binary with args (without the program name), its standard output
// and error into the files out and err, without waiting for it; its pid
// (the caller waits for it).
pid_t start_program(const char* binary, const std::vector<std::string>& args,
                    const std::string& out, const std::string& err);

// Runs the quorl-sim binary with args (without the program name).
program_result run_sim(const std::vector<std::string>& args);

// A fresh temporary directory; removed by remove_temp_dir.
std::string make_temp_dir();
void remove_temp_dir(const std::string& dir);

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);
std::vector<uint8_t> read_file(const std::string& path);
bool file_exists(const std::string& path);

// The names in directory dir, without "." and "..", sorted.
std::vector<std::string> dir_entries(const std::string& dir);

#endif  // TESTS_SUPPORT_RUN_PROGRAM_H_
