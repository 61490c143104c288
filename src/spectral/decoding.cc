// Decoding of an FFT packet's compressed powers and phases, read from its
// work copy (bytes 0-5 as received, payload pairs exchanged).
//
// Powers travel as a log8 code (eight linear steps per octave) offset by
// the log8 code of the FFT count; phases as a quadrant (bits 7-6) and a
// tangent code (bits 5-0). No static state: every function is pure.
// Payload layout: 27-byte blocks, powers of the present components 1, 2, 3
// first, then phases of the present pairs 1-2, 2-3, 3-1.
#include "spectral/decoding.h"

#include <cfloat>
#include <cmath>

#include "quorl/packet.h"
#include "quorl/spectral_matrix.h"

// Scale of the instrument's raw power counts; the decoded power is the
// mid-step value per FFT and per bin divided by it.
constexpr double kPowerScale = 3579100000.0;
// The instrument's pi and half pi, kept at this precision [rad].
constexpr double kPi = 3.14159;
constexpr double kHalfPi = 1.570795;
// Code returned for +inf: the first code past the double range, which
// decodes back to +inf.
constexpr int kLog8Infinite = 8 * 1024;

int log8_encode(double x) {
  if (!(x > 0.0)) return 0;
  if (x > DBL_MAX) return kLog8Infinite;
  int k = 0;
  while (x >= 2.0) {
    x = x * 0.5;
    k = k + 8;
  }
  return k + static_cast<int>((x - 1.0) * 8.0);
}

double log8_decode(int code) {
  const int r = code % 8;  // sign of code
  double v = r / 8.0 + 1.0;
  while (code >= 8) {
    code = code - 8;
    v = v + v;
  }
  return v;
}

// Mid-step value of the power byte of one component and band, per FFT and
// per bin, scaled to the instrument's power unit; 0.0 when the component is
// absent (or is not 1, 2 or 3, or the band is not 0-26).
double decode_power(int component, int band, const uint8_t* work) {
  if (band < 0 || band >= kBands) return 0.0;
  if (component < 1 || component > 3 || fft_absent(work, component)) return 0.0;
  // The blocks of the present components before it come first.
  int p = fft_block_byte(0) + band;
  for (int c = 1; c < component; ++c)
    if (!fft_absent(work, c)) p = p + kFftBlockBytes;
  const int n = fft_count(work);
  const int c = work[p];
  const int s = c + log8_encode(static_cast<double>(n));
  double v = (log8_decode(s) + log8_decode(s + 1)) / static_cast<double>(2 * n);
  if (fft_gain_divide(work)) v = v / 16.0;
  v = v / kBandWidth[band];
  return v / kPowerScale;
}

double scale_power_sum(double sum, int fft_count, int gain_divide, int band) {
  double v = sum / static_cast<double>(2 * fft_count);
  if (gain_divide) v = v / 16.0;
  v = v / kBandWidth[band];
  return v / kPowerScale;
}

// Relative phase of one pair in one band [rad], 0 up to just below two of
// the instrument's pi; 0.0 when a component of the pair is absent, the pair
// is not 0-2 or the band is not 0-26.
double decode_phase(int pair, int band, const uint8_t* work) {
  if (band < 0 || band >= kBands) return 0.0;
  const int absent1 = fft_absent(work, 1);
  const int absent2 = fft_absent(work, 2);
  const int absent3 = fft_absent(work, 3);
  // With all three components the phases are blocks 3, 4 and 5; with two,
  // the one pair left is block 2, right after the two power blocks.
  int p;
  if (pair == 0) {
    if (absent1 || absent2) return 0.0;
    p = fft_block_byte(absent3 ? 2 : 3) + band;
  } else if (pair == 1) {
    if (absent2 || absent3) return 0.0;
    p = fft_block_byte(absent1 ? 2 : 4) + band;
  } else if (pair == 2) {
    if (absent3 || absent1) return 0.0;
    p = fft_block_byte(absent2 ? 2 : 5) + band;
  } else {
    return 0.0;
  }
  const int b = work[p];
  const int q = b >> 6;
  const int d = b & 0x3F;
  double x;
  if (d <= 32)
    x = std::atan(d / 32.0);
  else
    x = kHalfPi - std::atan((64 - d) / 32.0);
  return q * kPi / 2.0 + x;
}
