// Spin reference: keeps the sun reference pulse (SRP) time, the spin period
// and the validity of the spin phase for each packet time.
//
// Two sources, fixed for the run by whether the spacecraft housekeeping file
// is open: its records carry two SRP times as ISO texts (data bytes 157 and
// 182); without it, correlator packets place the SRP a fraction of a spin
// (the SRP delay from instrument housekeeping) before their own time.
// Static state: spin_state, the two SRP times of the spacecraft record last
// read and the SRP before the current one, and the correlator history.
// Times are time tags [s since 1970]; instrument housekeeping fields are
// big-endian.
#include "reference/spin_reference.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "input/ground_record.h"
#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "quorl/time_tag.h"

static spin_state spin;  // what the FFT pipeline reads

static struct {
  double srp1;            // first SRP of the record last read [time tag]
  double srp2;            // second SRP, -1.0 once taken [time tag]
  double last_srp_time;   // SRP taken before the current one [time tag]
  double corr_time;       // correlator time the SRP is placed from [time tag]
  double last_corr_time;  // corr_time of the SRP placed before [time tag]
  int corr_seq;           // sequence number of the last correlator packet
} history;

constexpr double kNominalSpinPeriod = 4.0;   // [s]
constexpr double kPeriodTolerance = 0.5;     // [s]
constexpr double kAdvanceMargin = 1.0;       // [s]
constexpr double kValidityFactor = 1.5;      // [spin periods]
constexpr double kSrpDelayDivisor = 4096.0;  // SRP delay counts per spin
constexpr double kSrpTaken = -1.0;           // marks srp2 as used [time tag]

constexpr int kSchkRecordBytes = 256;  // spacecraft HK record data [bytes]
constexpr int kSrp1Offset = 157;       // first SRP text in the data [byte]
constexpr int kSrp2Offset = 182;       // second SRP text in the data [byte]

// The SRP epoch, 2000-01-01T00:00:00 UTC: an SRP time not later than it
// counts as absent, which covers texts that do not convert (0.0) and the
// taken mark.
static double srp_epoch() {
  static const double epoch =
      parse_iso_time("2000-01-01T00:00:00.000Z");  // [time tag]
  return epoch;
}

const spin_state& get_spin_state() { return spin; }

// The spin period after an SRP at t_new follows one at t_last: their
// difference when it lies strictly within the tolerance of the nominal
// period, the given period otherwise [s].
static double apply_period_rule(double t_new, double t_last, double period) {
  const double d = t_new - t_last;
  if (std::fabs(d - kNominalSpinPeriod) < kPeriodTolerance) return d;
  return period;
}

int proc_hk(const uint8_t* record, double time) {
  spin.srp_delay = (((record[32] & 0x0F) << 8) + record[33]) / kSrpDelayDivisor;
  spin.hk_mode = record[30] & 3;
  if (get_run_options().verbosity & kVerboseHk)
    printf("proc_hk: time %s, EW5RSCNT %d\n", format_time(time),
           record[2] * 256 + record[3]);
  return 1;
}

int ProcCorrel(const uint8_t* packet, double time) {
  if (schk_file() != nullptr) return 0;
  const int seq = packet[7] & 0x0F;
  if (spin.hk_mode == 0) {
    history.corr_time = time;
  } else if (seq == history.corr_seq) {
    history.corr_time = time;
    return 0;
  }
  // A changed sequence number places the SRP from the last packet of the
  // previous run of numbers, whose time corr_time still holds.
  history.corr_seq = seq;
  spin.spin_period = apply_period_rule(
      history.corr_time, history.last_corr_time, spin.spin_period);
  history.last_corr_time = history.corr_time;
  spin.srp_time = history.corr_time - spin.srp_delay * spin.spin_period;
  if (get_run_options().verbosity & kVerboseSrp)
    printf("ProcCorrel: SRP %s, period %6.4f\n", format_time(spin.srp_time),
           spin.spin_period);
  return 1;
}

// Time tag of the SRP text at byte offset of the record data (length
// bytes): read from a NUL-terminated copy of the data from offset to the
// end, so a text the data cuts short converts as far as it goes; 0.0 when
// the text lies wholly beyond the data or does not convert.
static double srp_text_time(const uint8_t* data, int length, int offset) {
  if (length > kSchkRecordBytes) length = kSchkRecordBytes;
  if (length <= offset) return 0.0;
  char text[kSchkRecordBytes + 1];
  const int count = length - offset;
  std::memcpy(text, data + offset, static_cast<size_t>(count));
  text[count] = '\0';
  return parse_iso_time(text);
}

// Makes t the current SRP: applies the period rule against the SRP taken
// before it and remembers t for the next one.
static void take_srp(double t) {
  spin.srp_time = t;
  spin.spin_period =
      apply_period_rule(spin.srp_time, history.last_srp_time, spin.spin_period);
  history.last_srp_time = spin.srp_time;
}

int GetNewSRP() {
  FILE* file = schk_file();
  if (file == nullptr) return 0;
  if (history.srp2 > srp_epoch()) {
    const double pending = history.srp2;
    history.srp2 = kSrpTaken;
    take_srp(pending);
    return 1;
  }
  uint8_t data[kSchkRecordBytes];
  double record_time = 0.0;  // not used: the SRPs carry their own times
  const int length =
      read_ground_record(file, kSchkRecordBytes, data, &record_time);
  if (length < 0) return 0;
  history.srp1 = srp_text_time(data, length, kSrp1Offset);
  history.srp2 = srp_text_time(data, length, kSrp2Offset);
  if (get_run_options().verbosity & kVerboseSrp) {
    printf("GetNewSRP (): SRP1 %s, ", format_time(history.srp1));
    printf("SRP2 %s\n", format_time(history.srp2));
  }
  if (history.srp1 > srp_epoch()) take_srp(history.srp1);
  return 1;
}

int update_spin_phase(double t) {
  if (schk_file() != nullptr) {
    while (spin.srp_time + kAdvanceMargin < t) {
      if (GetNewSRP() == 0) break;
    }
  }
  if (spin.spin_period == 0.0) {
    spin.phase_valid = 0;
  } else {
    spin.phase_valid =
        std::fabs(t - spin.srp_time) < kValidityFactor * spin.spin_period ? 1
                                                                          : 0;
  }
  return spin.phase_valid;
}

void reset_spin_reference() {
  spin = {};
  history = {};
}

void set_spin_state_for_test(const spin_state& state) { spin = state; }
