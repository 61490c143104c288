// Encoders of ground records and of what travels inside them: instrument
// housekeeping records, instrument blocks, telemetry blocks and science
// records. Test fixtures and the simulator build their files with these.
//
// All multi-byte fields are written big-endian, the byte order of the
// ground files.
#ifndef TELEMETRY_GROUND_ENCODER_H_
#define TELEMETRY_GROUND_ENCODER_H_

#include <cstdint>
#include <vector>

// Big-endian 16-bit value v (low 16 bits kept) into p[0..1].
void store_be16(uint8_t* p, unsigned v);

// Big-endian 32-bit value v into p[0..3].
void store_be32(uint8_t* p, uint32_t v);

// The 8-byte day segmented time code of a time tag [s since 1970]:
// day count since 1958-01-01, milliseconds of day, microseconds of the
// millisecond, big-endian, rounded to the nearest microsecond.
void encode_ground_time(double time, uint8_t out[8]);

// A whole ground record: 15-byte header (time, data length in bytes
// 10-11) followed by the data.
std::vector<uint8_t> encode_ground_record(double time,
                                          const std::vector<uint8_t>& data);

// Instrument housekeeping record data of length bytes (at most 256): the
// counter EW5RSCNT in bytes 2-3, the mode in byte 30 bits 0-1 and the
// 12-bit SRP delay [1/4096 spin] in byte 32 bits 0-3 (high) and byte 33.
// Fields that fall beyond length are left out; every other byte is 0.
std::vector<uint8_t> encode_hk_data(unsigned counter, int mode,
                                    unsigned srp_delay, int length = 64);

// Values of header bits 2-1 of an instrument block: in a single or first
// block the UDEF flags (bit 0 of udef_flags is UDEF0, bit 1 UDEF1), in a
// middle or last block the sequence counter 0-3.
constexpr int kUdef0 = 1;
constexpr int kUdef1 = 2;

// The 2-byte instrument block header: blkpos (0 single, 1 first, 2 last,
// 3 middle), source (0-7), bits 2-1 (UDEF flags or sequence, 0-3) and
// block_words (0-511 payload words).
void encode_block_header(int blkpos, int source, int flags_or_sequence,
                         int block_words, uint8_t out[2]);

// An instrument block: its header, then the payload (an odd payload is
// padded with one zero byte to whole words).
std::vector<uint8_t> encode_instrument_block(
    int blkpos, int source, int flags_or_sequence,
    const std::vector<uint8_t>& payload);

// An instrument block of size bytes (even, 2-1024) whose payload bytes are
// all value: a stand-in where only the size and header matter.
std::vector<uint8_t> sized_block(int blkpos, int source, int flags_or_sequence,
                                 int size, uint8_t value = 0x5A);

// A whole packet as the instrument forms it, before it is cut into blocks:
// the header of a single block (source, UDEF flags, word count), bytes 2-3
// with hk_slot (0-7) and the MC count (0-8191, 1/900 s), then body.
std::vector<uint8_t> encode_packet(int source, int udef_flags, int hk_slot,
                                   int mc_count,
                                   const std::vector<uint8_t>& body);

// Cuts a packet made by encode_packet into instrument blocks of at most
// max_words payload words (1-511): a single block when it fits, otherwise a
// first block (the packet's own header bytes 0-1 with blkpos first, and its
// first words) followed by middle blocks and a last block that carry the
// sequence numbers 0, 1, 2, 3, 0, ...
std::vector<std::vector<uint8_t>> split_packet(
    const std::vector<uint8_t>& packet, int max_words);

// Fill of the unused end of a telemetry block.
constexpr int kFillMarker = 0;  // 0xFF bytes: the fill marker 0xFF 0xFF
constexpr int kFillZeros = 1;   // zero bytes: an empty header

// One telemetry block of length bytes: the instrument blocks one after
// another from its first byte, then fill. Blocks that reach past length
// are cut at the end of the telemetry block, as damaged data would be.
std::vector<uint8_t> encode_telemetry_block(
    const std::vector<std::vector<uint8_t>>& blocks, int length,
    int fill = kFillMarker);

// Science record data: the telemetry blocks in order (1, 10 or 62 of
// equal length), then trailing bytes that belong to no telemetry block,
// each of value trailing_value.
std::vector<uint8_t> encode_science_data(
    const std::vector<std::vector<uint8_t>>& telemetry_blocks, int trailing = 0,
    uint8_t trailing_value = 0xFF);

#endif  // TELEMETRY_GROUND_ENCODER_H_
