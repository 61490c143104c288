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

// Steps of decode_power after the log8 decoding: the decoded sum (the two
// ends of a code's step added) divided by 2 x FFT count, by 16 when
// gain_divide is set, by the band's width and by the power scale. Gives
// decode_power's result bit for bit for the same sum, count, gain and band.
double scale_power_sum(double sum, int fft_count, int gain_divide, int band);

// Phase of pair 0 (1-2), 1 (2-3) or 2 (3-1) in band 0-26 [rad], 0.0 when a
// component is absent.
double decode_phase(int pair, int band, const uint8_t* work);

#endif  // QUORL_SPECTRAL_DECODING_H_
