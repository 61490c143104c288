// The straightforward per-band computations of the spectral matrix and of
// its rotation: decode_power and decode_phase, atan2 of the spin-plane
// calibrations and sqrt, cos and sin for every band. The yardstick of the
// table-driven matrix and of the once-per-packet rotation, both in the
// reference build of make bench and in the fast-path tests.
#ifndef QUORL_BENCH_REFERENCE_PER_BAND_H_
#define QUORL_BENCH_REFERENCE_PER_BAND_H_

#include <cstdint>

#include "quorl/spectral_matrix.h"

// build_spectral_matrix, band by band from the calibration table.
int per_band_spectral_matrix(const uint8_t* work, spectral_matrix* matrix);

// rotate_about_axis1: the cosine and sine of angle taken for the record.
int per_band_rotate(band_record* record, double angle);

// rotate_matrix: per_band_rotate of every band record, none for an angle
// of exactly 0.0.
void per_band_rotate_matrix(spectral_matrix* matrix, double angle);

#endif  // QUORL_BENCH_REFERENCE_PER_BAND_H_
