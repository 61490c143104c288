// Packet re-assembly and routing: every row of the re-assembly state
// table with its messages, sequence checks, the 4096/4097 bound, packets
// too short for their header or handler, the packet time from slot and MC
// count, and routing by source.
#include "input/reassembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/hk_slots.h"
#include "quorl/run_options.h"
#include "reference/spin_reference.h"
#include "spectral/screening.h"
#include "support/pipeline_state.h"
#include "telemetry/fft_encoder.h"
#include "telemetry/ground_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 1000.25 s after the start of 1970 is 16 min 40.25 s, which is why the expected messages read
// 1970/01/01 00:16:40.250000.
constexpr double kTime = 1000.25;  // science record time [s]

// The numeric values matter: they go into the top two bits of a block's first byte and come back
// as blkpos in the expected messages.
constexpr int S = 0;  // single
constexpr int F = 1;  // first
constexpr int L = 2;  // last
constexpr int M = 3;  // middle

// An instrument block as the re-assembly receives it.
struct Block {
  int blkpos;
  int source;
  int sequence;  // bits 2-1
  // Must be at least 2, the bytes of the block header; a block of exactly 2 bytes has no payload.
  int size;      // [bytes], header included
};

// The block's bytes: its header (word count from the size) and zero bytes,
// so every packet it starts has hk_slot 0 and MC count 0.
Bytes block_bytes(const Block& b) {
  Bytes bytes(b.size, 0);
  // The division drops an odd byte: sizes 96 and 97 both give 47 words. The odd byte reaches the
  // re-assembly only through the length argument, so a result of 4095 bytes shows that this
  // argument is what counts.
  encode_block_header(b.blkpos, b.source, b.sequence, (b.size - 2) / 2,
                      bytes.data());
  return bytes;
}

// Starts from the options in force, so that everything but the verbosity stays as it was.
void set_verbosity(int verbosity) {
  run_options o = get_run_options();
  o.verbosity = verbosity;
  set_run_options(o);
}

// The routines under test keep their state between calls, so each test starts from a full reset.
// Tests that loop over rows reset again themselves, because SetUp runs once per test and not once
// per row.
class Reassembly : public testing::Test {
 protected:
  void SetUp() override { reset_pipeline_state(); }
};

// What a handed-on packet looked like: source, length, handler.
struct Seen {
  int source;
  // For a joined packet the 2-byte header counts once: blocks of 100 and 70 bytes give 168.
  int length;
  int handler;
};

std::vector<Seen> seen_packets() {
  const routing_counts& c = get_routing_counts();
  std::vector<Seen> seen;
  // The count of packets can exceed what the trail holds, so both bounds are needed to stay inside
  // the array.
  for (int i = 0; i < c.seen && i < kRoutedTrail; ++i)
    seen.push_back({c.trail[i].source, c.trail[i].length, c.trail[i].handler});
  return seen;
}

constexpr int kFft = kHandlerFft;
constexpr int kCorr = kHandlerCorrelator;
// Expected both for a source without a handler, such as 2, and for a packet too short to be
// handled.
constexpr int kNone = kHandlerNone;

struct Row {
  const char* what;
  // Fed in this order to a re-assembly that has just been reset.
  std::vector<Block> blocks;
  std::vector<Seen> packets;  // in the order they were handed on
  // With verbosity 0 the same row must print nothing and still hand on the same packets.
  const char* out;            // at verbosity 0x10
};

// A refused block plays two parts: the held bytes are handed on first, then the block is treated
// as if nothing were held. A refused middle or last therefore gives two messages, the second
// ending in +0. The size check adds the bytes held to the whole incoming block, its header
// included: 4000 + 97 = 4097 passes and leaves 4095 joined bytes, 4000 + 98 = 4098 does not. A
// wrong sequence is reported but still joined. The first block's own sequence is not checked;
// continuations count 0, 1, 2, 3, 0.
const Row kStateTable[] = {
    {"idle, single: handed on", {{S, 1, 0, 168}}, {{1, 168, kFft}}, ""},
    {"idle, first then last: joined, 100 + 70 - 2",
     {{F, 1, 0, 100}, {L, 1, 0, 70}},
     {{1, 168, kFft}},
     ""},
    {"joining, middles with sequence 0-3 wrapping to 0 in the last",
     {{F, 1, 3, 10},
      {M, 1, 0, 10},
      {M, 1, 1, 10},
      {M, 1, 2, 10},
      {M, 1, 3, 10},
      {L, 1, 0, 10}},
     {{1, 50, kFft}},
     ""},
    {"idle, first above 4096 bytes: handed on",
     {{F, 1, 0, 4098}},
     {{1, 4098, kFft}},
     ""},
    {"idle, first of 4096 bytes: joined, so a 2-byte last is too long",
     {{F, 1, 0, 4096}, {L, 1, 0, 2}},
     {{1, 4096, kFft}, {1, 2, kNone}},
     "Error: (1970/01/01 00:16:40.250000) Incorrect block found during "
     "re-assembly\n"
     "... blkpos = 2, source = 1, size = 2+4096\n"
     "Error: (1970/01/01 00:16:40.250000) Middle or last block when single or "
     "first expected\n"
     "... blkpos = 2, source = 1, size = 2+0\n"},
    {"idle, stray last: reported and handed on",
     {{L, 1, 0, 70}},
     {{1, 70, kFft}},
     "Error: (1970/01/01 00:16:40.250000) Middle or last block when single or "
     "first expected\n"
     "... blkpos = 2, source = 1, size = 70+0\n"},
    {"idle, stray middle of a correlator",
     {{M, 5, 1, 40}},
     {{5, 40, kCorr}},
     "Error: (1970/01/01 00:16:40.250000) Middle or last block when single or "
     "first expected\n"
     "... blkpos = 3, source = 5, size = 40+0\n"},
    {"joining, single: held bytes first, then the single",
     {{F, 1, 0, 100}, {S, 1, 0, 40}},
     {{1, 100, kFft}, {1, 40, kFft}},
     "Error: (1970/01/01 00:16:40.250000) Incorrect block found during "
     "re-assembly\n"
     "... blkpos = 0, source = 1, size = 40+100\n"},
    {"joining, first: held bytes handed on, the new first is joined",
     {{F, 1, 0, 100}, {F, 1, 0, 60}, {L, 1, 0, 30}},
     {{1, 100, kFft}, {1, 88, kFft}},
     "Error: (1970/01/01 00:16:40.250000) Incorrect block found during "
     "re-assembly\n"
     "... blkpos = 1, source = 1, size = 60+100\n"},
    {"joining, first above 4096 bytes: handed on, then idle",
     {{F, 1, 0, 100}, {F, 1, 0, 4098}, {L, 1, 0, 30}},
     {{1, 100, kFft}, {1, 4098, kFft}, {1, 30, kFft}},
     "Error: (1970/01/01 00:16:40.250000) Incorrect block found during "
     "re-assembly\n"
     "... blkpos = 1, source = 1, size = 4098+100\n"
     "Error: (1970/01/01 00:16:40.250000) Middle or last block when single or "
     "first expected\n"
     "... blkpos = 2, source = 1, size = 30+0\n"},
    {"joining, middle of another source: both messages",
     {{F, 1, 0, 100}, {M, 2, 0, 50}},
     {{1, 100, kFft}, {2, 50, kNone}},
     "Error: (1970/01/01 00:16:40.250000) Incorrect block found during "
     "re-assembly\n"
     "... blkpos = 3, source = 2, size = 50+100\n"
     "Error: (1970/01/01 00:16:40.250000) Middle or last block when single or "
     "first expected\n"
     "... blkpos = 3, source = 2, size = 50+0\n"},
    {"joining, last of another source",
     {{F, 5, 0, 100}, {L, 1, 0, 50}},
     {{5, 100, kCorr}, {1, 50, kFft}},
     "Error: (1970/01/01 00:16:40.250000) Incorrect block found during "
     "re-assembly\n"
     "... blkpos = 2, source = 1, size = 50+100\n"
     "Error: (1970/01/01 00:16:40.250000) Middle or last block when single or "
     "first expected\n"
     "... blkpos = 2, source = 1, size = 50+0\n"},
    {"4000 bytes held and a last of 96 (sum 4096): taken",
     {{F, 1, 0, 1000},
      {M, 1, 0, 1002},
      {M, 1, 1, 1002},
      {M, 1, 2, 1002},
      {L, 1, 3, 96}},
     {{1, 4094, kFft}},
     ""},
    {"4000 bytes held and a last of 97 (sum 4097): taken",
     {{F, 1, 0, 1000},
      {M, 1, 0, 1002},
      {M, 1, 1, 1002},
      {M, 1, 2, 1002},
      {L, 1, 3, 97}},
     {{1, 4095, kFft}},
     ""},
    {"4000 bytes held and a last of 98 (sum 4098): too long",
     {{F, 1, 0, 1000},
      {M, 1, 0, 1002},
      {M, 1, 1, 1002},
      {M, 1, 2, 1002},
      {L, 1, 3, 98}},
     {{1, 4000, kFft}, {1, 98, kFft}},
     "Error: (1970/01/01 00:16:40.250000) Incorrect block found during "
     "re-assembly\n"
     "... blkpos = 2, source = 1, size = 98+4000\n"
     "Error: (1970/01/01 00:16:40.250000) Middle or last block when single or "
     "first expected\n"
     "... blkpos = 2, source = 1, size = 98+0\n"},
    {"sequence: the first continuation must carry 0",
     {{F, 1, 0, 100}, {L, 1, 1, 70}},
     {{1, 168, kFft}},
     "Error: (1970/01/01 00:16:40.250000) One or more sub-blocks appear to be "
     "missing\n"},
    {"sequence: counting resumes from the block received",
     {{F, 1, 0, 10}, {M, 1, 2, 10}, {M, 1, 3, 10}, {L, 1, 0, 10}},
     {{1, 34, kFft}},
     "Error: (1970/01/01 00:16:40.250000) One or more sub-blocks appear to be "
     "missing\n"},
    {"an empty first given up is a 2-byte packet: dropped",
     {{F, 1, 0, 2}, {S, 1, 0, 40}},
     {{1, 2, kNone}, {1, 40, kFft}},
     "Error: (1970/01/01 00:16:40.250000) Incorrect block found during "
     "re-assembly\n"
     "... blkpos = 0, source = 1, size = 40+2\n"},
    {"an empty first joined with its last",
     {{F, 1, 0, 2}, {L, 1, 0, 40}},
     {{1, 40, kFft}},
     ""},
};

// A failed ASSERT leaves only this function, not the calling test, so a loop over rows goes on
// with the next one.
void expect_packets(const std::vector<Seen>& want) {
  const std::vector<Seen> got = seen_packets();
  // Has to stop here on a mismatch, since the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].source, want[i].source);
    EXPECT_EQ(got[i].length, want[i].length);
    EXPECT_EQ(got[i].handler, want[i].handler);
  }
}

TEST_F(Reassembly, StateTable) {
  // The second pass shows that these messages depend on the verbosity bit while the routing does
  // not.
  for (int verbosity : {kVerboseTelemetry, 0}) {
    for (const Row& r : kStateTable) {
      SCOPED_TRACE(std::string(r.what) + (verbosity ? " (0x10)" : " (0)"));
      // Clears the packet counts and trail of the previous row, which would otherwise add to this
      // one's.
      reset_reassembly();
      set_verbosity(verbosity);
      testing::internal::CaptureStdout();
      for (const Block& b : r.blocks) {
        // This buffer is gone after each pass, so a join over several blocks cannot lean on the
        // bytes of earlier calls.
        const Bytes bytes = block_bytes(b);
        reassemble_block(bytes.data(), b.size, kTime);
      }
      EXPECT_EQ(testing::internal::GetCapturedStdout(), verbosity ? r.out : "");
      expect_packets(r.packets);
    }
  }
}

TEST_F(Reassembly, JoinedPacketKeepsFirstHeaderAndContinuationPayloads) {
  // Slot 3 and MC count 77 sit in the 4-byte packet header; with the 160 bytes added below the
  // packet is 164 bytes long.
  Bytes packet = encode_packet(1, kUdef0, 3, 77, {});
  for (int i = 0; i < 160; ++i) packet.push_back(static_cast<uint8_t>(i));
  set_hk_time_slot(3, 2000.0);
  // 30 words are 60 bytes per block. The 162 bytes after the first header split into 60 + 60 + 42,
  // and each block adds its own 2-byte header.
  const std::vector<Bytes> blocks = split_packet(packet, 30);
  ASSERT_EQ(blocks.size(), 3u);  // 60 + 60 + 42 payload bytes
  EXPECT_EQ(blocks[0][0], (1 << 6) | (1 << 3) | 0x02);
  // Position in bits 7-6, source in bits 5-3, sequence in bits 2-1. The third block is the second
  // continuation, and counting starts at 0, so it carries 1.
  EXPECT_EQ(blocks[2][0], (2 << 6) | (1 << 3) | (1 << 1));  // sequence 1
  set_verbosity(kVerboseTelemetry | kVerbosePacket);
  testing::internal::CaptureStdout();
  for (const Bytes& b : blocks)
    reassemble_block(b.data(), static_cast<int>(b.size()), kTime);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const routing_counts& c = get_routing_counts();
  EXPECT_EQ(c.fft_packets, 1);
  EXPECT_EQ(c.last_length, 164);  // 62 + 60 + 42 bytes
  // The time comes from the slot and count in the first block, so it holds only if that header
  // survives the join.
  EXPECT_EQ(c.last_time, 77 / 900.0 + 2000.0);
}

TEST_F(Reassembly, SplitFftPacketReachesThePipelineWhole) {
  fft_packet_recipe recipe;
  recipe.hk_slot = 2;
  recipe.mc_count = 900;
  recipe.fft_count = 3;
  recipe.udef1 = 1;  // no spike tests
  for (int c = 0; c < 3; ++c)
    for (int b = 0; b < kBands; ++b) {
      // Values change from band to band and from one c to the next, so bytes lost or shifted at a
      // block boundary alter the printed lines.
      recipe.power[c][b] = static_cast<uint8_t>(40 + 3 * b + 50 * c);
      recipe.phase[c][b] = static_cast<uint8_t>(7 * b + 60 * c);
    }
  const Bytes packet = encode_fft_packet(recipe);
  ASSERT_EQ(packet.size(), 168u);
  // 10 modulo 8 is 2, the hk_slot of the recipe. The MC count of 900 adds one second, giving the
  // 00:16:41 expected below.
  set_hk_time_slot(10, 1000.0);  // slot 2
  set_verbosity(kVerbosePacket | kVerboseBands);

  // The packet as one single block gives the reference lines.
  testing::internal::CaptureStdout();
  dispatch_packet(packet.data(), static_cast<int>(packet.size()));
  const std::string whole = testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      whole.substr(0, whole.find('\n') + 1),
      "ProcFFT: Pkt time 1970/01/01 00:16:41.000000, MC count  900, VS 0, "
      "spinphase  0.0000, FFT count  3\n");

  // Cut into a first, two middles and a last, it decodes the same.
  reset_screening();
  reset_spin_reference();
  // 20 words are 40 bytes: the 166 bytes after the first header give four pieces of 40 and one of
  // 6, so a first, three middles and a last.
  const std::vector<Bytes> blocks = split_packet(packet, 20);
  ASSERT_EQ(blocks.size(), 5u);
  testing::internal::CaptureStdout();
  for (const Bytes& b : blocks)
    reassemble_block(b.data(), static_cast<int>(b.size()), kTime);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), whole);
}

TEST_F(Reassembly, EndOfInputIsReportedOnlyWhileJoining) {
  const Bytes first = block_bytes({F, 1, 0, 100});
  const Bytes last = block_bytes({L, 1, 0, 70});
  // Unlike the messages of the state table, this one is expected even with verbosity 0.
  testing::internal::CaptureStdout();  // verbosity 0
  // A null block of size 0 stands for the end of the input. Nothing is being joined yet, so this
  // call must stay silent; the same call after the first block gives the one message.
  reassemble_block(nullptr, 0, kTime);
  reassemble_block(first.data(), 100, kTime);
  reassemble_block(nullptr, 0, kTime);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: (1970/01/01 00:16:40.250000) EOF found or error reading "
            "file during re-assembly\n");
  // The packet being joined is kept.
  reassemble_block(last.data(), 70, kTime);
  // A single packet of 100 + 70 - 2 bytes: the end of input neither handed on the held bytes nor
  // discarded them.
  expect_packets({{1, 168, kFft}});
}

TEST_F(Reassembly, PacketTimeIsSlotTimePlusMcCount) {
  // Slot 3 lies seven steps back, not one ahead: it stands for counter 3, the latest one before 10
  // that falls into it.
  set_hk_time_slot(10, 1000.0);  // slot 2 at 1000.0, slot 1 one step before
  struct Row {
    int hk_slot;
    // The count may run past the next slot: 8191 / 900 is about 9.1 s, more than one step of 5.15
    // s, and is still added in full.
    int mc_count;  // [1/900 s]
    double time;   // [s]
  } rows[] = {
      {2, 0, 1000.0},
      {2, 900, 1001.0},
      {2, 8191, 8191 / 900.0 + 1000.0},
      {1, 450, 0.5 + (1000.0 - 5.15222168)},
      {3, 0, 1000.0 - 7 * 5.15222168},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mc_count);
    // Clears the counts only; the slots set before the loop have to survive it.
    reset_reassembly();
    const Bytes p = encode_packet(1, kUdef0, r.hk_slot, r.mc_count, {0, 0});
    dispatch_packet(p.data(), static_cast<int>(p.size()));
    EXPECT_EQ(get_routing_counts().fft_packets, 1);
    EXPECT_EQ(get_routing_counts().last_time, r.time);
  }
  // route_packet takes the slot time it is given.
  reset_reassembly();
  const Bytes p = encode_packet(1, kUdef0, 2, 9, {0, 0});
  // Slot 2 still holds 1000.0, so a result of 50.01 can come only from the argument.
  route_packet(p.data(), 6, 50.0);
  EXPECT_EQ(get_routing_counts().last_time, 9 / 900.0 + 50.0);
}

TEST_F(Reassembly, RoutesBySource) {
  for (int source = 0; source < 8; ++source) {
    SCOPED_TRACE(source);
    reset_reassembly();
    // Four header bytes and four of payload make 8, the shortest correlator packet accepted, so a
    // drop here is due to the source alone.
    const Bytes p = encode_packet(source, kUdef0, 0, 0, {0, 0, 0, 0});
    dispatch_packet(p.data(), 8);
    const routing_counts& c = get_routing_counts();
    EXPECT_EQ(c.fft_packets, source == 1 ? 1 : 0);
    EXPECT_EQ(c.correlator_packets, source == 5 ? 1 : 0);
    EXPECT_EQ(c.dropped, source == 1 || source == 5 ? 0 : 1);
    // Dropped packets are counted and kept in the trail too.
    EXPECT_EQ(c.seen, 1);
    EXPECT_EQ(c.trail[0].source, source);
  }
}

TEST_F(Reassembly, CorrelatorPacketPlacesTheSunPulse) {
  // The packet below names slot 0, and its MC count of 90 adds 90 / 900 = 0.1 s.
  set_hk_time_slot(0, 300.0);
  const Bytes p = encode_packet(5, kUdef0, 0, 90, {0, 0, 0, 0x03});
  dispatch_packet(p.data(), 8);
  // hk_mode 0 and no delay yet: the pulse lies at the packet's own time.
  EXPECT_EQ(get_spin_state().srp_time, 0.1 + 300.0);
}

TEST_F(Reassembly, PacketsTooShortForTheirHeaderOrHandler) {
  const Bytes corr = encode_packet(5, kUdef0, 0, 0, {0, 0, 0, 0});
  const Bytes fft = encode_packet(1, kUdef0, 0, 0, {0, 0, 0, 0});
  struct Row {
    const char* what;
    const Bytes* packet;
    // At most 8, the size of both packets, because the copy below takes this many bytes from the
    // start.
    int length;
    int handler;
  } rows[] = {
      {"empty", &fft, 0, kNone},
      {"2 bytes", &fft, 2, kNone},
      {"3 bytes", &corr, 3, kNone},
      {"FFT packet of 4 bytes: the pipeline decides", &fft, 4, kFft},
      {"correlator of 4 bytes", &corr, 4, kNone},
      {"correlator of 7 bytes", &corr, 7, kNone},
      {"correlator of 8 bytes", &corr, 8, kCorr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    reset_reassembly();
    // The 8-byte correlator row reaches the spin reference, so its state is cleared for each row
    // as well.
    reset_spin_reference();
    // A copy of exactly length bytes, so a read beyond it shows under
    // the address sanitizer.
    const Bytes exact(r.packet->begin(), r.packet->begin() + r.length);
    dispatch_packet(exact.data(), r.length);
    const routing_counts& c = get_routing_counts();
    EXPECT_EQ(c.seen, 1);
    // The source is not compared: the empty packet has no byte to take it from.
    EXPECT_EQ(c.trail[0].length, r.length);
    EXPECT_EQ(c.trail[0].handler, r.handler);
    // The 4-byte FFT packet counts as handled, not dropped, whatever the pipeline then makes of
    // it.
    EXPECT_EQ(c.dropped, r.handler == kNone ? 1 : 0);
  }
}

}  // namespace
