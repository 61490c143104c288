// Housekeeping and science merge: catch-up and pairing bounds, the slot of
// each housekeeping record, the start/end window, the
// Resync and status lines, the telemetry block layout of a science record,
// the walk of a telemetry block (fill, overruns, the last byte), the one
// housekeeping buffer of the run, and a failing product file.
#include "input/hk_sci_merge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input/ground_record.h"
#include "input/hk_slots.h"
#include "input/reassembly.h"
#include "output/product_file.h"
#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "reference/spin_reference.h"
#include "support/pipeline_state.h"
#include "support/run_program.h"
#include "telemetry/fft_encoder.h"
#include "telemetry/ground_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using BlockList = std::vector<Bytes>;

constexpr double kStep = 5.15222168;  // between consecutive HK counters [s]

Bytes hk_record(double time, unsigned counter, int length = 64) {
  return encode_ground_record(time, encode_hk_data(counter, 0, 0, length));
}

// A 4-byte FFT packet named by its MC count; it reaches ProcFFT, which
// drops it for its length, and its time shows in the routing record.
Bytes tag(int mc_count, int hk_slot = 0) {
  return encode_packet(1, kUdef0, hk_slot, mc_count, {});
}

// Science data of one telemetry block of length bytes (below 1000).
Bytes one_block(const BlockList& blocks, int length = 200,
                int fill = kFillMarker) {
  return encode_science_data({encode_telemetry_block(blocks, length, fill)});
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Time that the reader gives for a ground record encoded at t [s].
double decoded_time(double t) {
  Bytes r = encode_ground_record(t, {0});
  FILE* f = fmemopen(r.data(), r.size(), "rb");  // read from memory
  uint8_t data[1];
  double time = 0.0;
  read_ground_record(f, 1, data, &time);
  std::fclose(f);
  return time;
}

// Packet times of the packets routed so far (the first eight).
std::vector<double> routed_times() {
  const routing_counts& c = get_routing_counts();
  std::vector<double> t;
  for (int i = 0; i < c.seen && i < kRoutedTrail; ++i)
    t.push_back(c.trail[i].time);
  return t;
}

class HkSciMerge : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    reset_pipeline_state();
  }
  void TearDown() override {
    close_files();
    if (product_file_is_open()) close_product_file();
    remove_temp_dir(dir_);
  }
  void close_files() {
    if (hk_) std::fclose(hk_);
    if (sci_) std::fclose(sci_);
    hk_ = sci_ = nullptr;
  }
  // Writes both files and runs proc_file over them, capturing the output
  // into out_. Returns its result.
  int run(const Bytes& hk, const Bytes& sci, int verbosity = 0,
          int start_sod = 0, int end_sod = 86400) {
    close_files();
    write_file(dir_ + "/hk", hk);
    write_file(dir_ + "/sci", sci);
    hk_ = std::fopen((dir_ + "/hk").c_str(), "rb");
    sci_ = std::fopen((dir_ + "/sci").c_str(), "rb");
    run_options o = get_run_options();
    o.verbosity = verbosity;
    o.start_sod = start_sod;
    o.end_sod = end_sod;
    set_run_options(o);
    testing::internal::CaptureStdout();
    const int r = proc_file(hk_, sci_, start_sod, end_sod);
    out_ = testing::internal::GetCapturedStdout();
    return r;
  }
  std::string dir_;
  FILE* hk_ = nullptr;
  FILE* sci_ = nullptr;
  std::string out_;
};

TEST_F(HkSciMerge, CatchUpStopsAtExactly6152BeforeAndPairs) {
  const double paired = decoded_time(93.848);
  ASSERT_EQ(100.0 - 6.152, paired);  // the bound is met exactly
  const Bytes sci = concat({encode_ground_record(50.0, one_block({tag(1)})),
                            encode_ground_record(93.848, one_block({tag(2)})),
                            encode_ground_record(97.0, one_block({tag(3)}))});
  EXPECT_EQ(run(hk_record(100.0, 0), sci, kVerboseTelemetry), 1);
  // Two science records read for the first HK record: one in excess.
  EXPECT_EQ(out_,
            "Resync: (00:01:40) 1 excess science blocks read.\n"
            "proc_file_def: status -1 on HK file.\n");
  EXPECT_EQ(routed_times(), std::vector<double>({2 / 900.0 + 100.0}));
}

TEST_F(HkSciMerge, ScienceExactly4152BeforeIsNotPaired) {
  ASSERT_EQ(100.0 - 4.152, decoded_time(95.848));
  const Bytes sci = encode_ground_record(95.848, one_block({tag(7, 1)}));

  EXPECT_EQ(run(hk_record(100.0, 0), sci, kVerboseHk | kVerboseTelemetry), 1);
  EXPECT_EQ(out_, "proc_file_def: status -1 on HK file.\n");
  EXPECT_EQ(get_routing_counts().seen, 0);

  // The next HK record, a second later, pairs it; the count of excess
  // records has gone below zero by then.
  reset_pipeline_state();
  EXPECT_EQ(run(concat({hk_record(100.0, 0), hk_record(101.0, 1)}), sci,
                kVerboseHk | kVerboseTelemetry),
            1);
  EXPECT_EQ(out_,
            "proc_hk: time 1970/01/01 00:01:41.000000, EW5RSCNT 1\n"
            "Resync: (00:01:41) -1 excess science blocks read.\n"
            "proc_file_def: status -1 on HK file.\n");
  EXPECT_EQ(routed_times(), std::vector<double>({7 / 900.0 + 101.0}));
}

TEST_F(HkSciMerge, ResyncCountIsKeptWithoutItsVerbosityBit) {
  // Three science records for the first HK record, one for the second:
  // without bit 0x10 the count is not reset, so nothing is printed.
  const Bytes sci = concat({encode_ground_record(10.0, one_block({tag(1)})),
                            encode_ground_record(20.0, one_block({tag(2)})),
                            encode_ground_record(30.0, one_block({tag(3)})),
                            encode_ground_record(36.0, one_block({tag(4)}))});
  const Bytes hk = concat({hk_record(35.0, 0), hk_record(41.0, 1)});
  EXPECT_EQ(run(hk, sci, kVerboseHk), 1);
  EXPECT_EQ(out_,
            "proc_hk: time 1970/01/01 00:00:35.000000, EW5RSCNT 0\n"
            "proc_hk: time 1970/01/01 00:00:41.000000, EW5RSCNT 1\n"
            "proc_file_def: status -1 on HK file.\n");

  reset_pipeline_state();
  EXPECT_EQ(run(hk, sci, kVerboseTelemetry), 1);
  EXPECT_EQ(out_,
            "Resync: (00:00:35) 2 excess science blocks read.\n"
            "proc_file_def: status -1 on HK file.\n");
}

TEST_F(HkSciMerge, PacketsSeeTheSlotOfTheirOwnHkRecord) {
  fft_packet_recipe recipe;
  recipe.hk_slot = 1;
  recipe.mc_count = 450;
  recipe.udef1 = 1;
  const Bytes packet = encode_fft_packet(recipe);
  const Bytes sci =
      encode_ground_record(95.0, one_block({packet, tag(9, 0)}, 400));
  EXPECT_EQ(run(hk_record(100.0, 9), sci, kVerbosePacket), 1);
  EXPECT_EQ(
      out_,
      "ProcFFT: Pkt time 1970/01/01 00:01:40.500000, MC count  450, VS 0, "
      "spinphase  0.0000, FFT count  1\n"
      "proc_file_def: status -1 on HK file.\n");
  // Slot 0 was back-filled one step before the record's own slot 1.
  EXPECT_EQ(routed_times(), std::vector<double>({450 / 900.0 + 100.0,
                                                 9 / 900.0 + (100.0 - kStep)}));
}

TEST_F(HkSciMerge, StartAndEndWindow) {
  // HK records at seconds of day 10 to 50, each paired with a science
  // record 5 s before it; -s 20 -e 30.
  std::vector<Bytes> hk, sci;
  for (int i = 0; i < 5; ++i) {
    const double t = 10.0 * (i + 1);
    hk.push_back(hk_record(t, i));
    sci.push_back(encode_ground_record(t - 5.0, one_block({tag(i, i)})));
  }
  EXPECT_EQ(run(concat(hk), concat(sci), kVerboseHk, 20, 30), 1);
  EXPECT_EQ(out_,
            "proc_hk: time 1970/01/01 00:00:20.000000, EW5RSCNT 1\n"
            "proc_hk: time 1970/01/01 00:00:30.000000, EW5RSCNT 2\n"
            "proc_hk: time 1970/01/01 00:00:40.000000, EW5RSCNT 3\n");
  EXPECT_EQ(routed_times(),
            std::vector<double>(
                {1 / 900.0 + 20.0, 2 / 900.0 + 30.0, 3 / 900.0 + 40.0}));
  // The record before the window still set its slot; the one after the
  // record that ended the run was never read.
  EXPECT_EQ(hk_time_slot(0), 10.0);
  EXPECT_EQ(std::ftell(hk_), static_cast<long>(4 * hk[0].size()));
}

TEST_F(HkSciMerge, UnpairedHkRecordNeverEndsTheRun) {
  // The HK record at 40 s lies past -e 30 but has no science record
  // within 4.152 s; the one at 50 s ends the run.
  const Bytes hk = concat({hk_record(20.0, 0), hk_record(40.0, 1),
                           hk_record(50.0, 2), hk_record(60.0, 3)});
  const Bytes sci =
      concat({encode_ground_record(15.0, one_block({tag(1, 0)})),
              encode_ground_record(36.0, one_block({tag(2, 1)})),
              encode_ground_record(45.0, one_block({tag(3, 2)}))});
  EXPECT_EQ(run(hk, sci, kVerboseHk, 0, 30), 1);
  EXPECT_EQ(out_,
            "proc_hk: time 1970/01/01 00:00:20.000000, EW5RSCNT 0\n"
            "proc_hk: time 1970/01/01 00:00:50.000000, EW5RSCNT 2\n");
  EXPECT_EQ(routed_times(),
            std::vector<double>({1 / 900.0 + 20.0, 3 / 900.0 + 50.0}));
}

TEST_F(HkSciMerge, StatusLinesAtTheEndOrAtAMalformedRecord) {
  const Bytes sci_ok = encode_ground_record(95.0, one_block({tag(1)}));
  Bytes sci_cut = sci_ok;
  sci_cut.resize(sci_cut.size() - 1);
  struct Row {
    const char* what;
    Bytes hk, sci;
    int result;
    const char* out;
  } rows[] = {
      {"empty HK file",
       {},
       sci_ok,
       1,
       "proc_file_def: status -1 on HK file.\n"},
      {"HK record longer than 256 bytes",
       encode_ground_record(100.0, Bytes(257, 0)), sci_ok, 0,
       "proc_file_def: status -2 on HK file.\n"},
      {"HK record without data", encode_ground_record(100.0, {}), sci_ok, 0,
       "proc_file_def: status -2 on HK file.\n"},
      {"empty science file",
       hk_record(100.0, 4),
       {},
       1,
       "proc_file: status -1 on science file.\n"},
      {"science record cut short", hk_record(100.0, 4), sci_cut, 0,
       "proc_file: status -2 on science file.\n"},
      {"science record without data", hk_record(100.0, 4),
       encode_ground_record(95.0, {}), 0,
       "proc_file: status -2 on science file.\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    reset_pipeline_state();
    EXPECT_EQ(run(r.hk, r.sci, kVerboseHk), r.result);
    EXPECT_EQ(out_, r.out);  // no proc_hk line: nothing was processed
    EXPECT_EQ(get_routing_counts().seen, 0);
    // An HK record whose science catch-up failed is not stored.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(hk_time_slot(k), 0.0);
  }
}

TEST_F(HkSciMerge, ScienceRecordIsCutInto1Or10Or62TelemetryBlocks) {
  struct Row {
    int sci_length;  // [bytes]
    int count;       // telemetry blocks
    int length;      // of each [bytes]
  } rows[] = {
      {999, 1, 999},    {1000, 10, 100},  {18971, 10, 1897},  // 1 byte ignored
      {18972, 62, 306}, {20000, 62, 322},  // 36 bytes ignored
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sci_length);
    reset_pipeline_state();
    // Zero bytes end the walk of each telemetry block after its one packet,
    // which sits at the block's first byte and is named by its number.
    Bytes data(r.sci_length, 0);
    for (int i = 0; i < r.count; ++i) {
      const Bytes p = tag(i + 1);
      std::copy(p.begin(), p.end(), data.begin() + i * r.length);
    }
    // A packet in the bytes that belong to no telemetry block.
    const int rest = r.sci_length - r.count * r.length;
    if (rest >= 4) {
      const Bytes p = tag(100);
      std::copy(p.begin(), p.end(), data.begin() + r.count * r.length);
    }
    EXPECT_EQ(run(hk_record(100.0, 0), encode_ground_record(95.0, data),
                  kVerboseTelemetry),
              1);
    EXPECT_EQ(out_, "proc_file_def: status -1 on HK file.\n");
    const routing_counts& c = get_routing_counts();
    EXPECT_EQ(c.seen, r.count);
    EXPECT_EQ(c.last_time, r.count / 900.0 + 100.0);
    for (int i = 0; i < c.seen && i < kRoutedTrail; ++i)
      EXPECT_EQ(c.trail[i].time, (i + 1) / 900.0 + 100.0) << i;
  }
}

TEST_F(HkSciMerge, WalkOfATelemetryBlock) {
  const char kOverrun[] =
      "Error: (1970/01/01 00:01:35.000000) Instrument block overruns "
      "telemetry block\n";
  const Bytes after = tag(9);  // must never be reached
  const Bytes tag2 = tag(2);
  const Bytes tag2_payload(tag2.begin() + 2, tag2.end());  // hk_slot, MC
  struct Row {
    const char* what;
    Bytes data;
    std::vector<double> times;  // of the packets routed
    std::string out;            // before the HK status line, at 0x10
  } rows[] = {
      {"fill marker 0xFF 0xFF ends the walk",
       one_block({tag(1), {0xFF, 0xFF}, after}),
       {1 / 900.0 + 100.0},
       ""},
      {"two zero bytes end the walk",
       one_block({tag(1), {0x00, 0x00}, after}, 200, kFillZeros),
       {1 / 900.0 + 100.0},
       ""},
      {"an empty first block is handed on and joined",
       one_block({encode_instrument_block(1, 1, kUdef0, {}),
                  encode_instrument_block(2, 1, 0, tag2_payload)}),
       {2 / 900.0 + 100.0},
       ""},
      {"a block that fills the rest exactly",
       one_block({tag(1), encode_packet(1, kUdef0, 0, 2, Bytes(192, 0xFF))}),
       {1 / 900.0 + 100.0, 2 / 900.0 + 100.0},
       ""},
      // Ten telemetry blocks of 100 bytes: the 98-byte block after the
      // first packet of the first one overruns by 2 bytes, and the rest of
      // that telemetry block goes with it; the second is walked as usual.
      {"overrun drops the rest of its telemetry block only",
       encode_science_data(
           {encode_telemetry_block(
                {tag(1), encode_packet(1, kUdef0, 0, 8, Bytes(94, 0))}, 100),
            encode_telemetry_block({tag(2), tag(3)}, 100),
            encode_telemetry_block({}, 100), encode_telemetry_block({}, 100),
            encode_telemetry_block({}, 100), encode_telemetry_block({}, 100),
            encode_telemetry_block({}, 100), encode_telemetry_block({}, 100),
            encode_telemetry_block({}, 100), encode_telemetry_block({}, 100)}),
       {1 / 900.0 + 100.0, 2 / 900.0 + 100.0, 3 / 900.0 + 100.0},
       kOverrun},
      // Ten telemetry blocks of 101 bytes: one byte is left after a
      // 100-byte packet. With the next telemetry block's first byte it
      // would read as an overrunning header.
      {"one byte left ends the walk without a message",
       encode_science_data(
           {encode_telemetry_block(
                {encode_packet(1, kUdef0, 0, 1, Bytes(96, 0)), {0x08}}, 101),
            encode_telemetry_block({tag(2)}, 101),
            encode_telemetry_block({}, 101), encode_telemetry_block({}, 101),
            encode_telemetry_block({}, 101), encode_telemetry_block({}, 101),
            encode_telemetry_block({}, 101), encode_telemetry_block({}, 101),
            encode_telemetry_block({}, 101), encode_telemetry_block({}, 101)}),
       {1 / 900.0 + 100.0, 2 / 900.0 + 100.0},
       ""},
      // Ten telemetry blocks of 100 bytes: an empty first block in the
      // last two bytes of the first is handed on, and its last block
      // follows in the second.
      {"an empty first block in the last two bytes",
       encode_science_data(
           {encode_telemetry_block(
                {encode_packet(1, kUdef0, 0, 1, Bytes(94, 0)),
                 encode_instrument_block(1, 1, kUdef0, {})},
                100),
            encode_telemetry_block(
                {encode_instrument_block(2, 1, 0, tag2_payload)}, 100),
            encode_telemetry_block({}, 100), encode_telemetry_block({}, 100),
            encode_telemetry_block({}, 100), encode_telemetry_block({}, 100),
            encode_telemetry_block({}, 100), encode_telemetry_block({}, 100),
            encode_telemetry_block({}, 100), encode_telemetry_block({}, 100)}),
       {1 / 900.0 + 100.0, 2 / 900.0 + 100.0},
       ""},
      {"a science record of one byte", {0x08}, {}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    reset_pipeline_state();
    EXPECT_EQ(run(hk_record(100.0, 0), encode_ground_record(95.0, r.data),
                  kVerboseTelemetry),
              1);
    EXPECT_EQ(out_, r.out + "proc_file_def: status -1 on HK file.\n");
    EXPECT_EQ(routed_times(), r.times);
  }
}

TEST_F(HkSciMerge, OneHkBufferForTheWholeRun) {
  // The second HK record holds only 4 bytes: proc_hk still finds the SRP
  // delay (0x800 / 4096) and mode that the first one left in the buffer.
  const Bytes hk =
      concat({encode_ground_record(20.0, encode_hk_data(5, 2, 0x800)),
              encode_ground_record(30.0, encode_hk_data(6, 0, 0, 4))});
  const Bytes sci = concat({encode_ground_record(15.0, one_block({tag(1)})),
                            encode_ground_record(25.0, one_block({tag(2)}))});
  EXPECT_EQ(run(hk, sci, kVerboseHk), 1);
  EXPECT_EQ(out_,
            "proc_hk: time 1970/01/01 00:00:20.000000, EW5RSCNT 5\n"
            "proc_hk: time 1970/01/01 00:00:30.000000, EW5RSCNT 6\n"
            "proc_file_def: status -1 on HK file.\n");
  EXPECT_EQ(get_spin_state().srp_delay, 0.5);
  EXPECT_EQ(get_spin_state().hk_mode, 2);
}

TEST_F(HkSciMerge, StopsOnceTheProductFileHasFailed) {
  // A device that takes no bytes: the write that overflows the product
  // file's buffer fails, after some 64 entries.
  fft_packet_recipe recipe;
  recipe.udef1 = 1;  // no spike tests
  const Bytes packet = encode_fft_packet(recipe);
  std::vector<Bytes> hk, sci;
  for (int i = 0; i < 40; ++i) {
    const double t = 10.0 * (i + 1);
    hk.push_back(hk_record(t, i));
    sci.push_back(encode_ground_record(
        t - 5.0, one_block({packet, packet, packet, packet, packet}, 900)));
  }
  ASSERT_EQ(open_product_file("/dev/full"), 0);
  EXPECT_EQ(run(concat(hk), concat(sci)), 1);
  EXPECT_EQ(out_, "");  // no status line: the driver reports the failure
  EXPECT_EQ(product_file_failed(), 1);
  // Nothing after the failing packet was handed on.
  const long hk_read = std::ftell(hk_) / static_cast<long>(hk[0].size());
  EXPECT_LT(hk_read, 40);
  EXPECT_EQ(packets_output(), get_routing_counts().fft_packets);
  EXPECT_GT(packets_output(), 5 * (hk_read - 1));
  EXPECT_LE(packets_output(), 5 * hk_read);
  EXPECT_EQ(close_product_file(), -1);
}

}  // namespace
