// Benchmark yardstick: the straightforward version of
// src/spectral/matrix_builder.cc, per band and per record as first written,
// built into quorl-reference by make bench; quorl's outputs must match it byte
// for byte.
//
// Calibrated spectral matrix of one FFT packet: per band, the three powers
// divided by the squared magnitudes of their calibrations, and the three
// cross spectra of fully coherent components (magnitude the geometric mean
// of the two powers, angle the packet's phase of the pair corrected by the
// phases of the spin-plane calibrations).
//
// No static state; reads the calibration table through get_cal_table().
// Angles in radians.
#include "spectral/matrix_builder.h"

#include <cmath>

#include "reference/calibration.h"
#include "spectral/decoding.h"

constexpr int kFrameFlagsMask = 0x68;  // byte 4 bits 3, 5, 6

// Complex calibration of a spin-plane component.
struct complex_cal {
  double re;
  double im;
};

int build_spectral_matrix(const uint8_t* work, spectral_matrix* matrix) {
  const int v = (work[0] >> 1) & 3;
  if (v != 1 && v != 3) return 0;
  const bool spinning = (work[4] & kFrameFlagsMask) != 0;
  const calibration_table& cal = get_cal_table();
  for (int b = 0; b < kBands; ++b) {
    const double* col = cal.row[b];
    complex_cal c2;
    complex_cal c3;
    if (spinning) {
      // Components 2 and 3 each carry their own calibration: the shared
      // one plus or minus the half-difference.
      c2.re = col[1] + col[3];
      c2.im = col[2] + col[4];
      c3.re = col[1] - col[3];
      c3.im = col[2] - col[4];
    } else {
      c2.re = col[1];
      c2.im = col[2];
      c3 = c2;
    }
    band_record& r = matrix->band[b];
    r.p11 = decode_power(1, b, work) / (col[0] * col[0]);
    r.p22 = decode_power(2, b, work) / (c2.re * c2.re + c2.im * c2.im);
    r.p33 = decode_power(3, b, work) / (c3.re * c3.re + c3.im * c3.im);
    const double theta2 = std::atan2(c2.im, c2.re);
    const double theta3 = std::atan2(c3.im, c3.re);
    const double ph0 = decode_phase(0, b, work);
    const double ph1 = decode_phase(1, b, work);
    const double ph2 = decode_phase(2, b, work);

    double m = std::sqrt(r.p11 * r.p22);
    double angle = theta2 - ph0;
    r.s12_re = m * std::cos(angle);
    r.s12_im = m * std::sin(angle);

    m = std::sqrt(r.p22 * r.p33);
    angle = (theta3 - ph1) - theta2;
    r.s23_re = m * std::cos(angle);
    r.s23_im = m * std::sin(angle);

    m = std::sqrt(r.p33 * r.p11);
    angle = theta3 + ph2;
    r.s13_re = m * std::cos(angle);
    r.s13_im = m * std::sin(angle);
  }
  return 1;
}
