// Packing of spectral product entries in the layout of
// quorl/product_layout.h, little-endian on every host: header words byte
// by byte, band values as runs of single floats (quorl/bytes.h).
//
// No static state.
#include "output/product_entry.h"

#include <cmath>

#include "quorl/bytes.h"
#include "quorl/product_layout.h"
#include "quorl/time_tag.h"
#include "spectral/screening.h"

// Header words 7-13 into date: the UTC calendar fields of the whole seconds
// of the spectrum time and its milliseconds; left 0 when the whole seconds
// are negative (a spectrum time of -1.0 or earlier).
static void fill_date_words(double spectrum_time, unsigned* date) {
  const int64_t s = whole_seconds(spectrum_time);
  if (s < 0) return;
  const calendar_record c = gmtime_or_hms(s);
  date[0] = static_cast<unsigned>(c.year);
  date[1] = static_cast<unsigned>(c.month + 1);
  date[2] = static_cast<unsigned>(c.day);
  date[3] = static_cast<unsigned>(c.hour);
  date[4] = static_cast<unsigned>(c.minute);
  date[5] = static_cast<unsigned>(c.second);
  const double ms =
      (spectrum_time - std::floor(spectrum_time)) * 1000;  // [ms], 0..1000
  // A time that is not finite has no fraction to show.
  date[6] = std::isfinite(ms) ? static_cast<unsigned>(ms) : 0;
}

// A band record is packed straight into the entry, two values at a time:
// each pair converted to single floats together and stored as one
// little-endian run, without a copy of the record's floats in between
// (whose pieces the processor would have to gather again).

// The nine values of a band record by field index.
static inline void record_values(const band_record& r, double* v) {
  v[kFieldP11] = r.p11;
  v[kFieldP22] = r.p22;
  v[kFieldP33] = r.p33;
  v[kFieldS12Re] = r.s12_re;
  v[kFieldS12Im] = r.s12_im;
  v[kFieldS23Re] = r.s23_re;
  v[kFieldS23Im] = r.s23_im;
  v[kFieldS13Re] = r.s13_re;
  v[kFieldS13Im] = r.s13_im;
}

// What an entry stores at each of a record's nine positions: the field
// and whether the double is negated before it is converted.
struct record_order {
  int field[kBandFields];
  int negated[kBandFields];
};

// The record's own order (frame codes 0, 1 and 3).
static constexpr record_order own_order() {
  record_order o{};
  for (int k = 0; k < kBandFields; ++k) o.field[k] = k;
  return o;
}

// The order of an SR2 record, from where it stores each field.
static constexpr record_order sr2_order() {
  record_order o{};
  for (int k = 0; k < kBandFields; ++k) {
    o.field[kSr2Position[k]] = k;
    o.negated[kSr2Position[k]] = kSr2Negated[k];
  }
  return o;
}

static constexpr record_order kOwnOrder = own_order();
static constexpr record_order kSr2Order = sr2_order();

// The value an entry stores at position k of a record in order o.
template <const record_order& o>
static inline double stored_value(const double* v, int k) {
  return o.negated[k] ? -v[o.field[k]] : v[o.field[k]];
}

// Positions k and k + 1 of a record in order o into out, as single floats.
template <const record_order& o>
static inline void put_pair(uint8_t* out, const double* v, int k) {
  const float f[2] = {static_cast<float>(stored_value<o>(v, k)),
                      static_cast<float>(stored_value<o>(v, k + 1))};
  put_le_floats(out + kEntryValueBytes * k, f, 2);
}

// The record in order o into out; the order is fixed when this is
// compiled, so every position is a plain load, negation and conversion.
template <const record_order& o>
static inline void pack_in_order(const band_record& r, uint8_t* out) {
  double v[kBandFields];
  record_values(r, v);
  static_assert(kBandFields == 9, "four pairs and one value");
  put_pair<o>(out, v, 0);
  put_pair<o>(out, v, 2);
  put_pair<o>(out, v, 4);
  put_pair<o>(out, v, 6);
  const float last = static_cast<float>(stored_value<o>(v, 8));
  put_le_floats(out + kEntryValueBytes * 8, &last, 1);
}

static inline void pack_record(const band_record& r, uint8_t* out) {
  pack_in_order<kOwnOrder>(r, out);
}

static inline void pack_sr2_record(const band_record& r, uint8_t* out) {
  pack_in_order<kSr2Order>(r, out);
}

void pack_band_record(const band_record& r, uint8_t* out) {
  pack_record(r, out);
}

void pack_sr2_band_record(const band_record& r, uint8_t* out) {
  pack_sr2_record(r, out);
}

// Header word w of the entry at out.
static inline void put_word(uint8_t* out, int w, unsigned v) {
  put_le16(out + 2 * w, v);
}

void pack_product_entry(const product_fields& fields,
                        const spectral_matrix& matrix, uint8_t* out) {
  unsigned date[kDateWords] = {};
  fill_date_words(fields.spectrum_time, date);
  for (const entry_fixed_word& f : kEntryFixedWords)
    put_word(out, f.word, f.value);
  put_word(out, kWordArchive6, fields.word6);
  put_word(out, kWordArchive10, fields.word10);
  for (int w = 0; w < kDateWords; ++w) put_word(out, kWordYear + w, date[w]);
  put_word(out, kWordSpan,
           static_cast<unsigned>(fields.fft_count * fields.fft_interval_ms));
  put_word(out, kWordPhase,
           fields.phase_valid ? static_cast<unsigned>(phase_low_12_bits(
                                    fields.spin_phase * kPhaseUnitsPerSpin))
                              : kPhaseWordInvalid);
  put_word(out, kWordFrame, static_cast<unsigned>(fields.frame_code));
  put_word(out, kWordCalVersion,
           static_cast<unsigned>(fields.cal_version) & 0xFFFF);
  put_word(out, kWordStatus, fields.status_word);

  uint8_t* p = out + kEntryHeaderBytes;
  // The two layouts are two loops, each without a branch, with the
  // packing of a record inside.
  if (fields.frame_code == kFrameSr2) {
    for (int b = 0; b < kBands; ++b, p += kEntryRecordBytes)
      pack_sr2_record(matrix.band[b], p);
  } else {
    for (int b = 0; b < kBands; ++b, p += kEntryRecordBytes)
      pack_record(matrix.band[b], p);
  }
}
