// Reading of a spectral product file entry by entry, a block of entries at
// a time, so that the memory used does not grow with the file: each entry
// is checked as it is read, as the whole-file loader checks it, and the
// end of the file is checked for an entry cut short.
//
// No static state: the caller owns a product_stream.
#ifndef WAVES_PRODUCT_STREAM_H_
#define WAVES_PRODUCT_STREAM_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "product/product_reader.h"

constexpr int kStreamBlockEntries = 64;  // entries read at once

struct product_stream {
  const char* program;         // names the complaints
  const char* path;            // as named on the command line
  FILE* file;                  // open while reading
  std::vector<uint8_t> block;  // bytes read and not yet decoded
  size_t block_bytes;          // bytes held in block
  size_t block_at;             // next entry's offset in block [bytes]
  size_t bytes_read;           // of the whole file [bytes]
  long next_entry;             // index of the next entry in the file
};

// Opens path for reading. Returns 0, or -1 after a complaint naming it.
int open_product_stream(const char* program, const char* path,
                        product_stream* s);

// Reads, checks and decodes the next entry into e. Returns 1 for an
// entry, 0 at the end of a sound file, -1 after a complaint (a bad word,
// a cut entry, an empty file or a read error).
int next_product_entry(product_stream* s, product_entry* e);

// As next_product_entry, but decodes only the header words of the entry
// (its band records in e are left as they were).
int next_product_words(product_stream* s, product_entry* e);

// Closes the file (if open).
void close_product_stream(product_stream* s);

#endif  // WAVES_PRODUCT_STREAM_H_
