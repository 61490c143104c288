// The straightforward per-band spectral matrix and rotation. Per band, the
// three powers divided by the squared magnitudes of their calibrations,
// and the three cross spectra of fully coherent components (magnitude the
// geometric mean of the two powers, angle the packet's phase of the pair
// corrected by the phases of the spin-plane calibrations); the rotation
// turns components 2 and 3 about component 1.
//
// No static state; reads the calibration table through get_cal_table().
// Angles in radians.
#include "bench/reference/per_band.h"

#include <cmath>

#include "quorl/packet.h"
#include "reference/calibration.h"
#include "spectral/decoding.h"

// Complex calibration of a spin-plane component.
struct complex_cal {
  double re;
  double im;
};

int per_band_spectral_matrix(const uint8_t* work, spectral_matrix* matrix) {
  if (!packet_udef0(work)) return 0;
  const bool spinning = fft_frame_flags(work) != 0;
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

// Turns the axes of components 2 and 3 by angle about component 1: new 2 =
// c x 2 + s x 3, new 3 = -s x 2 + c x 3. The trace p22 + p33 and s23_im are
// invariant. Every right-hand side uses the values before the call.
int per_band_rotate(band_record* record, double angle) {
  const band_record o = *record;
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  record->p22 = c * c * o.p22 + 2 * c * s * o.s23_re + s * s * o.p33;
  record->p33 = c * c * o.p33 - 2 * c * s * o.s23_re + s * s * o.p22;
  record->s12_re = c * o.s12_re + s * o.s13_re;
  record->s12_im = c * o.s12_im + s * o.s13_im;
  record->s23_re =
      c * c * o.s23_re + c * s * (o.p33 - o.p22) - s * s * o.s23_re;
  record->s13_re = c * o.s13_re - s * o.s12_re;
  record->s13_im = c * o.s13_im - s * o.s12_im;
  return 1;
}

void per_band_rotate_matrix(spectral_matrix* matrix, double angle) {
  if (angle == 0.0) return;
  for (int b = 0; b < kBands; ++b) per_band_rotate(&matrix->band[b], angle);
}
