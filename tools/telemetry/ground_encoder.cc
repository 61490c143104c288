// Encoders of the ground files: ground record headers with their day
// segmented time, instrument housekeeping data, instrument blocks, packets
// cut into blocks, telemetry blocks with fill, and science record data.
//
// No static state. Every multi-byte field is written big-endian.
#include "telemetry/ground_encoder.h"

#include <cmath>
#include <cstddef>

// Builds ground data from the inside out. The bytes of encode_packet can go through split_packet,
// whose blocks encode_telemetry_block joins to a fixed length; encode_science_data strings those
// together, and encode_ground_record puts a timed header before the result or before
// encode_hk_data's bytes. Length fields are worked out from the bytes handed in, and a value too
// wide for its field keeps only its low bits, with no error reported.
constexpr int kGroundHeaderBytes = 15;                  // [bytes]
constexpr int64_t kDaysFrom1958To1970 = 4383;           // [days]
constexpr int64_t kMicrosecondsPerDay = 86400000000LL;  // [us]
constexpr int kHkRecordBytes = 256;                     // [bytes]
constexpr int kMaxBlockWords = 511;                     // 9-bit word count

void store_be16(uint8_t* p, unsigned v) {
  p[0] = static_cast<uint8_t>((v >> 8) & 0xFF);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>((v >> 24) & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 16) & 0xFF);
  p[2] = static_cast<uint8_t>((v >> 8) & 0xFF);
  p[3] = static_cast<uint8_t>(v & 0xFF);
}

void encode_ground_time(double time, uint8_t out[8]) {
  // Rounding to whole microseconds comes before the split, so a carry reaches every field:
  // 0.9999999 s becomes millisecond 1000, microsecond 0.
  const int64_t total_us = std::llround(time * 1e6);  // [us since 1970]
  int64_t days = total_us / kMicrosecondsPerDay;
  int64_t in_day = total_us % kMicrosecondsPerDay;  // [us]
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing a
  // day mends it: -0.5 s gives day 4382 and millisecond 86399500.
  if (in_day < 0) {
    in_day += kMicrosecondsPerDay;
    --days;
  }
  store_be16(out, static_cast<unsigned>(days + kDaysFrom1958To1970));
  store_be32(out + 2, static_cast<uint32_t>(in_day / 1000));
  store_be16(out + 6, static_cast<unsigned>(in_day % 1000));
}

std::vector<uint8_t> encode_ground_record(double time,
                                          const std::vector<uint8_t>& data) {
  std::vector<uint8_t> record(kGroundHeaderBytes, 0);
  encode_ground_time(time, record.data());
  // The length counts the data without the header; bytes 8-9 and 12-14 stay 0.
  store_be16(record.data() + 10, static_cast<unsigned>(data.size()));
  record.insert(record.end(), data.begin(), data.end());
  return record;
}

std::vector<uint8_t> encode_hk_data(unsigned counter, int mode,
                                    unsigned srp_delay, int length) {
  // The fields go into a full-size record that is cut afterwards, so a short length needs no
  // checks here: at 32 bytes the delay in bytes 32-33 is simply dropped.
  uint8_t full[kHkRecordBytes] = {};
  store_be16(full + 2, counter);
  full[30] = static_cast<uint8_t>(mode & 3);
  store_be16(full + 32, srp_delay & 0x0FFF);
  if (length > kHkRecordBytes) length = kHkRecordBytes;
  if (length < 0) length = 0;
  return std::vector<uint8_t>(full, full + length);
}

// The word count's ninth bit shares byte 0 with the other fields: 300 words set its bit 0 and put
// 44 in byte 1.
void encode_block_header(int blkpos, int source, int flags_or_sequence,
                         int block_words, uint8_t out[2]) {
  out[0] = static_cast<uint8_t>(((blkpos & 3) << 6) | ((source & 7) << 3) |
                                ((flags_or_sequence & 3) << 1) |
                                ((block_words >> 8) & 1));
  out[1] = static_cast<uint8_t>(block_words & 0xFF);
}

std::vector<uint8_t> encode_instrument_block(
    int blkpos, int source, int flags_or_sequence,
    const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> block(2, 0);
  block.insert(block.end(), payload.begin(), payload.end());
  // The count is in 16-bit words and leaves out the header, so an odd payload gets a zero byte: 5
  // bytes make an 8-byte block of 3 words.
  if (block.size() % 2 != 0) block.push_back(0);
  const int words = static_cast<int>(block.size() - 2) / 2;
  encode_block_header(blkpos, source, flags_or_sequence, words, block.data());
  return block;
}

// The size includes the 2-byte header. An odd size grows by one zero byte, whatever value is, and
// a size of 2 or less gives a bare header.
std::vector<uint8_t> sized_block(int blkpos, int source, int flags_or_sequence,
                                 int size, uint8_t value) {
  return encode_instrument_block(
      blkpos, source, flags_or_sequence,
      std::vector<uint8_t>(size > 2 ? size - 2 : 0, value));
}

std::vector<uint8_t> encode_packet(int source, int udef_flags, int hk_slot,
                                   int mc_count,
                                   const std::vector<uint8_t>& body) {
  std::vector<uint8_t> payload(2, 0);
  store_be16(payload.data(), (static_cast<unsigned>(hk_slot & 7) << 13) |
                                 (static_cast<unsigned>(mc_count) & 0x1FFF));
  payload.insert(payload.end(), body.begin(), body.end());
  return encode_instrument_block(0, source, udef_flags, payload);
}

std::vector<std::vector<uint8_t>> split_packet(
    const std::vector<uint8_t>& packet, int max_words) {
  // A count of 512 would be written as 0 in the 9-bit field. The lower limit keeps chunk above 0,
  // without which the loop below would never advance.
  if (max_words > kMaxBlockWords) max_words = kMaxBlockWords;
  if (max_words < 1) max_words = 1;
  const size_t chunk = 2 * static_cast<size_t>(max_words);  // [bytes]
  if (packet.size() <= 2 + chunk) return {packet};

  std::vector<std::vector<uint8_t>> blocks;
  // The first block keeps the packet's own two header bytes in place and only rewrites them, so it
  // carries max_words words like the middle ones.
  std::vector<uint8_t> first(packet.begin(), packet.begin() + 2 + chunk);
  const int source = (packet[0] >> 3) & 7;
  const int udef_flags = (packet[0] >> 1) & 3;
  encode_block_header(1, source, udef_flags, max_words, first.data());
  blocks.push_back(first);
  // Later blocks carry a sequence number, modulo 4, in the bits where the first has the UDEF
  // flags. A 12-byte packet at 2 words gives positions 1, 3, 2, the last two numbered 0 and 1.
  int sequence = 0;
  for (size_t at = 2 + chunk; at < packet.size(); at += chunk) {
    const size_t end = at + chunk < packet.size() ? at + chunk : packet.size();
    const int blkpos = end == packet.size() ? 2 : 3;
    blocks.push_back(encode_instrument_block(
        blkpos, source, sequence,
        std::vector<uint8_t>(packet.begin() + at, packet.begin() + end)));
    sequence = (sequence + 1) % 4;
  }
  return blocks;
}

std::vector<uint8_t> encode_telemetry_block(
    const std::vector<std::vector<uint8_t>>& blocks, int length, int fill) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& b : blocks)
    out.insert(out.end(), b.begin(), b.end());
  // The resize also cuts: blocks longer than length lose their tail, even in mid-block.
  out.resize(length > 0 ? length : 0, fill == kFillZeros ? 0x00 : 0xFF);
  return out;
}

std::vector<uint8_t> encode_science_data(
    const std::vector<std::vector<uint8_t>>& telemetry_blocks, int trailing,
    uint8_t trailing_value) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& t : telemetry_blocks)
    out.insert(out.end(), t.begin(), t.end());
  out.insert(out.end(), trailing > 0 ? trailing : 0, trailing_value);
  return out;
}
