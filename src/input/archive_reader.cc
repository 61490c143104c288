// Packet archive reader. Each archive record is a 64-byte header of 32
// big-endian words followed by one FFT packet payload of payload_words
// 16-bit words, stored as received. The reader gives the payload the 4-byte
// packet header of the instrument blocks (source FFT, UDEF flags, master
// clock) and the record's calendar time as a time tag, and ProcARX hands
// each packet within the start/end window to the FFT pipeline.
//
// read_archive_record reads one record straight from the file. ProcARX
// reads the file in large blocks into its read buffer instead and builds
// each packet in place, in the four unread header bytes before the
// payload; when it returns it puts the file position back after the last
// byte it took, where record-by-record reading would have left it.
//
// Static state: the read buffer of ProcARX (unread bytes between two
// offsets). The two pass-through header words go to the run state.
#include "input/archive_reader.h"

#include <cstring>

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
constexpr int kReadBlockBytes = 65536;   // bytes asked of the file at once
// Room for a block and the rest of a record read before it [bytes].
constexpr int kReadBufferBytes =
    kReadBlockBytes + kArchiveHeaderBytes + kMaxPacketBytes;

static struct {
  uint8_t bytes[kReadBufferBytes];  // bytes read from the file
  int start;                        // first byte not taken yet [bytes]
  int end;                          // end of the bytes read [bytes]
  long long taken;                  // bytes taken since ProcARX began
} ahead;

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
  const uint8_t byte0 = static_cast<uint8_t>((2 * h[33] + 8 * version) % 256);
  const uint8_t byte2 = h[30];
  const uint8_t byte3 = h[31];
  // The packet may take the place of the header's last four bytes.
  packet[0] = byte0;
  packet[1] = 0;
  packet[2] = byte2;
  packet[3] = byte3;
}

// Payload length of a header [bytes], or -2 when the packet would be
// longer than max_length.
static int payload_length(const uint8_t* h, int max_length) {
  const int payload_bytes = 2 * static_cast<int>(get_be16(h + 12));
  return payload_bytes + kPacketHeaderBytes > max_length ? -2 : payload_bytes;
}

// Takes a header with a payload: checks its version, stores the pass-through
// words and the record time. Returns 0, or -3 for a version that is not 1.
static int take_header(const uint8_t* h, double* time) {
  if (get_be16(h + 8) != kArchiveVersion) return -3;
  set_archive_words(get_be16(h + 6), get_be16(h + 10));
  *time = archive_record_time(h);
  return 0;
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
    payload_bytes = payload_length(header, max_length);
    if (payload_bytes < 0) return payload_bytes;
  } while (payload_bytes == 0);

  const int taken = take_header(header, time);
  if (taken < 0) return taken;
  build_packet_header(header, packet);
  if (std::fread(packet + kPacketHeaderBytes, 1, payload_bytes, file) !=
      static_cast<size_t>(payload_bytes))
    return -4;
  return payload_bytes + kPacketHeaderBytes;
}

// Makes at least count bytes (at most a header and a packet) available in
// the read buffer, reading a block from the file when fewer are there.
// Returns the bytes available, fewer than count only at the end of the
// file or after a read error.
static int read_ahead(FILE* file, int count) {
  int available = ahead.end - ahead.start;
  if (available >= count) return available;
  std::memmove(ahead.bytes, ahead.bytes + ahead.start, available);
  ahead.start = 0;
  ahead.end = available;
  while (ahead.end < count) {
    const size_t got =
        std::fread(ahead.bytes + ahead.end, 1, kReadBlockBytes, file);
    ahead.end += static_cast<int>(got);
    if (got == 0) break;
  }
  return ahead.end - ahead.start;
}

// Takes count bytes from the read buffer.
static void take_bytes(int count) {
  ahead.start += count;
  ahead.taken += count;
}

// read_archive_record on the read buffer, with the maximum length of
// ProcARX: the same results and the same bytes taken, the packet built in
// the buffer and *packet pointing at it.
static int next_record(FILE* file, uint8_t** packet, double* time) {
  int payload_bytes;  // [bytes]
  for (;;) {
    const int available = read_ahead(file, kArchiveHeaderBytes);
    if (available < kArchiveHeaderBytes) {
      take_bytes(available);
      return -1;
    }
    payload_bytes = payload_length(ahead.bytes + ahead.start, kMaxPacketBytes);
    if (payload_bytes > 0) break;
    take_bytes(kArchiveHeaderBytes);
    if (payload_bytes < 0) return payload_bytes;
  }
  const int taken = take_header(ahead.bytes + ahead.start, time);
  if (taken < 0) {
    take_bytes(kArchiveHeaderBytes);
    return taken;
  }
  const int record_bytes = kArchiveHeaderBytes + payload_bytes;
  const int available = read_ahead(file, record_bytes);
  if (available < record_bytes) {
    take_bytes(available);
    return -4;
  }
  uint8_t* header = ahead.bytes + ahead.start;
  *packet = header + kArchiveHeaderBytes - kPacketHeaderBytes;
  build_packet_header(header, *packet);
  take_bytes(record_bytes);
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

// The record loop of ProcARX. Returns ProcARX's result.
static int process_records(FILE* file) {
  const run_options& opt = get_run_options();
  for (;;) {
    double time = 0.0;  // [s]
    uint8_t* packet = nullptr;
    const int length = next_record(file, &packet, &time);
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

void reset_archive_reader() {
  ahead.start = 0;
  ahead.end = 0;
  ahead.taken = 0;
}

int ProcARX(FILE* file) {
  const long long start = ftello(file);  // [bytes], -1 for a pipe
  reset_archive_reader();
  const int result = process_records(file);
  // Bytes read ahead go back to the file; a pipe cannot take them back,
  // and nothing reads it after ProcARX.
  if (ahead.end > ahead.start && start >= 0)
    fseeko(file, static_cast<off_t>(start + ahead.taken), SEEK_SET);
  ahead.start = 0;
  ahead.end = 0;
  return result;
}
