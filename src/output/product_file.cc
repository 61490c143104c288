// Spectral product file writer. One entry per accepted packet, packed by
// product_entry.cc.
//
// Static state: the open product file, the stream buffer this module gives
// it, and the flag of a failed write. Every write and the final flush and
// close are checked; after the first failure nothing more is written.
#include "output/product_file.h"

#include <cstdio>

#include "quorl/packet.h"
#include "quorl/product_layout.h"
#include "quorl/run_state.h"
#include "reference/spin_reference.h"

constexpr int kStreamBufferBytes = 65536;  // product file buffer [bytes]

static struct {
  FILE* file;                       // open product file, or null
  int failed;                       // 1 once a write has failed
  char buffer[kStreamBufferBytes];  // stream buffer of the open file
} product;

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
