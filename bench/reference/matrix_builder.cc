// Yardstick of make bench: the spectral matrix computed band by band
// (per_band.cc), in place of the tables of src/spectral/matrix_builder.cc in
// quorl-reference.
//
// No static state.
#include "spectral/matrix_builder.h"

#include "bench/reference/per_band.h"

int build_spectral_matrix(const uint8_t* work, spectral_matrix* matrix) {
  return per_band_spectral_matrix(work, matrix);
}

// The per-band matrix makes no claim about its not-a-numbers.
int build_spectral_matrix_plain(const uint8_t* work, spectral_matrix* matrix,
                                int* plain) {
  const int r = per_band_spectral_matrix(work, matrix);
  if (r) *plain = 0;
  return r;
}

// No tables to forget.
void reset_matrix_tables() {}
