// Packing of spectral product entries in the layout of
// quorl/product_layout.h, little-endian on every host and packed byte by
// byte.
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

// The nine values of a band record are converted to single floats in the
// order they are stored, then stored as one little-endian run: the
// compiler converts and stores them two and four at a time.

static inline void pack_record(const band_record& r, uint8_t* out) {
  float f[kBandFields];
  f[kFieldP11] = static_cast<float>(r.p11);
  f[kFieldP22] = static_cast<float>(r.p22);
  f[kFieldP33] = static_cast<float>(r.p33);
  f[kFieldS12Re] = static_cast<float>(r.s12_re);
  f[kFieldS12Im] = static_cast<float>(r.s12_im);
  f[kFieldS23Re] = static_cast<float>(r.s23_re);
  f[kFieldS23Im] = static_cast<float>(r.s23_im);
  f[kFieldS13Re] = static_cast<float>(r.s13_re);
  f[kFieldS13Im] = static_cast<float>(r.s13_im);
  put_le_floats(out, f, kBandFields);
}

// Value v of quantity field where an SR2 record stores it, with its sign
// (the double negated, then converted).
static inline void set_sr2_value(float* f, int field, double v) {
  f[kSr2Position[field]] = static_cast<float>(kSr2Negated[field] ? -v : v);
}

static inline void pack_sr2_record(const band_record& r, uint8_t* out) {
  float f[kBandFields];
  set_sr2_value(f, kFieldP11, r.p11);
  set_sr2_value(f, kFieldP22, r.p22);
  set_sr2_value(f, kFieldP33, r.p33);
  set_sr2_value(f, kFieldS12Re, r.s12_re);
  set_sr2_value(f, kFieldS12Im, r.s12_im);
  set_sr2_value(f, kFieldS23Re, r.s23_re);
  set_sr2_value(f, kFieldS23Im, r.s23_im);
  set_sr2_value(f, kFieldS13Re, r.s13_re);
  set_sr2_value(f, kFieldS13Im, r.s13_im);
  put_le_floats(out, f, kBandFields);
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
