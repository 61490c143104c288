// Byte-order helpers for the binary formats.
//
// Input files are big-endian; the spectral product file is little-endian.
// Every multi-byte field goes through these helpers, never through a host
// integer or struct, so the results are the same on every host.
#ifndef QUORL_BYTES_H_
#define QUORL_BYTES_H_

#include <cstdint>
#include <cstring>

// Big-endian 16-bit value at p[0..1].
inline unsigned get_be16(const uint8_t* p) {
  return (static_cast<unsigned>(p[0]) << 8) | p[1];
}

// Big-endian 32-bit value at p[0..3].
inline uint32_t get_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) |
         (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Little-endian 16-bit value v (low 16 bits kept) into p[0..1].
inline void put_le16(uint8_t* p, unsigned v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// Little-endian 32-bit value v into p[0..3].
inline void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  p[2] = static_cast<uint8_t>((v >> 16) & 0xFF);
  p[3] = static_cast<uint8_t>((v >> 24) & 0xFF);
}

// IEEE 754 single-precision bits of f, little-endian, into p[0..3].
inline void put_le_float(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  put_le32(p, bits);
}

// The IEEE 754 single-precision bits of f[0..n-1], little-endian, into
// p[0..4n-1]. A little-endian host's floats are those bytes already, so
// there they are copied whole, which lets the compiler store several at
// once; any other host goes value by value.
inline void put_le_floats(uint8_t* p, const float* f, int n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(p, f, sizeof(float) * static_cast<size_t>(n));
#else
  for (int i = 0; i < n; ++i) put_le_float(p + 4 * i, f[i]);
#endif
}

// Little-endian 16-bit value at p[0..1] (readers of the product file).
inline unsigned get_le16(const uint8_t* p) {
  return p[0] | (static_cast<unsigned>(p[1]) << 8);
}

// Little-endian single float at p[0..3] (readers of the product file).
inline float get_le_float(const uint8_t* p) {
  uint32_t bits = p[0] | (static_cast<uint32_t>(p[1]) << 8) |
                  (static_cast<uint32_t>(p[2]) << 16) |
                  (static_cast<uint32_t>(p[3]) << 24);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

#endif  // QUORL_BYTES_H_
