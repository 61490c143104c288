// Packet screening: the four tests that keep unusable FFT packets out of the
// spectral product. The phase spike test rejects packets whose FFTs fall in
// a range of spin phase (de-spin bug, sun pulse spikes), the reset spike
// test packets whose FFTs fall in a range of the MC count, the mixed-gain
// rule packets with both gain bits set once a calibration is loaded, and
// the power-limit rule packets whose spin-plane power in band 2 jumps above
// its running mean.
//
// Static state: mean_power_db, the running mean of that power [dB].
// Spin phases are in 4096ths of a spin (12 bits), MC counts in 1/900 s.
#include "spectral/screening.h"

#include <cmath>

#include "quorl/packet.h"
#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "reference/spin_reference.h"

static double mean_power = 0.0;  // running mean of p22 + p33, band 2 [dB]

constexpr int kMaxScreenedFfts = 5;  // FFTs of a packet that are examined

// Time of each FFT within a packet after its first [s].
constexpr double kFftTimeOffset[kMaxScreenedFfts] = {0.0, 0.1911, 0.3933,
                                                     0.5956, 0.7978};
// The same offsets in MC counts, each the time offset x 900 rounded
// [1/900 s].
constexpr int kFftMcOffset[kMaxScreenedFfts] = {0, 172, 354, 536, 718};

constexpr int kMcPeriod = 4637;              // MC count wrap [1/900 s]
constexpr double kPhaseUnitsPerSpin = 4096;  // [1/4096 spin]
constexpr int kPowerBand = 2;                // band of the power-limit rule

// Low 12 bits of a spin phase in 1/4096 spin truncated toward zero, 0-4095;
// 0 for a phase that is not finite.
int phase_low_12_bits(double units) {
  if (!std::isfinite(units)) return 0;
  // trunc gives an exact integer; fmod of it by 4096 is exact and lies in
  // (-4096, 4096), so the int conversion is always defined.
  double r = std::fmod(std::trunc(units), 4096.0);
  if (r < 0.0) r += 4096.0;
  return static_cast<int>(r);
}

// 1 when x lies in the window min:max; a window with min > max wraps past
// the top of the range and holds x <= max or x >= min.
static int in_window(int x, int min, int max) {
  if (min <= max) return min <= x && x <= max;
  return x <= max || x >= min;
}

// Number of FFTs to examine: the FFT count, at most five.
static int screened_ffts(const uint8_t* work) {
  const int count = fft_count(work);
  return count < kMaxScreenedFfts ? count : kMaxScreenedFfts;
}

int check_phase_spike(const uint8_t* work, double packet_time) {
  const spin_state& spin = get_spin_state();
  if (!spin.phase_valid) return 0;
  if (fft_frame_flags(work) != 0) return 0;  // spinning antenna frame
  if (fft_mode(work) != 0) return 0;         // not all three components
  const run_options& opt = get_run_options();
  const int n = screened_ffts(work);
  for (int i = 0; i < n; ++i) {
    const double phase = ((packet_time - kFftTimeOffset[i]) - spin.srp_time) *
                         kPhaseUnitsPerSpin / spin.spin_period;
    const int p = phase_low_12_bits(phase);
    if (in_window(p, opt.phase_window_min, opt.phase_window_max)) return p;
  }
  return 0;
}

int check_reset_spike(const uint8_t* work) {
  if (fft_mode(work) != 0) return 0;
  const run_options& opt = get_run_options();
  const int mc = packet_mc_count(work);
  const int n = screened_ffts(work);
  for (int i = 0; i < n; ++i) {
    int d = mc - kFftMcOffset[i];
    if (d < 0) d += kMcPeriod;
    if (in_window(d, opt.reset_window_min, opt.reset_window_max)) return d;
  }
  return 0;
}

int is_mixed_gain(const uint8_t* work) {
  return cal_version() != 0 && fft_gain(work) == 3;
}

int check_power_limit(const spectral_matrix& matrix, double* diff_db) {
  *diff_db = 0.0;
  const double p = matrix.band[kPowerBand].p22 + matrix.band[kPowerBand].p33;
  // No power, or one made infinite or not-a-number by an FFT count of 0 or
  // a zero calibration: the packet passes and the mean is left alone, so
  // one such packet cannot switch the rule off for the rest of the run.
  if (!(p > 0.0) || !std::isfinite(p)) return 0;
  const double power = 10 * std::log10(p);  // [dB]
  if (mean_power == 0.0)
    mean_power = power;
  else
    mean_power = 0.9 * mean_power + 0.1 * power;
  const double diff = power - mean_power;
  *diff_db = diff;
  return diff > get_run_options().power_limit ? 1 : 0;
}

double mean_power_db() { return mean_power; }

void reset_screening() { mean_power = 0.0; }
