// Settings of the telemetry simulator quorl-sim: which files to write, the
// span of time, the spin, the instrument mode, the wave field and the
// faults to put in.
#ifndef SIM_SIM_OPTIONS_H_
#define SIM_SIM_OPTIONS_H_

#include <cstdint>

// Polarisation of a simulated wave about the spin axis.
constexpr int kSenseRight = 0;   // E2 = A, E3 = -iA: s23 at +90 degrees
constexpr int kSenseLeft = 1;    // E2 = A, E3 = +iA: s23 at -90 degrees
constexpr int kSenseLinear = 2;  // E2 = A cos, E3 = A sin of the angle

constexpr int kMaxWaves = 8;

// One polarised wave in a range of bands.
struct wave_setting {
  int lo_band;       // first band, 0-26
  int hi_band;       // last band, lo_band-26
  double power;      // per spin-plane component [calibrated units]
  int sense;         // kSenseRight, kSenseLeft or kSenseLinear
  double angle_deg;  // direction of a linear wave from component 2 [deg]
};

// Faults that can be put into a set, as bits of sim_settings::faults, in
// the order of their names.
constexpr int kFaultSunSpike = 0;
constexpr int kFaultResetSpike = 1;
constexpr int kFaultMixedGain = 2;
constexpr int kFaultPowerSpike = 3;
constexpr int kFaultLostBlock = 4;
constexpr int kFaultFill = 5;
constexpr int kFaultTruncate = 6;
constexpr int kFaultCount = 7;

struct sim_settings {
  const char* arx_path;   // --arx packet archive file, or null
  const char* hk_path;    // --hk instrument housekeeping file, or null
  const char* sci_path;   // --sci instrument science file, or null
  const char* schk_path;  // --schk spacecraft housekeeping file, or null
  const char* cal_path;   // --cal calibration file, or null (unit calibration)
  double start_time;      // --start first housekeeping record [time tag]
  double duration;        // --duration span of housekeeping records [s]
  double spin_period;     // --spin-period [s]
  int mode;               // --mode instrument mode 0-6
  int fft_count;          // --fft-count FFTs per packet, 1-255
  int despun;             // --despun: 1 packets de-spun on board
  double noise;           // --noise band-0 background per component
                          //   [calibrated units]
  double noise_slope_db;  // --noise-slope drop over the 27 bands [dB]
  wave_setting waves[kMaxWaves];  // --wave, in the order given
  int wave_count;
  int srp_delay;  // --srp-delay correlator after SRP [1/4096 spin]
  int hk_mode;    // --hk-mode housekeeping mode bits 0-3
  uint64_t seed;  // --seed of the noise
  int faults;     // --fault bits (1 << kFault...)
};

// Name of a fault on the command line ("sun-spike", ...).
const char* fault_name(int fault);

// Fills settings from the command line. Returns 0 when the simulator
// should run, 1 after printing the help text or the version, 2 when the
// version could not be written, -1 after printing why an option or value
// was refused (standard error).
int parse_sim_options(int argc, char** argv, sim_settings* settings);

// Writes the help text to standard output.
void print_sim_help();

#endif  // SIM_SIM_OPTIONS_H_
