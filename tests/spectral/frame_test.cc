// Frame selection by transform, own frame and spin phase validity, and the
// rotation of band records about component 1.
#include "spectral/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

namespace {

constexpr double c6 = 6.28318;        // the turn constant [rad]
constexpr double kDefaultR = 107.25;  // default SR2 turn [deg]
// A turn and a spin phase (above one turn) for which a reordering of the
// angle's operations changes its last bit.
constexpr double kR = 12.3;    // [deg]
constexpr double kPhi = 1.27;  // [spins]

TEST(Frame, SelectionByTransform) {
  // Angles spelled out the way the frame table gives them.
  const double turn_r = c6 * kR / 360;
  struct Cell {
    int code;
    double angle;
  };
  struct Row {
    int transform;
    Cell flags0_pv1, flags0_pv0, flags_pv1, flags_pv0;
  } rows[] = {
      {-3, {1, 0}, {1, 0}, {3, turn_r}, {3, turn_r}},
      {-2, {2, turn_r}, {2, turn_r}, {0, 0}, {0, 0}},
      {0, {0, c6 * kPhi}, {1, 0}, {0, 0}, {0, 0}},
      {1, {1, 0}, {1, 0}, {1, -c6 * kPhi}, {0, 0}},
      {2, {2, turn_r}, {2, turn_r}, {2, (kR / 360 - kPhi) * c6}, {0, 0}},
      {3, {3, (kR / 360 + kPhi) * c6}, {1, 0}, {3, turn_r}, {3, turn_r}},
      {-1, {1, 0}, {1, 0}, {0, 0}, {0, 0}},
      {4, {1, 0}, {1, 0}, {0, 0}, {0, 0}},
      {-4, {1, 0}, {1, 0}, {0, 0}, {0, 0}},
  };
  for (const Row& r : rows) {
    struct Case {
      int flags, pv;
      Cell expect;
    } cases[] = {
        {0x00, 1, r.flags0_pv1},
        {0x00, 0, r.flags0_pv0},
        {0x08, 1, r.flags_pv1},
        {0x60, 0, r.flags_pv0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "transform " << r.transform << " flags " << c.flags
                   << " pv " << c.pv);
      const frame_choice f = select_frame(c.flags, c.pv, kPhi, r.transform, kR);
      EXPECT_EQ(f.code, c.expect.code);
      EXPECT_EQ(f.angle, c.expect.angle);
    }
  }
}

TEST(Frame, SelectionEdgeCases) {
  // Default turn: a little less than 1.9 rad.
  frame_choice f = select_frame(0x00, 0, 0.0, -2, kDefaultR);
  EXPECT_EQ(f.code, 2);
  EXPECT_GT(f.angle, 1.87);
  EXPECT_LT(f.angle, 1.9);
  // A spin phase of exactly 0 gives angle 0 (and -0 for transform 1).
  f = select_frame(0x00, 1, 0.0, 0, kDefaultR);
  EXPECT_EQ(f.code, 0);
  EXPECT_EQ(f.angle, 0.0);
  f = select_frame(0x08, 1, 0.0, 1, kDefaultR);
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.angle, 0.0);
  // SR2 with no turn keeps its frame code.
  f = select_frame(0x00, 0, 0.0, -2, 0.0);
  EXPECT_EQ(f.code, 2);
  EXPECT_EQ(f.angle, 0.0);
}

// Spectral matrix of one fully coherent wave with complex components x[0..2].
band_record coherent_record(const std::complex<double> x[3]) {
  const std::complex<double> s12 = x[0] * std::conj(x[1]);
  const std::complex<double> s23 = x[1] * std::conj(x[2]);
  const std::complex<double> s13 = x[0] * std::conj(x[2]);
  return {std::norm(x[0]), std::norm(x[1]), std::norm(x[2]),
          s12.real(),      s12.imag(),      s23.real(),
          s23.imag(),      s13.real(),      s13.imag()};
}

void expect_near_record(const band_record& a, const band_record& b,
                        double tol) {
  EXPECT_NEAR(a.p11, b.p11, tol);
  EXPECT_NEAR(a.p22, b.p22, tol);
  EXPECT_NEAR(a.p33, b.p33, tol);
  EXPECT_NEAR(a.s12_re, b.s12_re, tol);
  EXPECT_NEAR(a.s12_im, b.s12_im, tol);
  EXPECT_NEAR(a.s23_re, b.s23_re, tol);
  EXPECT_NEAR(a.s23_im, b.s23_im, tol);
  EXPECT_NEAR(a.s13_re, b.s13_re, tol);
  EXPECT_NEAR(a.s13_im, b.s13_im, tol);
}

const double kAngles[] = {0.3, 1.8717, -2.5, 3.14159, 6.28318, 40.0};

// Values of order 1: every tolerance below is some 1e4 ulps of them.
const std::complex<double> kWave[3] = {{0.8, -0.3}, {1.3, 0.4}, {-0.6, 1.1}};

TEST(Frame, RotationTurnsTheSpinPlaneAxes) {
  // Turning the matrix must equal building it from the turned components:
  // new 2 = c x 2 + s x 3, new 3 = -s x 2 + c x 3.
  for (double a : kAngles) {
    SCOPED_TRACE(a);
    const double c = std::cos(a), s = std::sin(a);
    const std::complex<double> turned[3] = {
        kWave[0], c * kWave[1] + s * kWave[2], -s * kWave[1] + c * kWave[2]};
    band_record r = coherent_record(kWave);
    EXPECT_EQ(rotate_about_axis1(&r, a), 1);
    expect_near_record(r, coherent_record(turned), 1e-12);
  }
}

TEST(Frame, RotationInvariants) {
  const band_record before = coherent_record(kWave);
  for (double a : kAngles) {
    SCOPED_TRACE(a);
    band_record r = before;
    rotate_about_axis1(&r, a);
    EXPECT_EQ(r.p11, before.p11);
    EXPECT_EQ(r.s23_im, before.s23_im);
    EXPECT_NEAR(r.p22 + r.p33, before.p22 + before.p33, 1e-12);
    // Back by -a within floating-point error.
    rotate_about_axis1(&r, -a);
    expect_near_record(r, before, 1e-12);
  }
  // The flown turn constant is not a whole turn.
  band_record r = before;
  rotate_about_axis1(&r, 6.28318);
  EXPECT_NE(r.s12_re, before.s12_re);
  EXPECT_NE(r.p22, before.p22);
}

TEST(Frame, RotateMatrixTurnsEveryBandOrNone) {
  spectral_matrix m;
  for (int b = 0; b < kBands; ++b) {
    const std::complex<double> x[3] = {kWave[0] * double(b + 1), kWave[1],
                                       kWave[2] * double(27 - b)};
    m.band[b] = coherent_record(x);
  }
  // An infinite s23_re would turn p22 into not-a-number even for angle 0.
  m.band[5].s23_re = std::numeric_limits<double>::infinity();

  for (double zero : {0.0, -0.0}) {
    spectral_matrix z = m;
    rotate_matrix(&z, zero);
    EXPECT_EQ(std::memcmp(&z, &m, sizeof m), 0);
  }

  spectral_matrix turned = m;
  rotate_matrix(&turned, 1.8717);
  for (int b = 0; b < kBands; ++b) {
    SCOPED_TRACE(b);
    band_record one = m.band[b];
    rotate_about_axis1(&one, 1.8717);
    EXPECT_EQ(std::memcmp(&turned.band[b], &one, sizeof one), 0);
  }
}

}  // namespace
