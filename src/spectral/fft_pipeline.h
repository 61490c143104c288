// The FFT packet pipeline: intake, screening, spectral matrix, frame,
// product entry and text lines of one packet.
#ifndef QUORL_SPECTRAL_FFT_PIPELINE_H_
#define QUORL_SPECTRAL_FFT_PIPELINE_H_

#include <cstdint>

// Processes one packet of the given length [bytes] and packet time.
// Returns 1 when it was accepted, 0 when dropped or skipped.
int ProcFFT(const uint8_t* packet, int length, double time);

#endif  // QUORL_SPECTRAL_FFT_PIPELINE_H_
