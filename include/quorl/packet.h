// Bytes 0-3 of instrument blocks and packets, the FFT packet header and
// the layout of an FFT packet's work copy.
//
// Byte 0: blkpos (bits 7-6), source (bits 5-3), UDEF1 (bit 2), UDEF0
// (bit 1); in a middle or last block bits 2-1 are its sequence number, and
// bit 0 with byte 1 is the block's count of 16-bit words after its header.
// Byte 2 bits 7-5: hk_slot. Bytes 2-3 low 13 bits, big-endian: the MC count
// in 1/900 s. FFT packets: byte 4 gain bits 0-1 (bit 1: powers divided by
// 16), frame flag bit 3, mode bits 4-6 (components 1, 2, 3 absent); byte 5
// FFT count; from byte 6 the payload, 27-byte blocks of one byte per band.
#ifndef QUORL_PACKET_H_
#define QUORL_PACKET_H_

#include <cstdint>

constexpr int kMaxPacketBytes = 4096;  // [bytes]
constexpr int kWorkCopyBytes = 256;    // [bytes]
constexpr int kFftHeaderBytes = 6;     // bytes 0-3 block header, 4-5 status
constexpr int kFftBlockBytes = 27;     // one payload block, a byte per band

constexpr int kSourceFft = 1;
constexpr int kSourceCorrelator = 5;

constexpr int kBlkposSingle = 0;
constexpr int kBlkposFirst = 1;
constexpr int kBlkposLast = 2;
constexpr int kBlkposMiddle = 3;

inline int packet_blkpos(const uint8_t* p) { return p[0] >> 6; }
inline int packet_source(const uint8_t* p) { return (p[0] >> 3) & 7; }
inline int packet_udef0(const uint8_t* p) { return (p[0] >> 1) & 1; }
inline int packet_udef1(const uint8_t* p) { return (p[0] >> 2) & 1; }
inline int block_sequence(const uint8_t* p) { return (p[0] >> 1) & 3; }
inline int block_word_count(const uint8_t* p) {
  return ((p[0] & 1) << 8) + p[1];
}
inline int packet_hk_slot(const uint8_t* p) { return p[2] >> 5; }
inline int packet_mc_count(const uint8_t* p) {
  return ((p[2] & 0x1F) << 8) + p[3];
}

// FFT status word fields.
inline int fft_mode(const uint8_t* p) { return (p[4] >> 4) & 7; }
inline int fft_count(const uint8_t* p) { return p[5]; }
inline int fft_frame_flags(const uint8_t* p) { return p[4] & 0x68; }
inline int fft_gain(const uint8_t* p) { return p[4] & 3; }
inline int fft_gain_divide(const uint8_t* p) { return (p[4] >> 1) & 1; }
// 1 when component 1, 2 or 3 is absent from the payload.
inline int fft_absent(const uint8_t* p, int component) {
  return (p[4] >> (3 + component)) & 1;
}
inline unsigned fft_status_word(const uint8_t* p) {
  return (static_cast<unsigned>(p[4]) << 8) | p[5];
}

// Work copy byte of band 0 in payload block j.
constexpr int fft_block_byte(int j) {
  return kFftHeaderBytes + kFftBlockBytes * j;
}

// Expected packet length of each mode [bytes]; mode 7 carries nothing.
constexpr int kModeLength[8] = {168, 88, 88, 34, 88, 34, 34, 0};
// FFT interval of each mode [ms].
constexpr int kModeInterval[8] = {200, 143, 143, 67, 143, 67, 67, 333};

#endif  // QUORL_PACKET_H_
