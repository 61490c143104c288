// Frame selection and rotation of band records about component 1.
#ifndef QUORL_SPECTRAL_FRAME_H_
#define QUORL_SPECTRAL_FRAME_H_

#include "quorl/spectral_matrix.h"

struct frame_choice {
  int code;      // frame code 0-3
  double angle;  // rotation about component 1 [rad]
};

// Frame code and rotation angle for a packet whose frame flags are
// frame_flags (byte 4 & 0x68), given phase_valid and the spin phase [spins].
frame_choice select_frame(int frame_flags, int phase_valid, double spin_phase,
                          int transform, double rotation_deg);

// Rotates one band record in place by angle [rad]. Returns 1.
int rotate_about_axis1(band_record* record, double angle);

// Rotates all 27 band records when angle is not exactly 0.0.
void rotate_matrix(spectral_matrix* matrix, double angle);

// rotate_matrix, bit for bit, of a matrix whose not-a-numbers are all the
// processor's default one (build_spectral_matrix_plain's plain matrices),
// in fewer operations.
void rotate_matrix_plain(spectral_matrix* matrix, double angle);

#endif  // QUORL_SPECTRAL_FRAME_H_
