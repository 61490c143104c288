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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// Bands of the per-band arrays of a packet: the 27 and one more, unused,
// so that two at a time go through them whole.
constexpr int kPaddedBands = 28;
static_assert(kPaddedBands >= kBands && kPaddedBands % 2 == 0, "pairs");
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
  int rotor_nan[2];  // [case] 1 when one of its rotors is not a number
} cal_terms;

// Calibrated powers of one (FFT count, gain bit) key, filled on demand.
struct power_slot {
  int fft_count;           // key: 0-255, or -1 for an unused slot
  int gain_divide;         // key: 1 when powers are divided by 16
  unsigned long last_use;  // packet count at its last use
  int uses;                // packets looked up since it took its key
  int complete;            // 1 once every entry is set
  int nan_set[kDivisors];  // 1 once an entry set is not a number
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
  for (int c = 0; c < 2; ++c) {
    cal_terms.rotor_nan[c] = 0;
    for (const auto& pair : cal_terms.rotors[c])
      for (const rotor& r : pair)
        if (std::isnan(r[0]) || std::isnan(r[1])) cal_terms.rotor_nan[c] = 1;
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
  for (int& n : oldest->nan_set) n = 0;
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
          if (std::isnan(s->power[d][at])) s->nan_set[d] = 1;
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
      if (std::isnan(value[code])) s->nan_set[divisor] = 1;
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

// What the band records of one packet are made of: the calibrated powers
// of the three components, the phase bytes of the three pairs and the
// rotors of the pairs, by band x kEntries + phase byte.
struct band_terms {
  const double (*power)[kPaddedBands];  // [component][band] p11, p22, p33
  const uint8_t* phase12;               // [band] phase bytes of pair 1-2
  const uint8_t* phase23;
  const uint8_t* phase31;
  const rotor* rotors12;  // rotors of pair 1-2
  const rotor* rotors23;
  const rotor* rotors31;
};

// Magnitudes of cross spectra 1-2, 2-3 and 1-3 in bands b and b + 1.
struct band_pair_magnitudes {
  double m12[2];
  double m23[2];
  double m13[2];
};

static inline band_pair_magnitudes pair_magnitudes(const band_terms& t, int b) {
  const double* p11 = t.power[0] + b;
  const double* p22 = t.power[1] + b;
  const double* p33 = t.power[2] + b;
  band_pair_magnitudes m;
  for (int k = 0; k < 2; ++k) {
    m.m12[k] = std::sqrt(p11[k] * p22[k]);
    m.m23[k] = std::sqrt(p22[k] * p33[k]);
    m.m13[k] = std::sqrt(p33[k] * p11[k]);
  }
  return m;
}

// Band record b from its powers, its magnitudes and its pairs' rotors.
static inline void fill_plain_record(const band_terms& t, int b, double m12,
                                     double m23, double m13, band_record* r) {
  r->p11 = t.power[0][b];
  r->p22 = t.power[1][b];
  r->p33 = t.power[2][b];
  const double* rot = t.rotors12[b * kEntries + t.phase12[b]];
  r->s12_re = m12 * rot[0];
  r->s12_im = m12 * rot[1];
  rot = t.rotors23[b * kEntries + t.phase23[b]];
  r->s23_re = m23 * rot[0];
  r->s23_im = m23 * rot[1];
  rot = t.rotors31[b * kEntries + t.phase31[b]];
  r->s13_re = m13 * rot[0];
  r->s13_im = m13 * rot[1];
}

// The band records when no power and no rotor is a not-a-number: the
// per-band formula as it stands, whose products then pass on the one
// not-a-number they may meet whatever the order of their operands. Bands
// go two at a time, their magnitudes taken together (the last pair's
// second band is the padding band, not stored).
static void fill_bands_plain(const band_terms& t, spectral_matrix* matrix) {
  int b = 0;
  for (; b + 2 <= kBands; b += 2) {
    const band_pair_magnitudes m = pair_magnitudes(t, b);
    fill_plain_record(t, b, m.m12[0], m.m23[0], m.m13[0], &matrix->band[b]);
    fill_plain_record(t, b + 1, m.m12[1], m.m23[1], m.m13[1],
                      &matrix->band[b + 1]);
  }
  if (b < kBands) {
    const band_pair_magnitudes m = pair_magnitudes(t, b);
    fill_plain_record(t, b, m.m12[0], m.m23[0], m.m13[0], &matrix->band[b]);
  }
}

#if defined(__SSE2__)
// The band records of a whole slot whose powers and rotors hold no
// not-a-number: fill_bands_plain with each power looked up where it is
// used, two bands at a time in the two halves of the processor's 16-byte
// registers, so that the square roots of one pair of bands overlap the
// lookups and products of the next. Every half is the scalar operation on
// the same operands, so each double is fill_bands_plain's.
static inline void store_cross(double* at, __m128d m, const rotor& rot) {
  _mm_storeu_pd(at, _mm_mul_pd(m, _mm_loadu_pd(rot)));
}

// Powers of bands b and b + 1 from a component's power row and bytes.
static inline __m128d power_pair(const double* row, const uint8_t* bytes,
                                 int b) {
  const double* at = row + b * kEntries;
  return _mm_loadh_pd(_mm_load_sd(at + bytes[b]), at + kEntries + bytes[b + 1]);
}

static void fill_bands_whole_slot(const band_terms& t,
                                  const double* const rows[3],
                                  const uint8_t* const bytes[3],
                                  spectral_matrix* matrix) {
  int b = 0;
  for (; b + 2 <= kBands; b += 2) {
    const __m128d p11 = power_pair(rows[0], bytes[0], b);
    const __m128d p22 = power_pair(rows[1], bytes[1], b);
    const __m128d p33 = power_pair(rows[2], bytes[2], b);
    const __m128d m12 = _mm_sqrt_pd(_mm_mul_pd(p11, p22));
    const __m128d m23 = _mm_sqrt_pd(_mm_mul_pd(p22, p33));
    const __m128d m13 = _mm_sqrt_pd(_mm_mul_pd(p33, p11));
    const int e = b * kEntries;  // band b's rotors, then band b + 1's
    band_record* r = &matrix->band[b];
    _mm_storeu_pd(&r->p11, _mm_unpacklo_pd(p11, p22));
    _mm_store_sd(&r->p33, p33);
    store_cross(&r->s12_re, _mm_unpacklo_pd(m12, m12),
                t.rotors12[e + t.phase12[b]]);
    store_cross(&r->s23_re, _mm_unpacklo_pd(m23, m23),
                t.rotors23[e + t.phase23[b]]);
    store_cross(&r->s13_re, _mm_unpacklo_pd(m13, m13),
                t.rotors31[e + t.phase31[b]]);
    r = &matrix->band[b + 1];
    _mm_storeu_pd(&r->p11, _mm_unpackhi_pd(p11, p22));
    _mm_storeh_pd(&r->p33, p33);
    store_cross(&r->s12_re, _mm_unpackhi_pd(m12, m12),
                t.rotors12[e + kEntries + t.phase12[b + 1]]);
    store_cross(&r->s23_re, _mm_unpackhi_pd(m23, m23),
                t.rotors23[e + kEntries + t.phase23[b + 1]]);
    store_cross(&r->s13_re, _mm_unpackhi_pd(m13, m13),
                t.rotors31[e + kEntries + t.phase31[b + 1]]);
  }
  // The last band alone.
  const double p11 = rows[0][b * kEntries + bytes[0][b]];
  const double p22 = rows[1][b * kEntries + bytes[1][b]];
  const double p33 = rows[2][b * kEntries + bytes[2][b]];
  band_record* r = &matrix->band[b];
  r->p11 = p11;
  r->p22 = p22;
  r->p33 = p33;
  double m = std::sqrt(p11 * p22);
  const double* rot = t.rotors12[b * kEntries + t.phase12[b]];
  r->s12_re = m * rot[0];
  r->s12_im = m * rot[1];
  m = std::sqrt(p22 * p33);
  rot = t.rotors23[b * kEntries + t.phase23[b]];
  r->s23_re = m * rot[0];
  r->s23_im = m * rot[1];
  m = std::sqrt(p33 * p11);
  rot = t.rotors31[b * kEntries + t.phase31[b]];
  r->s13_re = m * rot[0];
  r->s13_im = m * rot[1];
}
#endif

// a x b, passing on a when a is not a number: the product that keeps its
// left operand's not-a-number when both are.
static inline double left_times(double a, double b) {
  return std::isnan(a) ? a : a * b;
}

// The band records with not-a-numbers among the powers or rotors. Which of
// two not-a-numbers an IEEE product passes on is the choice of its operand
// order; each product here makes the choice of the per-band formula as the
// project's g++ build computes it (bench/reference/per_band.cc) explicit:
// the left power in each magnitude, the magnitude in s12_re, s12_im and
// s13_im, the rotor's cosine or sine in s23_re, s23_im and s13_re. (Every
// not-a-number here is a quiet one, passed on unchanged.)
static void fill_bands_chosen(const band_terms& t, spectral_matrix* matrix) {
  const rotor* rotors12 = t.rotors12;
  const rotor* rotors23 = t.rotors23;
  const rotor* rotors31 = t.rotors31;
  for (int b = 0;;
       rotors12 += kEntries, rotors23 += kEntries, rotors31 += kEntries) {
    band_record& r = matrix->band[b];
    const double p11 = t.power[0][b];
    const double p22 = t.power[1][b];
    const double p33 = t.power[2][b];
    r.p11 = p11;
    r.p22 = p22;
    r.p33 = p33;
    const double* rot = rotors12[t.phase12[b]];
    double m = std::sqrt(left_times(p11, p22));
    r.s12_re = left_times(m, rot[0]);
    r.s12_im = left_times(m, rot[1]);
    rot = rotors23[t.phase23[b]];
    m = std::sqrt(left_times(p22, p33));
    r.s23_re = left_times(rot[0], m);
    r.s23_im = left_times(rot[1], m);
    rot = rotors31[t.phase31[b]];
    m = std::sqrt(left_times(p33, p11));
    r.s13_re = left_times(rot[0], m);
    r.s13_im = left_times(m, rot[1]);
    if (++b == kBands) break;
  }
}

int build_spectral_matrix(const uint8_t* work, spectral_matrix* matrix) {
  int plain;
  return build_spectral_matrix_plain(work, matrix, &plain);
}

int build_spectral_matrix_plain(const uint8_t* work, spectral_matrix* matrix,
                                int* plain) {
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
  const int divisor2 =
      frame_case == kSpinning ? kDivisorSpinning2 : kDivisorShared;
  const int divisor3 =
      frame_case == kSpinning ? kDivisorSpinning3 : kDivisorShared;
  // The blocks of the components' power bytes and where their entries
  // start in the slot's rows.
  const uint8_t* const bytes[3] = {
      has1 ? block(work, 0) : kAbsentBlock,
      has2 ? block(work, has1) : kAbsentBlock,
      has3 ? block(work, has1 + has2) : kAbsentBlock};
  const int skip[3] = {has1 ? 0 : kAbsent, has2 ? 0 : kAbsent,
                       has3 ? 0 : kAbsent};
  const int divisor[3] = {kDivisorCol0, divisor2, divisor3};
  const uint8_t* phase12 =
      has1 && has2 ? block(work, has3 ? 3 : 2) : kAbsentBlock;
  const uint8_t* phase23 =
      has2 && has3 ? block(work, has1 ? 4 : 2) : kAbsentBlock;
  const uint8_t* phase31 =
      has3 && has1 ? block(work, has2 ? 5 : 2) : kAbsentBlock;
  const rotor* rotors12 = pair_rotors(frame_case, 0, has1 && has2);
  const rotor* rotors23 = pair_rotors(frame_case, 1, has2 && has3);
  const rotor* rotors31 = pair_rotors(frame_case, 2, has3 && has1);
  // Calibrated p11, p22, p33; the padding band is 0.0.
  alignas(16) double power[3][kPaddedBands];
  const band_terms terms = {power,    phase12,  phase23, phase31,
                            rotors12, rotors23, rotors31};
#if defined(__SSE2__)
  // A whole slot knows whether any of its entries is a not-a-number.
  if (slot->complete && !slot->nan_set[divisor[0]] &&
      !slot->nan_set[divisor[1]] && !slot->nan_set[divisor[2]] &&
      !cal_terms.rotor_nan[frame_case]) {
    const double* const rows[3] = {slot->power[divisor[0]] + skip[0],
                                   slot->power[divisor[1]] + skip[1],
                                   slot->power[divisor[2]] + skip[2]};
    fill_bands_whole_slot(terms, rows, bytes, matrix);
    *plain = 1;
    return 1;
  }
#endif
  for (int c = 0; c < 3; ++c) {
    component_powers(slot, divisor[c], bytes[c], skip[c], power[c]);
    power[c][kBands] = 0.0;
  }
  // Without a not-a-number among the powers and rotors (their tables say
  // so), a magnitude is the only one that can be, from an infinite power
  // times a zero one, and every product meets at most one.
  *plain = !slot->nan_set[kDivisorCol0] && !slot->nan_set[divisor2] &&
           !slot->nan_set[divisor3] && !cal_terms.rotor_nan[frame_case];
  if (*plain)
    fill_bands_plain(terms, matrix);
  else
    fill_bands_chosen(terms, matrix);
  return 1;
}

void reset_matrix_tables() {
  codes.ready = 0;
  cal_terms.ready = 0;
  clear_power_slots();
  packets_seen = 0;
}
