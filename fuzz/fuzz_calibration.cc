// Fuzz target of the calibration reader. The whole input is the text of a
// calibration file, handed to read_calibration by the name of an in-memory
// file, as the option -c hands a path.
//
// Static state: the in-memory file and its name, made once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_input.h"
#include "reference/calibration.h"

static struct {
  int fd;         // in-memory calibration file
  char path[64];  // its name under /proc/self/fd
} cal;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  cal.fd = memfd_create("calibration", 0);
  if (cal.fd < 0) std::abort();
  std::snprintf(cal.path, sizeof cal.path, "/proc/self/fd/%d", cal.fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ftruncate(cal.fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(cal.fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  init_calibration();
  const int version = read_calibration(cal.path);
  (void)version;  // any int is a version; -1 is also a failure
  return 0;
}
