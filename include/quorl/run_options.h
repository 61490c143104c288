// The settings of the command line.
//
// Written once by parse_options before anything else happens, read by every
// subsystem afterwards. The static copy lives in src/run/options.cc.
#ifndef QUORL_RUN_OPTIONS_H_
#define QUORL_RUN_OPTIONS_H_

// Verbosity bits: each enables one family of diagnostic lines.
constexpr int kVerboseSrp = 0x01;        // sun reference pulses
constexpr int kVerbosePacket = 0x02;     // per-packet line
constexpr int kVerboseBands = 0x04;      // text band summary
constexpr int kVerboseHk = 0x08;         // instrument housekeeping line
constexpr int kVerboseTelemetry = 0x10;  // telemetry and re-assembly errors
constexpr int kVerboseSpike = 0x20;      // spike skips
constexpr int kVerboseGain = 0x40;       // mixed-gain skips

struct run_options {
  const char* hk_path;       // -h instrument housekeeping file, or null
  const char* schk_path;     // -p spacecraft housekeeping file, or null
  const char* sci_path;      // -n instrument science file, or null
  const char* archive_path;  // -d packet archive file, or null
  const char* cal_path;      // -c calibration file, or null
  const char* out_path;      // -o spectral product file, or null
  int verbosity;             // -v bit mask of diagnostics
  double rotation_deg;       // -r de-spun antenna frame to SR2 [deg]
  int transform;             // -t requested frame code
  int start_sod;             // -s first second of day processed [s]
  int end_sod;               // -e second of day after which the run stops [s]
  int reset_window_min;      // -a MC count window of the reset spike test
  int reset_window_max;      //    [1/900 s]
  int phase_window_min;      // -b spin phase window of the phase spike test
  int phase_window_max;      //    [1/4096 spin]
  double power_limit;        // -l power-limit threshold above the mean [dB]
};

// The run's settings.
const run_options& get_run_options();

// Fills the settings from the arguments after the program name. Returns the
// number of options taken (0 for none), or -1 after reporting an argument
// it does not understand.
int parse_options(int count, char** args);

// Writes the usage text to standard output.
void print_usage();

// Back to the defaults (tests).
void reset_run_options();

// Replaces the settings wholesale (tests).
void set_run_options(const run_options& options);

#endif  // QUORL_RUN_OPTIONS_H_
