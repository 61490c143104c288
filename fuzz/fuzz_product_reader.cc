// Fuzz target of the product tools' reader. The whole input is the bytes
// of a product file. It is checked whole, as quorl-dump and quorl-plot
// check it, and streamed in chunks from an in-memory file, as quorl-export
// reads it: both must give the same verdict, the same complaint and the
// same number of entries. Every entry of an accepted file is then decoded
// and taken apart as the tools do (time, text forms, status word, frame
// names, the SR2 layout undone), which must hold for any entry that
// passed the checks.
//
// Static state: the in-memory file and its name, made once, and the
// stream the reader's complaints go to instead of standard error (the
// sanitizers still report there).
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "product/product_reader.h"
#include "product/product_stream.h"

static struct {
  int fd;         // in-memory product file
  char path[64];  // its name under /proc/self/fd
} product;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  product.fd = memfd_create("product", 0);
  if (product.fd < 0) std::abort();
  std::snprintf(product.path, sizeof product.path, "/proc/self/fd/%d",
                product.fd);
  return 0;
}

// Runs check on the complaints' stream swapped for a memory buffer.
// Returns the complaints; *status gets check's result.
template <typename F>
static std::string complaints_of(F check, long* status) {
  char* text = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&text, &size);
  if (!memory) std::abort();
  FILE* saved = stderr;
  stderr = memory;
  *status = check();
  stderr = saved;
  std::fclose(memory);
  std::string out(text, size);
  std::free(text);
  return out;
}

// Streams the in-memory file. Returns 0 and sets *entries, or -1.
static long stream_all(long* entries) {
  product_stream s;
  *entries = 0;
  if (open_product_stream("fuzz", product.path, &s) != 0) return -1;
  long n;
  long next = 0;
  while ((n = read_product_chunk("fuzz", &s)) > 0) {
    require(s.first_entry == next, "chunks follow each other");
    next += n;
  }
  close_product_stream(&s);
  *entries = next;
  return n;
}

// Takes apart every entry of an accepted file as the tools do.
static void use_entries(const uint8_t* data, size_t size) {
  product_entry e;
  char text[64];
  for (size_t at = 0; at < size; at += kEntryBytes) {
    decode_entry_bytes(data + at, &e);
    const int frame = static_cast<int>(e.word[kWordFrame]);
    require(frame >= 0 && frame < kFrameCodes, "a frame code 0-3");
    if (entry_has_time(e)) {
      const int64_t t = entry_time_ms(e);
      require(t >= 0, "an accepted time from 1970 on");
      format_entry_iso(e, text, sizeof text);
      char again[64];
      format_iso_ms(t, again, sizeof again);
      require(std::strcmp(text, again) == 0,
              "calendar words and their time agree");
      format_seconds_ms(t, text, sizeof text);
    }
    require(e.word[kWordPhase] == kPhaseWordInvalid ||
                (entry_spin_phase(e) >= 0 && entry_spin_phase(e) < 1),
            "a spin phase within one spin");
    decode_status(e.word[kWordStatus]);
    require(std::strcmp(frame_name(frame), "unknown") != 0,
            "an accepted frame has a name");
    for (int b = 0; b < kBands; ++b) {
      band_nonfinite_count(e, b);
      for (int k = 0; k < kBandFields; ++k) {
        stored_field_name(frame, k);
        const float m = matrix_value(e, b, k);
        const float stored =
            frame == kFrameSr2 ? e.value[b][kSr2Position[k]] : e.value[b][k];
        require(std::isnan(stored) || std::fabs(m) == std::fabs(stored),
                "undoing the SR2 layout keeps every value");
      }
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ftruncate(product.fd, 0) != 0) std::abort();
  if (size > 0 &&
      pwrite(product.fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  long whole = 0;
  const std::string whole_text = complaints_of(
      [&] {
        return static_cast<long>(
            check_product_bytes("fuzz", product.path, data, size));
      },
      &whole);
  long entries = 0;
  long streamed = 0;
  const std::string stream_text =
      complaints_of([&] { return stream_all(&entries); }, &streamed);
  require(whole == streamed, "whole and streamed checks agree");
  require(whole_text == stream_text,
          "whole and streamed checks complain alike");
  if (whole != 0) return 0;
  require(entries == static_cast<long>(size / kEntryBytes),
          "every entry streamed");
  use_entries(data, size);
  return 0;
}
