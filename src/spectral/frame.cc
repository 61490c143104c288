// Frame selection. A packet arrives in its own frame: de-spun
// (frame code 1) when its frame flags are 0, the spinning antenna frame
// (code 0) otherwise. The requested transform, the SR2 turn and the spin
// phase decide the frame it is delivered in and the angle by which every
// band record is turned about component 1, the spin axis.
//
// No static state. Angles in radians, the SR2 turn in degrees, the spin
// phase in spins (not reduced to one turn). The turn itself is in
// rotation.cc.
#include "spectral/frame.h"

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
