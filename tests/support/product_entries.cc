// Product entries for the tests. No static state.
#include "support/product_entries.h"

#include <cmath>
#include <cstring>

#include "quorl/bytes.h"
#include "quorl/product_layout.h"

product_fields writer_fields(double spectrum_time, int frame) {
  product_fields f;
  // The FFT count 5 stands in both the status word and fft_count; change them together.
  f.status_word = 0x0005;
  f.fft_count = 5;
  f.fft_interval_ms = 200;
  f.spectrum_time = spectrum_time;
  f.phase_valid = 1;
  f.spin_phase = 0.25;
  f.frame_code = frame;
  f.cal_version = 7;
  f.word6 = 0x1234;
  f.word10 = 0xBEEF;
  return f;
}

void append_writer_entry(std::vector<uint8_t>* bytes, const product_fields& f,
                         const spectral_matrix& m) {
  const size_t at = bytes->size();
  bytes->resize(at + kEntryBytes);
  // data() is taken after the resize, which may move the storage.
  pack_product_entry(f, m, bytes->data() + at);
}

// Header words are two bytes each: word 3 of entry 2 starts at 2 * kEntryBytes + 6.
size_t entry_word_offset(long e, int w) {
  return static_cast<size_t>(e) * kEntryBytes + 2 * static_cast<size_t>(w);
}

size_t entry_value_offset(long e, int b, int k) {
  return static_cast<size_t>(e) * kEntryBytes + kEntryHeaderBytes +
         static_cast<size_t>(b) * kEntryRecordBytes +
         static_cast<size_t>(k) * kEntryValueBytes;
}

unsigned entry_word(const std::vector<uint8_t>& p, long e, int w) {
  // Nothing checks the range here or in entry_value: p must hold the whole of entry e.
  return get_le16(&p[entry_word_offset(e, w)]);
}

float entry_value(const std::vector<uint8_t>& p, long e, int b, int k) {
  return get_le_float(&p[entry_value_offset(e, b, k)]);
}

float entry_matrix_value(const std::vector<uint8_t>& p, long e, int b, int k) {
  // The entry's own frame word decides, so entries of different frames can be mixed in p. Other
  // frames are read in stored order.
  if (static_cast<int>(entry_word(p, e, kWordFrame)) != kFrameSr2)
    return entry_value(p, e, b, k);
  const float v = entry_value(p, e, b, kSr2Position[k]);
  return kSr2Negated[k] ? -v : v;
}

int same_stored_float(float got, float want) {
  // NaN is settled first because its bits may differ. The bit comparison below then tells 0.0 from
  // -0.0, which == would not.
  if (std::isnan(want)) return std::isnan(got) ? 1 : 0;
  uint32_t a, b;
  std::memcpy(&a, &got, sizeof a);
  std::memcpy(&b, &want, sizeof b);
  return a == b;
}
