// The whole chain: quorl-sim writes a right-handed circular wave in bands
// 8-12, a left-handed one in bands 16-20 and a linear one at 30 degrees
// from component 2 in bands 2-5 (power P = 1e-4 per spin-plane component,
// amplitude A = 0.01) over noise N_b = 1e-7 x 10^(-20 b / 26 / 10) per
// component, in the spinning antenna frame; quorl de-spins it (-t 1) and
// turns it into SR2 (-t 2); quorl-waves averages 16 s (about 15 packets).
//
// Tolerances, from the error bounds of the decoded matrices (see the
// physics check of quorl-sim): per packet each power lies within 5.9 % of
// the field's, each phase within 0.0157 rad, the de-spin angle within
// 0.01 rad, and the noise amplitude is at most r_b = sqrt(2 N_b) (2.2e-4
// in band 8, 3.7e-4 in band 2, against A sin 30 = 5e-3).
// - A packet's matrix is of rank one, so its Stokes vector has the length
//   I. For a circular wave 1 - V / I = |E2 - iE3|^2 / I (right-handed),
//   and the amplitude, phase and noise errors bound |E2 - iE3| by (0.059 +
//   0.016 + 2 x 0.022) A: V >= 0.9925 I in every packet, hence in the sum,
//   so dop_spin_plane >= 0.9925 and sin 2 chi >= 0.9925, |tan chi| >= 0.88.
// - Linear at 30 degrees: the phase of E3 against E2 is off by at most
//   0.016 + (0.075 + 0.043) rad of noise, so |sin 2 chi| <= 0.134 and
//   |tan chi| <= 0.068; the orientation is off by at most half the
//   relative error of the amplitude ratio (0.06 + 0.12) plus the de-spin
//   angle: 30 +- 6 degrees. Each packet's Stokes vector lies within 0.3
//   rad of the wave's, so dop_spin_plane >= cos 0.3 = 0.955.
// - The spin-axis component carries noise of amplitude at most r_b, which
//   tilts each packet's plane of a circular wave by at most atan(r_b / (A
//   - r_b)) = 1.3 degrees in band 8; we allow 3 degrees for normal_theta.
//   The noise gives w3 of at most about 3 N_b against w1 near 2P, so the
//   planarity is at least 1 - sqrt(1.5 N_8 / P) = 0.98 (we ask 0.9), and
//   dop_3d at least about 1 - 3 N_b / P (we ask 0.99).
// - Noise bands: each packet's Stokes vector points anywhere, so the
//   averaged degree of polarization has a mean square of about 1.04 / n
//   for n packets (the spin-plane Stokes sums of random phases): 0.26 for
//   n = 15. Their mean must lie below 0.4, far from the wave bands.
// - -t 1 against -t 2: the two frames differ by a turn about component 1
//   done in double precision before each value is rounded to a single
//   float (relative error 6e-8). The degrees of polarization, ellipticities
//   and planarity are invariant under that turn and move by that rounding
//   only, amplified at most by 1 / (2 sqrt(w3 / w1)) (about 16) in the
//   planarity: within 1e-5. normal_theta within 1e-3 degrees. The
//   orientation and normal_phi move by the turn, 6.28318 x 107.25 / 360
//   rad (107.2499 degrees), where they are defined well: the orientation
//   where the linear part sqrt(Q^2 + U^2) is above 5 % of I (below, the
//   rounding of p22 - p33 dominates), normal_phi where normal_theta is
//   above 0.01 degrees.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorl/spectral_matrix.h"
#include "support/netcdf_read.h"
#include "support/run_program.h"

namespace {

constexpr double kTurnDeg = 6.28318 * 107.25 / 360.0 * 57.295779513082320877;

int wave_kind(int band) {  // 1 right, -1 left, 2 linear, 0 noise
  if (band >= 8 && band <= 12) return 1;
  if (band >= 16 && band <= 20) return -1;
  if (band >= 2 && band <= 5) return 2;
  return 0;
}

// One variable (time, band) of a netCDF file.
std::vector<double> read_var(int ncid, const char* name) {
  const int id = var_id(ncid, name);
  int dims[2];
  nc_inq_vardimid(ncid, id, dims);
  size_t n = 0;
  nc_inq_dimlen(ncid, dims[0], &n);
  std::vector<double> v(n * kBands);
  EXPECT_EQ(nc_get_var_double(ncid, id, v.data()), NC_NOERR) << name;
  return v;
}

// The parameters of one analysis, (time, band) flattened.
struct analysis {
  std::vector<double> count, stokes_i, stokes_q, stokes_u, dop_sp, ell_sp,
      orient, dop3, planarity, ell, theta, phi;
  size_t groups;
};

// Angle a - b reduced to -period/2 .. period/2.
double angle_diff(double a, double b, double period) {
  double d = std::fmod(a - b, period);
  if (d > period / 2) d -= period;
  if (d < -period / 2) d += period;
  return d;
}

struct chain_case {
  const char* name;
  std::vector<std::string> quorl;  // input options: ARX, HK, SCI, SCHK
};

void PrintTo(const chain_case& c, std::ostream* os) { *os << c.name; }

class WavesChain : public testing::TestWithParam<chain_case> {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    const program_result r = run_sim({"--arx",         path("set.arx"),
                                      "--hk",          path("hk.dat"),
                                      "--sci",         path("sci.dat"),
                                      "--schk",        path("schk.dat"),
                                      "--cal",         path("set.cal"),
                                      "--noise",       "1e-7",
                                      "--noise-slope", "20",
                                      "--wave",        "8:12:1e-4:right",
                                      "--wave",        "16:20:1e-4:left",
                                      "--wave",        "2:5:1e-4:linear:30"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void TearDown() override { remove_temp_dir(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs quorl in frame transform and quorl-waves on its product.
  analysis analyse(const char* transform) {
    std::vector<std::string> args;
    for (const std::string& a : GetParam().quorl) {
      if (a == "ARX")
        args.push_back(path("set.arx"));
      else if (a == "HK")
        args.push_back(path("hk.dat"));
      else if (a == "SCI")
        args.push_back(path("sci.dat"));
      else if (a == "SCHK")
        args.push_back(path("schk.dat"));
      else
        args.push_back(a);
    }
    const std::string product = path(std::string("t") + transform + ".bin");
    const std::string nc = path(std::string("t") + transform + ".nc");
    const std::vector<std::string> more = {
        "-c", path("set.cal"), "-t", transform, "-o", product};
    args.insert(args.end(), more.begin(), more.end());
    analysis a;
    a.groups = 0;
    const program_result q = run_quorl(args);
    EXPECT_EQ(q.status, 0) << q.out;
    const program_result w =
        run_program(QUORL_WAVES_BINARY, {product, "-o", nc});
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, "");
    int ncid = -1;
    if (nc_open(nc.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) {
      ADD_FAILURE() << "cannot open " << nc;
      return a;
    }
    a.count = read_var(ncid, "n_entries");
    a.stokes_i = read_var(ncid, "stokes_i");
    a.stokes_q = read_var(ncid, "stokes_q");
    a.stokes_u = read_var(ncid, "stokes_u");
    a.dop_sp = read_var(ncid, "dop_spin_plane");
    a.ell_sp = read_var(ncid, "ellipticity_spin_plane");
    a.orient = read_var(ncid, "orientation_spin_plane");
    a.dop3 = read_var(ncid, "dop_3d");
    a.planarity = read_var(ncid, "planarity");
    a.ell = read_var(ncid, "ellipticity");
    a.theta = read_var(ncid, "normal_theta");
    a.phi = read_var(ncid, "normal_phi");
    nc_close(ncid);
    a.groups = a.count.size() / kBands;
    return a;
  }

  std::string dir_;
};

TEST_P(WavesChain, KnownWavesComeBackDespun) {
  const analysis a = analyse("1");
  // 165 packets over 180 s from 10:00:00: 12 bins of 16 s.
  ASSERT_EQ(a.groups, 12u);
  double noise_dop_sum = 0.0;
  int noise_cells = 0;
  for (size_t g = 0; g < a.groups; ++g) {
    for (int b = 0; b < kBands; ++b) {
      SCOPED_TRACE(testing::Message() << "group " << g << " band " << b);
      const size_t i = g * kBands + b;
      ASSERT_GT(a.count[i], 0);
      const int kind = wave_kind(b);
      if (kind == 1 || kind == -1) {
        EXPECT_GE(a.dop_sp[i], 0.9925);
        EXPECT_GE(kind * a.ell_sp[i], 0.88);
        EXPECT_GE(kind * a.ell[i], 0.88);
        EXPECT_LT(a.theta[i], 3.0);
        EXPECT_GT(a.planarity[i], 0.9);
        EXPECT_GT(a.dop3[i], 0.99);
      } else if (kind == 2) {
        EXPECT_GE(a.dop_sp[i], 0.955);
        EXPECT_LE(std::fabs(a.ell_sp[i]), 0.068);
        EXPECT_NEAR(a.orient[i], 30.0, 6.0);
      } else if (a.count[i] >= 15) {
        noise_dop_sum += a.dop_sp[i];
        ++noise_cells;
      }
    }
    if (HasFailure()) return;
  }
  ASSERT_GT(noise_cells, 100);
  EXPECT_LT(noise_dop_sum / noise_cells, 0.4);
}

TEST_P(WavesChain, Sr2DiffersOnlyByTheTurnAboutComponent1) {
  const analysis d = analyse("1");
  const analysis s = analyse("2");
  ASSERT_EQ(d.groups, 12u);
  ASSERT_EQ(s.groups, d.groups);
  for (size_t i = 0; i < d.count.size(); ++i) {
    SCOPED_TRACE(testing::Message()
                 << "group " << i / kBands << " band " << i % kBands);
    EXPECT_EQ(s.count[i], d.count[i]);
    EXPECT_NEAR(s.dop_sp[i], d.dop_sp[i], 1e-5);
    EXPECT_NEAR(s.ell_sp[i], d.ell_sp[i], 1e-5);
    EXPECT_NEAR(s.dop3[i], d.dop3[i], 1e-5);
    EXPECT_NEAR(s.planarity[i], d.planarity[i], 1e-5);
    EXPECT_NEAR(s.ell[i], d.ell[i], 1e-5);
    EXPECT_NEAR(s.theta[i], d.theta[i], 1e-3);
    const double linear = std::hypot(d.stokes_q[i], d.stokes_u[i]);
    if (linear > 0.05 * d.stokes_i[i]) {
      EXPECT_NEAR(angle_diff(d.orient[i] - kTurnDeg, s.orient[i], 180.0), 0.0,
                  1e-3);
    }
    if (d.theta[i] > 0.01) {
      EXPECT_NEAR(angle_diff(d.phi[i] - kTurnDeg, s.phi[i], 360.0), 0.0, 1e-3);
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, WavesChain,
                         testing::Values(chain_case{"ArchiveSpacecraftPulses",
                                                    {"-d", "ARX", "-p",
                                                     "SCHK"}},
                                         chain_case{"HkSciCorrelatorPulses",
                                                    {"-h", "HK", "-n", "SCI"}}),
                         [](const testing::TestParamInfo<chain_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
