// Calibrated spectral matrix of one FFT packet.
#ifndef QUORL_SPECTRAL_MATRIX_BUILDER_H_
#define QUORL_SPECTRAL_MATRIX_BUILDER_H_

#include <cstdint>

#include "quorl/spectral_matrix.h"

// Fills all 27 band records from the work copy and the calibration table.
// Returns 1, or 0 (matrix untouched) when UDEF0 is clear.
int build_spectral_matrix(const uint8_t* work, spectral_matrix* matrix);

#endif  // QUORL_SPECTRAL_MATRIX_BUILDER_H_
