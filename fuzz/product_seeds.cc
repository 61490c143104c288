// The seed product file of the product reader's fuzz target, packed by
// quorl's own product writer. A file of its own, apart from make_seeds,
// because the writer's headers declare names that make_seeds uses too.
//
// No static state.
#include "fuzz/product_seeds.h"

#include "output/product_file.h"

constexpr double kT0 = 978343200.0;  // 2001-01-01T10:00:00Z [s]

std::vector<uint8_t> product_seed_file() {
  std::vector<uint8_t> out;
  const int frames[3] = {kFrameSpinning, kFrameSr2, kFrameDespun};
  const double times[3] = {kT0 + 0.5, kT0 + 1.5, -3.0};
  for (int i = 0; i < 3; ++i) {
    product_fields f;
    f.status_word = 0x0805;
    f.fft_count = 5;
    f.fft_interval_ms = 200;
    f.spectrum_time = times[i];
    f.phase_valid = i == 0;
    f.spin_phase = 0.25;
    f.frame_code = frames[i];
    f.cal_version = 3;
    f.word6 = 0x1234;
    f.word10 = 0xBEEF;
    spectral_matrix m = {};
    for (int b = 0; b < kBands; ++b) {
      band_record& r = m.band[b];
      r.p11 = 1.0f + b;
      r.p22 = 2.0f + b;
      r.p33 = 3.0f + b;
      r.s12_re = 0.5f;
      r.s12_im = -0.25f;
      r.s23_re = 0.125f;
      r.s23_im = 0.75f;
      r.s13_re = -1.5f;
      r.s13_im = 2.5f;
    }
    std::vector<uint8_t> entry(kEntryBytes);
    pack_product_entry(f, m, entry.data());
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}
