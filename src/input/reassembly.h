// Packet re-assembly from instrument blocks, and routing of packets by
// source with their time from the housekeeping slot and MC count.
#ifndef QUORL_INPUT_REASSEMBLY_H_
#define QUORL_INPUT_REASSEMBLY_H_

#include <cstdint>

// Takes one instrument block (size 2-1024 bytes, header included) found in
// a science record of the given time; size 0 marks the end of the input.
void reassemble_block(const uint8_t* block, int size, double time);

// Hands a packet on with the time of its housekeeping slot.
void dispatch_packet(const uint8_t* packet, int length);

// Adds the MC count to the slot time and calls the packet's handler.
void route_packet(const uint8_t* packet, int length, double slot_time);

// Back to idle (tests).
void reset_reassembly();

// Handlers a packet can reach.
constexpr int kHandlerNone = 0;
constexpr int kHandlerFft = 1;         // ProcFFT
constexpr int kHandlerCorrelator = 5;  // ProcCorrel

// One packet seen by the routing.
struct routed_packet {
  int source;   // source field 0-7; -1 for an empty packet
  int length;   // [bytes]
  double time;  // packet time [s]; 0.0 when dropped before it was timed
  int handler;  // kHandlerFft, kHandlerCorrelator or kHandlerNone
};

constexpr int kRoutedTrail = 8;  // packets kept in the trail

// Diagnostic record of the routing since the last reset_reassembly, for
// tests: what reached which handler and what was dropped.
struct routing_counts {
  int fft_packets;         // handed to ProcFFT
  int correlator_packets;  // handed to ProcCorrel
  int dropped;             // reached no handler
  int last_length;         // [bytes] of the last packet handed to a handler
  double last_time;        // packet time of that packet [s]
  int last_source;         // source field of that packet
  int seen;                // every packet routed or dropped
  routed_packet trail[kRoutedTrail];  // the first kRoutedTrail of them
};

const routing_counts& get_routing_counts();

#endif  // QUORL_INPUT_REASSEMBLY_H_
