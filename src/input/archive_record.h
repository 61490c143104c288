// Packet archive records: 64-byte-header records, each holding one FFT
// packet payload and its own calendar time; reading one, and handing the
// packet of one on to the FFT pipeline.
#ifndef QUORL_INPUT_ARCHIVE_RECORD_H_
#define QUORL_INPUT_ARCHIVE_RECORD_H_

#include <cstdint>
#include <cstdio>

#include "quorl/bytes.h"

constexpr int kRecordHeaderBytes = 64;  // archive record header [bytes]
constexpr int kPacketHeaderBytes = 4;   // block header and master clock

// Reads the next archive record into packet (room for max_length bytes),
// building packet bytes 0-3, and stores the record time through time.
// Returns the packet length (> 4), or -1 no further complete header,
// -2 packet longer than max_length, -3 version not 1, -4 payload cut short.
int read_archive_record(FILE* file, int max_length, uint8_t* packet,
                        double* time);

// Payload length of a header [bytes], or -2 when the packet would be
// longer than max_length. Inline, like build_packet_header: both run for
// every record in the read-ahead loop.
inline int archive_payload_length(const uint8_t* header, int max_length) {
  const int payload_bytes = 2 * static_cast<int>(get_be16(header + 12));
  return payload_bytes + kPacketHeaderBytes > max_length ? -2 : payload_bytes;
}

// Takes a header with a payload: checks its version, stores the pass-through
// words and the record time. Returns 0, or -3 for a version that is not 1.
int take_archive_header(const uint8_t* header, double* time);

// Packet bytes 0-3 from the header: byte 0 takes the UDEF flags in bits
// 1-2 and the version in bit 3, which for version 1 is the FFT source
// field; bytes 2-3 are the master clock, whose low 13 bits are the MC count.
inline void build_packet_header(const uint8_t* header, uint8_t* packet) {
  const unsigned version = get_be16(header + 8);
  const uint8_t byte0 =
      static_cast<uint8_t>((2 * header[33] + 8 * version) % 256);
  const uint8_t byte2 = header[30];
  const uint8_t byte3 = header[31];
  // The packet may take the place of the header's last four bytes.
  packet[0] = byte0;
  packet[1] = 0;
  packet[2] = byte2;
  packet[3] = byte3;
}

// Hands the packet of one record of the given time on as a run does: a
// record without a defined time is reported (verbosity 0x02) and passed
// over, one within the start/end window goes to ProcFFT. Returns 1 to go
// on with the next record, or 0 when the archive loop ends with result 0:
// past the end of the window, or once the product file has failed.
int hand_on_archive_packet(const uint8_t* packet, int length, double time);

#endif  // QUORL_INPUT_ARCHIVE_RECORD_H_
