// Encoders of spacecraft housekeeping records (two SRP times as ISO texts
// at data bytes 157 and 182) and of correlator packets (source 5).
//
// No static state. Time tags are seconds since 1970-01-01 UTC; the
// calendar is the proleptic Gregorian one on 400-year eras, written out so
// that no host time zone takes part. Packet fields are big-endian.
#include "telemetry/srp_encoder.h"

#include <cmath>
#include <cstdio>

#include "telemetry/ground_encoder.h"

constexpr int64_t kSecondsPerDay = 86400;      // [s]
constexpr int kSourceCorrelatorBits = 5 << 3;  // source 5 in byte 0

// Civil date of a day count since 1970-01-01 (month 1-12, day 1-31).
static void civil_from_days(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;  // [0, 146096]
  const int64_t yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;    // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                       // [0, 11]
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

std::string srp_iso_text(double time) {
  int64_t whole = static_cast<int64_t>(std::floor(time));
  int64_t millis = std::llround((time - std::floor(time)) * 1000.0);
  if (millis >= 1000) {
    ++whole;
    millis -= 1000;
  }
  int64_t year;
  int month, day;
  civil_from_days(whole / kSecondsPerDay, &year, &month, &day);
  const int64_t rest = whole % kSecondsPerDay;
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                static_cast<long long>(year), month, day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60), static_cast<int>(millis));
  return text;
}

// Writes up to 24 characters of text into data from offset on.
static void place_text(std::vector<uint8_t>* data, const std::string& text,
                       int offset) {
  for (size_t i = 0; i < text.size() && i < kSrpTextLength; ++i)
    (*data)[offset + i] = static_cast<uint8_t>(text[i]);
}

std::vector<uint8_t> encode_schk_data(const std::string& text1,
                                      const std::string& text2,
                                      int data_length) {
  std::vector<uint8_t> data(kSchkDataBytes, 0);
  for (int i = 0; i < kSchkSrp1Offset; ++i)
    data[i] = static_cast<uint8_t>(0x80 | (i & 0x7F));
  place_text(&data, text1, kSchkSrp1Offset);
  place_text(&data, text2, kSchkSrp2Offset);
  if (data_length < 1) data_length = 1;
  if (data_length > kSchkDataBytes) data_length = kSchkDataBytes;
  data.resize(static_cast<size_t>(data_length));
  return data;
}

std::vector<uint8_t> encode_srp_data(double srp1, double srp2,
                                     int data_length) {
  return encode_schk_data(srp1 < 0.0 ? std::string() : srp_iso_text(srp1),
                          srp2 < 0.0 ? std::string() : srp_iso_text(srp2),
                          data_length);
}

std::vector<uint8_t> encode_srp_record(double record_time, double srp1,
                                       double srp2, int data_length) {
  return encode_ground_record(record_time,
                              encode_srp_data(srp1, srp2, data_length));
}

std::vector<uint8_t> encode_correlator_packet(int hk_slot, int mc_count,
                                              int sequence, int length,
                                              int udef0, int udef1) {
  if (length < 8) length = 8;
  std::vector<uint8_t> packet(static_cast<size_t>(length), 0);
  const int words = (length - 2) / 2;
  packet[0] = static_cast<uint8_t>(kSourceCorrelatorBits | (udef1 & 1) << 2 |
                                   (udef0 & 1) << 1 | ((words >> 8) & 1));
  packet[1] = static_cast<uint8_t>(words & 0xFF);
  packet[2] =
      static_cast<uint8_t>((hk_slot & 7) << 5 | ((mc_count >> 8) & 0x1F));
  packet[3] = static_cast<uint8_t>(mc_count & 0xFF);
  packet[7] = static_cast<uint8_t>(sequence & 0x0F);
  return packet;
}
