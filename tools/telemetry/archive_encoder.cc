// Encoder of packet archive records. The header's calendar fields are
// 16-bit words of which the reader takes only the low byte; the high bytes
// and every other unread byte carry unread_fill, so fixtures can show they
// are not read.
//
// No static state. Multi-byte fields are big-endian.
#include "telemetry/archive_encoder.h"

#include <cmath>

#include "quorl/time_tag.h"
#include "telemetry/ground_encoder.h"

void set_archive_time(double time, archive_fields* f) {
  const long long total_ms = std::llround(time * 1000.0);  // [ms]
  const calendar_record c = gmtime_or_hms(total_ms / 1000);
  f->year = c.year;
  f->month = c.month + 1;
  f->day = c.day;
  f->hour = c.hour;
  f->minute = c.minute;
  f->second = c.second;
  f->millisecond = static_cast<unsigned>(total_ms % 1000);
}

// Writes a calendar field: its high byte is not read, its low byte is.
static void store_calendar_field(uint8_t* p, int value, uint8_t unread) {
  p[0] = unread;
  p[1] = static_cast<uint8_t>(value & 0xFF);
}

std::vector<uint8_t> encode_archive_record(const archive_fields& f) {
  std::vector<uint8_t> record(kArchiveHeaderBytes, f.unread_fill);
  uint8_t* h = record.data();
  const int words = f.payload_words >= 0
                        ? f.payload_words
                        : static_cast<int>(f.payload.size() / 2);
  store_be16(h + 6, f.word6);
  store_be16(h + 8, f.version);
  store_be16(h + 10, f.word10);
  store_be16(h + 12, static_cast<unsigned>(words));
  store_calendar_field(h + 14, f.year, f.unread_fill);
  store_calendar_field(h + 16, f.month, f.unread_fill);
  store_calendar_field(h + 18, f.day, f.unread_fill);
  store_calendar_field(h + 20, f.hour, f.unread_fill);
  store_calendar_field(h + 22, f.minute, f.unread_fill);
  store_calendar_field(h + 24, f.second, f.unread_fill);
  store_be16(h + 26, f.millisecond);
  store_be16(h + 30, f.master_clock);
  h[33] = static_cast<uint8_t>(f.udef_flags & 0xFF);
  record.insert(record.end(), f.payload.begin(), f.payload.end());
  return record;
}
