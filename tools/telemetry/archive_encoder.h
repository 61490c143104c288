// Encoder of packet archive records: a 64-byte header of 32 big-endian
// words (calendar time, master clock, UDEF flags, version, pass-through
// words, payload length) followed by the payload as stored.
#ifndef TELEMETRY_ARCHIVE_ENCODER_H_
#define TELEMETRY_ARCHIVE_ENCODER_H_

#include <cstdint>
#include <vector>

constexpr int kArchiveHeaderBytes = 64;  // [bytes]

// The fields of one archive record. Defaults: 2001-01-01 00:00:00.000,
// version 1, UDEF0 set, no payload.
struct archive_fields {
  int year = 101;                // years since 1900 (byte 15)
  int month = 1;                 // 1-12 (byte 17)
  int day = 1;                   // day of month (byte 19)
  int hour = 0;                  // (byte 21)
  int minute = 0;                // (byte 23)
  int second = 0;                // whole seconds (byte 25)
  unsigned millisecond = 0;      // 0-65535 [ms] (bytes 26-27)
  unsigned master_clock = 0;     // wave processor clock (bytes 30-31)
  unsigned udef_flags = 1;       // bit 0 UDEF0, bit 1 UDEF1 (byte 33)
  unsigned version = 1;          // record format version (bytes 8-9)
  unsigned word6 = 0;            // passed through to the product (bytes 6-7)
  unsigned word10 = 0;           // passed through to the product (bytes 10-11)
  int payload_words = -1;        // bytes 12-13; -1: the payload's own length
  std::vector<uint8_t> payload;  // stored after the header, as is
  uint8_t unread_fill = 0;       // value of every header byte the reader skips
};

// Sets the calendar fields and the millisecond word of f to the UTC time
// of a time tag (>= 0) rounded to the nearest millisecond.
void set_archive_time(double time, archive_fields* f);

// One archive record: header and payload.
std::vector<uint8_t> encode_archive_record(const archive_fields& fields);

#endif  // TELEMETRY_ARCHIVE_ENCODER_H_
