// Packet re-assembly and routing. Instrument blocks arrive one by one in
// file order; a single block is a whole packet, a first block is joined
// with the payloads of the middle and last blocks that follow it. Each
// packet is timed from its housekeeping slot plus its MC count (1/900 s)
// and handed to the handler of its source: FFT packets to ProcFFT,
// correlator packets to ProcCorrel.
//
// Static state: the packet being joined (buffer, bytes held, joining flag,
// expected sequence number) and the diagnostic routing record. Block
// header byte 0: blkpos bits 7-6, source bits 5-3, sequence or UDEF flags
// bits 2-1, bit 8 of the word count in bit 0.
#include "input/reassembly.h"

#include <cstdio>
#include <cstring>

#include "input/hk_slots.h"
#include "quorl/packet.h"
#include "quorl/run_options.h"
#include "reference/spin_reference.h"
#include "spectral/fft_pipeline.h"

// Longest block plus bytes held that a continuation may bring: its 2
// header bytes are dropped, so the joined packet stays within 4095 bytes.
constexpr int kMaxJoinSum = 4097;             // [bytes]
constexpr int kPacketTimedBytes = 4;          // header, hk_slot and MC count
constexpr int kCorrelatorMinBytes = 8;        // its sequence number is byte 7
constexpr double kMcCountsPerSecond = 900.0;  // MC count unit 1/900 s

static struct {
  uint8_t buffer[kMaxPacketBytes];  // the packet being joined
  int length;                       // bytes held [bytes], 0 when idle
  int joining;                      // 1 from a first block until handed on
  int expected_sequence;            // sequence of the next continuation, 0-3
} reassembly;

static routing_counts routing;  // what the routing did since the last reset

void reset_reassembly() {
  std::memset(&reassembly, 0, sizeof reassembly);
  routing = routing_counts{};
}

const routing_counts& get_routing_counts() { return routing; }

// Notes one packet in the routing record.
static void note_packet(int source, int length, double time, int handler) {
  if (routing.seen < kRoutedTrail)
    routing.trail[routing.seen] = routed_packet{source, length, time, handler};
  ++routing.seen;
  if (handler == kHandlerNone) {
    ++routing.dropped;
    return;
  }
  if (handler == kHandlerFft) ++routing.fft_packets;
  if (handler == kHandlerCorrelator) ++routing.correlator_packets;
  routing.last_length = length;
  routing.last_time = time;
  routing.last_source = source;
}

void route_packet(const uint8_t* packet, int length, double slot_time) {
  if (length < kPacketTimedBytes) {
    note_packet(length > 0 ? packet_source(packet) : -1, length, 0.0,
                kHandlerNone);
    return;
  }
  const double time =
      packet_mc_count(packet) / kMcCountsPerSecond + slot_time;  // [s]
  const int source = packet_source(packet);
  if (source == kSourceFft) {
    note_packet(source, length, time, kHandlerFft);
    ProcFFT(packet, length, time);
  } else if (source == kSourceCorrelator && length >= kCorrelatorMinBytes) {
    note_packet(source, length, time, kHandlerCorrelator);
    ProcCorrel(packet, time);
  } else {
    // Other sources, and correlator packets too short for their sequence
    // number, go nowhere.
    note_packet(source, length, time, kHandlerNone);
  }
}

void dispatch_packet(const uint8_t* packet, int length) {
  // A packet of fewer than 4 bytes carries no hk_slot and MC count.
  if (length < kPacketTimedBytes) {
    note_packet(length > 0 ? packet_source(packet) : -1, length, 0.0,
                kHandlerNone);
    return;
  }
  route_packet(packet, length, hk_time_slot(packet_hk_slot(packet)));
}

// Prints the detail line of a block that does not fit the re-assembly:
// its position, source and size, and the bytes held before it came.
static void print_block_detail(int blkpos, int source, int size, int held) {
  std::printf("... blkpos = %d, source = %d, size = %d+%d\n", blkpos, source,
              size, held);
}

void reassemble_block(const uint8_t* block, int size, double time) {
  const int verbose = get_run_options().verbosity & kVerboseTelemetry;
  if (size == 0) {
    if (reassembly.joining)
      report_error(time, "EOF found or error reading file during re-assembly");
    return;
  }
  // Nothing smaller than a block header can be taken apart.
  if (size < 2) return;
  const int blkpos = packet_blkpos(block);
  const int source = packet_source(block);
  const int sequence = block_sequence(block);

  if (reassembly.joining &&
      (blkpos == kBlkposSingle || blkpos == kBlkposFirst ||
       source != packet_source(reassembly.buffer) ||
       size + reassembly.length > kMaxJoinSum)) {
    // Give up the packet being joined, unfinished as it is.
    const int held = reassembly.length;
    dispatch_packet(reassembly.buffer, held);
    if (verbose) {
      report_error(time, "Incorrect block found during re-assembly");
      print_block_detail(blkpos, source, size, held);
    }
    reassembly.joining = 0;
    reassembly.length = 0;
  }

  if (reassembly.joining) {
    // A middle or last block of the same source that fits.
    if (sequence != reassembly.expected_sequence && verbose)
      report_error(time, "One or more sub-blocks appear to be missing");
    reassembly.expected_sequence = (sequence + 1) % 4;
    std::memcpy(reassembly.buffer + reassembly.length, block + 2, size - 2);
    reassembly.length += size - 2;
    if (blkpos == kBlkposLast) {
      dispatch_packet(reassembly.buffer, reassembly.length);
      reassembly.joining = 0;
      reassembly.length = 0;
    }
    return;
  }

  if ((blkpos == kBlkposLast || blkpos == kBlkposMiddle) && verbose) {
    report_error(time, "Middle or last block when single or first expected");
    print_block_detail(blkpos, source, size, reassembly.length);
  }
  if (blkpos == kBlkposFirst && size <= kMaxPacketBytes) {
    reassembly.expected_sequence = 0;
    std::memcpy(reassembly.buffer, block, size);
    reassembly.length = size;
    reassembly.joining = 1;
  } else {
    // A single block, a stray continuation or an oversized first block is
    // handed on as it is.
    dispatch_packet(block, size);
  }
}
