// Command line of quorl-sim: long options read with getopt_long, each value
// checked whole (a number must be all number, a time must be a real UTC
// calendar time), every refusal explained on standard error.
//
// No static state beyond the option table. Times are time tags [s since
// 1970 UTC], converted with the program's own calendar, never the host's
// time zone.
#include "sim/sim_options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/program_version.h"
#include "product/text_check.h"
#include "quorl/spectral_matrix.h"
#include "quorl/time_tag.h"

constexpr const char* kFaultNames[kFaultCount] = {
    "sun-spike",  "reset-spike", "mixed-gain", "power-spike",
    "lost-block", "fill",        "truncate"};

constexpr const char* kDefaultStart = "2001-03-01T10:00:00";
constexpr double kDefaultDuration = 180.0;  // [s]
constexpr double kDefaultSpinPeriod = 4.0;  // [s]
constexpr int kDefaultFftCount = 5;
constexpr double kDefaultNoise = 1e-6;       // [calibrated units]
constexpr double kDefaultNoiseSlope = 20.0;  // [dB over the 27 bands]
constexpr int kDefaultSrpDelay = 1024;       // [1/4096 spin]
constexpr int kDefaultSeed = 1;              // of the noise
// quorl takes a spin period only strictly between these [s].
constexpr double kShortestSpin = 3.5;
constexpr double kLongestSpin = 4.5;
// The span must fit between the SRP epoch (with room for the SRPs before
// the start) and the end of the 32-bit calendar [s].
constexpr double kLongestDuration = 86400.0;  // [s]
constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2037;
constexpr int kWaveTextBytes = 128;  // longest --wave value [chars]

const char* fault_name(int fault) {
  if (fault < 0 || fault >= kFaultCount) return "";
  return kFaultNames[fault];
}

void print_sim_help() {
  std::printf(
      "usage: quorl-sim [options]\n"
      "Writes a consistent synthetic telemetry set for quorl: the same FFT\n"
      "packets as a packet archive and as instrument housekeeping and\n"
      "science files, with the sun reference pulses both in a spacecraft\n"
      "housekeeping file and as correlator packets. Deterministic for a\n"
      "given seed. Each file is written only when its option is given.\n"
      "\n"
      "Files:\n"
      "  --arx FILE          packet archive (quorl -d)\n"
      "  --hk FILE           instrument housekeeping records (quorl -h)\n"
      "  --sci FILE          instrument science records (quorl -n)\n"
      "  --schk FILE         spacecraft housekeeping records with the sun\n"
      "                      reference pulses (quorl -p)\n"
      "  --cal FILE          writes a calibration file (version 3) and\n"
      "                      encodes the packets through it (quorl -c);\n"
      "                      without it the unit calibration is assumed\n"
      "Time and spin:\n"
      "  --start ISO         first housekeeping record, UTC\n"
      "                      YYYY-MM-DDThh:mm:ss[Z] (default %s)\n"
      "  --duration S        span of the housekeeping records [s] (default "
      "180)\n"
      "  --spin-period S     spin period [s], above 3.5 and below 4.5\n"
      "                      (default 4.0)\n"
      "  --srp-delay UNITS   correlator packet after the sun pulse, 0-4095\n"
      "                      in 1/4096 spin (default 1024)\n"
      "  --hk-mode M         housekeeping mode bits 0-3 (default 0); with\n"
      "                      1-3 every correlator packet is sent twice, so\n"
      "                      that quorl sees its sequence number change\n"
      "Instrument:\n"
      "  --mode M            instrument mode 0-6 (default 0: components 1,\n"
      "                      2 and 3)\n"
      "  --fft-count N       FFTs per packet, 1-255 (default 5)\n"
      "  --despun            packets de-spun on board (frame flag bit 3\n"
      "                      clear); default: spinning antenna frame\n"
      "Wave field (calibrated units, components 2 and 3 in the spin plane):\n"
      "  --noise P           background power of band 0 per component\n"
      "                      (default 1e-6)\n"
      "  --noise-slope DB    drop of the background over the 27 bands [dB]\n"
      "                      (default 20)\n"
      "  --wave LO:HI:POWER:SENSE\n"
      "                      a polarised wave in bands LO..HI (0-26) of\n"
      "                      power POWER per spin-plane component; SENSE is\n"
      "                      right, left or linear[:DEG] (DEG from\n"
      "                      component 2 towards 3, default 0); repeatable\n"
      "  --seed N            seed of the noise (default 1)\n"
      "Faults (repeatable; each shows as its diagnostic in quorl):\n"
      "  --fault sun-spike   a de-spun packet at spin phase 2043/4096\n"
      "  --fault reset-spike a packet at MC count 4600\n"
      "  --fault mixed-gain  a packet with both gain bits set\n"
      "  --fault power-spike a packet with 10^4 times the band-2 spin-plane\n"
      "                      power\n"
      "  --fault lost-block  a middle block of a packet dropped\n"
      "  --fault fill        a telemetry block replaced by 0xFF fill\n"
      "  --fault truncate    the last record of each file cut short\n"
      "  --help              this text\n"
      "  --version           the program's name and version\n"
      "\n"
      "A summary of what was written, with the quorl options that show each\n"
      "fault, goes to standard output. Exit status 0, 1 when a file cannot\n"
      "be written, 2 for a bad option or value.\n",
      kDefaultStart);
}

// Converts the whole of text, a decimal number as every tool reads one
// (no hexadecimal, inf or nan, nothing around it), to a finite double.
// Returns 0, or -1.
static int to_double(const char* text, double* out) {
  double v = 0;
  if (decimal_number(text, &v) != 0 || !std::isfinite(v)) return -1;
  *out = v;
  return 0;
}

// 1 when text is digits 0-9 alone, after a '-' when sign is 1.
static int is_digits(const char* text, int sign) {
  if (sign && *text == '-') ++text;
  if (*text == '\0') return 0;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return 0;
  return 1;
}

// Converts the whole of text to a decimal integer within lo..hi. Returns
// 0, or -1.
static int to_int(const char* text, long lo, long hi, long* out) {
  if (!is_digits(text, 1)) return -1;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < lo || v > hi) return -1;
  *out = v;
  return 0;
}

// Time tag of a "YYYY-MM-DDThh:mm:ss" text, optionally ending in "Z", that
// names a real calendar time of the years 2000-2037. Returns 0, or -1.
static int to_start_time(const char* text, double* out) {
  int y, mo, d, h, mi, s, used = 0;
  if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s,
                  &used) != 6)
    return -1;
  const char* rest = text + used;
  if (!(rest[0] == '\0' || (rest[0] == 'Z' && rest[1] == '\0'))) return -1;
  if (y < kFirstYear || y > kLastYear) return -1;
  const int64_t whole = calendar_to_seconds(y - 1900, mo - 1, d, h, mi, s);
  if (whole < 0) return -1;
  // A field out of its range would have been carried into the next one.
  const calendar_record c = gmtime_or_hms(whole);
  if (c.year != y - 1900 || c.month != mo - 1 || c.day != d || c.hour != h ||
      c.minute != mi || c.second != s)
    return -1;
  *out = static_cast<double>(whole);
  return 0;
}

// Reads "LO:HI:POWER:SENSE" with SENSE right, left or linear[:DEG] into
// wave. Returns 0, or -1.
static int to_wave(const char* text, wave_setting* wave) {
  char copy[kWaveTextBytes];
  if (std::strlen(text) >= sizeof copy) return -1;
  std::strcpy(copy, text);
  char* field[5] = {};
  int fields = 0;
  char* p = copy;
  while (fields < 5) {
    field[fields++] = p;
    char* colon = std::strchr(p, ':');
    if (colon == nullptr) break;
    *colon = '\0';
    p = colon + 1;
  }
  if (fields < 4 || std::strchr(p, ':') != nullptr) return -1;
  long lo, hi;
  if (to_int(field[0], 0, kBands - 1, &lo) != 0) return -1;
  if (to_int(field[1], lo, kBands - 1, &hi) != 0) return -1;
  double power;
  if (to_double(field[2], &power) != 0 || power <= 0.0) return -1;
  wave->lo_band = static_cast<int>(lo);
  wave->hi_band = static_cast<int>(hi);
  wave->power = power;
  wave->angle_deg = 0.0;
  if (std::strcmp(field[3], "right") == 0 && fields == 4) {
    wave->sense = kSenseRight;
  } else if (std::strcmp(field[3], "left") == 0 && fields == 4) {
    wave->sense = kSenseLeft;
  } else if (std::strcmp(field[3], "linear") == 0) {
    wave->sense = kSenseLinear;
    if (fields == 5 && to_double(field[4], &wave->angle_deg) != 0) return -1;
  } else {
    return -1;
  }
  return 0;
}

// Index of a fault name, or -1.
static int to_fault(const char* text) {
  for (int f = 0; f < kFaultCount; ++f)
    if (std::strcmp(text, kFaultNames[f]) == 0) return f;
  return -1;
}

// The defaults of every setting.
static void set_defaults(sim_settings* s) {
  std::memset(s, 0, sizeof *s);
  to_start_time(kDefaultStart, &s->start_time);
  s->duration = kDefaultDuration;
  s->spin_period = kDefaultSpinPeriod;
  s->mode = 0;
  s->fft_count = kDefaultFftCount;
  s->noise = kDefaultNoise;
  s->noise_slope_db = kDefaultNoiseSlope;
  s->srp_delay = kDefaultSrpDelay;
  s->seed = kDefaultSeed;
}

// How the value of an option is read.
enum option_kind {
  kPath,       // a file name, taken as it stands
  kFlag,       // no value: sets its setting to 1
  kReal,       // a finite number within the option's range
  kInteger,    // a decimal integer within the option's range
  kStartTime,  // a UTC calendar time (to_start_time)
  kWave,       // one more polarised wave (to_wave)
  kSeed,       // a non-negative integer of 64 bits (to_seed)
  kFault,      // the name of a fault (to_fault)
  kHelp,       // no value: the help text
  kVersion     // no value: the name and version
};

// Upper end of the range of a real option.
constexpr int kAtMost = 0;  // the value may equal hi
constexpr int kBelow = 1;   // the value must stay below hi

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One long option of the command line.
struct sim_option {
  const char* name;                 // without the leading "--"
  int kind;                         // kPath .. kVersion
  const char* sim_settings::*path;  // setting of a kPath option
  double sim_settings::*real;       // setting of a kReal option
  int sim_settings::*integer;       // setting of a kInteger or kFlag option
  double lo, hi;                    // range of a number: kInteger lo..hi,
                                    //   kReal above lo and up to hi
  int upper;                        // kReal: kAtMost or kBelow hi
  const char* refusal;              // printf format of the complaint about
                                    //   a refused value (%s: the value)
};

constexpr sim_option path_option(const char* name,
                                 const char* sim_settings::*path) {
  return {name, kPath, path, nullptr, nullptr, 0, 0, kAtMost, nullptr};
}

constexpr sim_option flag_option(const char* name, int sim_settings::*flag) {
  return {name, kFlag, nullptr, nullptr, flag, 0, 0, kAtMost, nullptr};
}

constexpr sim_option real_option(const char* name, double sim_settings::*real,
                                 double lo, double hi, int upper,
                                 const char* refusal) {
  return {name, kReal, nullptr, real, nullptr, lo, hi, upper, refusal};
}

constexpr sim_option integer_option(const char* name,
                                    int sim_settings::*integer, double lo,
                                    double hi, const char* refusal) {
  return {name, kInteger, nullptr, nullptr, integer, lo, hi, kAtMost, refusal};
}

constexpr sim_option other_option(const char* name, int kind,
                                  const char* refusal) {
  return {name, kind, nullptr, nullptr, nullptr, 0, 0, kAtMost, refusal};
}

// Every option, in the order of the help text.
constexpr sim_option kOptions[] = {
    path_option("arx", &sim_settings::arx_path),
    path_option("hk", &sim_settings::hk_path),
    path_option("sci", &sim_settings::sci_path),
    path_option("schk", &sim_settings::schk_path),
    path_option("cal", &sim_settings::cal_path),
    other_option("start", kStartTime,
                 "quorl-sim: --start needs a UTC time YYYY-MM-DDThh:mm:ss "
                 "of the years 2000 to 2037, not '%s'\n"),
    real_option("duration", &sim_settings::duration, 0.0, kLongestDuration,
                kAtMost,
                "quorl-sim: --duration needs seconds above 0 and at most "
                "86400, not '%s'\n"),
    real_option("spin-period", &sim_settings::spin_period, kShortestSpin,
                kLongestSpin, kBelow,
                "quorl-sim: --spin-period needs seconds above 3.5 and "
                "below 4.5 (the periods quorl accepts), not '%s'\n"),
    integer_option("mode", &sim_settings::mode, 0, 6,
                   "quorl-sim: --mode needs an integer from 0 to 6, not "
                   "'%s'\n"),
    integer_option("fft-count", &sim_settings::fft_count, 1, 255,
                   "quorl-sim: --fft-count needs an integer from 1 to 255, "
                   "not '%s'\n"),
    flag_option("despun", &sim_settings::despun),
    real_option("noise", &sim_settings::noise, 0.0, kInfinity, kBelow,
                "quorl-sim: --noise needs a power above 0, not '%s'\n"),
    real_option("noise-slope", &sim_settings::noise_slope_db, -kInfinity,
                kInfinity, kBelow,
                "quorl-sim: --noise-slope needs a number of dB, not "
                "'%s'\n"),
    other_option("wave", kWave,
                 "quorl-sim: --wave needs LO:HI:POWER:SENSE with bands "
                 "0 <= LO <= HI <= 26, POWER above 0 and SENSE right, "
                 "left or linear[:DEG], not '%s'\n"),
    integer_option("srp-delay", &sim_settings::srp_delay, 0, 4095,
                   "quorl-sim: --srp-delay needs an integer from 0 to 4095, "
                   "not '%s'\n"),
    integer_option("hk-mode", &sim_settings::hk_mode, 0, 3,
                   "quorl-sim: --hk-mode needs an integer from 0 to 3, not "
                   "'%s'\n"),
    other_option("seed", kSeed,
                 "quorl-sim: --seed needs a non-negative integer, not "
                 "'%s'\n"),
    other_option("fault", kFault,
                 "quorl-sim: --fault needs one of sun-spike, reset-spike, "
                 "mixed-gain, power-spike, lost-block, fill, truncate, "
                 "not '%s'\n"),
    other_option("help", kHelp, nullptr),
    other_option("version", kVersion, nullptr)};

constexpr int kOptionCount = sizeof kOptions / sizeof kOptions[0];
constexpr int kFirstOptionCode = 256;  // getopt_long code of kOptions[0]

// Converts the whole of text, a decimal integer without a sign, to a seed.
// Returns 0, or -1.
static int to_seed(const char* text, uint64_t* out) {
  if (!is_digits(text, 0)) return -1;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || text[0] == '-') return -1;
  *out = v;
  return 0;
}

// 1 when x lies in the range of the real option o, else 0.
static int in_range(const sim_option& o, double x) {
  return x > o.lo && (o.upper == kAtMost ? x <= o.hi : x < o.hi);
}

// Stores the value of option o. Returns 0, or -1 after saying why it was
// refused.
static int take_option(const sim_option& o, const char* value,
                       sim_settings* s) {
  long n;
  double x;
  int f;
  switch (o.kind) {
    case kPath:
      s->*o.path = value;
      return 0;
    case kFlag:
      s->*o.integer = 1;
      return 0;
    case kReal:
      if (to_double(value, &x) != 0 || !in_range(o, x)) break;
      s->*o.real = x;
      return 0;
    case kInteger:
      if (to_int(value, static_cast<long>(o.lo), static_cast<long>(o.hi), &n) !=
          0)
        break;
      s->*o.integer = static_cast<int>(n);
      return 0;
    case kStartTime:
      if (to_start_time(value, &s->start_time) != 0) break;
      return 0;
    case kWave:
      if (s->wave_count >= kMaxWaves) {
        std::fprintf(stderr, "quorl-sim: at most 8 --wave options\n");
        return -1;
      }
      if (to_wave(value, &s->waves[s->wave_count]) != 0) break;
      ++s->wave_count;
      return 0;
    case kSeed:
      if (to_seed(value, &s->seed) != 0) break;
      return 0;
    case kFault:
      f = to_fault(value);
      if (f < 0) break;
      s->faults |= 1 << f;
      return 0;
    default:
      return -1;
  }
  std::fprintf(stderr, o.refusal, value);
  return -1;
}

// Refuses fault requests that the chosen mode cannot carry. Returns 0, or
// -1 after saying why.
static int check_faults_fit_mode(const sim_settings* s) {
  const int mode0_only =
      (1 << kFaultSunSpike) | (1 << kFaultResetSpike) | (1 << kFaultLostBlock);
  if ((s->faults & mode0_only) != 0 && s->mode != 0) {
    std::fprintf(stderr,
                 "quorl-sim: the faults sun-spike, reset-spike and lost-block "
                 "need --mode 0 (quorl tests spikes only in mode 0, and only "
                 "mode-0 packets have a middle block)\n");
    return -1;
  }
  if ((s->faults & (1 << kFaultPowerSpike)) != 0 && s->mode == 6) {
    std::fprintf(stderr,
                 "quorl-sim: the fault power-spike needs a spin-plane "
                 "component, which --mode 6 does not carry\n");
    return -1;
  }
  return 0;
}

int parse_sim_options(int argc, char** argv, sim_settings* settings) {
  set_defaults(settings);
  opterr = 0;  // every refusal is explained here
  optind = 1;
  struct option long_options[kOptionCount + 1] = {};
  for (int i = 0; i < kOptionCount; ++i) {
    const int kind = kOptions[i].kind;
    long_options[i] = {kOptions[i].name,
                       kind == kFlag || kind == kHelp || kind == kVersion
                           ? no_argument
                           : required_argument,
                       nullptr, kFirstOptionCode + i};
  }
  for (;;) {
    const int code = getopt_long(argc, argv, ":", long_options, nullptr);
    if (code == -1) break;
    if (code == ':') {
      std::fprintf(stderr, "quorl-sim: option %s needs a value\n",
                   escaped_text(argv[optind - 1]).c_str());
      return -1;
    }
    if (code == '?') {
      std::fprintf(stderr, "quorl-sim: unknown option %s\n",
                   escaped_text(argv[optind - 1]).c_str());
      return -1;
    }
    const sim_option& o = kOptions[code - kFirstOptionCode];
    if (o.kind == kHelp) {
      print_sim_help();
      return 1;
    }
    if (o.kind == kVersion)
      return print_program_version("quorl-sim") == 0 ? 1 : 2;
    if (take_option(o, optarg, settings) != 0) return -1;
  }
  if (optind < argc) {
    std::fprintf(stderr, "quorl-sim: unexpected argument '%s'\n",
                 escaped_text(argv[optind]).c_str());
    return -1;
  }
  if (settings->arx_path == nullptr && settings->hk_path == nullptr &&
      settings->sci_path == nullptr && settings->schk_path == nullptr &&
      settings->cal_path == nullptr) {
    std::fprintf(stderr,
                 "quorl-sim: nothing to write: give at least one of --arx, "
                 "--hk, --sci, --schk, --cal\n");
    return -1;
  }
  return check_faults_fit_mode(settings);
}
