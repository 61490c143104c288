// Product entries for the tests: entries packed by quorl's own writer, and
// the header words and stored floats of product bytes found through the
// entry layout.
#ifndef TESTS_SUPPORT_PRODUCT_ENTRIES_H_
#define TESTS_SUPPORT_PRODUCT_ENTRIES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/product_file.h"

// The fields of a writer entry at spectrum_time [s] of the given frame
// code: FFT status word 0x0005 (mode 0, FFT count 5), 200 ms FFT interval,
// spin phase 0.25 spins, calibration version 7, archive words 0x1234 and
// 0xBEEF.
product_fields writer_fields(double spectrum_time, int frame);

// Packs the entry of f and m with quorl's product writer onto the end of
// bytes.
void append_writer_entry(std::vector<uint8_t>* bytes, const product_fields& f,
                         const spectral_matrix& m);

// Byte offset of header word w of entry e of a product file.
size_t entry_word_offset(long e, int w);

// Byte offset of the float at stored position k of band b's record in
// entry e of a product file.
size_t entry_value_offset(long e, int b, int k);

// Header word w of entry e of the product bytes p.
unsigned entry_word(const std::vector<uint8_t>& p, long e, int w);

// The float at stored position k of band b's record in entry e of the
// product bytes p.
float entry_value(const std::vector<uint8_t>& p, long e, int b, int k);

// Field k (p11 .. s13_im, the spectral matrix's own order) of band b in
// entry e of the product bytes p, the SR2 layout undone after the entry's
// frame code.
float entry_matrix_value(const std::vector<uint8_t>& p, long e, int b, int k);

// 1 when got is the stored float want exactly: the same bits, or both
// not-a-number (whatever their payloads); else 0.
int same_stored_float(float got, float want);

#endif  // TESTS_SUPPORT_PRODUCT_ENTRIES_H_
