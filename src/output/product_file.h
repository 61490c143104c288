// Spectral product file: entries in the layout of quorl/product_layout.h,
// packed by product_entry.h. Owns the open output file, the ring its
// entries are packed into and the thread that writes it when the writes
// run ahead.
#ifndef QUORL_OUTPUT_PRODUCT_FILE_H_
#define QUORL_OUTPUT_PRODUCT_FILE_H_

#include <cstdint>

#include "output/product_entry.h"
#include "quorl/spectral_matrix.h"

// Opens (creates or truncates) the product file. Returns 0, or -1.
int open_product_file(const char* path);

int product_file_is_open();

// Lets the writes of the file opened next (or of the open file before its
// first entry) run ahead of the computation (1), or keeps them in step (0,
// the default, and again after reset_product_file). In step, each 64 KiB of
// the file is written by the write_product_record of the entry that
// reaches past it, and product_file_failed tells of a failed write from
// that entry on. Running ahead, a thread writes pieces of the file while
// the next packets are computed, and product_file_failed may tell of a
// failure some entries later; the file's bytes are the same. Only a run
// that prints nothing until it ends may run ahead, and it calls
// wait_product_writes before its last lines.
void set_product_write_ahead(int ahead);

// Packs the entry of an accepted packet when the file is open, taking
// phase_valid, cal_version and the archive words from the run state, and
// writes or hands on what is due.
void write_product_record(const uint8_t* work, int fft_interval_ms,
                          double spectrum_time, double spin_phase,
                          int frame_code, const spectral_matrix& matrix);

// 1 once a write of the product file has failed (running ahead: as far as
// known yet).
int product_file_failed();

// Writes, running ahead, every 64 KiB of the file that the entries so far
// reach past, as in step by now, and waits for them, or until a write
// failed; after a failure the writer thread has ended. The rest of the
// file is written at the close, as in step. Returns product_file_failed().
int wait_product_writes();

// Flushes and closes the file. Returns 0, or -1 when a write or the close
// failed (also an earlier failed write).
int close_product_file();

// Back to the start of a run: closes a file still open and forgets an
// earlier failure.
void reset_product_file();

#endif  // QUORL_OUTPUT_PRODUCT_FILE_H_
