// The work copy of an FFT packet, which every later stage reads.
#ifndef QUORL_SPECTRAL_WORK_COPY_H_
#define QUORL_SPECTRAL_WORK_COPY_H_

#include <cstdint>

// Builds the 256-byte work copy of an FFT packet: bytes 0-5 as received,
// then the payload with the two bytes of every pair exchanged, zero-filled.
void make_work_copy(const uint8_t* packet, int length, uint8_t* work);

#endif  // QUORL_SPECTRAL_WORK_COPY_H_
