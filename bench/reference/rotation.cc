// Yardstick of make bench: the rotation with the cosine and sine of its
// angle taken for every band (per_band.cc), in place of
// src/spectral/rotation.cc in quorl-reference.
//
// No static state.
#include "bench/reference/per_band.h"
#include "spectral/frame.h"

int rotate_about_axis1(band_record* record, double angle) {
  return per_band_rotate(record, angle);
}

void rotate_matrix(spectral_matrix* matrix, double angle) {
  per_band_rotate_matrix(matrix, angle);
}

void rotate_matrix_plain(spectral_matrix* matrix, double angle) {
  per_band_rotate_matrix(matrix, angle);
}
