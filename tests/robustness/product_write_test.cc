// Writes of the spectral product file that fail. quorl runs as a program
// on both input paths with its product file on a full device, under a file
// size limit that stops the writes after k entries, and with an output path
// that cannot be created. A failed write must end the run with the write
// error and status 1, never with the summary line, and every byte that did
// reach the file must be the uncut run's own: entries written before the
// failure stay whole.
#include <fcntl.h>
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
#include "telemetry/ground_encoder.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr double kT0 = 978343200.0;   // 2001-01-01T10:00:00Z [s]
constexpr int kPacketsPerRecord = 5;  // FFT packets per science record
constexpr int kManyPackets = 70;      // more entries than a 64 KiB buffer
const char kBanner[] = "QUORL version  " QUORL_VERSION "\n";

void append(bytes* to, const bytes& more) {
  to->insert(to->end(), more.begin(), more.end());
}

fft_packet_recipe packet(int n) {
  fft_packet_recipe r;
  r.fft_count = 5;
  r.hk_slot = (100 + n / kPacketsPerRecord) % 8;
  r.mc_count = 100 + 700 * (n % kPacketsPerRecord);
  for (int b = 0; b < kBands; ++b)
    r.power[1][b] = static_cast<uint8_t>((n * 7 + b) % 200);
  return r;
}

// An archive of count accepted packets, one second apart.
bytes archive_of(int count) {
  bytes arx;
  for (int n = 0; n < count; ++n) {
    archive_fields f;
    f.hour = 10;
    f.minute = n / 60;
    f.second = n % 60;
    const bytes p = encode_fft_packet(packet(n));
    f.payload.assign(p.begin() + 4, p.end());
    append(&arx, encode_archive_record(f));
  }
  return arx;
}

// Housekeeping and science files carrying count packets, five to each
// science record, each record paired with its housekeeping record.
void hk_sci_of(int count, bytes* hk, bytes* sci) {
  const int records = (count + kPacketsPerRecord - 1) / kPacketsPerRecord;
  for (int i = 0; i <= records; ++i)
    append(hk, encode_ground_record(kT0 + i * 5.152,
                                    encode_hk_data(100 + i, 0, 1024, 40)));
  for (int i = 0; i < records; ++i) {
    std::vector<bytes> blocks;
    for (int n = i * kPacketsPerRecord;
         n < count && n < (i + 1) * kPacketsPerRecord; ++n)
      blocks.push_back(encode_fft_packet(packet(n)));
    append(sci,
           encode_ground_record(
               kT0 + i * 5.152 - 5.0,
               encode_science_data({encode_telemetry_block(blocks, 900)})));
  }
}

// Reads everything from both pipes until the child closes them.
void drain(int out_fd, int err_fd, std::string* out, std::string* err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* text[2] = {out, err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) return;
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
}

// Runs quorl with args under a file size limit of limit bytes, with the
// signal of an exceeded limit ignored, so that the write that passes the
// limit fails with an error instead of killing the program. Standard output
// and error go through pipes, which the limit does not touch.
program_result run_with_file_limit(const std::vector<std::string>& args,
                                   rlim_t limit) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(QUORL_BINARY));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2];
  program_result r{-1, "", ""};
  if (pipe(out) != 0) return r;
  if (pipe(err) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit size_limit = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(127);
    setenv("TZ", "Europe/Berlin", 1);
    execv(QUORL_BINARY, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  drain(out[0], err[0], &r.out, &r.err);
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
    r.status = WEXITSTATUS(wstatus);
  return r;
}

class ProductWrite : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    out_ = dir_ + "/product.bin";
    for (int count : {2, kManyPackets}) {
      const std::string n = std::to_string(count);
      write_file(dir_ + "/" + n + ".arx", archive_of(count));
      bytes hk, sci;
      hk_sci_of(count, &hk, &sci);
      write_file(dir_ + "/" + n + ".hk", hk);
      write_file(dir_ + "/" + n + ".sci", sci);
    }
  }
  void TearDown() override { remove_temp_dir(dir_); }

  // The input options of a path with count packets.
  std::vector<std::string> inputs(bool archive, int count) const {
    const std::string base = dir_ + "/" + std::to_string(count);
    if (archive) return {"-d", base + ".arx"};
    return {"-h", base + ".hk", "-n", base + ".sci"};
  }

  std::string dir_, out_;
};

TEST_F(ProductWrite, FullDeviceEndsWithTheWriteError) {
  // The small runs fail when the file is closed, the large ones when the
  // stream buffer first fills, in the middle of the input.
  struct Case {
    bool archive;
    int count;
  } cases[] = {
      {true, 2}, {true, kManyPackets}, {false, 2}, {false, kManyPackets}};
  for (const Case& c : cases) {
    SCOPED_TRACE((c.archive ? "archive, " : "housekeeping/science, ") +
                 std::to_string(c.count) + " packets");
    std::vector<std::string> args = inputs(c.archive, c.count);
    args.insert(args.end(), {"-o", "/dev/full"});
    const program_result r = run_quorl(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing output file '/dev/full'\n");
    EXPECT_EQ(r.out.find("Finished processing"), std::string::npos) << r.out;
  }
}

TEST_F(ProductWrite, FileSizeLimitKeepsWhatWasWritten) {
  for (bool archive : {true, false}) {
    std::vector<std::string> args = inputs(archive, kManyPackets);
    args.insert(args.end(), {"-o", out_});
    const program_result uncut = run_quorl(args);
    ASSERT_EQ(uncut.status, 0) << uncut.err;
    const bytes whole = read_file(out_);
    ASSERT_EQ(whole.size(), kManyPackets * kEntryBytes);

    // Limits around entry boundaries, around stream buffers of 64 and 256
    // KiB and around the end of the whole product.
    const rlim_t total = whole.size();
    const rlim_t limits[] = {0,
                             1,
                             kEntryBytes - 1,
                             kEntryBytes,
                             kEntryBytes + 1,
                             20 * kEntryBytes,
                             65535,
                             65536,
                             65537,
                             262143,
                             262144,
                             262145,
                             total - kEntryBytes - 1,
                             total - 1,
                             total,
                             total + 4096};
    for (rlim_t limit : limits) {
      SCOPED_TRACE(
          (archive ? "archive, limit " : "housekeeping/science, limit ") +
          std::to_string(limit));
      const program_result r = run_with_file_limit(args, limit);
      const bytes product = read_file(out_);
      if (limit >= whole.size()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(product, whole);
        continue;
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error writing output file '" + out_ + "'\n");
      EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
      EXPECT_EQ(r.out.find("Finished processing"), std::string::npos);
      // Every byte the limit let through is the uncut run's: the entries
      // before the failed write are complete and correct.
      EXPECT_LE(product.size(), limit);
      EXPECT_TRUE(std::equal(product.begin(), product.end(), whole.begin()));
    }
  }
}

TEST_F(ProductWrite, OutputPathThatCannotBeCreated) {
  const std::string plain = dir_ + "/2.arx";  // a file, not a directory
  const std::string paths[] = {
      dir_ + "/no-such-directory/product.bin",  // missing directory
      dir_,                                     // a directory itself
      plain + "/product.bin",                   // below a plain file
      "",                                       // an empty name
  };
  for (bool archive : {true, false}) {
    for (const std::string& path : paths) {
      SCOPED_TRACE((archive ? "archive, '" : "housekeeping/science, '") + path +
                   "'");
      std::vector<std::string> args = inputs(archive, 2);
      args.insert(args.end(), {"-o", path});
      const program_result r = run_quorl(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, kBanner);
      EXPECT_EQ(r.err, "Can't open output file '" + path + "'\n");
    }
  }
}

}  // namespace
