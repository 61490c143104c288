// Block-wise reading of a spectral product file with the checks of the
// whole-file loader applied entry by entry.
//
// No static state. Little-endian entries of 1020 bytes.
#include "waves/product_stream.h"

#include <cerrno>
#include <cstring>

#include "quorl/bytes.h"

int open_product_stream(const char* program, const char* path,
                        product_stream* s) {
  s->program = program;
  s->path = path;
  s->block.assign(static_cast<size_t>(kStreamBlockEntries) * kEntryBytes, 0);
  s->block_bytes = 0;
  s->block_at = 0;
  s->bytes_read = 0;
  s->next_entry = 0;
  s->file = std::fopen(path, "rb");
  if (s->file) return 0;
  std::fprintf(stderr, "%s: %s: cannot open: %s\n", program, path,
               std::strerror(errno));
  return -1;
}

// Moves the bytes of a cut entry to the front of the block and reads on
// until the block is full or the file ends. Returns 0, or -1 after the
// complaint about a read error.
static int refill(product_stream* s) {
  const size_t rest = s->block_bytes - s->block_at;
  std::memmove(s->block.data(), s->block.data() + s->block_at, rest);
  s->block_bytes = rest;
  s->block_at = 0;
  while (s->block_bytes < s->block.size()) {
    const size_t got = std::fread(s->block.data() + s->block_bytes, 1,
                                  s->block.size() - s->block_bytes, s->file);
    if (got == 0) break;
    s->block_bytes += got;
    s->bytes_read += got;
  }
  if (!std::ferror(s->file)) return 0;
  std::fprintf(stderr, "%s: %s: cannot read: %s\n", s->program, s->path,
               std::strerror(errno));
  return -1;
}

// Reads and checks the next entry; decodes its header words into e, and
// its band records too when values is 1. Returns 1, 0 or -1 as
// next_product_entry.
static int next_entry(product_stream* s, product_entry* e, int values) {
  if (s->block_bytes - s->block_at < static_cast<size_t>(kEntryBytes)) {
    if (refill(s) != 0) return -1;
    if (s->block_bytes < static_cast<size_t>(kEntryBytes)) {
      // The end: nothing left, or an entry cut short.
      return check_product_size(s->program, s->path, s->bytes_read) == 0 ? 0
                                                                         : -1;
    }
  }
  const uint8_t* p = s->block.data() + s->block_at;
  if (check_product_entry(s->program, s->path, s->next_entry, p) != 0)
    return -1;
  if (values) {
    decode_entry_bytes(p, e);
  } else {
    for (int w = 0; w < kEntryHeaderWords; ++w)
      e->word[w] = get_le16(p + 2 * w);
  }
  s->block_at += kEntryBytes;
  ++s->next_entry;
  return 1;
}

int next_product_entry(product_stream* s, product_entry* e) {
  return next_entry(s, e, 1);
}

int next_product_words(product_stream* s, product_entry* e) {
  return next_entry(s, e, 0);
}

void close_product_stream(product_stream* s) {
  if (s->file) std::fclose(s->file);
  s->file = nullptr;
}
