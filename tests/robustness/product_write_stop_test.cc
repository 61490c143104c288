// Where a failed write of the product file stops a run that prints per
// packet, and the same failures when the writes run ahead of the
// computation. With a diagnostic verbosity the product is written in step,
// 64 KiB at a time by the entry that reaches past them, and the run stops
// right after the packet whose entry made the failed write: its per-packet
// line is the last one printed. Without diagnostics a writer thread runs
// ahead; the messages, the status and every byte that reached the file are
// those of the run in step, also where the input ends with lines of its
// own (the housekeeping file's end, an archive cut inside its last record)
// and the failed write lies in the last steps of the file.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quorl/product_layout.h"
#include "quorl/version.h"
#include "support/run_program.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/fft_encoder.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int kPackets = 300;       // 306,000 bytes of product
constexpr long kStepBytes = 65536;  // writes in step [bytes]
constexpr long kBlockBytes = 512;   // unit of the shell's ulimit -f [bytes]
const char kLineStart[] = "ProcFFT: Pkt time ";

// An archive of count accepted packets, one second apart, varied powers.
bytes archive_of(int count) {
  bytes arx;
  for (int n = 0; n < count; ++n) {
    fft_packet_recipe r;
    r.fft_count = 5;
    r.mc_count = 100 + 700 * (n % 5);
    for (int b = 0; b < kBands; ++b)
      r.power[1][b] = static_cast<uint8_t>((n * 7 + b) % 200);
    archive_fields f;
    f.hour = 10;
    f.minute = n / 60;
    f.second = n % 60;
    const bytes p = encode_fft_packet(r);
    f.payload.assign(p.begin() + 4, p.end());
    const bytes record = encode_archive_record(f);
    arx.insert(arx.end(), record.begin(), record.end());
  }
  return arx;
}

int count_lines(const std::string& out) {
  int n = 0;
  for (size_t at = out.find(kLineStart); at != std::string::npos;
       at = out.find(kLineStart, at + 1))
    ++n;
  return n;
}

// Runs quorl with args under a file size limit of blocks x 512 bytes, the
// signal of an exceeded limit ignored; standard output and error go
// through pipes, which the limit does not touch.
program_result run_limited(const std::vector<std::string>& args, long blocks) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(QUORL_BINARY));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  program_result r{-1, "", ""};
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = static_cast<rlim_t>(blocks) * kBlockBytes;
    const rlimit size_limit = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(127);
    execv(QUORL_BINARY, argv.data());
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
      char chunk[4096];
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
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
    r.status = WEXITSTATUS(wstatus);
  return r;
}

class ProductWriteStop : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    write_file(dir_ + "/p.arx", archive_of(kPackets));
    out_ = dir_ + "/product.bin";
  }
  void TearDown() override { remove_temp_dir(dir_); }
  std::vector<std::string> args(const char* verbosity) const {
    return {"-d", dir_ + "/p.arx", "-v", verbosity, "-o", out_};
  }
  std::string dir_, out_;
};

TEST_F(ProductWriteStop, InStepTheLastLineIsThatOfTheFailingEntry) {
  const program_result uncut = run_quorl(args("2"));
  ASSERT_EQ(uncut.status, 0) << uncut.err;
  ASSERT_EQ(count_lines(uncut.out), kPackets);
  const bytes whole = read_file(out_);
  ASSERT_EQ(whole.size(), static_cast<size_t>(kPackets) * kEntryBytes);

  // Limits below, at and above 64 KiB steps, and in the last, partial step
  // which only the close writes.
  const long limits[] = {0, 1, 127, 128, 129, 255, 256, 384, 511, 512, 597};
  for (long blocks : limits) {
    const long limit = blocks * kBlockBytes;
    SCOPED_TRACE("limit " + std::to_string(limit));
    const program_result r = run_limited(args("2"), blocks);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing output file '" + out_ + "'\n");
    EXPECT_EQ(r.out.find("Finished processing"), std::string::npos);
    // The 64 KiB step holding the first byte past the limit is written by
    // the entry that holds the step's end, or at the close.
    const long step_end = (limit / kStepBytes + 1) * kStepBytes;
    const long failing_entry = step_end / kEntryBytes;
    const int lines = failing_entry < kPackets
                          ? static_cast<int>(failing_entry) + 1
                          : kPackets;
    EXPECT_EQ(count_lines(r.out), lines);
    const bytes product = read_file(out_);
    EXPECT_EQ(product.size(), static_cast<size_t>(limit));
    EXPECT_TRUE(std::equal(product.begin(), product.end(), whole.begin()));
  }
}

TEST_F(ProductWriteStop, RunningAheadEndsAsInStep) {
  // Verbosity 0 (the writer thread) and 16 (no line on this input, in
  // step): the same status, messages and bytes under every limit.
  const long limits[] = {0, 100, 128, 300, 597, 598, 1000};
  for (long blocks : limits) {
    SCOPED_TRACE("limit " + std::to_string(blocks * kBlockBytes));
    const program_result step = run_limited(args("16"), blocks);
    const bytes step_bytes = read_file(out_);
    const program_result ahead = run_limited(args("0"), blocks);
    EXPECT_EQ(ahead.status, step.status);
    EXPECT_EQ(ahead.out, step.out);
    EXPECT_EQ(ahead.err, step.err);
    EXPECT_EQ(read_file(out_), step_bytes);
  }
  // A device that takes nothing.
  std::vector<std::string> a = args("0");
  a.back() = "/dev/full";
  const program_result full = run_quorl(a);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out, "QUORL version  " QUORL_VERSION "\n");
  EXPECT_EQ(full.err, "Error writing output file '/dev/full'\n");
}

// The ends of a run with lines of their own: the housekeeping/science
// path's end-of-file line, and an archive cut inside its last record (a
// fatal error at its end). A write failing in a step the run in step
// writes before that end stops it before the line; one in the last,
// partial step only the close writes comes after the line.
TEST_F(ProductWriteStop, RunningAheadEndsAsInStepBeforeTheLastLines) {
  const std::string d = dir_ + "/";
  const program_result sim =
      run_sim({"--arx", d + "s.arx", "--hk", d + "s.hk", "--sci", d + "s.sci",
               "--schk", d + "s.schk", "--duration", "320"});
  ASSERT_EQ(sim.status, 0) << sim.err;
  bytes cut = read_file(d + "s.arx");
  ASSERT_GT(cut.size(), 100u);
  cut.resize(cut.size() - 100);
  write_file(d + "cut.arx", cut);
  struct input {
    const char* name;
    std::vector<std::string> args;
    const char* last_line;  // the line at the input's end
  };
  const input inputs[] = {
      {"hk/sci",
       {"-h", d + "s.hk", "-n", d + "s.sci", "-p", d + "s.schk"},
       "proc_file_def: status -1 on HK file."},
      {"cut archive", {"-d", d + "cut.arx", "-p", d + "s.schk"}, "Fatal error"},
  };
  for (const input& in : inputs) {
    SCOPED_TRACE(in.name);
    std::vector<std::string> args = in.args;
    args.insert(args.end(), {"-v", "16", "-o", out_});
    const program_result uncut = run_quorl(args);
    ASSERT_NE((uncut.out + uncut.err).find(in.last_line), std::string::npos);
    const long size = static_cast<long>(read_file(out_).size());
    ASSERT_GT(size, 4 * kStepBytes);
    // Each step's end and a block either side, the last, partial step,
    // and no limit at all.
    std::vector<long> limits = {0};
    for (long end = kStepBytes; end < size; end += kStepBytes)
      limits.insert(limits.end(), {end / kBlockBytes - 1, end / kBlockBytes,
                                   end / kBlockBytes + 1});
    limits.insert(limits.end(), {size / kBlockBytes, size / kBlockBytes + 1});
    for (long blocks : limits) {
      SCOPED_TRACE("limit " + std::to_string(blocks * kBlockBytes));
      args[args.size() - 3] = "16";
      const program_result step = run_limited(args, blocks);
      const bytes step_bytes = read_file(out_);
      args[args.size() - 3] = "0";
      const program_result ahead = run_limited(args, blocks);
      EXPECT_EQ(ahead.status, step.status);
      EXPECT_EQ(ahead.out, step.out);
      EXPECT_EQ(ahead.err, step.err);
      EXPECT_EQ(read_file(out_), step_bytes);
    }
  }
}

}  // namespace
