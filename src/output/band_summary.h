// Text band summary: the spectral matrix summed over the 27 bands.
#ifndef QUORL_OUTPUT_BAND_SUMMARY_H_
#define QUORL_OUTPUT_BAND_SUMMARY_H_

#include "quorl/spectral_matrix.h"

// Prints one line with the spectrum time, frame code and the nine band
// sums on standard output. Returns 1.
int print_band_sums(double spectrum_time, int frame_code,
                    const spectral_matrix& matrix);

#endif  // QUORL_OUTPUT_BAND_SUMMARY_H_
