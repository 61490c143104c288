// The physics check: a known wave field written by quorl-sim comes back out
// of quorl's de-spun spectral matrices (-t 1) within the error of the power
// and phase codes, on the archive path with spacecraft pulses and on the
// housekeeping/science path with correlator pulses; the spin-plane trace
// and s23_im do not depend on the frame asked for.
//
// The field, per band and packet, in the de-spun frame: components
// E_k = wave_k + n_k, with noise n_k of power N_b x g (jitter g from 0 to
// 2, so |n_k| <= r_b = sqrt(2 N_b)), N_b = 1e-7 x 10^(-20 b / 26 / 10);
// waves of power P = 1e-4 per spin-plane component (amplitude A = 0.01):
// right-handed circular in bands 8-12 (E2 = A, E3 = -iA, s23 = +iP),
// left-handed in bands 16-20 (s23 = -iP) and linear at 30 degrees from
// component 2 in bands 2-5 (E2 = A cos 30, E3 = A sin 30). Component 1
// (spin axis) carries noise only.
//
// Error bounds, for a band whose true spin-plane trace is T = |E2|^2 +
// |E3|^2 (the same in every frame):
// - power codes: each power is sent as the nearest of the mid-step values,
//   whose neighbours differ by a ratio of at most (1.125 + 1.25) /
//   (1 + 1.125) = 1.1176, so a decoded power is within eps = 0.0588 of the
//   true one (relative), and a cross-spectral magnitude sqrt(p22 p33) too;
// - phase codes: tangent steps of at most atan(1/32) = 0.031 rad, so half
//   a step, 0.0156 rad, plus 4e-6 rad from the instrument's 3.14159 and
//   about 1e-5 rad from 6.28318 over 1.5 spins: e_phi = 0.0157 rad;
// - de-spin angle: with spacecraft pulses, SRP texts and archive times are
//   rounded to the millisecond (<= 1 ms together); with correlator pulses,
//   MC counts are 1/900 s, so a correlator time is off by at most 1/1800
//   s, the period (a difference of two) by 1/900 s, the SRP (correlator
//   time less delay x period) by 1/1800 + 1/900 s, and the phase over up
//   to 1.5 spins by 1.5 x 1/900 s more: 3.4 ms, 2 pi x 3.4 ms / 3.5 s =
//   0.0061 rad at worst; we allow d_theta = 0.01 rad;
// - rotation: turning p22 = c^2 a + 2cs Re s + s^2 b with errors eps in
//   a, b and eps + e_phi in s moves it by at most (eps + e_phi) T
//   (Cauchy-Schwarz), and an angle error moves it by at most d_theta T
//   (|dp22/dtheta| <= T for a rank-one matrix); the same holds for p33 and
//   s23_re; s23_im is untouched by the rotation (error (eps + e_phi) T/2);
// - float rounding of the product file: 1e-6 T.
// So each recovered de-spun p22 lies within tol = (eps + e_phi + d_theta
// + 1e-6) T_max of the true |E2|^2, which itself lies in
// [(|wave2| - r)^2, (|wave2| + r)^2], T_max = (|wave2| + r)^2 + (|wave3| +
// r)^2. For the circular waves |s23 - (+-iP)| <= 2 A r + r^2, so s23_im is
// at least P - 2Ar - r^2 - (eps + e_phi) T_max / 2 in magnitude, of the
// wave's sign, and |s23_re| at most 2Ar + r^2 + tol: in band 8 (r = 2.2e-4)
// the phase then lies within 15 degrees of +-90, against an error of 180
// degrees for the wrong sense.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "quorl/bytes.h"
#include "quorl/product_layout.h"
#include "quorl/spectral_matrix.h"
#include "support/run_program.h"

namespace {

constexpr double kNoise = 1e-7;      // band-0 noise per component
constexpr double kSlopeDb = 20.0;    // noise drop over the bands [dB]
constexpr double kWavePower = 1e-4;  // per spin-plane component
constexpr double kLinearDeg = 30.0;  // [deg]
constexpr double kPi = 3.14159265358979323846;

constexpr double kStepRatio = (1.125 + 1.25) / (1.0 + 1.125);
constexpr double kPowerError = (kStepRatio - 1.0) / 2.0;          // eps
const double kPhaseError = std::atan(1.0 / 32.0) / 2.0 + 1.4e-5;  // e_phi
constexpr double kAngleError = 0.01;  // d_theta [rad]
constexpr double kFloatError = 1e-6;  // relative to T

constexpr int kPackets = 165;  // 3 minutes, 5 per housekeeping interval

// One entry of the spectral product file.
struct product_entry {
  unsigned word[kEntryHeaderWords];
  float value[kBands][kBandFields];
};

std::vector<product_entry> read_product(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  std::vector<product_entry> entries;
  for (size_t at = 0; at + kEntryBytes <= bytes.size(); at += kEntryBytes) {
    product_entry e;
    for (int w = 0; w < kEntryHeaderWords; ++w)
      e.word[w] = get_le16(&bytes[at + 2 * w]);
    for (int b = 0; b < kBands; ++b)
      for (int f = 0; f < kBandFields; ++f)
        e.value[b][f] =
            get_le_float(&bytes[at + kEntryHeaderBytes + kEntryRecordBytes * b +
                                kEntryValueBytes * f]);
    entries.push_back(e);
  }
  return entries;
}

double noise_power(int band) {
  return kNoise * std::pow(10.0, -kSlopeDb * band / 26.0 / 10.0);
}

// The waves put into each band: amplitudes of components 2 and 3 and, for
// the circular ones, the sign of s23_im (0 for none).
struct band_wave {
  double amplitude2;
  double amplitude3;
  int s23_sign;
};

band_wave wave_of(int band) {
  const double a = std::sqrt(kWavePower);
  if (band >= 8 && band <= 12) return {a, a, +1};
  if (band >= 16 && band <= 20) return {a, a, -1};
  if (band >= 2 && band <= 5)
    return {a * std::cos(kLinearDeg * kPi / 180.0),
            a * std::sin(kLinearDeg * kPi / 180.0), 0};
  return {0.0, 0.0, 0};
}

struct physics_case {
  const char* name;
  std::vector<std::string> sim;    // options beyond files and field
  std::vector<std::string> quorl;  // path options (file names as ARX, ...)
};

void PrintTo(const physics_case& c, std::ostream* os) { *os << c.name; }

class SimPhysics : public testing::TestWithParam<physics_case> {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    std::vector<std::string> args = {"--arx",         path("set.arx"),
                                     "--hk",          path("hk.dat"),
                                     "--sci",         path("sci.dat"),
                                     "--schk",        path("schk.dat"),
                                     "--cal",         path("set.cal"),
                                     "--noise",       "1e-7",
                                     "--noise-slope", "20",
                                     "--wave",        "8:12:1e-4:right",
                                     "--wave",        "16:20:1e-4:left",
                                     "--wave",        "2:5:1e-4:linear:30"};
    args.insert(args.end(), GetParam().sim.begin(), GetParam().sim.end());
    const program_result r = run_sim(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void TearDown() override { remove_temp_dir(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs quorl on the set in frame transform and returns its entries.
  std::vector<product_entry> run_in_frame(const char* transform) const {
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
    const std::string out = path(std::string("frame") + transform + ".bin");
    const std::vector<std::string> more = {
        "-c", path("set.cal"), "-t", transform, "-o", out};
    args.insert(args.end(), more.begin(), more.end());
    const program_result r = run_quorl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Finished processing, 165 packets output, 0 skipped."),
              std::string::npos)
        << r.out;
    return read_product(out);
  }

  std::string dir_;
};

TEST_P(SimPhysics, DespunMatricesMatchTheFieldPutIn) {
  const std::vector<product_entry> entries = run_in_frame("1");
  ASSERT_EQ(entries.size(), static_cast<size_t>(kPackets));
  const double slack = kPowerError + kPhaseError + kAngleError + kFloatError;
  double p11_sum[kBands] = {};
  for (size_t k = 0; k < entries.size(); ++k) {
    const product_entry& e = entries[k];
    SCOPED_TRACE("entry " + std::to_string(k));
    ASSERT_EQ(e.word[kWordFrame], 1u);                 // de-spun antenna frame
    ASSERT_NE(e.word[kWordPhase], kPhaseWordInvalid);  // a valid spin phase
    for (int b = 0; b < kBands; ++b) {
      SCOPED_TRACE("band " + std::to_string(b));
      const float* v = e.value[b];
      const double n = noise_power(b);
      const double r = std::sqrt(2.0 * n);
      const band_wave w = wave_of(b);
      const double t_max = (w.amplitude2 + r) * (w.amplitude2 + r) +
                           (w.amplitude3 + r) * (w.amplitude3 + r);
      const double tol = slack * t_max;
      const double lo2 = std::fmax(w.amplitude2 - r, 0.0);
      const double lo3 = std::fmax(w.amplitude3 - r, 0.0);
      EXPECT_GE(v[1], lo2 * lo2 - tol);
      EXPECT_LE(v[1], (w.amplitude2 + r) * (w.amplitude2 + r) + tol);
      EXPECT_GE(v[2], lo3 * lo3 - tol);
      EXPECT_LE(v[2], (w.amplitude3 + r) * (w.amplitude3 + r) + tol);
      // Component 1: noise only, not rotated.
      EXPECT_LE(v[0], 2.0 * n * (1.0 + kPowerError + kFloatError));
      p11_sum[b] += v[0];
      if (w.s23_sign != 0) {
        const double a = w.amplitude2;
        const double cross = 2.0 * a * r + r * r;  // |s23 - (+-iP)| bound
        EXPECT_GE(w.s23_sign * v[6],
                  kWavePower - cross -
                      (kPowerError + kPhaseError + kFloatError) * t_max / 2.0);
        EXPECT_LE(std::fabs(v[5]), cross + tol);
      }
    }
    if (HasFailure()) return;  // one entry shows what went wrong
  }
  // The mean of p11 over the packets: the jitter g has mean 1 and standard
  // deviation sqrt(1/12), so its mean over 165 packets lies within 4 of its
  // standard deviations, 0.09, of 1 (the seed is fixed); the codes add eps.
  const double spread = 4.0 * std::sqrt(1.0 / 12.0 / kPackets);
  for (int b = 0; b < kBands; ++b) {
    SCOPED_TRACE("band " + std::to_string(b));
    const double mean = p11_sum[b] / kPackets / noise_power(b);
    EXPECT_GE(mean, (1.0 - spread) * (1.0 - kPowerError));
    EXPECT_LE(mean, (1.0 + spread) * (1.0 + kPowerError));
  }
}

TEST_P(SimPhysics, TraceAndS23ImSameInEveryFrame) {
  const std::vector<product_entry> spinning = run_in_frame("0");
  const std::vector<product_entry> despun = run_in_frame("1");
  const std::vector<product_entry> sr2 = run_in_frame("2");
  ASSERT_EQ(spinning.size(), static_cast<size_t>(kPackets));
  ASSERT_EQ(despun.size(), spinning.size());
  ASSERT_EQ(sr2.size(), spinning.size());
  for (size_t k = 0; k < spinning.size(); ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    ASSERT_EQ(spinning[k].word[kWordFrame], 0u);
    ASSERT_EQ(despun[k].word[kWordFrame], 1u);
    ASSERT_EQ(sr2[k].word[kWordFrame], 2u);
    for (int b = 0; b < kBands; ++b) {
      SCOPED_TRACE("band " + std::to_string(b));
      const float* s0 = spinning[k].value[b];
      const float* s1 = despun[k].value[b];
      const float* s2 = sr2[k].value[b];  // p22, p33, p11, s23 first in SR2
      const double trace = static_cast<double>(s0[1]) + s0[2];
      EXPECT_NEAR(static_cast<double>(s1[1]) + s1[2], trace,
                  kFloatError * trace);
      EXPECT_NEAR(static_cast<double>(s2[0]) + s2[1], trace,
                  kFloatError * trace);
      // s23_im is never touched by the rotation: the same float.
      EXPECT_EQ(s1[6], s0[6]);
      EXPECT_EQ(s2[4], s0[6]);
      // Nor is p11.
      EXPECT_EQ(s1[0], s0[0]);
      EXPECT_EQ(s2[2], s0[0]);
    }
    if (HasFailure()) return;  // one entry shows what went wrong
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SimPhysics,
    testing::Values(
        physics_case{
            "ArchiveSpacecraftPulses", {}, {"-d", "ARX", "-p", "SCHK"}},
        physics_case{"HkSciCorrelatorPulses", {}, {"-h", "HK", "-n", "SCI"}},
        // Packets de-spun on board, turned into the spinning frame by -t 0.
        physics_case{"HkSciDespunOnBoard",
                     {"--despun"},
                     {"-h", "HK", "-n", "SCI", "-p", "SCHK"}}),
    [](const testing::TestParamInfo<physics_case>& info) {
      return std::string(info.param.name);
    });

}  // namespace
