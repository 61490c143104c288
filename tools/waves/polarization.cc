// Polarization parameters of one band's spectral matrix: spin-plane Stokes
// parameters, the degree of polarization in three dimensions and the
// singular value decomposition of [Re S; Im S] through Eigen.
//
// No state. Angles in degrees; the sense of rotation is positive from
// component 2 towards component 3 (right-handed about component 1), which
// for fields E_k e^(i w t) means Im s23 > 0.
#include "waves/polarization.h"

#include <Eigen/Dense>
#include <cmath>

constexpr double kDegPerRad = 57.295779513082320877;  // 180 / pi [deg/rad]

const wave_parameter_info kWaveParameterInfo[kWaveParameters] = {
    {"trace", "trace of the spectral matrix, p11 + p22 + p33", nullptr},
    {"stokes_i", "Stokes I of the spin plane (components 2, 3): p22 + p33",
     nullptr},
    {"stokes_q", "Stokes Q of the spin plane: p22 - p33", nullptr},
    {"stokes_u", "Stokes U of the spin plane: 2 Re s23", nullptr},
    {"stokes_v", "Stokes V of the spin plane: 2 Im s23", nullptr},
    {"dop_spin_plane",
     "degree of polarization in the spin plane: sqrt(Q^2 + U^2 + V^2) / I",
     "1"},
    {"ellipticity_spin_plane",
     "ellipticity in the spin plane, tan(chi) with sin(2 chi) = V / sqrt(Q^2 "
     "+ U^2 + V^2); positive for rotation from component 2 towards "
     "component 3 (right-handed about component 1)",
     "1"},
    {"orientation_spin_plane",
     "orientation of the major axis in the spin plane, atan2(U, Q) / 2, from "
     "component 2 towards component 3",
     "degrees"},
    {"dop_3d",
     "degree of polarization in three dimensions (Samson): sqrt((3 tr(S^2) - "
     "tr(S)^2) / (2 tr(S)^2))",
     "1"},
    {"planarity",
     "planarity of the polarization, 1 - sqrt(w3 / w1), singular values w1 "
     ">= w2 >= w3 of [Re S; Im S]",
     "1"},
    {"ellipticity",
     "ellipticity w2 / w1 of the polarization ellipse, positive for rotation "
     "right-handed about the wave normal",
     "1"},
    {"normal_theta",
     "angle of the wave normal (right singular vector of w3, component 1 >= "
     "0) from component 1 (the spin axis)",
     "degrees"},
    {"normal_phi",
     "azimuth of the wave normal in the spin plane, from component 2 "
     "towards component 3",
     "degrees"},
};

void band_hermitian(const band_record& s, double re[3][3], double im[3][3]) {
  re[0][0] = s.p11;
  re[1][1] = s.p22;
  re[2][2] = s.p33;
  re[0][1] = re[1][0] = s.s12_re;
  re[1][2] = re[2][1] = s.s23_re;
  re[0][2] = re[2][0] = s.s13_re;
  im[0][0] = im[1][1] = im[2][2] = 0.0;
  im[0][1] = s.s12_im;
  im[1][0] = -s.s12_im;
  im[1][2] = s.s23_im;
  im[2][1] = -s.s23_im;
  im[0][2] = s.s13_im;
  im[2][0] = -s.s13_im;
}

// x within [0, 1], the range of a degree of polarization, which rounding
// may leave; NaN stays NaN.
static double clamp_unit(double x) {
  if (x > 1.0) return 1.0;
  if (x < 0.0) return 0.0;
  return x;
}

// Turns a unit vector into the one of its two signs with v[0] >= 0; when
// v[0] is 0, the first nonzero of v[1], v[2] is made positive.
static void orient_normal(double* v) {
  int flip = 0;
  if (v[0] != 0.0)
    flip = v[0] < 0.0;
  else if (v[1] != 0.0)
    flip = v[1] < 0.0;
  else
    flip = v[2] < 0.0;
  if (!flip) return;
  for (int k = 0; k < 3; ++k) v[k] = -v[k];
}

void decompose_band(const band_record& s, band_svd* svd) {
  double re[3][3];
  double im[3][3];
  band_hermitian(s, re, im);
  Eigen::Matrix<double, 6, 3> a;
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) {
      a(j, k) = re[j][k];
      a(j + 3, k) = im[j][k];
    }
  const Eigen::JacobiSVD<Eigen::Matrix<double, 6, 3>> d(a, Eigen::ComputeFullV);
  for (int k = 0; k < 3; ++k) {
    svd->w[k] = d.singularValues()(k);
    svd->normal[k] = d.matrixV()(k, 2);
  }
  orient_normal(svd->normal);
}

void spin_plane_parameters(double* v) {
  const double i = v[kParStokesI];
  const double q = v[kParStokesQ];
  const double u = v[kParStokesU];
  const double sv = v[kParStokesV];
  const double linear = std::sqrt(q * q + u * u);  // polarized, linear
  const double polarized = std::sqrt(q * q + u * u + sv * sv);
  // At most 1 for every mean matrix (|s23|^2 <= p22 p33); rounding may
  // pass it by a few units of the last place.
  v[kParDopSpinPlane] = i != 0.0 ? clamp_unit(polarized / i) : kWaveFill;
  // tan(chi) = sin(2 chi) / (1 + cos(2 chi)), cos(2 chi) = linear /
  // polarized: exact at the circular end, where asin loses digits.
  v[kParEllipticitySpinPlane] =
      polarized != 0.0 ? sv / (polarized + linear) : kWaveFill;
  v[kParOrientationSpinPlane] =
      linear != 0.0 ? 0.5 * std::atan2(u, q) * kDegPerRad : kWaveFill;
}

// Samson's degree of polarization of s in three dimensions.
static double dop_3d(const band_record& s) {
  const double t = s.p11 + s.p22 + s.p33;
  if (t == 0.0) return kWaveFill;
  const double t2 =
      s.p11 * s.p11 + s.p22 * s.p22 + s.p33 * s.p33 +
      2.0 * (s.s12_re * s.s12_re + s.s12_im * s.s12_im + s.s23_re * s.s23_re +
             s.s23_im * s.s23_im + s.s13_re * s.s13_re + s.s13_im * s.s13_im);
  // 3 tr(S^2) >= tr(S)^2 for every Hermitian S; a negative value is
  // rounding of an unpolarized matrix.
  const double r = (3.0 * t2 - t * t) / (2.0 * t * t);
  return r > 0.0 ? clamp_unit(std::sqrt(r)) : 0.0;
}

// Planarity, signed ellipticity and the normal's angles from the SVD.
static void svd_parameters(const band_record& s, double* v) {
  band_svd d;
  decompose_band(s, &d);
  if (!(d.w[0] > 0.0)) {
    v[kParPlanarity] = v[kParEllipticity] = kWaveFill;
    v[kParNormalTheta] = v[kParNormalPhi] = kWaveFill;
    return;
  }
  const double* n = d.normal;
  // m = (Im s23, Im s31, Im s12): the axis of the rotation of the field.
  const double sense = s.s23_im * n[0] - s.s13_im * n[1] + s.s12_im * n[2];
  const double e = d.w[1] / d.w[0];
  v[kParPlanarity] = 1.0 - std::sqrt(d.w[2] / d.w[0]);
  v[kParEllipticity] = sense < 0.0 ? -e : e;
  v[kParNormalTheta] =
      std::atan2(std::sqrt(n[1] * n[1] + n[2] * n[2]), n[0]) * kDegPerRad;
  v[kParNormalPhi] = std::atan2(n[2], n[1]) * kDegPerRad;
}

void analyse_band(const band_record& s, double* values) {
  values[kParTrace] = s.p11 + s.p22 + s.p33;
  values[kParStokesI] = s.p22 + s.p33;
  values[kParStokesQ] = s.p22 - s.p33;
  values[kParStokesU] = 2.0 * s.s23_re;
  values[kParStokesV] = 2.0 * s.s23_im;
  spin_plane_parameters(values);
  values[kParDop3d] = dop_3d(s);
  svd_parameters(s, values);
}
