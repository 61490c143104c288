// Text band summary: band sums weighted by the band widths and by 20, in
// the matrix's own field order, printed as one line.
#include "output/band_summary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 2000-01-01T12:34:56.75 UTC [s].
constexpr double kTime = 946730096.75;

std::string summary_line(int frame_code, const spectral_matrix& m) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(print_band_sums(kTime, frame_code, m), 1);
  return testing::internal::GetCapturedStdout();
}

TEST(BandSummary, UnitPowerInEveryBandGivesAllBinsTimesTwenty) {
  spectral_matrix m = {};
  for (band_record& b : m.band) b.p11 = 1.0;
  EXPECT_EQ(summary_line(0, m),
            "2000/01/01 12:34:56.750000 0   3.98e+03   0.00e+00   0.00e+00"
            "   0.00e+00,  0.00e+00   0.00e+00,  0.00e+00   0.00e+00,"
            "  0.00e+00\n");
}

TEST(BandSummary, EachFieldLandsInItsOwnColumn) {
  // One nonzero field at a time, in a band of known width.
  struct Row {
    int band;   // its width: band 26 has 32 bins, band 10 two, band 0 one
    int field;  // 0-8 in field order
    double value;
    const char* line;
  } rows[] = {
      {26, 8, 1.0,
       "2000/01/01 12:34:56.750000 1   0.00e+00   0.00e+00   0.00e+00"
       "   0.00e+00,  0.00e+00   0.00e+00,  0.00e+00   0.00e+00,"
       "  6.40e+02\n"},
      {10, 4, -0.5,
       "2000/01/01 12:34:56.750000 1   0.00e+00   0.00e+00   0.00e+00"
       "   0.00e+00, -2.00e+01   0.00e+00,  0.00e+00   0.00e+00,"
       "  0.00e+00\n"},
      {0, 5, 3.0,
       "2000/01/01 12:34:56.750000 1   0.00e+00   0.00e+00   0.00e+00"
       "   0.00e+00,  0.00e+00   6.00e+01,  0.00e+00   0.00e+00,"
       "  0.00e+00\n"},
      {25, 1, 1e5,
       "2000/01/01 12:34:56.750000 1   0.00e+00   5.40e+07   0.00e+00"
       "   0.00e+00,  0.00e+00   0.00e+00,  0.00e+00   0.00e+00,"
       "  0.00e+00\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    spectral_matrix m = {};
    double* fields[9] = {
        &m.band[r.band].p11,    &m.band[r.band].p22,    &m.band[r.band].p33,
        &m.band[r.band].s12_re, &m.band[r.band].s12_im, &m.band[r.band].s23_re,
        &m.band[r.band].s23_im, &m.band[r.band].s13_re, &m.band[r.band].s13_im};
    *fields[r.field] = r.value;
    EXPECT_EQ(summary_line(1, m), r.line);
  }
}

TEST(BandSummary, Sr2KeepsTheMatrixOrder) {
  spectral_matrix m = {};
  m.band[0] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(summary_line(2, m),
            "2000/01/01 12:34:56.750000 2   2.00e+01   4.00e+01   6.00e+01"
            "   8.00e+01,  1.00e+02   1.20e+02,  1.40e+02   1.60e+02,"
            "  1.80e+02\n");
}

TEST(BandSummary, SumsAcrossBands) {
  // Bands 12 (3 bins) and 20 (12 bins): (3 x 1.5 + 12 x -0.25) x 20 = 30.
  spectral_matrix m = {};
  m.band[12].s23_im = 1.5;
  m.band[20].s23_im = -0.25;
  m.band[3].p33 = 1e-3;  // 1 bin: 0.02
  EXPECT_EQ(summary_line(3, m),
            "2000/01/01 12:34:56.750000 3   0.00e+00   0.00e+00   2.00e-02"
            "   0.00e+00,  0.00e+00   0.00e+00,  3.00e+01   0.00e+00,"
            "  0.00e+00\n");
}

}  // namespace
