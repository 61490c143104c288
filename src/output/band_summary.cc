// Text band summary: one line per accepted packet with its spectral matrix
// summed over the 27 bands, each band weighted by its number of FFT bins
// and by 20, in the matrix's own field order whatever the frame code.
//
// No static state. The line shows the spectrum time.
#include "output/band_summary.h"

#include <cstdio>

#include "quorl/time_tag.h"

constexpr double kSumScale = 20;  // weight of every band's contribution

// The nine fields of a band record in field order.
static void field_values(const band_record& r, double* values) {
  const double v[kBandFields] = {r.p11,    r.p22,    r.p33,
                                 r.s12_re, r.s12_im, r.s23_re,
                                 r.s23_im, r.s13_re, r.s13_im};
  for (int k = 0; k < kBandFields; ++k) values[k] = v[k];
}

int print_band_sums(double spectrum_time, int frame_code,
                    const spectral_matrix& matrix) {
  double sums[kBandFields] = {};
  for (int b = 0; b < kBands; ++b) {
    double values[kBandFields];
    field_values(matrix.band[b], values);
    for (int k = 0; k < kBandFields; ++k)
      sums[k] = sums[k] + (kBandWidth[b] * values[k]) * kSumScale;
  }
  // clang-format off
  std::printf(
      "%s %1d %10.2le %10.2le %10.2le %10.2le,%10.2le %10.2le,%10.2le %10.2le,%10.2le\n",
      format_time(spectrum_time), frame_code, sums[0], sums[1], sums[2],
      sums[3], sums[4], sums[5], sums[6], sums[7], sums[8]);
  // clang-format on
  return 1;
}
