// Spectral product file: entries in the layout of quorl/product_layout.h,
// packed by product_entry.h. Owns the open output file and its write
// buffer.
#ifndef QUORL_OUTPUT_PRODUCT_FILE_H_
#define QUORL_OUTPUT_PRODUCT_FILE_H_

#include <cstdint>

#include "output/product_entry.h"
#include "quorl/spectral_matrix.h"

// Opens (creates or truncates) the product file. Returns 0, or -1.
int open_product_file(const char* path);

int product_file_is_open();

// Writes the entry of an accepted packet when the file is open, taking
// phase_valid, cal_version and the archive words from the run state.
void write_product_record(const uint8_t* work, int fft_interval_ms,
                          double spectrum_time, double spin_phase,
                          int frame_code, const spectral_matrix& matrix);

// 1 once a write of the product file has failed.
int product_file_failed();

// Flushes and closes the file. Returns 0, or -1 when a write or the close
// failed (also an earlier failed write).
int close_product_file();

// Back to the start of a run: closes a file still open and forgets an
// earlier failure.
void reset_product_file();

#endif  // QUORL_OUTPUT_PRODUCT_FILE_H_
