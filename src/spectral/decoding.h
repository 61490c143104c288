// Decoding of the compressed powers (log8 code) and phases (tangent code)
// of an FFT packet's work copy. Pure functions.
#ifndef QUORL_SPECTRAL_DECODING_H_
#define QUORL_SPECTRAL_DECODING_H_

#include <cstdint>

// Log8 code of x: eight linear steps per octave, rounded down; 0 for x <= 0.
int log8_encode(double x);

// Value of a log8 code.
double log8_decode(int code);

// Uncalibrated power of component 1-3 in band 0-26, 0.0 when absent.
double decode_power(int component, int band, const uint8_t* work);

// Phase of pair 0 (1-2), 1 (2-3) or 2 (3-1) in band 0-26 [rad], 0.0 when a
// component is absent.
double decode_phase(int pair, int band, const uint8_t* work);

#endif  // QUORL_SPECTRAL_DECODING_H_
