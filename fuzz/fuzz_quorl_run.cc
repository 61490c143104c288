// Fuzz target of a whole run of quorl on arbitrary input files. Byte 0 of
// the input picks the input kinds of the run (below), byte 1 is the
// verbosity bit mask, byte 2 the requested frame code, byte 3 the window
// and spike-test settings; the rest holds one part per input file (layout
// in fuzz_input.h). The files are in-memory files handed over by name, as
// on a command line, and the product file is one too; after each run its
// length must be a whole number of entries, and after a complete run the
// number of entries must be the number of packets output.
//
// Static state: the in-memory files and their names, made once.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/run_reset.h"
#include "output/product_file.h"
#include "quorl/run_state.h"
#include "run/driver.h"

// The files a run can be given.
constexpr int kArchive = 0;
constexpr int kHk = 1;
constexpr int kSci = 2;
constexpr int kSchk = 3;
constexpr int kCal = 4;
constexpr int kOut = 5;
constexpr int kFiles = 6;

struct run_kind {
  const char* options[3];  // option of each input file, in part order
  int files[3];            // which file each part fills
  int count;               // parts
};

// Input kinds: archive alone or with spacecraft housekeeping, the
// housekeeping/science pair alone or with it, and each path with a
// calibration file.
static const run_kind kKinds[] = {
    {{"-d"}, {kArchive}, 1},
    {{"-d", "-p"}, {kArchive, kSchk}, 2},
    {{"-h", "-n"}, {kHk, kSci}, 2},
    {{"-h", "-n", "-p"}, {kHk, kSci, kSchk}, 3},
    {{"-c", "-d"}, {kCal, kArchive}, 2},
    {{"-c", "-h", "-n"}, {kCal, kHk, kSci}, 3},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

static struct {
  int fd[kFiles];            // in-memory files
  std::string path[kFiles];  // their names under /proc/self/fd
} run_files;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  for (int i = 0; i < kFiles; ++i) {
    run_files.fd[i] = memfd_create("quorl-input", 0);
    if (run_files.fd[i] < 0) std::abort();
    run_files.path[i] = "/proc/self/fd/" + std::to_string(run_files.fd[i]);
  }
  return 0;
}

// Makes in-memory file i hold exactly the bytes of part.
static void fill_file(int i, const fuzz_part& part) {
  if (ftruncate(run_files.fd[i], 0) != 0) std::abort();
  if (part.size > 0 && pwrite(run_files.fd[i], part.data, part.size, 0) !=
                           static_cast<ssize_t>(part.size))
    std::abort();
}

// The command line of one run from the settings bytes.
static std::vector<std::string> command_line(const run_kind& kind,
                                             const uint8_t* settings) {
  std::vector<std::string> args = {"quorl"};
  for (int p = 0; p < kind.count; ++p) {
    args.push_back(kind.options[p]);
    args.push_back(run_files.path[kind.files[p]]);
  }
  args.push_back("-o");
  args.push_back(run_files.path[kOut]);
  args.push_back("-v");
  args.push_back(std::to_string(settings[1]));
  args.push_back("-t");
  args.push_back(std::to_string(settings[2] % 6 - 2));
  const int s = settings[3];
  if (s & 0x01) args.insert(args.end(), {"-s", "10:00:00"});
  if (s & 0x02) args.insert(args.end(), {"-e", "10:00:05"});
  if (s & 0x04) args.insert(args.end(), {"-a", "100:4600"});
  if (s & 0x08) args.insert(args.end(), {"-b", "3000:1000"});
  if (s & 0x10) args.insert(args.end(), {"-l", "0.5"});
  if (s & 0x20) args.insert(args.end(), {"-r", "-45"});
  return args;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kSettingsBytes = 4;
  if (size < kSettingsBytes) return 0;
  const run_kind& kind = kKinds[data[0] % kKindCount];
  fuzz_part parts[3];
  split_parts(data + kSettingsBytes, size - kSettingsBytes, kind.count, parts);
  for (int p = 0; p < kind.count; ++p) fill_file(kind.files[p], parts[p]);
  fill_file(kOut, fuzz_part{data, 0});

  reset_whole_run(0);
  std::vector<std::string> args = command_line(kind, data);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int status = quorl_main(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  require(status == 0 || status == 1, "exit status not 0 or 1");

  struct stat st;
  if (fstat(run_files.fd[kOut], &st) != 0) std::abort();
  require(st.st_size % kEntryBytes == 0, "partial product entry");
  if (status == 0)
    require(st.st_size == packets_output() * kEntryBytes,
            "entries differ from packets output");
  reset_driver();
  return 0;
}
