// The housekeeping/science path end to end: quorl run as a program on a
// small set of instrument housekeeping, science and spacecraft housekeeping
// files built with the project's encoders. A packet split over three
// instrument blocks, a stray last block and a single-block packet are timed
// from their housekeeping slots, get their spin phase from the spacecraft
// housekeeping SRPs and land in the product file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorl/bytes.h"
#include "quorl/product_layout.h"
#include "quorl/version.h"
#include "support/run_program.h"
#include "telemetry/fft_encoder.h"
#include "telemetry/ground_encoder.h"
#include "telemetry/srp_encoder.h"

namespace {

constexpr double kT0 = 978343200.0;  // 2001-01-01T10:00:00Z [s]

void append(std::vector<uint8_t>* file, const std::vector<uint8_t>& bytes) {
  file->insert(file->end(), bytes.begin(), bytes.end());
}

// One science record of a single telemetry block holding blocks, then fill.
std::vector<uint8_t> science(double time,
                             const std::vector<std::vector<uint8_t>>& blocks) {
  return encode_ground_record(
      time, encode_science_data({encode_telemetry_block(blocks, 400)}));
}

class HkSciRun : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    hk_ = dir_ + "/hk.dat";
    sci_ = dir_ + "/sci.dat";
    schk_ = dir_ + "/schk.dat";
    out_ = dir_ + "/product.bin";

    fft_packet_recipe a;  // de-spun, slot 4, 1 s after its HK record
    a.hk_slot = 100 % 8;
    a.mc_count = 900;
    a.fft_count = 5;
    fft_packet_recipe b;  // spinning, slot 5, 0.5 s after its HK record
    b.hk_slot = 101 % 8;
    b.mc_count = 450;
    b.fft_count = 5;
    b.frame_flag = 1;
    for (int band = 0; band < 27; ++band) b.power[1][band] = 40;

    std::vector<uint8_t> hk, sci, schk;
    for (int i = 0; i < 3; ++i)
      append(&hk, encode_ground_record(kT0 + i * 5.152,
                                       encode_hk_data(100 + i, 0, 1024)));
    std::vector<std::vector<uint8_t>> blocks =
        split_packet(encode_fft_packet(a), 40);
    blocks.push_back(sized_block(2, 1, 0, 70, 0));  // a stray last block
    append(&sci, science(kT0 - 5.0, blocks));
    append(&sci, science(kT0 + 0.152, {encode_fft_packet(b)}));
    append(&sci, science(kT0 + 5.304, {}));
    append(&schk, encode_srp_record(kT0, kT0 - 2.0, kT0 + 2.0));
    append(&schk, encode_srp_record(kT0 + 8, kT0 + 6.0, kT0 + 10.0));
    write_file(hk_, hk);
    write_file(sci_, sci);
    write_file(schk_, schk);
  }
  void TearDown() override { remove_temp_dir(dir_); }
  std::string dir_, hk_, sci_, schk_, out_;
};

TEST_F(HkSciRun, TimesReassemblesAndWritesPackets) {
  const program_result r =
      run_quorl({"-h", hk_, "-n", sci_, "-p", schk_, "-o", out_, "-v", "31"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      "QUORL version  " QUORL_VERSION
      "\n"
      "proc_hk: time 2001/01/01 10:00:00.000000, EW5RSCNT 100\n"
      "GetNewSRP (): SRP1 2001/01/01 09:59:58.000000, "
      "SRP2 2001/01/01 10:00:02.000000\n"
      // The split packet, de-spun on board, delivered in SR2 (frame 2).
      "ProcFFT: Pkt time 2001/01/01 10:00:01.000000, MC count  900, VS 1, "
      "spinphase -0.3562, FFT count  5\n"
      "2001/01/01 10:00:00.575000 2   1.58e-07   6.87e-08   2.48e-07   "
      "1.04e-07,  0.00e+00  -1.31e-07,  0.00e+00  -1.98e-07,  0.00e+00\n"
      "Error: (2001/01/01 09:59:55.000000) Middle or last block when single "
      "or first expected\n"
      "... blkpos = 2, source = 1, size = 70+0\n"
      "proc_hk: time 2001/01/01 10:00:05.152000, EW5RSCNT 101\n"
      "GetNewSRP (): SRP1 2001/01/01 10:00:06.000000, "
      "SRP2 2001/01/01 10:00:10.000000\n"
      // The single-block packet stays in the spinning frame (frame 0).
      "ProcFFT: Pkt time 2001/01/01 10:00:05.652000, MC count  450, VS 1, "
      "spinphase -0.1933, FFT count  5\n"
      "2001/01/01 10:00:05.227000 0   1.58e-07   5.07e-06   1.58e-07   "
      "8.96e-07,  0.00e+00   8.96e-07,  0.00e+00   1.58e-07,  0.00e+00\n"
      "proc_hk: time 2001/01/01 10:00:10.304000, EW5RSCNT 102\n"
      "proc_file_def: status -1 on HK file.\n"
      "Finished processing, 2 packets output, 0 skipped.\n");

  const std::vector<uint8_t> product = read_file(out_);
  ASSERT_EQ(product.size(), 2u * kEntryBytes);
  struct Word {
    int entry, word;
    unsigned value;
    const char* why;
  } words[] = {
      {0, kWordArchive6, 0, "no archive words on this path"},
      {0, kWordArchive10, 0, "no archive words on this path"},
      {0, kWordMillisecond, 575, "milliseconds of the spectrum time"},
      {0, kWordPhase, 2637, "spin phase -0.35625 in 1/4096 spin, low 12 bits"},
      {0, kWordFrame, 2, "SR2"},
      {0, kWordStatus, 0x0005, "status word"},
      {1, kWordSecond, 5, "second of the spectrum time"},
      {1, kWordPhase, 3305, "spin phase -0.19325 in 1/4096 spin, low 12 bits"},
      {1, kWordFrame, 0, "spinning antenna frame"},
      {1, kWordStatus, 0x0805, "status word with the frame flag"},
  };
  for (const Word& w : words) {
    SCOPED_TRACE(w.why);
    EXPECT_EQ(get_le16(&product[w.entry * kEntryBytes + 2 * w.word]), w.value);
  }
}

TEST_F(HkSciRun, CutScienceRecordIsFatal) {
  std::vector<uint8_t> sci = read_file(sci_);
  sci.resize(sci.size() - 10);
  write_file(sci_, sci);
  const program_result r = run_quorl({"-h", hk_, "-n", sci_, "-o", out_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "QUORL version  " QUORL_VERSION
                   "\n"
                   "proc_file: status -2 on science file.\n");
  EXPECT_EQ(r.err, "Fatal error processing HK/SCI files.\n");
  // The two packets before the cut record were written and stay.
  EXPECT_EQ(read_file(out_).size(), 2u * kEntryBytes);
}

}  // namespace
