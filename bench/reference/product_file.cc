// Benchmark yardstick: the straightforward version of
// src/output/product_file.cc, per band and per record as first written, built
// into quorl-reference by make bench; quorl's outputs must match it byte for
// byte.
//
// Spectral product file writer. One 1020-byte entry per accepted packet, no
// file header or trailer: a 48-byte header of 24 16-bit words, then 27 band
// records of nine single floats, all little-endian on every host and packed
// byte by byte. Frame code 2 (SR2) entries carry their components in the
// order 2, 3, 1.
//
// Static state: the open product file, the stream buffer this module gives
// it, and the flag of a failed write. Every write and the final flush and
// close are checked; after the first failure nothing more is written.
#include "output/product_file.h"

#include <cmath>
#include <cstdio>

#include "quorl/bytes.h"
#include "quorl/packet.h"
#include "quorl/run_state.h"
#include "quorl/time_tag.h"
#include "reference/spin_reference.h"
#include "spectral/screening.h"

constexpr int kStreamBufferBytes = 65536;  // product file buffer [bytes]

static struct {
  FILE* file;                       // open product file, or null
  int failed;                       // 1 once a write has failed
  char buffer[kStreamBufferBytes];  // stream buffer of the open file
} product;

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

int open_product_file(const char* path) {
  if (product.file) close_product_file();
  product.failed = 0;
  FILE* f = std::fopen(path, "wb");
  if (!f) return -1;
  // glibc ignores the size given with a null buffer, so the buffer is ours.
  if (std::setvbuf(f, product.buffer, _IOFBF, sizeof product.buffer) != 0) {
    std::fclose(f);
    return -1;
  }
  product.file = f;
  return 0;
}

int product_file_is_open() { return product.file != nullptr; }

void write_product_record(const uint8_t* work, int fft_interval_ms,
                          double spectrum_time, double spin_phase,
                          int frame_code, const spectral_matrix& matrix) {
  if (!product.file || product.failed) return;
  product_fields fields;
  fields.status_word = fft_status_word(work);
  fields.fft_count = fft_count(work);
  fields.fft_interval_ms = fft_interval_ms;
  fields.spectrum_time = spectrum_time;
  fields.phase_valid = get_spin_state().phase_valid;
  fields.spin_phase = spin_phase;
  fields.frame_code = frame_code;
  fields.cal_version = cal_version();
  fields.word6 = archive_word6();
  fields.word10 = archive_word10();
  uint8_t entry[kEntryBytes];
  pack_product_entry(fields, matrix, entry);
  if (std::fwrite(entry, 1, sizeof entry, product.file) != sizeof entry)
    product.failed = 1;
}

int product_file_failed() { return product.failed; }

int close_product_file() {
  if (!product.file) return product.failed ? -1 : 0;
  const int flushed = std::fflush(product.file);
  const int closed = std::fclose(product.file);
  product.file = nullptr;
  if (flushed != 0 || closed != 0) product.failed = 1;
  return product.failed ? -1 : 0;
}

void reset_product_file() {
  if (product.file) close_product_file();
  product.failed = 0;
}
