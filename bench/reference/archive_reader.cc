// Benchmark yardstick: the straightforward version of
// src/input/archive_reader.cc, per band and per record as first written, built
// into quorl-reference by make bench; quorl's outputs must match it byte for
// byte.
//
// Packet archive reader. Each archive record is a 64-byte header of 32
// big-endian words followed by one FFT packet payload of payload_words
// 16-bit words, stored as received. The reader gives the payload the 4-byte
// packet header of the instrument blocks (source FFT, UDEF flags, master
// clock) and the record's calendar time as a time tag, and ProcARX hands
// each packet within the start/end window to the FFT pipeline.
//
// No static state of its own: the packet buffer belongs to the ProcARX
// call; the two pass-through header words go to the run state.
#include "input/archive_reader.h"

#include "output/product_file.h"
#include "quorl/bytes.h"
#include "quorl/packet.h"
#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "quorl/time_tag.h"
#include "spectral/fft_pipeline.h"

constexpr int kArchiveHeaderBytes = 64;  // [bytes]
constexpr int kPacketHeaderBytes = 4;    // block header and master clock
constexpr int kArchiveVersion = 1;       // the one record format understood

// Time tag of the header's calendar fields plus its milliseconds [s]. Only
// the low byte of each calendar word is used; -1.0 with 0 ms means the
// fields lie before 1970.
static double archive_record_time(const uint8_t* h) {
  const int64_t whole = calendar_to_seconds(
      h[15], static_cast<int64_t>(h[17]) - 1, h[19], h[21], h[23], h[25]);
  return static_cast<double>(whole) + get_be16(h + 26) * 0.001;
}

// Packet bytes 0-3 from the header: byte 0 takes the UDEF flags in bits
// 1-2 and the version in bit 3, which for version 1 is the FFT source
// field; bytes 2-3 are the master clock, whose low 13 bits are the MC count.
static void build_packet_header(const uint8_t* h, uint8_t* packet) {
  const unsigned version = get_be16(h + 8);
  packet[0] = static_cast<uint8_t>((2 * h[33] + 8 * version) % 256);
  packet[1] = 0;
  packet[2] = h[30];
  packet[3] = h[31];
}

int read_archive_record(FILE* file, int max_length, uint8_t* packet,
                        double* time) {
  uint8_t header[kArchiveHeaderBytes];
  int payload_bytes;  // [bytes]
  // Records without payload are passed over whatever else their header says.
  do {
    if (std::fread(header, 1, kArchiveHeaderBytes, file) !=
        static_cast<size_t>(kArchiveHeaderBytes))
      return -1;
    payload_bytes = 2 * static_cast<int>(get_be16(header + 12));
    if (payload_bytes + kPacketHeaderBytes > max_length) return -2;
  } while (payload_bytes == 0);

  if (get_be16(header + 8) != kArchiveVersion) return -3;
  set_archive_words(get_be16(header + 6), get_be16(header + 10));
  *time = archive_record_time(header);
  build_packet_header(header, packet);
  if (std::fread(packet + kPacketHeaderBytes, 1, payload_bytes, file) !=
      static_cast<size_t>(payload_bytes))
    return -4;
  return payload_bytes + kPacketHeaderBytes;
}

// Reports a record whose calendar fields could not be converted (verbosity
// 0x02): its master clock, UDEF flags and FFT status word.
static void report_undefined_time(const uint8_t* packet) {
  std::printf("ProcARX: Pkt time undefined  ");
  std::printf(
      "ZUB Master Clock 0x%04X, UDEF0 %1d  UDEF1 %1d  FFT Status Word "
      "0x%04X\n",
      get_be16(packet + 2), packet_udef0(packet), packet_udef1(packet),
      get_be16(packet + 4));
}

int ProcARX(FILE* file) {
  const run_options& opt = get_run_options();
  uint8_t packet[kMaxPacketBytes];
  for (;;) {
    double time = 0.0;  // [s]
    const int length =
        read_archive_record(file, kMaxPacketBytes, packet, &time);
    if (length <= 0) return length;
    if (time == -1.0) {
      // Neither processed nor counted, and outside the window test.
      if (opt.verbosity & kVerbosePacket) report_undefined_time(packet);
      continue;
    }
    const int64_t sod = seconds_of_day(time);  // [s]
    if (sod >= opt.start_sod) {
      ProcFFT(packet, length, time);
      // The driver ends the run with its own message.
      if (product_file_failed()) return 0;
    }
    // The first record past the end of the window is still processed.
    if (sod > opt.end_sod) return 0;
  }
}

// Reads record by record: no read buffer to empty.
void reset_archive_reader() {}
