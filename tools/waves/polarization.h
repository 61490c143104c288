// Polarization analysis of one band's 3x3 Hermitian spectral matrix S
// (s_jk = component j times the conjugate of component k; component 1
// along the spin axis, 2 and 3 in the spin plane): the trace, the Stokes
// parameters of the spin plane with their degree of polarization,
// ellipticity and orientation, the degree of polarization in three
// dimensions, and the singular value decomposition of the 6x3 real matrix
// [Re S; Im S] that gives the planarity, the signed ellipticity and the
// normal to the polarization plane.
//
// No state. Powers in the calibrated units of the product file, angles in
// degrees, ratios without unit. A parameter that is undefined for the
// matrix given (no power, no polarized part) is kWaveFill.
#ifndef WAVES_POLARIZATION_H_
#define WAVES_POLARIZATION_H_

#include "quorl/spectral_matrix.h"

// The parameters of a band, in the order of their tables below.
constexpr int kParTrace = 0;
constexpr int kParStokesI = 1;
constexpr int kParStokesQ = 2;
constexpr int kParStokesU = 3;
constexpr int kParStokesV = 4;
constexpr int kParDopSpinPlane = 5;
constexpr int kParEllipticitySpinPlane = 6;
constexpr int kParOrientationSpinPlane = 7;
constexpr int kParDop3d = 8;
constexpr int kParPlanarity = 9;
constexpr int kParEllipticity = 10;
constexpr int kParNormalTheta = 11;
constexpr int kParNormalPhi = 12;
constexpr int kWaveParameters = 13;

// Value of an undefined parameter: the default fill value of a netCDF
// double, which the netCDF output names as its _FillValue.
constexpr double kWaveFill = 9.9692099683868690e+36;

// Name, long name and unit (null: none) of each parameter.
struct wave_parameter_info {
  const char* name;
  const char* long_name;
  const char* units;
};
extern const wave_parameter_info kWaveParameterInfo[kWaveParameters];

// The singular value decomposition of [Re S; Im S].
struct band_svd {
  double w[3];       // singular values, w[0] >= w[1] >= w[2] >= 0
  double normal[3];  // right singular vector of w[2], unit length, with
                     // normal[0] >= 0 (ties: the first nonzero of
                     // normal[1], normal[2] positive)
};

// The 3x3 Hermitian matrix of a band record as rows of real and imaginary
// parts: re[j][k] + i im[j][k] = S_jk, j, k = 0..2 for components 1..3.
void band_hermitian(const band_record& s, double re[3][3], double im[3][3]);

// Decomposes [Re S; Im S] of the band record s (one-sided Jacobi SVD after
// a column-pivoting QR, in double precision, which keeps the small w[2]
// accurate relative to w[0]).
void decompose_band(const band_record& s, band_svd* svd);

// Fills values[kWaveParameters] with the parameters of the band record s.
void analyse_band(const band_record& s, double* values);

// Sets the spin-plane degree of polarization, ellipticity and orientation
// of values (kParDopSpinPlane, kParEllipticitySpinPlane,
// kParOrientationSpinPlane) from its Stokes parameters (kParStokesI to
// kParStokesV), as analyse_band does; quorl-plot applies it to the Stokes
// parameters of several bins summed.
void spin_plane_parameters(double* values);

#endif  // WAVES_POLARIZATION_H_
