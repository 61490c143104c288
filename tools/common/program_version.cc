// The answer of every companion program to --version.
#include "common/program_version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "quorl/version.h"

// Flushes at once because printf may only fill a buffer, so a write error would otherwise go
// unseen; errno is cleared first to rule out a stale reason.
int print_program_version(const char* program) {
  errno = 0;
  if (std::printf("%s %s\n", program, QUORL_VERSION) < 0 ||
      std::fflush(stdout) != 0) {
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
                 error != 0 ? std::strerror(error) : "write failed");
    return -1;
  }
  return 0;
}
