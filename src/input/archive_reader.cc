// Packet archive reader. read_archive_record reads one record straight
// from the file; ProcARX reads the file in large blocks into its read
// buffer instead and builds each packet in place, in the four unread header
// bytes before the payload, then hands it on (archive_record.cc). When it
// returns it puts the file position back after the last byte it took,
// where record-by-record reading would have left it.
//
// Static state: the read buffer of ProcARX (unread bytes between two
// offsets).
#include "input/archive_reader.h"

#include <cstring>

#include "quorl/packet.h"

constexpr int kReadBlockBytes = 65536;  // bytes asked of the file at once
// Room for a block and the rest of a record read before it [bytes].
constexpr int kReadBufferBytes =
    kReadBlockBytes + kRecordHeaderBytes + kMaxPacketBytes;

static struct {
  uint8_t bytes[kReadBufferBytes];  // bytes read from the file
  int start;                        // first byte not taken yet [bytes]
  int end;                          // end of the bytes read [bytes]
  long long taken;                  // bytes taken since ProcARX began
} ahead;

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
    const int available = read_ahead(file, kRecordHeaderBytes);
    if (available < kRecordHeaderBytes) {
      take_bytes(available);
      return -1;
    }
    payload_bytes =
        archive_payload_length(ahead.bytes + ahead.start, kMaxPacketBytes);
    if (payload_bytes > 0) break;
    take_bytes(kRecordHeaderBytes);
    if (payload_bytes < 0) return payload_bytes;
  }
  const int taken = take_archive_header(ahead.bytes + ahead.start, time);
  if (taken < 0) {
    take_bytes(kRecordHeaderBytes);
    return taken;
  }
  const int record_bytes = kRecordHeaderBytes + payload_bytes;
  const int available = read_ahead(file, record_bytes);
  if (available < record_bytes) {
    take_bytes(available);
    return -4;
  }
  uint8_t* header = ahead.bytes + ahead.start;
  *packet = header + kRecordHeaderBytes - kPacketHeaderBytes;
  build_packet_header(header, *packet);
  take_bytes(record_bytes);
  return payload_bytes + kPacketHeaderBytes;
}

// The record loop of ProcARX. Returns ProcARX's result.
static int process_records(FILE* file) {
  for (;;) {
    double time = 0.0;  // [s]
    uint8_t* packet = nullptr;
    const int length = next_record(file, &packet, &time);
    if (length <= 0) return length;
    if (!hand_on_archive_packet(packet, length, time)) return 0;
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
