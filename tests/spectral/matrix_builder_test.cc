// Spectral matrix construction: calibrated powers, the coherent cross
// spectra and their signs, the spin-plane calibrations chosen by the frame
// flags, absent components and packets without UDEF0.
#include "spectral/matrix_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "reference/calibration.h"
#include "spectral/decoding.h"
#include "spectral/work_copy.h"
#include "telemetry/fft_encoder.h"

namespace {

// Angles out of the library's atan2/cos/sin, compared with full-precision
// pi: they agree to far better than this [rad].
constexpr double kAngleTolerance = 1e-12;
// Distinct from the rounded 3.14159 that appears in the decoded phases below; the calibration
// angles are compared with this value instead.
constexpr double kPiFull = 3.14159265358979323846;

// The calibration table is state shared by the whole test program. The tests here replace it
// through set_all_rows, so it is put back to its defaults both before and after each test;
// otherwise one test's rows would reach the next.
class MatrixBuilder : public testing::Test {
 protected:
  void SetUp() override { init_calibration(); }
  void TearDown() override { init_calibration(); }

  // The work copy of the packet the recipe describes.
  static std::vector<uint8_t> work_of(const fft_packet_recipe& recipe) {
    // The builder reads a work copy and not the raw packet, so each recipe is encoded and then
    // passed through make_work_copy, as a real packet would be.
    const std::vector<uint8_t> packet = encode_fft_packet(recipe);
    std::vector<uint8_t> work(256);
    make_work_copy(packet.data(), static_cast<int>(packet.size()), work.data());
    return work;
  }

  // Every band of the table set to the same row.
  static void set_all_rows(const double row[5]) {
    calibration_table table;
    for (int b = 0; b < kBands; ++b)
      for (int c = 0; c < 5; ++c) table.row[b][c] = row[c];
    set_cal_table(table);
  }

  // A mode 0 recipe whose powers of components 1, 2, 3 are 4, 1 and 16
  // times one power P in every band (codes two octaves apart).
  static fft_packet_recipe powers_4_1_16() {
    // A step of 16 codes is a factor of 4. Component 1 lies 16 codes above component 2 (40 against
    // 24) and component 3 lies 32 above it (56), giving 4 : 1 : 16. Adding b gives the bands
    // different codes while the ratios hold. The ratios are perfect squares, so the cross
    // magnitudes come out as whole multiples of P: 2, 4 and 8.
    fft_packet_recipe r;
    r.fft_count = 3;
    for (int b = 0; b < kBands; ++b) {
      r.power[0][b] = static_cast<uint8_t>(40 + b);
      r.power[1][b] = static_cast<uint8_t>(24 + b);
      r.power[2][b] = static_cast<uint8_t>(56 + b);
    }
    return r;
  }
};

// Takes the real part first, in the order of the record fields, whereas atan2 wants the imaginary
// part first.
double angle_of(double re, double im) { return std::atan2(im, re); }

TEST_F(MatrixBuilder, DefaultCalibrationGivesCoherentCrossSpectra) {
  const std::vector<uint8_t> work = work_of(powers_4_1_16());
  spectral_matrix m;
  ASSERT_EQ(build_spectral_matrix(work.data(), &m), 1);
  for (int b = 0; b < kBands; ++b) {
    SCOPED_TRACE(b);
    const band_record& r = m.band[b];
    const double p = decode_power(2, b, work.data());
    // With p = 0 the comparisons below would hold trivially as 0 == 0.
    ASSERT_GT(p, 0.0);
    EXPECT_EQ(r.p11, 4 * p);
    EXPECT_EQ(r.p22, p);
    EXPECT_EQ(r.p33, 16 * p);
    // Each cross magnitude is the root of the product of its two powers: sqrt(4p x p) = 2p, sqrt(p
    // x 16p) = 4p and sqrt(4p x 16p) = 8p.
    EXPECT_EQ(r.s12_re, 2 * p);
    EXPECT_EQ(r.s12_im, 0.0);
    EXPECT_EQ(r.s23_re, 4 * p);
    EXPECT_EQ(r.s23_im, 0.0);
    EXPECT_EQ(r.s13_re, 8 * p);
    EXPECT_EQ(r.s13_im, 0.0);
  }
}

// The third phase belongs to pair 3-1, while the record stores s13. Swapping the two components
// conjugates the product, hence the opposite sign for that pair.
TEST_F(MatrixBuilder, PhasesOfPairs1And2AreSubtractedPair3Added) {
  struct Row {
    const char* what;
    int pair;
    int phase_byte;
    double phase;  // decoded [rad]
  } rows[] = {
      {"pair 1-2 at 0x40", 0, 0x40, 1.570795},
      {"pair 1-2 at 0x20", 0, 0x20, std::atan(1.0)},
      {"pair 2-3 at 0x20", 1, 0x20, std::atan(1.0)},
      {"pair 3-1 at 0x20", 2, 0x20, std::atan(1.0)},
      {"pair 3-1 at 0x90", 2, 0x90, 2 * 3.14159 / 2.0 + std::atan(0.5)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fft_packet_recipe recipe = powers_4_1_16();
    // One pair in one band gets a phase and the other pairs stay at zero, so a phase applied to
    // the wrong pair shows up below.
    recipe.phase[row.pair][5] = static_cast<uint8_t>(row.phase_byte);
    const std::vector<uint8_t> work = work_of(recipe);
    spectral_matrix m;
    ASSERT_EQ(build_spectral_matrix(work.data(), &m), 1);
    const band_record& r = m.band[5];
    // Phases leave the powers alone, so the built p22 serves as the unit P for the expected
    // magnitudes.
    const double p = r.p22;
    const double s_re[3] = {r.s12_re, r.s23_re, r.s13_re};
    const double s_im[3] = {r.s12_im, r.s23_im, r.s13_im};
    const double magnitude[3] = {2 * p, 4 * p, 8 * p};
    const double sign[3] = {-1.0, -1.0, 1.0};
    for (int k = 0; k < 3; ++k) {
      const double phase = (k == row.pair) ? row.phase : 0.0;
      EXPECT_NEAR(s_re[k], magnitude[k] * std::cos(phase),
                  magnitude[k] * kAngleTolerance);
      EXPECT_NEAR(s_im[k], sign[k] * magnitude[k] * std::sin(phase),
                  magnitude[k] * kAngleTolerance);
    }
  }
}

TEST_F(MatrixBuilder, PhaseOf0x40IsNotQuiteAQuarterTurn) {
  fft_packet_recipe recipe = powers_4_1_16();
  recipe.phase[0][0] = 0x40;
  const std::vector<uint8_t> work = work_of(recipe);
  spectral_matrix m;
  ASSERT_EQ(build_spectral_matrix(work.data(), &m), 1);
  const band_record& r = m.band[0];
  const double magnitude = 2 * r.p22;
  // cos(1.570795) = sin(pi/2 - 1.570795), about 1.3268e-6.
  const double shortfall = kPiFull / 2 - 1.570795;
  // The decoded phase falls just short of pi/2, so the real part is small but positive; a
  // full-precision quarter turn would not give this value.
  EXPECT_GT(r.s12_re, 0.0);
  EXPECT_NEAR(r.s12_re / magnitude, shortfall, 1e-15);
  // The cosine of the shortfall is 1 - 8.8e-13, well inside the 1e-11 allowed.
  EXPECT_NEAR(r.s12_im, -magnitude, magnitude * 1e-11);
}

TEST_F(MatrixBuilder, HalfDifferenceSplitsTheSpinPlaneCalibrations) {
  // c2 = 1 + i and c3 = 1 - i: both powers halved; with zero phases s12
  // turns by +45 degrees, s23 by -90 and s13 by -45.
  const double row[5] = {1.0, 1.0, 0.0, 0.0, 1.0};
  set_all_rows(row);
  fft_packet_recipe recipe = powers_4_1_16();
  // Without a frame flag, columns 3 and 4 would be ignored and both calibrations would be 1.
  recipe.frame_flag = 1;
  const std::vector<uint8_t> work = work_of(recipe);
  spectral_matrix m;
  ASSERT_EQ(build_spectral_matrix(work.data(), &m), 1);
  for (int b = 0; b < kBands; ++b) {
    SCOPED_TRACE(b);
    const band_record& r = m.band[b];
    const double p = decode_power(2, b, work.data());
    EXPECT_EQ(r.p11, decode_power(1, b, work.data()));
    EXPECT_EQ(r.p22, p / 2);
    EXPECT_EQ(r.p33, 16 * p / 2);
    EXPECT_NEAR(angle_of(r.s12_re, r.s12_im), kPiFull / 4, kAngleTolerance);
    EXPECT_NEAR(angle_of(r.s23_re, r.s23_im), -kPiFull / 2, kAngleTolerance);
    EXPECT_NEAR(angle_of(r.s13_re, r.s13_im), -kPiFull / 4, kAngleTolerance);
    // Calibration must keep the wave coherent: the cross magnitude still equals the root of the
    // product of the calibrated powers.
    EXPECT_NEAR(std::hypot(r.s12_re, r.s12_im), std::sqrt(r.p11 * r.p22),
                r.p22 * 1e-14);
    EXPECT_NEAR(std::hypot(r.s23_re, r.s23_im), std::sqrt(r.p22 * r.p33),
                r.p22 * 1e-14);
  }
}

TEST_F(MatrixBuilder, RealHalfDifferenceScalesComponents2And3Apart) {
  // c2 = 1.5 and c3 = 0.5: p22 is divided by 2.25 and p33 by 0.25; all
  // angles stay 0.
  const double row[5] = {1.0, 1.0, 0.0, 0.5, 0.0};
  set_all_rows(row);
  fft_packet_recipe recipe = powers_4_1_16();
  recipe.frame_flag = 1;
  const std::vector<uint8_t> work = work_of(recipe);
  spectral_matrix m;
  ASSERT_EQ(build_spectral_matrix(work.data(), &m), 1);
  for (int b = 0; b < kBands; ++b) {
    SCOPED_TRACE(b);
    const band_record& r = m.band[b];
    const double p = decode_power(2, b, work.data());
    EXPECT_EQ(r.p22, p / 2.25);
    // 16p / 0.25 = 64p.
    EXPECT_EQ(r.p33, 64 * p);
    EXPECT_EQ(r.s12_im, 0.0);
    EXPECT_EQ(r.s23_im, 0.0);
    EXPECT_EQ(r.s13_im, 0.0);
    EXPECT_EQ(r.s13_re, std::sqrt(r.p33 * r.p11));
  }
}

TEST_F(MatrixBuilder, FrameFlagsChooseWhetherTheHalfDifferenceApplies) {
  const double shared[5] = {1.5, 0.8, 0.25, 0.0, 0.0};
  const double split[5] = {1.5, 0.8, 0.25, 0.3, -0.7};
  fft_packet_recipe recipe = powers_4_1_16();
  for (int b = 0; b < kBands; ++b) {
    recipe.phase[0][b] = static_cast<uint8_t>(7 * b);
    recipe.phase[1][b] = static_cast<uint8_t>(255 - 5 * b);
    recipe.phase[2][b] = static_cast<uint8_t>(100 + 3 * b);
  }
  // Both work copies come from one recipe and differ only in the frame flag, so a difference
  // between matrices comes from the flag or the table.
  const std::vector<uint8_t> despun = work_of(recipe);
  recipe.frame_flag = 1;
  const std::vector<uint8_t> spinning = work_of(recipe);

  spectral_matrix reference, m;
  set_all_rows(shared);
  ASSERT_EQ(build_spectral_matrix(despun.data(), &reference), 1);

  struct Row {
    const char* what;
    const double* row;
    const std::vector<uint8_t>* work;
    bool same;
  } rows[] = {
      {"frame flags zero ignore col3 and col4", split, &despun, true},
      {"frame flags set, col3 = col4 = 0", shared, &spinning, true},
      {"frame flags set use col3 and col4", split, &spinning, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    set_all_rows(row.row);
    ASSERT_EQ(build_spectral_matrix(row.work->data(), &m), 1);
    // A bitwise comparison, so even a last-bit difference or a changed sign of zero counts as not
    // the same.
    EXPECT_EQ(std::memcmp(&m, &reference, sizeof m) == 0, row.same);
  }
}

TEST_F(MatrixBuilder, AbsentComponent3ZeroesItsPowerAndCrossSpectra) {
  fft_packet_recipe recipe = powers_4_1_16();
  recipe.mode = 4;
  std::vector<uint8_t> work = work_of(recipe);
  // Whatever lies where component 3's block would be.
  for (int k = 87; k < 256; ++k) work[k] = 0xE7;
  // Components 2 and 3 have nonzero calibrations with or without the half difference, so the
  // absent power divides to 0 and not to not-a-number.
  const double row[5] = {0.7, 1.3, -0.4, 0.2, 0.1};
  set_all_rows(row);
  spectral_matrix m;
  ASSERT_EQ(build_spectral_matrix(work.data(), &m), 1);
  for (int b = 0; b < kBands; ++b) {
    SCOPED_TRACE(b);
    const band_record& r = m.band[b];
    EXPECT_GT(r.p11, 0.0);
    EXPECT_GT(r.p22, 0.0);
    EXPECT_GT(std::hypot(r.s12_re, r.s12_im), 0.0);
    EXPECT_EQ(r.p33, 0.0);
    EXPECT_EQ(r.s23_re, 0.0);
    EXPECT_EQ(r.s23_im, 0.0);
    EXPECT_EQ(r.s13_re, 0.0);
    EXPECT_EQ(r.s13_im, 0.0);
  }
}

// A zero calibration is divided by as it stands: a positive power becomes infinite, and the zero
// power of an absent component becomes not-a-number, which spreads into s12.
TEST_F(MatrixBuilder, ZeroCalibrationIsNotGuarded) {
  const double row[5] = {0.0, 1.0, 0.0, 0.0, 0.0};
  set_all_rows(row);
  fft_packet_recipe recipe = powers_4_1_16();
  spectral_matrix m;
  ASSERT_EQ(build_spectral_matrix(work_of(recipe).data(), &m), 1);
  EXPECT_TRUE(std::isinf(m.band[3].p11));
  recipe.mode = 1;  // component 1 absent: 0 / 0
  ASSERT_EQ(build_spectral_matrix(work_of(recipe).data(), &m), 1);
  EXPECT_TRUE(std::isnan(m.band[3].p11));
  EXPECT_TRUE(std::isnan(m.band[3].s12_re));
}

TEST_F(MatrixBuilder, OnlyPacketsWithUdef0AreBuilt) {
  struct Row {
    int udef0, udef1, result;
  } rows[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.udef0 << row.udef1);
    fft_packet_recipe recipe = powers_4_1_16();
    recipe.udef0 = row.udef0;
    recipe.udef1 = row.udef1;
    spectral_matrix m;
    // A known fill pattern lets the comparison below detect any write to the matrix.
    std::memset(&m, 0x5A, sizeof m);
    spectral_matrix before = m;
    EXPECT_EQ(build_spectral_matrix(work_of(recipe).data(), &m), row.result);
    // Checks both directions: a refused packet leaves the caller's matrix untouched, and an
    // accepted one overwrites it. UDEF1 has no say in either, as the rows with UDEF0 fixed show.
    EXPECT_EQ(std::memcmp(&m, &before, sizeof m) == 0, row.result == 0);
  }
}

}  // namespace

namespace {

uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

double nan_with(uint64_t payload, bool negative) {
  const uint64_t b =
      (negative ? 0xFFF8000000000000ULL : 0x7FF8000000000000ULL) | payload;
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

TEST_F(MatrixBuilder, NotANumbersMeetingInAProductPassOnTheFormulasChoice) {
  // Two different not-a-numbers in one product: component 1's calibration
  // gives p11 one (payload 1, negative), the shared spin-plane calibration
  // gives p22 and p33 another (payload 2). The magnitude of 1-2 passes on
  // the left power's, p11, to both parts of s12; that of 3-1 the left
  // power's, p33, to s13_im. The same bits in every build and with or
  // without a whole power slot.
  const double row[5] = {nan_with(1, true), 1.0, nan_with(2, false), 0.0, 0.0};
  set_all_rows(row);
  const std::vector<uint8_t> work = work_of(powers_4_1_16());
  for (int packet = 0; packet < 70; ++packet) {
    SCOPED_TRACE(packet);
    spectral_matrix m;
    ASSERT_EQ(build_spectral_matrix(work.data(), &m), 1);
    for (int b = 0; b < kBands; ++b) {
      const band_record& r = m.band[b];
      ASSERT_EQ(bits_of(r.p11), bits_of(row[0])) << "band " << b;
      ASSERT_EQ(bits_of(r.p22), bits_of(row[2])) << "band " << b;
      EXPECT_EQ(bits_of(r.s12_re), bits_of(r.p11)) << "band " << b;
      EXPECT_EQ(bits_of(r.s12_im), bits_of(r.p11)) << "band " << b;
      EXPECT_EQ(bits_of(r.s13_im), bits_of(r.p33)) << "band " << b;
    }
  }
}

}  // namespace
