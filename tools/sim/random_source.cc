// splitmix64 noise generator and the uniform numbers and phasors drawn
// from it. Only additions, multiplications, divisions and sqrt are used,
// all correctly rounded in IEEE arithmetic, so the draws are the same bits
// on every host.
//
// Static state: the 64-bit generator state.
#include "sim/random_source.h"

#include <cmath>

static uint64_t state;  // splitmix64 state, advanced by one step per draw

// The golden-ratio increment and the two mixing multipliers of splitmix64.
constexpr uint64_t kIncrement = 0x9E3779B97F4A7C15ULL;
constexpr uint64_t kMix1 = 0xBF58476D1CE4E5B9ULL;
constexpr uint64_t kMix2 = 0x94D049BB133111EBULL;
constexpr double kUnitStep = 1.0 / 9007199254740992.0;  // 2^-53
// Points this close to the centre are redrawn: their direction would be
// ill-defined.
constexpr double kSmallestRadius2 = 1e-12;

void seed_random(uint64_t seed) { state = seed; }

uint64_t random_bits() {
  state += kIncrement;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * kMix1;
  z = (z ^ (z >> 27)) * kMix2;
  return z ^ (z >> 31);
}

double random_uniform() {
  return static_cast<double>(random_bits() >> 11) * kUnitStep;
}

void random_phasor(double* re, double* im) {
  for (;;) {
    const double x = 2.0 * random_uniform() - 1.0;
    const double y = 2.0 * random_uniform() - 1.0;
    const double r2 = x * x + y * y;
    if (r2 > 1.0 || r2 < kSmallestRadius2) continue;
    const double r = std::sqrt(r2);
    *re = x / r;
    *im = y / r;
    return;
  }
}
