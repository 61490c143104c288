// Encoders of the two sources of sun reference pulses (SRPs): spacecraft
// housekeeping records, whose data carry two SRP times as ISO texts, and
// correlator packets. Test fixtures and the simulator build their inputs
// with these.
#ifndef TELEMETRY_SRP_ENCODER_H_
#define TELEMETRY_SRP_ENCODER_H_

#include <cstdint>
#include <string>
#include <vector>

constexpr int kSchkDataBytes = 256;   // largest spacecraft HK data [bytes]
constexpr int kSchkSrp1Offset = 157;  // first SRP text in the data [byte]
constexpr int kSchkSrp2Offset = 182;  // second SRP text in the data [byte]
constexpr int kSrpTextLength = 24;    // "YYYY-MM-DDThh:mm:ss.sssZ" [chars]

// The UTC text "YYYY-MM-DDThh:mm:ss.sssZ" of a time tag (>= 0), rounded to
// the nearest millisecond; the calendar is computed here, without the host
// time zone.
std::string srp_iso_text(double time);

// Spacecraft HK record data: a filler of non-ASCII bytes up to byte 156,
// text1 from byte 157 and text2 from byte 182 (each cut to 24 characters),
// NUL bytes everywhere else, all cut to data_length bytes (1 to 256).
std::vector<uint8_t> encode_schk_data(const std::string& text1,
                                      const std::string& text2,
                                      int data_length = kSchkDataBytes);

// The same with the texts of two SRP times; a negative time leaves its
// text blank (NUL bytes).
std::vector<uint8_t> encode_srp_data(double srp1, double srp2,
                                     int data_length = kSchkDataBytes);

// A whole spacecraft HK ground record with record time record_time and the
// data of encode_srp_data.
std::vector<uint8_t> encode_srp_record(double record_time, double srp1,
                                       double srp2,
                                       int data_length = kSchkDataBytes);

// A correlator packet of length bytes (even, at least 8): byte 0 a single
// block of source 5 with the UDEF0/UDEF1 bits, byte 1 its word count,
// bytes 2-3 hk_slot (0-7) and the 13-bit MC count [1/900 s], byte 7 bits
// 0-3 the sequence number (0-15); every other byte 0.
std::vector<uint8_t> encode_correlator_packet(int hk_slot, int mc_count,
                                              int sequence, int length = 8,
                                              int udef0 = 1, int udef1 = 0);

#endif  // TELEMETRY_SRP_ENCODER_H_
