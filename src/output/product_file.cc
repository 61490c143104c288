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

constexpr unsigned kProductMagic = 19506;       // header word 0 (0x4C32)
constexpr unsigned kRecordsBytes = 972;         // 27 band records [bytes]
constexpr unsigned kPhaseInvalidWord = 0xFFFF;  // spin phase unknown
constexpr double kPhaseUnitsPerSpin = 4096;     // [1/4096 spin]
constexpr int kDateWords = 7;                   // header words 7-13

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

void pack_band_record(const band_record& r, uint8_t* out) {
  put_le_float(out, static_cast<float>(r.p11));
  put_le_float(out + 4, static_cast<float>(r.p22));
  put_le_float(out + 8, static_cast<float>(r.p33));
  put_le_float(out + 12, static_cast<float>(r.s12_re));
  put_le_float(out + 16, static_cast<float>(r.s12_im));
  put_le_float(out + 20, static_cast<float>(r.s23_re));
  put_le_float(out + 24, static_cast<float>(r.s23_im));
  put_le_float(out + 28, static_cast<float>(r.s13_re));
  put_le_float(out + 32, static_cast<float>(r.s13_im));
}

void pack_sr2_band_record(const band_record& r, uint8_t* out) {
  put_le_float(out, static_cast<float>(r.p22));
  put_le_float(out + 4, static_cast<float>(r.p33));
  put_le_float(out + 8, static_cast<float>(r.p11));
  put_le_float(out + 12, static_cast<float>(r.s23_re));
  put_le_float(out + 16, static_cast<float>(r.s23_im));
  put_le_float(out + 20, static_cast<float>(r.s13_re));
  put_le_float(out + 24, static_cast<float>(-r.s13_im));
  put_le_float(out + 28, static_cast<float>(r.s12_re));
  put_le_float(out + 32, static_cast<float>(-r.s12_im));
}

void pack_product_entry(const product_fields& fields,
                        const spectral_matrix& matrix, uint8_t* out) {
  unsigned date[kDateWords] = {};
  fill_date_words(fields.spectrum_time, date);
  put_le16(out, kProductMagic);
  put_le16(out + 2, kProgramVersionWord);
  put_le16(out + 4, 0);
  put_le16(out + 6, fields.word6);
  put_le16(out + 8, 1);
  put_le16(out + 10, fields.word10);
  put_le16(out + 12, kRecordsBytes);
  for (int w = 0; w < kDateWords; ++w) put_le16(out + 14 + 2 * w, date[w]);
  put_le16(out + 28, 4);
  put_le16(out + 30, 0);
  put_le16(out + 32, 1);
  put_le16(out + 34,
           static_cast<unsigned>(fields.fft_count * fields.fft_interval_ms));
  put_le16(out + 36, fields.phase_valid
                         ? static_cast<unsigned>(phase_low_12_bits(
                               fields.spin_phase * kPhaseUnitsPerSpin))
                         : kPhaseInvalidWord);
  put_le16(out + 38, static_cast<unsigned>(fields.frame_code));
  put_le16(out + 40, static_cast<unsigned>(fields.cal_version) & 0xFFFF);
  put_le16(out + 42, fields.status_word);
  put_le16(out + 44, kBandFields);
  put_le16(out + 46, kBands);

  uint8_t* p = out + kProductHeaderBytes;
  // The two layouts are two functions, each without a branch: g++ turns
  // each of their puts into one 32-bit store.
  if (fields.frame_code == kFrameSr2) {
    for (int b = 0; b < kBands; ++b, p += kProductRecordBytes)
      pack_sr2_band_record(matrix.band[b], p);
  } else {
    for (int b = 0; b < kBands; ++b, p += kProductRecordBytes)
      pack_band_record(matrix.band[b], p);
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
  uint8_t entry[kProductEntryBytes];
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
