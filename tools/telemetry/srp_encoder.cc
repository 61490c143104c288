// Encoders of spacecraft housekeeping records (two SRP times as ISO texts
// at data bytes 157 and 182) and of correlator packets (source 5).
//
// No static state. Time tags are seconds since 1970-01-01 UTC; the
// calendar is the proleptic Gregorian one of quorl/civil_calendar.h, so
// that no host time zone takes part. Packet fields are big-endian.
#include "telemetry/srp_encoder.h"

#include <cmath>
#include <cstdio>

#include "quorl/civil_calendar.h"
#include "telemetry/ground_encoder.h"

constexpr int64_t kSecondsPerDay = 86400;      // [s]
constexpr int kSourceCorrelatorBits = 5 << 3;  // source 5 in byte 0

std::string srp_iso_text(double time) {
  int64_t whole = static_cast<int64_t>(std::floor(time));
  int64_t millis = std::llround((time - std::floor(time)) * 1000.0);
  if (millis >= 1000) {
    ++whole;
    millis -= 1000;
  }
  const civil_date date = civil_from_days(whole / kSecondsPerDay);
  const int64_t rest = whole % kSecondsPerDay;
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                static_cast<long long>(date.year), date.month, date.day,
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
