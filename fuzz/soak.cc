// quorl-soak: the damaged-telemetry soak. Makes a series of simulated
// telemetry sets with quorl-sim (each an hour or so of packets, in varied
// instrument modes, spins and on-board faults), damages every file as the
// ground segment would (random bit flips, lost records and telemetry
// blocks, records cut short, files cut off by a full disk), runs quorl on
// each damaged set on both input paths, and checks that every run ends in
// one of the defined ways without a sanitizer report. Prints the figures:
// packets in, output and skipped, damage applied, diagnostics and fatal
// ends by kind. Exit status 0 when every run ended as defined, 1 after a
// finding (its set is kept), 2 for a bad command line.
//
// Static state: the settings, the pseudo-random generator (a fixed seed
// per set, never the clock) and the tallies of the whole soak. Input files
// are big-endian, the product file little-endian.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quorl/bytes.h"
#include "quorl/product_layout.h"

using bytes = std::vector<uint8_t>;

constexpr int kArchiveHeaderBytes = 64;  // [bytes]
constexpr int kGroundHeaderBytes = 15;   // [bytes]
constexpr int kRunSeconds = 600;         // longest run before it is a hang [s]

// Damage rates, per byte of record data, per record, per telemetry block.
constexpr double kDataFlipRate = 2e-6;     // bit flips per data bit
constexpr double kHeaderFlipRate = 5e-6;   // bit flips per header bit
constexpr double kLostRecordRate = 0.004;  // records dropped
constexpr double kShortRecordRate =
    0.004;                               // records cut short, length kept true
constexpr double kLostBlockRate = 0.01;  // science telemetry blocks lost
constexpr double kFileCutRate = 0.1;     // files cut off at a random place

static struct {
  const char* quorl;  // the quorl program under test
  const char* sim;    // the simulator
  const char* dir;    // work directory of the sets
  int sets;           // number of sets
  int duration;       // span of each set [s]
  uint64_t seed;      // seed of the first set
} opt = {nullptr, nullptr, "soak-sets", 48, 3600, 1};

static uint64_t rng_state;  // splitmix64 state of the current set

// Damage applied and outcomes seen over the whole soak.
static struct {
  long packets_in;       // FFT packets in the clean sets, per input path
  long runs;             // quorl runs
  long complete_runs;    // ended with the summary line, status 0
  long fatal_runs;       // ended with a fatal message, status 1
  long findings;         // runs that ended in no defined way
  long packets_output;   // summed over the complete runs
  long packets_skipped;  // summed over the complete runs
  long entries_written;  // product entries over all runs
  long bit_flips;        // bits flipped
  long lost_records;     // records dropped
  long short_records;    // records cut short
  long lost_blocks;      // telemetry blocks overwritten by fill
  long file_cuts;        // files cut off
  long bytes_in;         // bytes of damaged input read by quorl runs
} tally;

// Diagnostic lines counted by kind: a fragment of the line and its count.
struct line_kind {
  const char* fragment;
  long count;
};

static line_kind stdout_kinds[] = {
    {"Incorrect block found during re-assembly", 0},
    {"One or more sub-blocks appear to be missing", 0},
    {"Middle or last block when single or first expected", 0},
    {"Instrument block overruns telemetry block", 0},
    {"EOF found or error reading file during re-assembly", 0},
    {"Resync: (", 0},
    {"de-spin bug or sun pulse spike skipped", 0},
    {"reset spike skipped", 0},
    {"power limit spike skipped", 0},
    {"mixed gain skipped", 0},
    {"ProcARX: Pkt time undefined", 0},
    {"proc_file_def: status -1 on HK file.", 0},
    {"proc_file_def: status -2 on HK file.", 0},
    {"proc_file: status -1 on science file.", 0},
    {"proc_file: status -2 on science file.", 0},
};

static line_kind stderr_kinds[] = {
    {"Fatal error -2 processing ARX file at offset ", 0},
    {"Fatal error -3 processing ARX file at offset ", 0},
    {"Fatal error -4 processing ARX file at offset ", 0},
    {"Fatal error processing HK/SCI files.", 0},
};

// Next pseudo-random 64-bit value (splitmix64).
static uint64_t next_random() {
  uint64_t z = (rng_state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Uniform in [0, 1).
static double uniform() {
  return (next_random() >> 11) * (1.0 / 9007199254740992.0);
}

// Uniform integer in [0, n), n > 0.
static size_t below(size_t n) { return static_cast<size_t>(next_random() % n); }

// Flips bits of bytes [from, to) at random gaps that average 1/rate bits,
// so that long stretches cost little.
static void flip_bits(bytes* b, size_t from, size_t to, double rate) {
  const double bits = 8.0 * static_cast<double>(to - from);
  double at = 0.0;
  for (;;) {
    at += 1.0 + static_cast<double>(below(static_cast<size_t>(2.0 / rate)));
    if (at >= bits) return;
    const size_t bit = static_cast<size_t>(at);
    (*b)[from + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    ++tally.bit_flips;
  }
}

// Number of telemetry blocks and their length of a science record's data.
static void telemetry_blocks(size_t length, size_t* count, size_t* each) {
  *count = length >= 18972 ? 62 : length >= 1000 ? 10 : 1;
  *each = length / *count;
}

// Damages one ground file record by record: some records are lost, some
// cut short with their data length kept true, science telemetry blocks
// replaced by fill, bits flipped in headers and data.
static bytes damage_ground_file(const bytes& in, bool science) {
  bytes out;
  size_t at = 0;
  while (at + kGroundHeaderBytes <= in.size()) {
    size_t length = get_be16(&in[at + 10]);
    if (at + kGroundHeaderBytes + length > in.size()) break;
    bytes record(in.begin() + at,
                 in.begin() + at + kGroundHeaderBytes + length);
    at += record.size();
    if (uniform() < kLostRecordRate) {
      ++tally.lost_records;
      continue;
    }
    if (length > 1 && uniform() < kShortRecordRate) {
      length = 1 + below(length - 1);
      record.resize(kGroundHeaderBytes + length);
      record[10] = static_cast<uint8_t>(length >> 8);
      record[11] = static_cast<uint8_t>(length);
      ++tally.short_records;
    }
    if (science) {
      size_t count, each;
      telemetry_blocks(length, &count, &each);
      for (size_t i = 0; i < count; ++i) {
        if (uniform() >= kLostBlockRate) continue;
        std::memset(&record[kGroundHeaderBytes + i * each], 0xFF, each);
        ++tally.lost_blocks;
      }
    }
    flip_bits(&record, 0, kGroundHeaderBytes, kHeaderFlipRate);
    flip_bits(&record, kGroundHeaderBytes, record.size(), kDataFlipRate);
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

// Damages the packet archive record by record, as damage_ground_file does.
static bytes damage_archive(const bytes& in) {
  bytes out;
  size_t at = 0;
  while (at + kArchiveHeaderBytes <= in.size()) {
    size_t payload = 2 * static_cast<size_t>(get_be16(&in[at + 12]));
    if (at + kArchiveHeaderBytes + payload > in.size()) break;
    bytes record(in.begin() + at,
                 in.begin() + at + kArchiveHeaderBytes + payload);
    at += record.size();
    if (uniform() < kLostRecordRate) {
      ++tally.lost_records;
      continue;
    }
    if (payload > 2 && uniform() < kShortRecordRate) {
      payload = 2 * (1 + below(payload / 2 - 1));
      record.resize(kArchiveHeaderBytes + payload);
      record[12] = static_cast<uint8_t>((payload / 2) >> 8);
      record[13] = static_cast<uint8_t>(payload / 2);
      ++tally.short_records;
    }
    flip_bits(&record, 0, kArchiveHeaderBytes, kHeaderFlipRate);
    flip_bits(&record, kArchiveHeaderBytes, record.size(), kDataFlipRate);
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

// A file cut off somewhere in its second half, as by a full disk.
static void maybe_cut_file(bytes* b) {
  if (b->size() < 2 || uniform() >= kFileCutRate) return;
  b->resize(b->size() / 2 + below(b->size() - b->size() / 2));
  ++tally.file_cuts;
}

// Number of archive records with a payload: the FFT packets of the set.
static long count_archive_packets(const bytes& arx) {
  long n = 0;
  for (size_t at = 0; at + kArchiveHeaderBytes <= arx.size();) {
    const size_t payload = 2 * static_cast<size_t>(get_be16(&arx[at + 12]));
    if (payload > 0) ++n;
    at += kArchiveHeaderBytes + payload;
  }
  return n;
}

static int read_whole(const std::string& path, bytes* b) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  b->clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    b->insert(b->end(), chunk, chunk + n);
  std::fclose(f);
  return 0;
}

static int write_whole(const std::string& path, const bytes& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  const size_t n = std::fwrite(b.data(), 1, b.size(), f);
  return (std::fclose(f) == 0 && n == b.size()) ? 0 : -1;
}

struct child_result {
  int status;       // exit status; -1 killed (signal number in signal)
  int signal;       // signal that ended the child, or 0
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program with args (args[0] is the program), collecting both
// output streams through pipes; a run past kRunSeconds is killed.
static child_result run_child(const std::vector<std::string>& args) {
  child_result r{-1, 0, "", ""};
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    alarm(kRunSeconds);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* text[2] = {&r.out, &r.err};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[65536];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        text[i]->append(chunk, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  }
  return r;
}

// Adds the lines of text that contain each kind's fragment to its count.
static void count_lines(const std::string& text, line_kind* kinds, int n) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    for (int k = 0; k < n; ++k)
      if (line.find(kinds[k].fragment) != std::string::npos) ++kinds[k].count;
    at = end + 1;
  }
}

// The one line of standard error that a fatal end may print, or false.
static bool is_fatal_message(const std::string& err) {
  if (err.empty() || err.back() != '\n') return false;
  if (err.find('\n') != err.size() - 1) return false;
  for (const line_kind& k : stderr_kinds)
    if (err.rfind(k.fragment, 0) == 0) return true;
  return false;
}

// Runs quorl with args on a damaged set and judges the outcome. Returns 0
// for a defined outcome, or -1 after printing the finding.
static int soak_run(const std::string& set_dir, const char* label,
                    const std::vector<std::string>& inputs) {
  const std::string product_path = set_dir + "/product.bin";
  std::vector<std::string> args = {opt.quorl};
  args.insert(args.end(), inputs.begin(), inputs.end());
  // The spike windows of the simulator's reset and power spikes.
  args.insert(args.end(),
              {"-o", product_path, "-v", "127", "-a", "4595:4605", "-l", "20"});
  std::remove(product_path.c_str());
  const child_result r = run_child(args);
  bytes product;
  read_whole(product_path, &product);
  ++tally.runs;

  const char* why = nullptr;
  int output = -1, skipped = -1;
  const size_t summary = r.out.rfind("Finished processing, ");
  if (summary != std::string::npos)
    std::sscanf(r.out.c_str() + summary,
                "Finished processing, %d packets output, %d skipped.\n",
                &output, &skipped);
  if (r.signal != 0) {
    why = r.signal == SIGALRM ? "the run hung" : "the run was killed";
  } else if (r.status == 0) {
    if (!r.err.empty() || output < 0)
      why = "a complete run without its summary or with standard error";
    else if (product.size() != static_cast<size_t>(output) * kEntryBytes)
      why = "the product does not hold one entry per packet output";
  } else if (r.status == 1) {
    if (!is_fatal_message(r.err) || summary != std::string::npos)
      why = "status 1 without exactly one fatal message";
  } else {
    why = "an exit status that is neither 0 nor 1 (a sanitizer report?)";
  }
  if (why == nullptr && !entries_well_formed(product.data(), product.size()))
    why = "a partial or malformed product entry";
  if (why != nullptr) {
    ++tally.findings;
    std::printf("FINDING in %s, %s: %s (status %d, signal %d)\n%s",
                set_dir.c_str(), label, why, r.status, r.signal,
                r.err.substr(0, 4000).c_str());
    return -1;
  }
  if (r.status == 0) {
    ++tally.complete_runs;
    tally.packets_output += output;
    tally.packets_skipped += skipped;
  } else {
    ++tally.fatal_runs;
  }
  tally.entries_written += static_cast<long>(product.size() / kEntryBytes);
  count_lines(r.out, stdout_kinds,
              sizeof stdout_kinds / sizeof stdout_kinds[0]);
  count_lines(r.err, stderr_kinds,
              sizeof stderr_kinds / sizeof stderr_kinds[0]);
  return 0;
}

// The simulator's command line of set i: modes, FFT counts, spins, frames
// and on-board faults vary from set to set.
static std::vector<std::string> sim_command(int i, const std::string& d) {
  const int mode = i % 7;
  std::vector<std::string> a = {
      opt.sim,
      "--arx",
      d + "/day.arx",
      "--hk",
      d + "/hk.dat",
      "--sci",
      d + "/sci.dat",
      "--schk",
      d + "/schk.dat",
      "--cal",
      d + "/cal.txt",
      "--duration",
      std::to_string(opt.duration),
      "--seed",
      std::to_string(opt.seed + i),
      "--mode",
      std::to_string(mode),
      "--fft-count",
      std::to_string(1 + (i * 5) % 12),
      "--spin-period",
      std::to_string(3.8 + 0.05 * (i % 8)),
      "--hk-mode",
      std::to_string(i % 4),
      "--start",
      "2001-03-0" + std::to_string(1 + i % 9) + "T23:30:00"};
  if (i % 2 == 1) a.push_back("--despun");
  if (i % 3 != 2)
    a.insert(a.end(), {"--fault", "mixed-gain", "--fault", "fill"});
  if (mode == 0)
    a.insert(a.end(), {"--fault", "sun-spike", "--fault", "reset-spike",
                       "--fault", "lost-block"});
  if (mode != 6) a.insert(a.end(), {"--fault", "power-spike"});
  return a;
}

// Makes, damages and runs set i. Returns 0, or -1 after a finding or a set
// that could not be made.
static int soak_set(int i) {
  const std::string d = std::string(opt.dir) + "/set-" + std::to_string(i);
  mkdir(d.c_str(), 0755);
  const child_result sim = run_child(sim_command(i, d));
  if (sim.status != 0) {
    std::fprintf(stderr, "quorl-soak: quorl-sim failed for set %d:\n%s", i,
                 sim.err.c_str());
    return -1;
  }
  rng_state = opt.seed * 1000003ULL + static_cast<uint64_t>(i);
  const char* names[] = {"day.arx", "hk.dat", "sci.dat", "schk.dat"};
  for (int f = 0; f < 4; ++f) {
    const std::string path = d + "/" + names[f];
    bytes clean;
    if (read_whole(path, &clean) != 0) return -1;
    if (f == 0) tally.packets_in += 3 * count_archive_packets(clean);
    bytes damaged =
        f == 0 ? damage_archive(clean) : damage_ground_file(clean, f == 2);
    maybe_cut_file(&damaged);
    if (write_whole(path, damaged) != 0) return -1;
    // The archive is read by one run, each ground file by two.
    tally.bytes_in += static_cast<long>(damaged.size()) * (f == 0 ? 1 : 2);
  }
  const std::string cal = d + "/cal.txt";
  int r = 0;
  r |= soak_run(d, "archive path",
                {"-d", d + "/day.arx", "-p", d + "/schk.dat", "-c", cal, "-t",
                 std::to_string(i % 4)});
  r |=
      soak_run(d, "housekeeping/science path with pulses",
               {"-h", d + "/hk.dat", "-n", d + "/sci.dat", "-p",
                d + "/schk.dat", "-c", cal, "-t", std::to_string((i + 1) % 4)});
  r |= soak_run(d, "housekeeping/science path with correlators",
                {"-h", d + "/hk.dat", "-n", d + "/sci.dat", "-c", cal, "-t",
                 std::to_string((i + 2) % 4)});
  if (r == 0) {
    for (const char* name : names) std::remove((d + "/" + name).c_str());
    std::remove(cal.c_str());
    std::remove((d + "/product.bin").c_str());
    rmdir(d.c_str());
  }
  return r;
}

static void print_figures() {
  std::printf("\nsoak figures\n");
  std::printf("  sets                 %d of %d s each, seeds %llu..%llu\n",
              opt.sets, opt.duration, static_cast<unsigned long long>(opt.seed),
              static_cast<unsigned long long>(opt.seed + opt.sets - 1));
  std::printf(
      "  quorl runs           %ld (%ld complete, %ld fatal, %ld findings)\n",
      tally.runs, tally.complete_runs, tally.fatal_runs, tally.findings);
  std::printf("  damaged input read   %ld bytes\n", tally.bytes_in);
  std::printf(
      "  packets in           %ld (FFT packets of the clean sets, over all "
      "runs)\n",
      tally.packets_in);
  std::printf("  packets output       %ld (complete runs)\n",
              tally.packets_output);
  std::printf("  packets skipped      %ld (complete runs)\n",
              tally.packets_skipped);
  std::printf("  entries written      %ld (all runs)\n", tally.entries_written);
  std::printf("damage applied\n");
  std::printf("  bit flips            %ld\n", tally.bit_flips);
  std::printf("  lost records         %ld\n", tally.lost_records);
  std::printf("  records cut short    %ld\n", tally.short_records);
  std::printf("  lost telemetry blocks %ld\n", tally.lost_blocks);
  std::printf("  files cut off        %ld\n", tally.file_cuts);
  std::printf("diagnostics by kind (standard output)\n");
  for (const line_kind& k : stdout_kinds)
    std::printf("  %9ld  %s\n", k.count, k.fragment);
  std::printf("fatal ends by kind (standard error)\n");
  for (const line_kind& k : stderr_kinds)
    std::printf("  %9ld  %s\n", k.count, k.fragment);
}

static void print_usage() {
  std::printf(
      "usage: quorl-soak --quorl PROGRAM --sim PROGRAM [--sets N]\n"
      "                  [--duration S] [--seed N] [--dir DIR]\n"
      "Makes N simulated sets of S seconds (default 48 of 3600), damages\n"
      "them and runs quorl on each, in DIR (default soak-sets).\n");
}

// Takes the command line into opt. Returns 0, or -1 for a bad one.
static int parse_command_line(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--quorl")
      opt.quorl = value;
    else if (name == "--sim")
      opt.sim = value;
    else if (name == "--dir")
      opt.dir = value;
    else if (name == "--sets")
      opt.sets = std::atoi(value);
    else if (name == "--duration")
      opt.duration = std::atoi(value);
    else if (name == "--seed")
      opt.seed = std::strtoull(value, nullptr, 10);
    else
      return -1;
  }
  if (argc % 2 == 0 || opt.quorl == nullptr || opt.sim == nullptr ||
      opt.sets < 1 || opt.duration < 60)
    return -1;
  return 0;
}

int main(int argc, char** argv) {
  if (parse_command_line(argc, argv) != 0) {
    print_usage();
    return 2;
  }
  // A sanitizer report must not pass for quorl's own status 1; options the
  // caller set take precedence.
  setenv("ASAN_OPTIONS", "detect_leaks=1:exitcode=86", 0);
  setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:exitcode=86", 0);
  mkdir(opt.dir, 0755);
  int failed = 0;
  for (int i = 0; i < opt.sets; ++i) {
    if (soak_set(i) != 0) failed = 1;
    std::printf("set %d of %d done, %ld findings so far\n", i + 1, opt.sets,
                tally.findings);
    std::fflush(stdout);
  }
  print_figures();
  return failed;
}
