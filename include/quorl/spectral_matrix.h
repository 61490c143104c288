// The spectral matrix: one band record per frequency band, bands 0-26.
//
// Component 1 lies along the spin axis, 2 and 3 in the spin plane. s_jk is
// component j times the complex conjugate of component k.
#ifndef QUORL_SPECTRAL_MATRIX_H_
#define QUORL_SPECTRAL_MATRIX_H_

constexpr int kBands = 27;
constexpr int kBandFields = 9;

// Number of FFT bins in each band (199 in all).
constexpr int kBandWidth[kBands] = {1, 1, 1,  1,  1,  1,  1,  1,  1,
                                    1, 2, 2,  3,  3,  4,  5,  5,  7,
                                    8, 9, 12, 13, 16, 19, 22, 27, 32};

struct band_record {
  double p11;     // power of component 1
  double p22;     // power of component 2
  double p33;     // power of component 3
  double s12_re;  // cross spectrum 1-2
  double s12_im;
  double s23_re;  // cross spectrum 2-3
  double s23_im;
  double s13_re;  // cross spectrum 1-3
  double s13_im;
};

struct spectral_matrix {
  band_record band[kBands];
};

// Frame codes.
constexpr int kFrameSpinning = 0;        // spinning antenna frame
constexpr int kFrameDespun = 1;          // de-spun antenna frame
constexpr int kFrameSr2 = 2;             // de-spun frame turned by -r
constexpr int kFrameSpinningTurned = 3;  // spinning frame turned by -r

#endif  // QUORL_SPECTRAL_MATRIX_H_
