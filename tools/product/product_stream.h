// Streaming reader of a spectral product file for tools that must not
// hold a whole file (quorl-export over a month): the file is read in
// chunks of entries, each entry checked as it arrives with the checks of
// the whole-file reader, in the same order and with the same complaints.
//
// No static state; a stream owns its open file and its chunk buffer.
#ifndef PRODUCT_PRODUCT_STREAM_H_
#define PRODUCT_PRODUCT_STREAM_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr long kStreamChunkEntries = 4096;  // entries per chunk read

// One product file being read.
struct product_stream {
  std::string path;            // as named on the command line
  FILE* file;                  // open for reading, or null
  std::vector<uint8_t> chunk;  // the entries of the last chunk [bytes]
  long chunk_entries;          // entries in chunk
  long first_entry;            // index in the file of chunk's first entry
  uint64_t bytes_read;         // bytes read so far
};

// Opens path for streaming. Returns 0, or -1 after "program: path: cannot
// open: ..." on standard error.
int open_product_stream(const char* program, const char* path,
                        product_stream* s);

// Reads the next chunk of up to kStreamChunkEntries entries and checks
// them. Returns the number of entries in s->chunk (s->first_entry their
// first index), 0 at the end of a file that is whole and not empty, or -1
// after the complaint (a bad entry, a cut or empty file, a read error).
long read_product_chunk(const char* program, product_stream* s);

// Closes the stream's file.
void close_product_stream(product_stream* s);

#endif  // PRODUCT_PRODUCT_STREAM_H_
