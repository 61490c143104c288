// Calibrated spectral matrix of one FFT packet: per band, the three powers
// divided by the squared magnitudes of their calibrations, and the three
// cross spectra of fully coherent components (magnitude the geometric mean
// of the two powers, angle the packet's phase of the pair corrected by the
// phases of the spin-plane calibrations).
//
// A power byte, a phase byte, the FFT count, the gain bit, the frame flags
// and the band's calibration row fix every term of a band record but the
// magnitudes, so those terms come from tables:
// - code tables, built once: the log8 code of each FFT count, the decoded
//   sum of each log8 code (the two ends of its step, from log8_decode) and
//   the phase of each phase byte (from decode_phase);
// - calibration tables, rebuilt whenever the calibration table changes:
//   per band and frame-flag case the squared calibration magnitudes and,
//   per phase byte, cos and sin of the three cross-spectrum angles formed
//   from theta2 and theta3;
// - power slots, one per (FFT count, gain bit) key in use, each entry
//   filled at its first lookup with decode_power's division chain and then
//   the division by the squared calibration magnitude.
// Every entry is the double of the per-band formula: the same library
// calls and the same operations in the same order, at run time. The
// magnitudes (square roots of products of two powers) are taken per band.
//
// Static state: the three groups of tables above and the packet count that
// orders the power slots for replacement. Angles in radians.
#include "spectral/matrix_builder.h"

#include <cmath>
#include <cstring>

#include "quorl/packet.h"
#include "reference/calibration.h"
#include "spectral/decoding.h"

constexpr int kByteValues = 256;  // values of a power or phase byte
constexpr int kAbsent = 256;      // entry of an absent component/pair
constexpr int kEntries = 257;     // byte values and the absent entry
constexpr int kRowEntries = kBands * kEntries;  // entries of a table row
constexpr int kFftCounts = 256;                 // FFT counts 0-255
constexpr int kSumCodes = 255 + 63 + 1;         // log8 codes s of decode_power
constexpr int kPowerSlots = 4;                  // (FFT count, gain) keys kept
// Packets of one key after which its slot is filled whole, so that from
// then on its lookups need no test [packets].
constexpr int kCompleteAfter = 64;

// Frame-flag cases: components 2 and 3 de-spun (one shared calibration)
// or in the spinning antenna frame (each its own).
constexpr int kDespun = 0;
constexpr int kSpinning = 1;

// Divisors of the powers: component 1's col0 squared, the shared
// spin-plane calibration's |c|^2 of the de-spun case, and |c2|^2 and
// |c3|^2 of the spinning case.
constexpr int kDivisorCol0 = 0;
constexpr int kDivisorShared = 1;
constexpr int kDivisorSpinning2 = 2;
constexpr int kDivisorSpinning3 = 3;
constexpr int kDivisors = 4;

// Stands in for the block of an absent component or pair: its bytes plus
// kAbsent select the absent entry in every band.
constexpr uint8_t kAbsentBlock[kBands] = {};

// Cosine and sine of one cross-spectrum angle.
using rotor = double[2];

static struct {
  int ready;                      // 1 once built
  int count_code[kFftCounts];     // log8_encode of each FFT count
  double decoded_sum[kSumCodes];  // log8_decode(s) + log8_decode(s + 1)
  double phase[kByteValues];      // decode_phase of each phase byte [rad]
} codes;

static struct {
  int ready;                          // 1 once built
  unsigned long generation;           // calibration they were built from
  double divisor[kDivisors][kBands];  // squared calibration magnitudes
  // [case][pair][band x kEntries + phase byte, or + kAbsent for phase
  // 0.0]: cos and sin of the angle of cross spectrum 1-2, 2-3 or 1-3.
  rotor rotors[2][3][kRowEntries];
} cal_terms;

// Calibrated powers of one (FFT count, gain bit) key, filled on demand.
struct power_slot {
  int fft_count;           // key: 0-255, or -1 for an unused slot
  int gain_divide;         // key: 1 when powers are divided by 16
  unsigned long last_use;  // packet count at its last use
  int uses;                // packets looked up since it took its key
  int complete;            // 1 once every entry is set
  // [divisor][band x kEntries + power byte, or + kAbsent]
  uint8_t filled[kDivisors][kRowEntries];  // 1: the entry is set
  double power[kDivisors][kRowEntries];    // calibrated power
};

static power_slot power_slots[kPowerSlots];  // keys in use, any order
static unsigned long packets_seen;           // packets looked up so far

// Builds the code tables from log8_encode, log8_decode and decode_phase.
static void build_code_tables() {
  for (int n = 0; n < kFftCounts; ++n)
    codes.count_code[n] = log8_encode(static_cast<double>(n));
  for (int s = 0; s < kSumCodes; ++s)
    codes.decoded_sum[s] = log8_decode(s) + log8_decode(s + 1);
  // A work copy of mode 0 whose phase byte of pair 0 in band 0 is b.
  uint8_t work[fft_block_byte(6)] = {};
  for (int b = 0; b < kByteValues; ++b) {
    work[fft_block_byte(3)] = static_cast<uint8_t>(b);
    codes.phase[b] = decode_phase(0, 0, work);
  }
  codes.ready = 1;
}

// Cos and sin of the three cross-spectrum angles of one band, case and
// table entry, from the calibration phases theta2, theta3 and the phase ph.
static void fill_rotors(int frame_case, int band, int entry, double theta2,
                        double theta3, double ph) {
  rotor(*r)[kRowEntries] = cal_terms.rotors[frame_case];
  const int at = band * kEntries + entry;
  double angle = theta2 - ph;
  r[0][at][0] = std::cos(angle);
  r[0][at][1] = std::sin(angle);
  angle = (theta3 - ph) - theta2;
  r[1][at][0] = std::cos(angle);
  r[1][at][1] = std::sin(angle);
  angle = theta3 + ph;
  r[2][at][0] = std::cos(angle);
  r[2][at][1] = std::sin(angle);
}

// Rotors of one band and frame-flag case, from the complex calibrations c2
// and c3 of the spin-plane components; an absent pair has phase 0.0.
static void fill_case(int frame_case, int band, double c2_re, double c2_im,
                      double c3_re, double c3_im) {
  const double theta2 = std::atan2(c2_im, c2_re);
  const double theta3 = std::atan2(c3_im, c3_re);
  for (int e = 0; e < kByteValues; ++e)
    fill_rotors(frame_case, band, e, theta2, theta3, codes.phase[e]);
  fill_rotors(frame_case, band, kAbsent, theta2, theta3, 0.0);
}

// Marks every power slot unused.
static void clear_power_slots() {
  for (power_slot& s : power_slots) {
    s.fft_count = -1;
    s.last_use = 0;
  }
}

// Builds the calibration tables from the current calibration table and
// empties the power slots, whose divisors they hold.
static void build_cal_terms(unsigned long generation) {
  const calibration_table& cal = get_cal_table();
  for (int b = 0; b < kBands; ++b) {
    const double* col = cal.row[b];
    cal_terms.divisor[kDivisorCol0][b] = col[0] * col[0];
    // De-spun: c2 = c3 = col1 + i col2.
    double c2_re = col[1];
    double c2_im = col[2];
    cal_terms.divisor[kDivisorShared][b] = c2_re * c2_re + c2_im * c2_im;
    fill_case(kDespun, b, c2_re, c2_im, c2_re, c2_im);
    // Spinning: each component 2 and 3 carries its own calibration, the
    // shared one plus or minus the half-difference.
    c2_re = col[1] + col[3];
    c2_im = col[2] + col[4];
    const double c3_re = col[1] - col[3];
    const double c3_im = col[2] - col[4];
    cal_terms.divisor[kDivisorSpinning2][b] = c2_re * c2_re + c2_im * c2_im;
    cal_terms.divisor[kDivisorSpinning3][b] = c3_re * c3_re + c3_im * c3_im;
    fill_case(kSpinning, b, c2_re, c2_im, c3_re, c3_im);
  }
  cal_terms.generation = generation;
  cal_terms.ready = 1;
  clear_power_slots();
}

// Brings the code and calibration tables up to date.
static void prepare_tables() {
  if (!codes.ready) build_code_tables();
  const unsigned long generation = cal_table_generation();
  if (!cal_terms.ready || cal_terms.generation != generation)
    build_cal_terms(generation);
}

// The power slot of an FFT count and gain bit: the one holding the key,
// or the least recently used one, emptied and given the key.
static power_slot* slot_for(int fft_count, int gain_divide) {
  ++packets_seen;
  power_slot* oldest = &power_slots[0];
  for (power_slot& s : power_slots) {
    if (s.fft_count == fft_count && s.gain_divide == gain_divide) {
      s.last_use = packets_seen;
      return &s;
    }
    if (s.last_use < oldest->last_use) oldest = &s;
  }
  oldest->fft_count = fft_count;
  oldest->gain_divide = gain_divide;
  oldest->last_use = packets_seen;
  oldest->uses = 0;
  oldest->complete = 0;
  std::memset(oldest->filled, 0, sizeof oldest->filled);
  return oldest;
}

// Calibrated power of one entry: decode_power's value of the power byte,
// or 0.0 for an absent component, divided by the squared magnitude.
static double calibrated_power(const power_slot& s, int divisor, int band,
                               int entry) {
  const double d = cal_terms.divisor[divisor][band];
  if (entry == kAbsent) return 0.0 / d;
  const double sum = codes.decoded_sum[entry + codes.count_code[s.fft_count]];
  return scale_power_sum(sum, s.fft_count, s.gain_divide, band) / d;
}

// Sets every entry of a slot that is not set yet.
static void complete_slot(power_slot* s) {
  for (int d = 0; d < kDivisors; ++d)
    for (int b = 0; b < kBands; ++b)
      for (int e = 0; e < kEntries; ++e) {
        const int at = b * kEntries + e;
        if (!s->filled[d][at]) {
          s->power[d][at] = calibrated_power(*s, d, b, e);
          s->filled[d][at] = 1;
        }
      }
  s->complete = 1;
}

// Calibrated powers of one component in every band: entry skip + byte b
// of the block in band b, each computed at its first lookup in the slot.
static void component_powers(power_slot* s, int divisor, const uint8_t* bytes,
                             int skip, double* power) {
  // The entries of band b start b x kEntries after those of band 0; the
  // pointers move on band by band and stop at the last band.
  double* value = s->power[divisor] + skip;
  if (s->complete) {
    // A whole slot needs no test: 27 lookups, unrolled, each at a fixed
    // offset plus its byte.
#pragma GCC unroll 27
    for (int b = 0; b < kBands; ++b) power[b] = value[b * kEntries + bytes[b]];
    return;
  }
  uint8_t* filled = s->filled[divisor] + skip;
  for (int b = 0;; value += kEntries, filled += kEntries) {
    const int code = bytes[b];
    if (!filled[code]) {
      value[code] = calibrated_power(*s, divisor, b, skip + code);
      filled[code] = 1;
    }
    power[b] = value[code];
    if (++b == kBands) return;
  }
}

// Work copy byte of band 0 of payload block j.
static const uint8_t* block(const uint8_t* work, int j) {
  return work + fft_block_byte(j);
}

// Rotors of one pair by band x kEntries + phase byte, moved on to the
// absent entries for an absent pair.
static const rotor* pair_rotors(int frame_case, int pair, int present) {
  return cal_terms.rotors[frame_case][pair] + (present ? 0 : kAbsent);
}

int build_spectral_matrix(const uint8_t* work, spectral_matrix* matrix) {
  if (!packet_udef0(work)) return 0;
  prepare_tables();

  const int frame_case = fft_frame_flags(work) ? kSpinning : kDespun;
  power_slot* slot = slot_for(fft_count(work), fft_gain_divide(work));
  if (!slot->complete && ++slot->uses >= kCompleteAfter) complete_slot(slot);
  // The blocks of the components and pairs as decode_power and
  // decode_phase find them; an absent one reads the absent entries.
  const int has1 = !fft_absent(work, 1);
  const int has2 = !fft_absent(work, 2);
  const int has3 = !fft_absent(work, 3);
  double power[3][kBands];  // calibrated p11, p22, p33
  component_powers(slot, kDivisorCol0, has1 ? block(work, 0) : kAbsentBlock,
                   has1 ? 0 : kAbsent, power[0]);
  component_powers(
      slot, frame_case == kSpinning ? kDivisorSpinning2 : kDivisorShared,
      has2 ? block(work, has1) : kAbsentBlock, has2 ? 0 : kAbsent, power[1]);
  component_powers(slot,
                   frame_case == kSpinning ? kDivisorSpinning3 : kDivisorShared,
                   has3 ? block(work, has1 + has2) : kAbsentBlock,
                   has3 ? 0 : kAbsent, power[2]);
  const uint8_t* phase12 =
      has1 && has2 ? block(work, has3 ? 3 : 2) : kAbsentBlock;
  const uint8_t* phase23 =
      has2 && has3 ? block(work, has1 ? 4 : 2) : kAbsentBlock;
  const uint8_t* phase31 =
      has3 && has1 ? block(work, has2 ? 5 : 2) : kAbsentBlock;
  const rotor* rotors12 = pair_rotors(frame_case, 0, has1 && has2);
  const rotor* rotors23 = pair_rotors(frame_case, 1, has2 && has3);
  const rotor* rotors31 = pair_rotors(frame_case, 2, has3 && has1);

  // The rotors of band b start b x kEntries after those of band 0; the
  // pointers move on band by band and stop at the last band.
  for (int b = 0;;
       rotors12 += kEntries, rotors23 += kEntries, rotors31 += kEntries) {
    band_record& r = matrix->band[b];
    const double p11 = power[0][b];
    const double p22 = power[1][b];
    const double p33 = power[2][b];
    r.p11 = p11;
    r.p22 = p22;
    r.p33 = p33;

    // Which of two not-a-number factors a product passes on is the
    // compiler's choice of operand order; the per-band formula
    // (bench/reference/per_band.cc) passes on m's in s12_re and the sine's
    // in s23_im, and the two selects do the same (the other products do it
    // as they stand).
    const double* rot = rotors12[phase12[b]];
    double m = std::sqrt(p11 * p22);
    r.s12_re = std::isnan(m) ? m : m * rot[0];
    r.s12_im = m * rot[1];

    rot = rotors23[phase23[b]];
    m = std::sqrt(p22 * p33);
    r.s23_re = m * rot[0];
    r.s23_im = std::isnan(rot[1]) ? rot[1] : m * rot[1];

    rot = rotors31[phase31[b]];
    m = std::sqrt(p33 * p11);
    r.s13_re = m * rot[0];
    r.s13_im = m * rot[1];
    if (++b == kBands) break;
  }
  return 1;
}

void reset_matrix_tables() {
  codes.ready = 0;
  cal_terms.ready = 0;
  clear_power_slots();
  packets_seen = 0;
}
