// Packet screening: phase spike, reset spike, mixed gain and power limit.
// Owns mean_power_db, the running mean of the screened power [dB].
#ifndef QUORL_SPECTRAL_SCREENING_H_
#define QUORL_SPECTRAL_SCREENING_H_

#include <cstdint>

#include "quorl/spectral_matrix.h"

// A spin phase in 1/4096 spin truncated toward zero to an integer and
// reduced to its low 12 bits (two's complement: -1 gives 4095), 0-4095.
// Defined for every double: infinite and not-a-number give 0.
int phase_low_12_bits(double units);

// Returns 0 when the packet passes, else the 12-bit spin phase
// [1/4096 spin] that lay in the phase window.
int check_phase_spike(const uint8_t* work, double packet_time);

// Returns 0 when the packet passes, else the wrapped MC count that lay in
// the reset window.
int check_reset_spike(const uint8_t* work);

// Returns 1 when a calibration file was read and both gain bits are set.
int is_mixed_gain(const uint8_t* work);

// Power-limit rule on p22 + p33 of band 2; updates mean_power_db. Returns
// 1 for a spike, with the excess over the mean [dB] in *diff_db, else 0.
int check_power_limit(const spectral_matrix& matrix, double* diff_db);

double mean_power_db();

// Back to the start-of-run state (tests).
void reset_screening();

#endif  // QUORL_SPECTRAL_SCREENING_H_
