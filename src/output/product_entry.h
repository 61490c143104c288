// Spectral product entries: the packing of one entry in the layout of
// quorl/product_layout.h.
#ifndef QUORL_OUTPUT_PRODUCT_ENTRY_H_
#define QUORL_OUTPUT_PRODUCT_ENTRY_H_

#include <cstdint>

#include "quorl/product_layout.h"
#include "quorl/spectral_matrix.h"

// Everything of one entry that is not in the run state.
struct product_fields {
  unsigned status_word;  // FFT status word (bytes 4-5)
  int fft_count;         // FFT count
  int fft_interval_ms;   // FFT interval of the mode [ms]
  double spectrum_time;  // time tag [s]
  int phase_valid;       // 0 or 1
  double spin_phase;     // [spins]
  int frame_code;        // 0-3
  int cal_version;
  unsigned word6;  // archive header words passed through
  unsigned word10;
};

// Packs one entry into out (1020 bytes).
void pack_product_entry(const product_fields& fields,
                        const spectral_matrix& matrix, uint8_t* out);

// Packs one band record into out (36 bytes) as nine little-endian single
// floats in the record's own order (frame codes 0, 1 and 3).
void pack_band_record(const band_record& record, uint8_t* out);

// The same in the order of frame code 2 (SR2), components 2, 3, 1:
// p22 p33 p11 s23_re s23_im s13_re -s13_im s12_re -s12_im.
void pack_sr2_band_record(const band_record& record, uint8_t* out);

#endif  // QUORL_OUTPUT_PRODUCT_ENTRY_H_
