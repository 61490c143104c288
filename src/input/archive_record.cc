// Packet archive records. Each archive record is a 64-byte header of 32
// big-endian words followed by one FFT packet payload of payload_words
// 16-bit words, stored as received. The packet gets the 4-byte packet
// header of the instrument blocks (source FFT, UDEF flags, master clock)
// and the record's calendar time as a time tag; a packet within the
// start/end window goes to the FFT pipeline.
//
// No static state: the two pass-through header words go to the run state.
#include "input/archive_record.h"

#include "output/product_file.h"
#include "quorl/bytes.h"
#include "quorl/packet.h"
#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "quorl/time_tag.h"
#include "spectral/fft_pipeline.h"

constexpr int kArchiveVersion = 1;  // the one record format understood

// Time tag of the header's calendar fields plus its milliseconds [s]. Only
// the low byte of each calendar word is used; -1.0 with 0 ms means the
// fields lie before 1970.
static double archive_record_time(const uint8_t* h) {
  const int64_t whole = calendar_to_seconds(
      h[15], static_cast<int64_t>(h[17]) - 1, h[19], h[21], h[23], h[25]);
  return static_cast<double>(whole) + get_be16(h + 26) * 0.001;
}

int take_archive_header(const uint8_t* h, double* time) {
  if (get_be16(h + 8) != kArchiveVersion) return -3;
  set_archive_words(get_be16(h + 6), get_be16(h + 10));
  *time = archive_record_time(h);
  return 0;
}

int read_archive_record(FILE* file, int max_length, uint8_t* packet,
                        double* time) {
  uint8_t header[kRecordHeaderBytes];
  int payload_bytes;  // [bytes]
  // Records without payload are passed over whatever else their header says.
  do {
    if (std::fread(header, 1, kRecordHeaderBytes, file) !=
        static_cast<size_t>(kRecordHeaderBytes))
      return -1;
    payload_bytes = archive_payload_length(header, max_length);
    if (payload_bytes < 0) return payload_bytes;
  } while (payload_bytes == 0);

  const int taken = take_archive_header(header, time);
  if (taken < 0) return taken;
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

int hand_on_archive_packet(const uint8_t* packet, int length, double time) {
  const run_options& opt = get_run_options();
  if (time == -1.0) {
    // Neither processed nor counted, and outside the window test.
    if (opt.verbosity & kVerbosePacket) report_undefined_time(packet);
    return 1;
  }
  const int64_t sod = seconds_of_day(time);  // [s]
  if (sod >= opt.start_sod) {
    ProcFFT(packet, length, time);
    // The driver ends the run with its own message.
    if (product_file_failed()) return 0;
  }
  // The first record past the end of the window is still processed.
  return sod > opt.end_sod ? 0 : 1;
}
