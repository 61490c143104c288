// Calibrated spectral matrix of one FFT packet.
#ifndef QUORL_SPECTRAL_MATRIX_BUILDER_H_
#define QUORL_SPECTRAL_MATRIX_BUILDER_H_

#include <cstdint>

#include "quorl/spectral_matrix.h"

// Fills all 27 band records from the work copy and the calibration table.
// Returns 1, or 0 (matrix untouched) when UDEF0 is clear.
int build_spectral_matrix(const uint8_t* work, spectral_matrix* matrix);

// build_spectral_matrix, and *plain set to 1 when every not-a-number of the
// matrix is the processor's default one (none of its powers and rotors is
// one), else 0; *plain is untouched when UDEF0 is clear.
int build_spectral_matrix_plain(const uint8_t* work, spectral_matrix* matrix,
                                int* plain);

// Forgets the tables behind build_spectral_matrix, so that the next packet
// builds them afresh (tests). A change of the calibration table through
// init_calibration, read_calibration or set_cal_table does so by itself.
void reset_matrix_tables();

#endif  // QUORL_SPECTRAL_MATRIX_BUILDER_H_
