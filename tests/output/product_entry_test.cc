// Packing of band records against the straightforward form, value by
// value through put_le_float, bit for bit: random records whose values are
// drawn as raw bit patterns (every exponent, so not-a-numbers with
// payloads of both signs, infinities, subnormals, values beyond the single
// range) and the edge values themselves, in both layouts.
#include "output/product_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "quorl/bytes.h"
#include "quorl/product_layout.h"

namespace {

// splitmix64, fixed seeds only.
uint64_t next_bits(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

double from_bits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The nine values of a record in field order.
void values_of(const band_record& r, double* v) {
  const double fields[kBandFields] = {r.p11,    r.p22,    r.p33,
                                      r.s12_re, r.s12_im, r.s23_re,
                                      r.s23_im, r.s13_re, r.s13_im};
  std::memcpy(v, fields, sizeof fields);
}

// The straightforward packing: each value converted and put on its own,
// at its position, negated first where the layout says so.
void straightforward(const band_record& r, bool sr2, uint8_t* out) {
  double v[kBandFields];
  values_of(r, v);
  for (int k = 0; k < kBandFields; ++k) {
    const int at = sr2 ? kSr2Position[k] : k;
    const double x = sr2 && kSr2Negated[k] ? -v[k] : v[k];
    put_le_float(out + kEntryValueBytes * at, static_cast<float>(x));
  }
}

band_record record_of(const double* v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}

// Packs r both ways in both layouts; false after a failure naming the case.
bool same_both_ways(const band_record& r, const std::string& what) {
  for (bool sr2 : {false, true}) {
    uint8_t fast[kEntryRecordBytes], straight[kEntryRecordBytes];
    std::memset(fast, 0xA5, sizeof fast);
    std::memset(straight, 0x5A, sizeof straight);
    if (sr2)
      pack_sr2_band_record(r, fast);
    else
      pack_band_record(r, fast);
    straightforward(r, sr2, straight);
    if (std::memcmp(fast, straight, sizeof fast) != 0) {
      ADD_FAILURE() << what << (sr2 ? ", SR2 layout" : ", record layout");
      return false;
    }
  }
  return true;
}

TEST(ProductEntry, BandRecordsPackAsValueByValue) {
  const double kInf = std::numeric_limits<double>::infinity();
  const double edges[] = {0.0,
                          -0.0,
                          1.0,
                          -2.5,
                          kInf,
                          -kInf,
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN(),
                          from_bits(0x7FF0000000000001ULL),  // signalling
                          from_bits(0xFFF8000000000123ULL),  // payload
                          std::numeric_limits<double>::denorm_min(),
                          3.4028235677973366e38,  // rounds to infinity
                          3.4028234663852886e38,  // largest single
                          1.401298464324817e-45,  // smallest single
                          7.0e-46,                // halfway to zero
                          1.0000000596046448};    // halfway, rounds even
  constexpr int kEdges = sizeof edges / sizeof edges[0];
  // Every edge in every field, the others counting through the edges.
  for (int e = 0; e < kEdges; ++e)
    for (int k = 0; k < kBandFields; ++k) {
      double v[kBandFields];
      for (int j = 0; j < kBandFields; ++j) v[j] = edges[(e + 3 * j) % kEdges];
      v[k] = edges[e];
      if (!same_both_ways(record_of(v), "edge " + std::to_string(e) +
                                            " in field " + std::to_string(k)))
        return;
    }
  uint64_t state = 20270104;
  for (int n = 0; n < 200000; ++n) {
    double v[kBandFields];
    for (double& x : v) x = from_bits(next_bits(&state));
    if (!same_both_ways(record_of(v), "random record " + std::to_string(n)))
      return;
  }
}

TEST(ProductEntry, EntryRecordsFollowTheHeader) {
  // A whole entry: each band record at its place, in the layout of the
  // frame code.
  spectral_matrix m;
  uint64_t state = 7;
  for (band_record& r : m.band) {
    double v[kBandFields];
    for (double& x : v) x = from_bits(next_bits(&state));
    r = record_of(v);
  }
  for (int code :
       {kFrameSpinning, kFrameDespun, kFrameSr2, kFrameSpinningTurned}) {
    SCOPED_TRACE(code);
    product_fields f = {};
    f.frame_code = code;
    uint8_t entry[kEntryBytes];
    pack_product_entry(f, m, entry);
    for (int b = 0; b < kBands; ++b) {
      uint8_t straight[kEntryRecordBytes];
      straightforward(m.band[b], code == kFrameSr2, straight);
      EXPECT_EQ(std::memcmp(entry + kEntryHeaderBytes + b * kEntryRecordBytes,
                            straight, sizeof straight),
                0)
          << "band " << b;
    }
  }
}

}  // namespace
