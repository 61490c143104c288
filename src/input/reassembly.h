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

#endif  // QUORL_INPUT_REASSEMBLY_H_
