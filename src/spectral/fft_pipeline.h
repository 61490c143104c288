// The FFT packet pipeline: intake, screening, spectral matrix, frame,
// product entry and text lines of one packet.
#ifndef QUORL_SPECTRAL_FFT_PIPELINE_H_
#define QUORL_SPECTRAL_FFT_PIPELINE_H_

#include <cstdint>

// Builds the 256-byte work copy of an FFT packet: bytes 0-5 as received,
// then the payload with the two bytes of every pair exchanged, zero-filled.
void make_work_copy(const uint8_t* packet, int length, uint8_t* work);

// Processes one packet of the given length [bytes] and packet time.
// Returns 1 when it was accepted, 0 when dropped or skipped.
int ProcFFT(const uint8_t* packet, int length, double time);

#endif  // QUORL_SPECTRAL_FFT_PIPELINE_H_
