// The layout of the fuzz inputs that stand for several files at once, and
// the small pieces every fuzz target shares: a read-only stream over bytes,
// the whole state of a run put back to its start, and a hard stop for a
// broken promise of the code under test.
//
// A multi-file input is a sequence of parts: every part but the last is a
// 32-bit big-endian length followed by that many bytes; the last part is
// whatever remains. A length beyond the end is cut to what is there, so
// every byte string splits into exactly the wanted number of parts.
//
// No static state.
#ifndef FUZZ_FUZZ_INPUT_H_
#define FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "quorl/bytes.h"

struct fuzz_part {
  const uint8_t* data;  // first byte of the part (never null)
  size_t size;          // [bytes]
};

constexpr size_t kPartLengthBytes = 4;  // big-endian length before a part

// Cuts data into count parts (layout above).
inline void split_parts(const uint8_t* data, size_t size, int count,
                        fuzz_part* parts) {
  static const uint8_t kNothing = 0;
  for (int i = 0; i < count; ++i) {
    if (i == count - 1) {
      parts[i] = fuzz_part{size ? data : &kNothing, size};
      return;
    }
    size_t length = 0;  // [bytes]
    if (size >= kPartLengthBytes) {
      length = get_be32(data);
      data += kPartLengthBytes;
      size -= kPartLengthBytes;
    } else {
      data += size;
      size = 0;
    }
    if (length > size) length = size;
    parts[i] = fuzz_part{size ? data : &kNothing, length};
    data += length;
    size -= length;
  }
}

// The inverse of split_parts, for the seed corpora.
inline std::vector<uint8_t> join_parts(
    const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i + 1 < parts.size()) {
      const uint32_t n = static_cast<uint32_t>(parts[i].size());
      const uint8_t length[kPartLengthBytes] = {
          static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
      out.insert(out.end(), length, length + kPartLengthBytes);
    }
    out.insert(out.end(), parts[i].begin(), parts[i].end());
  }
  return out;
}

// A binary read stream over the bytes of a part; an empty part reads as an
// empty file. The caller closes it.
inline FILE* open_part(const fuzz_part& part) {
  if (part.size == 0) return std::fopen("/dev/null", "rb");
  return fmemopen(const_cast<uint8_t*>(part.data), part.size, "rb");
}

// Stops the fuzzer with a finding when a promise of the code under test is
// broken (a result outside its defined set, a file longer than it wrote).
inline void require(bool promise, const char* what) {
  if (promise) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

#endif  // FUZZ_FUZZ_INPUT_H_
