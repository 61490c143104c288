// Streaming reader of a spectral product file: chunked reads, each entry
// checked as it arrives, and the size check at the end of the file.
//
// No static state. Entries are kEntryBytes little-endian bytes each.
#include "product/product_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "product/product_reader.h"
#include "product/text_check.h"

int open_product_stream(const char* program, const char* path,
                        product_stream* s) {
  s->path = path;
  s->chunk.clear();
  s->chunk_entries = 0;
  s->first_entry = 0;
  s->bytes_read = 0;
  s->file = std::fopen(path, "rb");
  if (!s->file) {
    std::fprintf(stderr, "%s: %s: cannot open: %s\n", program,
                 escaped_text(path).c_str(), std::strerror(errno));
    return -1;
  }
  // A small file needs a chunk of its whole entries and one more, which
  // its first read does not fill, so that it ends there. Chunks are whole
  // entries, so that every read starts at an entry.
  long entries = kStreamChunkEntries;
  struct stat st;
  if (fstat(fileno(s->file), &st) == 0 && S_ISREG(st.st_mode))
    entries =
        std::min(entries, static_cast<long>(st.st_size / kEntryBytes) + 1);
  s->chunk.resize(static_cast<size_t>(entries) * kEntryBytes);
  return 0;
}

long read_product_chunk(const char* program, product_stream* s) {
  s->first_entry += s->chunk_entries;
  s->chunk_entries = 0;
  const size_t got = std::fread(s->chunk.data(), 1, s->chunk.size(), s->file);
  if (got < s->chunk.size() && std::ferror(s->file)) {
    std::fprintf(stderr, "%s: %s: cannot read: %s\n", program,
                 escaped_text(s->path).c_str(), std::strerror(errno));
    return -1;
  }
  s->bytes_read += got;
  const long whole = static_cast<long>(got / kEntryBytes);
  if (check_product_entries(program, s->path.c_str(), s->first_entry,
                            s->chunk.data(), whole) != 0)
    return -1;
  if (got == s->chunk.size()) {
    s->chunk_entries = whole;
    return whole;
  }
  // A short read ends the file: its size decides whether it is whole.
  if (check_product_size(program, s->path.c_str(), s->bytes_read) != 0)
    return -1;
  s->chunk_entries = whole;
  return whole;
}

void close_product_stream(product_stream* s) {
  if (s->file) std::fclose(s->file);
  s->file = nullptr;
}
