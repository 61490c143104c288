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

// Value v of a band record as a single float at position (0-8) of the
// record at out.
static inline void put_value(uint8_t* out, int position, double v) {
  put_le_float(out + kEntryValueBytes * position, static_cast<float>(v));
}

// Value v of quantity field where an SR2 record stores it, with its sign.
static inline void put_sr2_value(uint8_t* out, int field, double v) {
  put_value(out, kSr2Position[field], kSr2Negated[field] ? -v : v);
}

void pack_band_record(const band_record& r, uint8_t* out) {
  put_value(out, kFieldP11, r.p11);
  put_value(out, kFieldP22, r.p22);
  put_value(out, kFieldP33, r.p33);
  put_value(out, kFieldS12Re, r.s12_re);
  put_value(out, kFieldS12Im, r.s12_im);
  put_value(out, kFieldS23Re, r.s23_re);
  put_value(out, kFieldS23Im, r.s23_im);
  put_value(out, kFieldS13Re, r.s13_re);
  put_value(out, kFieldS13Im, r.s13_im);
}

void pack_sr2_band_record(const band_record& r, uint8_t* out) {
  put_sr2_value(out, kFieldP11, r.p11);
  put_sr2_value(out, kFieldP22, r.p22);
  put_sr2_value(out, kFieldP33, r.p33);
  put_sr2_value(out, kFieldS12Re, r.s12_re);
  put_sr2_value(out, kFieldS12Im, r.s12_im);
  put_sr2_value(out, kFieldS23Re, r.s23_re);
  put_sr2_value(out, kFieldS23Im, r.s23_im);
  put_sr2_value(out, kFieldS13Re, r.s13_re);
  put_sr2_value(out, kFieldS13Im, r.s13_im);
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
  // The two layouts are two functions, each without a branch: g++ turns
  // each of their puts into one 32-bit store.
  if (fields.frame_code == kFrameSr2) {
    for (int b = 0; b < kBands; ++b, p += kEntryRecordBytes)
      pack_sr2_band_record(matrix.band[b], p);
  } else {
    for (int b = 0; b < kBands; ++b, p += kEntryRecordBytes)
      pack_band_record(matrix.band[b], p);
  }
}
