// The polarization parameters of known spectral matrices, built from wave
// fields: circular waves of both senses in the spin plane and in a tilted
// plane, linear and elliptical waves, isotropic noise and mixtures; and
// the decomposition against two other methods on random Hermitian
// matrices.
//
// Tolerances: the parameters are a few dozen double operations on values
// of order 1, so they come out within 1e-12 of the exact ones (angles
// within 1e-9 degrees), except where the definition itself amplifies
// rounding: a coherent wave has w3 = 0, which the decomposition finds as
// rounding of order 1e-16 w1, and 1 - sqrt(w3 / w1) turns that into about
// 1e-8, so planarity is held to 1e-7 there.
#include "waves/polarization.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace {

using cplx = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
constexpr double kExact = 1e-12;     // ratios
constexpr double kExactDeg = 1e-9;   // angles [deg]
constexpr double kPlanarity = 1e-7;  // planarity of a coherent wave
constexpr double kNone = -1e300;     // not checked in a case

// A wave: components 1, 2, 3 of its complex field.
struct wave {
  cplx e[3];
};

// S = sum of e e^H over the waves + noise x identity.
band_record matrix_of(const std::vector<wave>& waves, double noise) {
  cplx s[3][3] = {};
  for (const wave& w : waves)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) s[j][k] += w.e[j] * std::conj(w.e[k]);
  for (int j = 0; j < 3; ++j) s[j][j] += noise;
  band_record r;
  r.p11 = s[0][0].real();
  r.p22 = s[1][1].real();
  r.p33 = s[2][2].real();
  r.s12_re = s[0][1].real();
  r.s12_im = s[0][1].imag();
  r.s23_re = s[1][2].real();
  r.s23_im = s[1][2].imag();
  r.s13_re = s[0][2].real();
  r.s13_im = s[0][2].imag();
  return r;
}

// Circular wave of amplitude a in the spin plane: right-handed (rotating
// from component 2 towards 3) for sense +1, left-handed for -1.
wave spin_plane_circular(double a, int sense) {
  return {{0.0, a, cplx(0.0, -sense * a)}};
}

// Elliptical wave in the spin plane: major axis a at angle psi from
// component 2 towards 3, minor axis r a, rotating right-handed.
wave spin_plane_elliptical(double a, double r, double psi_deg) {
  const double c = std::cos(psi_deg * kRad);
  const double s = std::sin(psi_deg * kRad);
  // major axis (0, c, s), minor axis (0, -s, c), a quarter period behind.
  return {{0.0, cplx(a * c, r * a * s), cplx(a * s, -r * a * c)}};
}

// Circular wave of amplitude a in the plane whose normal lies at theta
// from component 1 and azimuth phi from component 2 towards 3, right-
// handed about that normal for sense +1.
wave tilted_circular(double a, double theta_deg, double phi_deg, int sense) {
  const double t = theta_deg * kRad;
  const double p = phi_deg * kRad;
  const double n[3] = {std::cos(t), std::sin(t) * std::cos(p),
                       std::sin(t) * std::sin(p)};
  // u: in the plane of n and component 1, perpendicular to n; v = n x u.
  const double u[3] = {-std::sin(t), std::cos(t) * std::cos(p),
                       std::cos(t) * std::sin(p)};
  const double v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2],
                       n[0] * u[1] - n[1] * u[0]};
  wave w;
  for (int k = 0; k < 3; ++k) w.e[k] = cplx(a * u[k], -sense * a * v[k]);
  return w;
}

struct known_case {
  const char* name;
  std::vector<wave> waves;
  double noise;  // isotropic part, per component
  // Expected values (kNone: not checked; kWaveFill: undefined).
  double dop_spin_plane;
  double ellipticity_spin_plane;
  double orientation_spin_plane;
  double dop_3d;
  double planarity;
  double ellipticity;
  double normal_theta;
  double normal_phi;
};

void expect_parameter(double got, double want, double tol, const char* name) {
  if (want == kNone) return;
  SCOPED_TRACE(name);
  if (want == kWaveFill) {
    EXPECT_EQ(got, kWaveFill);
    return;
  }
  EXPECT_NEAR(got, want, tol);
}

TEST(Polarization, KnownMatrices) {
  const double a = 0.01;  // amplitude, power 1e-4 per component
  const double p = a * a;
  const known_case cases[] = {
      // Circular in the spin plane; the normal is component 1.
      {"right circular",
       {spin_plane_circular(a, +1)},
       0.0,
       1,
       1,
       kNone,
       1,
       1,
       1,
       0,
       kNone},
      {"left circular",
       {spin_plane_circular(a, -1)},
       0.0,
       1,
       -1,
       kNone,
       1,
       1,
       -1,
       0,
       kNone},
      // Linear at chosen angles: a line has no plane, no normal.
      {"linear 0", {{{0.0, a, 0.0}}}, 0.0, 1, 0, 0, 1, 1, 0, kNone, kNone},
      {"linear 30",
       {{{0.0, a * std::cos(30 * kRad), a * std::sin(30 * kRad)}}},
       0.0,
       1,
       0,
       30,
       1,
       1,
       0,
       kNone,
       kNone},
      {"linear -45",
       {{{0.0, a * std::cos(-45 * kRad), a * std::sin(-45 * kRad)}}},
       0.0,
       1,
       0,
       -45,
       1,
       1,
       0,
       kNone,
       kNone},
      {"linear 80",
       {{{0.0, a * std::cos(80 * kRad), a * std::sin(80 * kRad)}}},
       0.0,
       1,
       0,
       80,
       1,
       1,
       0,
       kNone,
       kNone},
      // Elliptical, axis ratio 0.5 at 60 degrees.
      {"elliptical",
       {spin_plane_elliptical(a, 0.5, 60)},
       0.0,
       1,
       0.5,
       60,
       1,
       1,
       0.5,
       0,
       kNone},
      // Circular in tilted planes: the normal's angles come back.
      {"tilted 40 at 120 right",
       {tilted_circular(a, 40, 120, +1)},
       0.0,
       kNone,
       kNone,
       kNone,
       1,
       1,
       1,
       40,
       120},
      {"tilted 75 at -30 left",
       {tilted_circular(a, 75, -30, -1)},
       0.0,
       kNone,
       kNone,
       kNone,
       1,
       1,
       -1,
       75,
       -30},
      // Isotropic noise: unpolarized, no plane; the spin-plane ellipse
      // and its orientation are undefined.
      {"isotropic", {}, p, 0, kWaveFill, kWaveFill, 0, 0, 1, kNone, kNone},
      // A circular wave of power 2p in the spin plane over noise of power
      // p per component: dop_3d 2p / 5p, dop_spin_plane 2p / 4p.
      {"right circular + noise",
       {spin_plane_circular(a, +1)},
       p,
       0.5,
       1,
       kNone,
       0.4,
       kNone,
       kNone,
       kNone,
       kNone},
      // A linear wave along component 1 (power p) and noise p / 2: 2/5.
      {"axial linear + noise",
       {{{a, 0.0, 0.0}}},
       p / 2,
       0,
       kWaveFill,
       kWaveFill,
       0.4,
       kNone,
       kNone,
       kNone,
       kNone},
      // Two incoherent circular waves of opposite sense: a linear-free,
      // unpolarized spin plane.
      {"right + left",
       {spin_plane_circular(a, +1), spin_plane_circular(a, -1)},
       0.0,
       0,
       kWaveFill,
       kWaveFill,
       0.5,
       kNone,
       kNone,
       kNone,
       kNone},
  };
  for (const known_case& c : cases) {
    SCOPED_TRACE(c.name);
    const band_record s = matrix_of(c.waves, c.noise);
    double v[kWaveParameters];
    analyse_band(s, v);
    EXPECT_NEAR(v[kParTrace], s.p11 + s.p22 + s.p33, 0.0);
    expect_parameter(v[kParDopSpinPlane], c.dop_spin_plane, kExact, "dop_sp");
    expect_parameter(v[kParEllipticitySpinPlane], c.ellipticity_spin_plane,
                     kExact, "ellipticity_sp");
    expect_parameter(v[kParOrientationSpinPlane], c.orientation_spin_plane,
                     kExactDeg, "orientation_sp");
    expect_parameter(v[kParDop3d], c.dop_3d, kExact, "dop_3d");
    expect_parameter(v[kParPlanarity], c.planarity, kPlanarity, "planarity");
    expect_parameter(v[kParEllipticity], c.ellipticity, kExact, "ellipticity");
    expect_parameter(v[kParNormalTheta], c.normal_theta, kExactDeg, "theta");
    expect_parameter(v[kParNormalPhi], c.normal_phi, kExactDeg, "phi");
  }
}

TEST(Polarization, StokesParametersOfTheSpinPlane) {
  band_record s = {1.0, 2.0, 3.0, 0.1, 0.2, 0.5, -0.75, 0.3, 0.4};
  double v[kWaveParameters];
  analyse_band(s, v);
  EXPECT_EQ(v[kParTrace], 6.0);
  EXPECT_EQ(v[kParStokesI], 5.0);
  EXPECT_EQ(v[kParStokesQ], -1.0);
  EXPECT_EQ(v[kParStokesU], 1.0);
  EXPECT_EQ(v[kParStokesV], -1.5);
  EXPECT_DOUBLE_EQ(v[kParDopSpinPlane], std::sqrt(1.0 + 1.0 + 2.25) / 5.0);
  // tan(asin(V / P) / 2), P = sqrt(Q^2 + U^2 + V^2).
  EXPECT_NEAR(v[kParEllipticitySpinPlane],
              std::tan(0.5 * std::asin(-1.5 / std::sqrt(4.25))), kExact);
  EXPECT_NEAR(v[kParOrientationSpinPlane], 0.5 * 135.0, kExactDeg);
}

TEST(Polarization, NoPowerGivesFillValues) {
  const band_record zero = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double v[kWaveParameters];
  analyse_band(zero, v);
  for (int k = kParTrace; k <= kParStokesV; ++k) EXPECT_EQ(v[k], 0.0) << k;
  for (int k = kParDopSpinPlane; k < kWaveParameters; ++k)
    EXPECT_EQ(v[k], kWaveFill) << kWaveParameterInfo[k].name;
  // Power along component 1 only: the spin plane has none.
  const band_record axial = {2e-5, 0, 0, 0, 0, 0, 0, 0, 0};
  analyse_band(axial, v);
  EXPECT_EQ(v[kParDopSpinPlane], kWaveFill);
  EXPECT_EQ(v[kParEllipticitySpinPlane], kWaveFill);
  EXPECT_EQ(v[kParOrientationSpinPlane], kWaveFill);
  EXPECT_NEAR(v[kParDop3d], 1.0, kExact);
}

// A random Hermitian matrix with entries in -1..1; rank 1 (positive
// semi-definite, a coherent wave) when coherent is set.
band_record random_hermitian(std::mt19937_64* rng, int coherent) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  if (coherent) {
    wave w;
    for (cplx& e : w.e) e = cplx(u(*rng), u(*rng));
    return matrix_of({w}, 0.0);
  }
  band_record r;
  double* f[kBandFields] = {&r.p11,    &r.p22,    &r.p33,
                            &r.s12_re, &r.s12_im, &r.s23_re,
                            &r.s23_im, &r.s13_re, &r.s13_im};
  for (double* x : f) *x = u(*rng);
  return r;
}

Eigen::Matrix<double, 6, 3> stacked(const band_record& s) {
  double re[3][3];
  double im[3][3];
  band_hermitian(s, re, im);
  Eigen::Matrix<double, 6, 3> a;
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) {
      a(j, k) = re[j][k];
      a(j + 3, k) = im[j][k];
    }
  return a;
}

// Against the eigenvalues of A^T A (which square the condition) and a
// divide-and-conquer SVD: the same singular values, and the same normal
// wherever w3 is separated from w2.
TEST(Polarization, DecompositionAgreesWithOtherMethods) {
  std::mt19937_64 rng(20261222);
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE("matrix " + std::to_string(i));
    const band_record s = random_hermitian(&rng, 0);
    band_svd d;
    decompose_band(s, &d);
    const Eigen::Matrix<double, 6, 3> a = stacked(s);
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(a.transpose() * a);
    Eigen::BDCSVD<Eigen::MatrixXd> bdc(Eigen::MatrixXd(a), Eigen::ComputeFullV);
    const double w1 = d.w[0];
    ASSERT_GT(w1, 0.0);
    for (int k = 0; k < 3; ++k) {
      // Eigen values ascend, singular values descend.
      EXPECT_NEAR(d.w[k] * d.w[k], eig.eigenvalues()(2 - k), 1e-13 * w1 * w1);
      EXPECT_NEAR(d.w[k], bdc.singularValues()(k), 1e-13 * w1);
    }
    EXPECT_GE(d.w[0], d.w[1]);
    EXPECT_GE(d.w[1], d.w[2]);
    EXPECT_GE(d.normal[0], 0.0);
    const double gap = (d.w[1] - d.w[2]) / w1;
    if (gap < 1e-3) continue;
    double dot_eig = 0.0;
    double dot_bdc = 0.0;
    double norm = 0.0;
    for (int k = 0; k < 3; ++k) {
      dot_eig += d.normal[k] * eig.eigenvectors()(k, 0);
      dot_bdc += d.normal[k] * bdc.matrixV()(k, 2);
      norm += d.normal[k] * d.normal[k];
    }
    EXPECT_NEAR(norm, 1.0, 1e-14);
    // Both signs describe one normal; an angle error e gives 1 - e^2 / 2.
    EXPECT_NEAR(std::fabs(dot_eig), 1.0, 1e-20 / (gap * gap) + 1e-14);
    EXPECT_NEAR(std::fabs(dot_bdc), 1.0, 1e-20 / (gap * gap) + 1e-14);
    if (HasFailure()) return;
  }
}

// A coherent wave makes A of rank 2: the decomposition finds w3 as
// rounding of w1, where the eigenvalues of A^T A would leave the square
// root of the rounding (1e-8 w1), and the planarity one minus the square
// root of that.
TEST(Polarization, CoherentWaveHasNegligibleSmallestSingularValue) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE("wave " + std::to_string(i));
    const band_record s = random_hermitian(&rng, 1);
    band_svd d;
    decompose_band(s, &d);
    EXPECT_LE(d.w[2], 1e-14 * d.w[0]);
    double v[kWaveParameters];
    analyse_band(s, v);
    EXPECT_NEAR(v[kParPlanarity], 1.0, kPlanarity);
    EXPECT_NEAR(v[kParDop3d], 1.0, kExact);
    if (HasFailure()) return;
  }
}

}  // namespace
