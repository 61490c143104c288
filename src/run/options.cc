// Command-line options and the usage text.
//
// Static state: the run's settings, written by parse_options before the run
// starts and only read afterwards. Every option is a '-' and one letter,
// always followed by its value in the next argument.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorl/run_options.h"
#include "quorl/time_tag.h"

static const run_options kDefaults = {
    nullptr,  // hk_path
    nullptr,  // schk_path
    nullptr,  // sci_path
    nullptr,  // archive_path
    nullptr,  // cal_path
    nullptr,  // out_path
    0,        // verbosity
    107.25,   // rotation_deg [deg]
    -2,       // transform: SR2 where no spin phase is needed
    0,        // start_sod [s]
    86400,    // end_sod [s]
    0,        // reset_window_min
    0,        // reset_window_max
    2038,     // phase_window_min
    2048,     // phase_window_max
    1e10,     // power_limit [dB]
};

static run_options settings = kDefaults;  // the run's settings

const run_options& get_run_options() { return settings; }
void reset_run_options() { settings = kDefaults; }
void set_run_options(const run_options& options) { settings = options; }

// Decimal integer with leading blanks and a sign, stopping at the first
// character that does not fit; 0 when there is no number. Out-of-range
// values are held at the int limits.
static int to_int(const char* text) {
  errno = 0;
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Reads "min:max"; a field that the text does not supply keeps its value.
static void to_window(const char* text, int* min, int* max) {
  std::sscanf(text, "%d:%d", min, max);
}

// Stores the value of option letter into the settings. Returns 0, or -1
// for a letter that names no option.
static int store_option(char letter, const char* value) {
  switch (letter) {
    case 'h':
      settings.hk_path = value;
      break;
    case 'p':
      settings.schk_path = value;
      break;
    case 'n':
      settings.sci_path = value;
      break;
    case 'd':
      settings.archive_path = value;
      break;
    case 'c':
      settings.cal_path = value;
      break;
    case 'o':
      settings.out_path = value;
      break;
    case 'v':
      settings.verbosity = to_int(value);
      break;
    case 'r':
      settings.rotation_deg = std::strtod(value, nullptr);
      break;
    case 't':
      settings.transform = to_int(value);
      break;
    case 's':
      settings.start_sod = parse_hms(value);
      break;
    case 'e':
      settings.end_sod = parse_hms(value);
      break;
    case 'a':
      to_window(value, &settings.reset_window_min, &settings.reset_window_max);
      break;
    case 'b':
      to_window(value, &settings.phase_window_min, &settings.phase_window_max);
      break;
    case 'l':
      settings.power_limit = std::strtod(value, nullptr);
      break;
    default:
      return -1;
  }
  return 0;
}

int parse_options(int count, char** args) {
  int taken = 0;
  for (int i = 0; i < count; i += 2) {
    const char* arg = args[i];
    // An option must be '-' and one letter and must have a value after it:
    // a trailing option is refused rather than silently meaning nothing.
    if (arg[0] != '-' || std::strlen(arg) != 2 || i + 1 >= count ||
        store_option(arg[1], args[i + 1]) < 0) {
      std::fprintf(stderr, "Don't understand option %s\n", arg);
      return -1;
    }
    ++taken;
  }
  return taken;
}

void print_usage() {
  std::fputs(
      "usage: quorl [options]\n"
      "       -h vorta_hk_file\n"
      "       -p spacecraft_hk_file (for Sun Reference Pulse times)\n"
      "       -n vorta_sci_file\n"
      "       -d arx_file (excludes -h and -n)\n"
      "       -c calibration_file\n"
      "       -o output_file\n"
      "       -v verbosity\n"
      "       -r rotation from de-spun ant to SR2 (degrees)\n"
      "       -t transform to co-ordinates (0=ant, 1=despun ant, 2=SR2)\n"
      "       -s start_time (hh:mm:ss)\n"
      "       -e end_time (hh:mm:ss)\n"
      "       -a min:max (MC count limits for reset spike)\n"
      "       -b min:max (phase limits for de-spin bug or SRP spike)\n"
      "       -l limit (suppress spikes with power above limit)\n",
      stdout);
}
