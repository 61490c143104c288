// The simulator's noise generator: splitmix64, a fixed 64-bit generator,
// with uniform numbers and unit phasors made from it by integer and
// correctly rounded arithmetic only (no libm), so that a seed gives the
// same noise on every host.
#ifndef SIM_RANDOM_SOURCE_H_
#define SIM_RANDOM_SOURCE_H_

#include <cstdint>

// Restarts the sequence from seed.
void seed_random(uint64_t seed);

// The next 64-bit value of the sequence.
uint64_t random_bits();

// A uniform number in [0, 1), on a grid of 2^-53.
double random_uniform();

// A point drawn uniformly on the unit circle (cosine and sine of a uniform
// phase), by rejection from the square.
void random_phasor(double* re, double* im);

#endif  // SIM_RANDOM_SOURCE_H_
