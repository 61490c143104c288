// Frame selection and rotation. A packet arrives in its own frame: de-spun
// (frame code 1) when its frame flags are 0, the spinning antenna frame
// (code 0) otherwise. The requested transform, the SR2 turn and the spin
// phase decide the frame it is delivered in and the angle by which every
// band record is turned about component 1, the spin axis.
//
// No static state. Angles in radians, the SR2 turn in degrees, the spin
// phase in spins (not reduced to one turn). A matrix is turned with one
// cosine and sine of its angle for all 27 bands.
#include "spectral/frame.h"

#include <cmath>

constexpr double kTurn = 6.28318;        // one turn [rad], as flown
constexpr double kDegreesPerTurn = 360;  // [deg]

frame_choice select_frame(int frame_flags, int phase_valid, double spin_phase,
                          int transform, double rotation_deg) {
  const double phi = spin_phase;  // [spins]
  const double r = rotation_deg;  // [deg]
  frame_choice f;
  if (frame_flags != 0) {
    // Own frame: spinning antenna frame.
    if (phase_valid && transform == 1) {
      f.code = kFrameDespun;
      f.angle = -kTurn * phi;
    } else if (phase_valid && transform == 2) {
      f.code = kFrameSr2;
      f.angle = (r / kDegreesPerTurn - phi) * kTurn;
    } else if (transform == 3 || transform == -3) {
      f.code = kFrameSpinningTurned;
      f.angle = kTurn * r / kDegreesPerTurn;
    } else {
      f.code = kFrameSpinning;
      f.angle = 0;
    }
  } else {
    // Own frame: de-spun antenna frame.
    if (phase_valid && transform == 0) {
      f.code = kFrameSpinning;
      f.angle = kTurn * phi;
    } else if (transform == 2 || transform == -2) {
      f.code = kFrameSr2;
      f.angle = kTurn * r / kDegreesPerTurn;
    } else if (phase_valid && transform == 3) {
      f.code = kFrameSpinningTurned;
      f.angle = (r / kDegreesPerTurn + phi) * kTurn;
    } else {
      f.code = kFrameDespun;
      f.angle = 0;
    }
  }
  return f;
}

// Turns the axes of components 2 and 3 about component 1 by the angle whose
// cosine is c and sine is s: new 2 = c x 2 + s x 3, new 3 = -s x 2 + c x 3.
// The trace p22 + p33 and s23_im are invariant. Every right-hand side uses
// the values before the call. Kept out of line, so that g++ compiles it
// once and rotate_about_axis1 and rotate_matrix share one operand order,
// down to which of two not-a-numbers a product passes on.
static void turn_record(band_record* record, double c, double s) {
  const band_record o = *record;
  record->p22 = c * c * o.p22 + 2 * c * s * o.s23_re + s * s * o.p33;
  record->p33 = c * c * o.p33 - 2 * c * s * o.s23_re + s * s * o.p22;
  record->s12_re = c * o.s12_re + s * o.s13_re;
  record->s12_im = c * o.s12_im + s * o.s13_im;
  record->s23_re =
      c * c * o.s23_re + c * s * (o.p33 - o.p22) - s * s * o.s23_re;
  record->s13_re = c * o.s13_re - s * o.s12_re;
  record->s13_im = c * o.s13_im - s * o.s12_im;
}

int rotate_about_axis1(band_record* record, double angle) {
  turn_record(record, std::cos(angle), std::sin(angle));
  return 1;
}

// The angle is the same for every band, so its cosine and sine are taken
// once for the packet.
void rotate_matrix(spectral_matrix* matrix, double angle) {
  if (angle == 0.0) return;
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  for (int b = 0; b < kBands; ++b) turn_record(&matrix->band[b], c, s);
}
