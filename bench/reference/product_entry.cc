// Yardstick of make bench: each entry packed through an array of its 24
// header words and a loop over the nine values of every band record, in
// place of src/output/product_entry.cc in quorl-reference.
//
// No static state.
#include "output/product_entry.h"

#include <cmath>

#include "quorl/bytes.h"
#include "quorl/product_layout.h"
#include "quorl/run_state.h"
#include "quorl/time_tag.h"
#include "spectral/screening.h"

// Header words 7-13: UTC calendar fields of the whole seconds of the
// spectrum time and its milliseconds; left 0 when the whole seconds are
// negative (a spectrum time of -1.0 or earlier).
static void fill_date_words(double spectrum_time, unsigned* words) {
  const int64_t s = whole_seconds(spectrum_time);
  if (s < 0) return;
  const calendar_record c = gmtime_or_hms(s);
  words[7] = static_cast<unsigned>(c.year);
  words[8] = static_cast<unsigned>(c.month + 1);
  words[9] = static_cast<unsigned>(c.day);
  words[10] = static_cast<unsigned>(c.hour);
  words[11] = static_cast<unsigned>(c.minute);
  words[12] = static_cast<unsigned>(c.second);
  const double ms =
      (spectrum_time - std::floor(spectrum_time)) * 1000;  // [ms], 0..1000
  // A time that is not finite has no fraction to show.
  words[13] = std::isfinite(ms) ? static_cast<unsigned>(ms) : 0;
}

// The nine values of a band record in the layout of its frame code: for
// SR2 the components in the order 2, 3, 1, else the record's own order.
static void record_values(const band_record& r, int frame_code,
                          double* values) {
  if (frame_code == kFrameSr2) {
    const double v[kBandFields] = {r.p22,     r.p33,    r.p11,
                                   r.s23_re,  r.s23_im, r.s13_re,
                                   -r.s13_im, r.s12_re, -r.s12_im};
    for (int k = 0; k < kBandFields; ++k) values[k] = v[k];
  } else {
    const double v[kBandFields] = {r.p11,    r.p22,    r.p33,
                                   r.s12_re, r.s12_im, r.s23_re,
                                   r.s23_im, r.s13_re, r.s13_im};
    for (int k = 0; k < kBandFields; ++k) values[k] = v[k];
  }
}

void pack_product_entry(const product_fields& fields,
                        const spectral_matrix& matrix, uint8_t* out) {
  unsigned words[kEntryHeaderWords] = {};
  words[0] = kMagicWord;
  words[1] = kProgramVersionWord;
  words[3] = fields.word6;
  words[4] = 1;
  words[5] = fields.word10;
  words[6] = kRecordsWord;
  fill_date_words(fields.spectrum_time, words);
  words[14] = 4;
  words[16] = 1;
  words[17] = static_cast<unsigned>(fields.fft_count * fields.fft_interval_ms);
  words[18] = fields.phase_valid ? static_cast<unsigned>(phase_low_12_bits(
                                       fields.spin_phase * kPhaseUnitsPerSpin))
                                 : kPhaseWordInvalid;
  words[19] = static_cast<unsigned>(fields.frame_code);
  words[20] = static_cast<unsigned>(fields.cal_version) & 0xFFFF;
  words[21] = fields.status_word;
  words[22] = kBandFields;
  words[23] = kBands;
  for (int w = 0; w < kEntryHeaderWords; ++w) put_le16(out + 2 * w, words[w]);

  uint8_t* p = out + kEntryHeaderBytes;
  for (int b = 0; b < kBands; ++b) {
    double values[kBandFields];
    record_values(matrix.band[b], fields.frame_code, values);
    for (int k = 0; k < kBandFields; ++k, p += 4)
      put_le_float(p, static_cast<float>(values[k]));
  }
}
