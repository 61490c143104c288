// Packet screening: the phase and reset spike windows, the mixed-gain rule
// and the power-limit rule with its running mean.
#include "spectral/screening.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "quorl/packet.h"
#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "reference/spin_reference.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A work copy with the given status byte 4, FFT count and MC count.
struct Work {
  uint8_t bytes[kWorkCopyBytes];
  Work(int byte4, int count, int mc = 0) {
    std::memset(bytes, 0, sizeof bytes);
    bytes[0] = 0x0A;  // FFT source, UDEF0 set, UDEF1 clear
    bytes[2] = static_cast<uint8_t>(0xE0 | ((mc >> 8) & 0x1F));  // hk_slot 7
    bytes[3] = static_cast<uint8_t>(mc & 0xFF);
    bytes[4] = static_cast<uint8_t>(byte4);
    bytes[5] = static_cast<uint8_t>(count);
  }
};

class Screening : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_options();
    reset_run_state();
    reset_spin_reference();
    reset_screening();
  }
  void TearDown() override {
    reset_run_options();
    reset_run_state();
    reset_spin_reference();
    reset_screening();
  }
  // A spin period of 4096 s with the pulse at 0 makes a packet time of x s
  // a first-FFT phase of exactly x units.
  static void set_spin(int valid, double srp_time = 0.0,
                       double period = 4096.0) {
    spin_state s = {};
    s.srp_time = srp_time;
    s.spin_period = period;
    s.phase_valid = valid;
    set_spin_state_for_test(s);
  }
  static void set_windows(int phase_min, int phase_max, int reset_min,
                          int reset_max) {
    run_options o = get_run_options();
    o.phase_window_min = phase_min;
    o.phase_window_max = phase_max;
    o.reset_window_min = reset_min;
    o.reset_window_max = reset_max;
    set_run_options(o);
  }
  static void set_power_limit(double limit) {
    run_options o = get_run_options();
    o.power_limit = limit;
    set_run_options(o);
  }
};

TEST_F(Screening, PhaseLow12BitsTruncatesTowardZeroForAnyDouble) {
  struct Row {
    double units;
    int expect;
  } rows[] = {
      {0.0, 0},
      {2047.999, 2047},
      {4095.9, 4095},
      {4096.0, 0},
      {-0.7, 0},     // truncates to 0, not -1
      {-1.2, 4095},  // -1 in two's complement
      {-4096.0, 0},
      {-4097.5, 4095},
      {4294969344.0, 2048},  // 2^32 + 2048: beyond the int range
      {-4294969344.0, 2048},
      {1e300, 0},  // a huge double is a multiple of 4096
      {kInf, 0},
      {-kInf, 0},
      {kNaN, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.units);
    EXPECT_EQ(phase_low_12_bits(r.units), r.expect);
  }
}

TEST_F(Screening, PhaseSpikeWindows) {
  struct Row {
    int min, max;  // phase window
    double time;   // packet time [s] = first-FFT phase [units]
    int count;     // FFT count
    int expect;
    const char* why;
  } rows[] = {
      {2038, 2048, 2037.0, 1, 0, "default window, below"},
      {2038, 2048, 2038.0, 1, 2038, "default window, lower bound"},
      {2038, 2048, 2048.0, 1, 2048, "default window, upper bound"},
      {2038, 2048, 2049.0, 1, 0, "default window, above"},
      {2038, 2048, 2049.0, 2, 2048, "second FFT 0.1911 s earlier is caught"},
      {2038, 2048, 2040.0, 0, 0, "FFT count 0 examines nothing"},
      {4095, 4095, -1.2, 1, 4095, "-1.2 units wraps to 4095"},
      {4095, 4095, -0.7, 1, 0, "-0.7 units truncates to 0"},
      {2048, 5, 2048.0, 1, 2048, "wrapping window, lower bound"},
      {2048, 5, 4095.0, 1, 4095, "wrapping window, top of range"},
      {2048, 5, 4097.0, 1, 1, "wrapping window, 1"},
      {2048, 5, 5.0, 1, 5, "wrapping window, upper bound"},
      {2048, 5, 6.0, 1, 0, "wrapping window, above its upper bound"},
      {2048, 5, 2047.0, 1, 0, "wrapping window, below its lower bound"},
      {2048, 5, 4102.0, 2, 5, "phase 6, then 5 in the window"},
      {2048, 5, 4096.0, 2, 0, "phase 0 ends the search before 4095"},
      // Phases of the five FFTs: 2039.7, 2039.51, 2039.31, 2039.10, 2038.90.
      {2038, 2038, 2039.7, 4, 0, "first four FFTs miss"},
      {2038, 2038, 2039.7, 5, 2038, "fifth FFT hits"},
      {2038, 2038, 2039.7, 255, 2038, "only five FFTs are examined"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    set_windows(r.min, r.max, 0, 0);
    set_spin(1);
    EXPECT_EQ(check_phase_spike(Work(0x00, r.count).bytes, r.time), r.expect);
  }
}

TEST_F(Screening, PhaseSpikeFromPulseTimeAndSpinPeriod) {
  // ((t - offset) - srp_time) x 4096 / period with the pulse 100 s back
  // and a 2 s spin: the third FFT (0.3933 s) lies 2040.4 units past it.
  set_windows(2040, 2040, 0, 0);
  set_spin(1, 100.0, 2.0);
  const double t = 100.0 + 2.0 * 2040.4 / 4096 + 0.3933;
  EXPECT_EQ(check_phase_spike(Work(0x00, 2).bytes, t), 0);
  EXPECT_EQ(check_phase_spike(Work(0x00, 3).bytes, t), 2040);

  // The product with 4096 comes before the division: x 4096 / 3.7 is
  // exactly 1 here, x (4096 / 3.7) would truncate to 0.
  set_windows(1, 1, 0, 0);
  set_spin(1, 0.0, 3.7);
  EXPECT_EQ(check_phase_spike(Work(0x00, 1).bytes, 3.7 / 4096), 1);
}

TEST_F(Screening, PhaseSpikeGates) {
  // The time puts the first FFT on phase 2040, inside the default window.
  struct Row {
    int byte4;
    int valid;
    int expect;
    const char* why;
  } rows[] = {
      {0x00, 1, 2040, "mode 0, de-spun, phase valid"},
      {0x00, 0, 0, "phase not valid"},
      {0x08, 1, 0, "frame flag bit 3"},
      {0x60, 1, 0, "frame flags bits 5-6 (mode 6)"},
      {0x10, 1, 0, "mode 1, frame flags 0"},
      {0x03, 1, 2040, "gain bits do not matter"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    set_spin(r.valid);
    EXPECT_EQ(check_phase_spike(Work(r.byte4, 1).bytes, 2040.0), r.expect);
  }
}

TEST_F(Screening, ResetSpikeWindows) {
  struct Row {
    int min, max;  // reset window [MC counts]
    int mc;        // MC count of the packet
    int count;     // FFT count
    int byte4;
    int expect;
    const char* why;
  } rows[] = {
      {4565, 4565, 100, 2, 0x00, 4565, "100 - 172 wraps to 4565"},
      {4565, 4565, 100, 1, 0x00, 0, "first FFT only: d = 100"},
      {100, 100, 100, 2, 0x00, 100, "first FFT in the window"},
      {0, 0, 5000, 5, 0x00, 0, "default window never rejects"},
      {0, 0, 0, 5, 0x00, 0, "d = 0 in the window still passes"},
      {10, 10, 728, 4, 0x00, 0, "first four FFTs miss"},
      {10, 10, 728, 5, 0x00, 10, "fifth FFT, offset 718, hits"},
      {10, 10, 728, 255, 0x00, 10, "only five FFTs are examined"},
      {10, 10, 10, 0, 0x00, 0, "FFT count 0 examines nothing"},
      {4600, 20, 4610, 1, 0x00, 4610, "wrapping window, top"},
      {4600, 20, 4599, 1, 0x00, 0, "wrapping window, just below"},
      {4600, 20, 8190, 1, 0x00, 8190, "MC above the period is not reduced"},
      {4600, 20, 190, 2, 0x00, 18, "wrapping window, 190 - 172"},
      {4600, 20, 10, 1, 0x08, 10, "frame flags do not matter"},
      {4600, 20, 10, 1, 0x10, 0, "mode 1 passes"},
      {4600, 20, 10, 1, 0x30, 0, "mode 3 passes"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    set_windows(2038, 2048, r.min, r.max);
    EXPECT_EQ(check_reset_spike(Work(r.byte4, r.count, r.mc).bytes), r.expect);
  }
}

TEST_F(Screening, ResetSpikeIgnoresPhaseValidity) {
  set_windows(2038, 2048, 4565, 4565);
  set_spin(0);
  EXPECT_EQ(check_reset_spike(Work(0x00, 2, 100).bytes), 4565);
  set_spin(1);
  EXPECT_EQ(check_reset_spike(Work(0x00, 2, 100).bytes), 4565);
}

TEST_F(Screening, MixedGainOnlyWithCalibration) {
  struct Row {
    int cal_version;
    int byte4;
    int expect;
  } rows[] = {
      {0, 0x03, 0},  {0, 0x73, 0}, {1, 0x03, 1}, {7, 0x0B, 1},
      {-1, 0x03, 1}, {1, 0x01, 0}, {1, 0x02, 0}, {1, 0x70, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.cal_version << " " << r.byte4);
    set_cal_version(r.cal_version);
    EXPECT_EQ(is_mixed_gain(Work(r.byte4, 1).bytes), r.expect);
  }
}

// A matrix whose band 2 has the spin-plane powers p22 and p33; other
// fields and bands carry large values that the rule must not look at.
spectral_matrix power_matrix(double p22, double p33) {
  spectral_matrix m;
  for (band_record& b : m.band) b = {1e6, 1e6, 1e6, 1, 1, 1, 1, 1, 1};
  m.band[2].p22 = p22;
  m.band[2].p33 = p33;
  return m;
}

TEST_F(Screening, PowerLimitFirstPacketSetsTheMean) {
  double diff = -1.0;
  EXPECT_EQ(check_power_limit(power_matrix(60.0, 40.0), &diff), 0);
  EXPECT_EQ(mean_power_db(), 20.0);
  EXPECT_EQ(diff, 0.0);

  // With a negative limit even a diff of 0 is a spike.
  reset_screening();
  set_power_limit(-1.0);
  EXPECT_EQ(check_power_limit(power_matrix(60.0, 40.0), &diff), 1);
  EXPECT_EQ(diff, 0.0);
  EXPECT_EQ(mean_power_db(), 20.0);
}

TEST_F(Screening, PowerLimitJumpAboveTheMean) {
  struct Row {
    double limit;  // [dB]
    int expect;
  } rows[] = {{17.0, 1}, {18.0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.limit);
    reset_screening();
    set_power_limit(r.limit);
    double diff;
    EXPECT_EQ(check_power_limit(power_matrix(10.0, 0.0), &diff), 0);  // 10 dB
    ASSERT_EQ(mean_power_db(), 10.0);
    EXPECT_EQ(check_power_limit(power_matrix(500.0, 500.0), &diff), r.expect);
    EXPECT_EQ(diff, 18.0);  // 30 dB against the mean 0.9 x 10 + 0.1 x 30
    EXPECT_EQ(mean_power_db(), 12.0);  // the mean follows a skipped packet
  }
}

TEST_F(Screening, PowerLimitPassesPacketsWithoutAUsablePower) {
  struct Row {
    double p22, p33;
    const char* why;
  } rows[] = {
      {0.0, 0.0, "no power"},         {-5.0, 2.0, "negative"},
      {kNaN, 1.0, "not a number"},    {kInf, 1.0, "infinite (FFT count 0)"},
      {-kInf, 1.0, "minus infinity"}, {kInf, -kInf, "sums to not a number"},
  };
  set_power_limit(-100.0);  // every usable power would be a spike
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    double diff;
    // From the start of the run: the mean stays 0 ...
    reset_screening();
    EXPECT_EQ(check_power_limit(power_matrix(r.p22, r.p33), &diff), 0);
    EXPECT_EQ(mean_power_db(), 0.0);
    // ... and after a first packet of 10 dB it stays 10.
    check_power_limit(power_matrix(10.0, 0.0), &diff);
    EXPECT_EQ(check_power_limit(power_matrix(r.p22, r.p33), &diff), 0);
    EXPECT_EQ(mean_power_db(), 10.0);
  }
}

TEST_F(Screening, PowerLimitMeanBackAtZeroIsSetAfresh) {
  double diff;
  check_power_limit(power_matrix(1.0, 0.0), &diff);  // 0 dB
  EXPECT_EQ(mean_power_db(), 0.0);
  check_power_limit(power_matrix(100.0, 0.0), &diff);  // 20 dB
  EXPECT_EQ(mean_power_db(), 20.0);
  check_power_limit(power_matrix(1000.0, 0.0), &diff);  // 30 dB
  EXPECT_EQ(mean_power_db(), 0.9 * 20.0 + 0.1 * 30.0);
}

}  // namespace
