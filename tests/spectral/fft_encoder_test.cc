// The FFT packet encoder and its inverses, checked against the receiving
// side: packets built from a recipe decode to the recipe's values in every
// mode, and every power code and phase byte survives decode then encode.
#include "telemetry/fft_encoder.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "quorl/packet.h"
#include "spectral/decoding.h"
#include "spectral/work_copy.h"

namespace {

// A fixed-seed linear congruential generator for recipe bytes.
struct Lcg {
  uint32_t state;
  uint8_t next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint8_t>(state >> 24);
  }
};

std::vector<uint8_t> work_of(const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> work(256);
  make_work_copy(packet.data(), static_cast<int>(packet.size()), work.data());
  return work;
}

TEST(FftEncoder, HeaderBytes) {
  fft_packet_recipe r;
  r.blkpos = 1;
  r.source = 5;
  r.udef0 = 1;
  r.udef1 = 1;
  r.hk_slot = 5;
  r.mc_count = 0x1234;
  r.mode = 2;
  r.gain = 3;
  r.frame_flag = 1;
  r.fft_count = 200;
  const std::vector<uint8_t> p = encode_fft_packet(r);
  ASSERT_EQ(p.size(), 88u);
  const std::vector<uint8_t> head(p.begin(), p.begin() + 6);
  // 43 words after the 2 header bytes; mode 2, frame flag, both gain bits.
  EXPECT_EQ(head, (std::vector<uint8_t>{0x6E, 43, 0xB2, 0x34, 0x2B, 200}));

  fft_packet_recipe plain;  // single FFT block, UDEF0, mode 0, count 1
  const std::vector<uint8_t> q = encode_fft_packet(plain);
  ASSERT_EQ(q.size(), 168u);
  EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.begin() + 6),
            (std::vector<uint8_t>{0x0A, 83, 0x00, 0x00, 0x00, 1}));
}

TEST(FftEncoder, PayloadPairsAreStoredExchanged) {
  fft_packet_recipe r;
  r.mode = 6;  // component 1 only: one block and one pad byte
  for (int b = 0; b < kBands; ++b) r.power[0][b] = static_cast<uint8_t>(b + 1);
  const std::vector<uint8_t> p = encode_fft_packet(r);
  std::vector<uint8_t> expected = {0x0A, 16, 0, 0, 0x60, 1};
  for (int k = 1; k <= 26; k += 2) {
    expected.push_back(static_cast<uint8_t>(k + 1));
    expected.push_back(static_cast<uint8_t>(k));
  }
  expected.push_back(0);  // the pad byte comes first of the last pair
  expected.push_back(27);
  EXPECT_EQ(p, expected);
}

TEST(FftEncoder, Mode7IsAnEmptyPacket) {
  fft_packet_recipe r;
  r.mode = 7;
  EXPECT_TRUE(encode_fft_packet(r).empty());
}

TEST(FftEncoder, RecipeDecodesBackInEveryMode) {
  Lcg lcg{12345};
  for (int mode = 0; mode < 7; ++mode) {
    for (int gain : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " gain " << gain);
      fft_packet_recipe r;
      r.mode = mode;
      r.gain = gain;
      r.fft_count = 1 + lcg.next() % 255;
      for (int i = 0; i < 3; ++i)
        for (int b = 0; b < kBands; ++b) {
          r.power[i][b] = lcg.next();
          r.phase[i][b] = lcg.next();
        }
      const std::vector<uint8_t> packet = encode_fft_packet(r);
      ASSERT_EQ(static_cast<int>(packet.size()), kModeLength[mode]);
      const std::vector<uint8_t> work = work_of(packet);
      EXPECT_EQ(fft_mode(work.data()), mode);
      for (int i = 0; i < 3; ++i) {
        const bool present = ((mode >> i) & 1) == 0;
        const int j = (i + 1) % 3;  // pair i is components i+1 and j+1
        const bool pair_present = present && ((mode >> j) & 1) == 0;
        for (int b = 0; b < kBands; ++b) {
          SCOPED_TRACE(testing::Message() << "index " << i << " band " << b);
          const double power = decode_power(i + 1, b, work.data());
          const double phase = decode_phase(i, b, work.data());
          if (present) {
            EXPECT_EQ(power,
                      fft_power_value(r.power[i][b], r.fft_count, gain, b));
            EXPECT_EQ(fft_power_code(power, r.fft_count, gain, b),
                      r.power[i][b]);
          } else {
            EXPECT_EQ(power, 0.0);
          }
          if (pair_present) {
            EXPECT_EQ(phase, fft_phase_value(r.phase[i][b]));
            EXPECT_EQ(fft_phase_byte(phase), r.phase[i][b]);
          } else {
            EXPECT_EQ(phase, 0.0);
          }
        }
      }
    }
  }
}

TEST(FftEncoder, EveryPowerCodeSurvivesDecodeThenEncode) {
  for (int n : {1, 2, 3, 4, 100, 255}) {
    for (int gain : {0, 1, 2, 3}) {
      for (int band : {0, 12, 26}) {
        SCOPED_TRACE(testing::Message()
                     << "count " << n << " gain " << gain << " band " << band);
        fft_packet_recipe r;
        r.mode = 6;
        r.gain = gain;
        r.fft_count = n;
        for (int code = 0; code < 256; ++code) {
          r.power[0][band] = static_cast<uint8_t>(code);
          const std::vector<uint8_t> work = work_of(encode_fft_packet(r));
          const double power = decode_power(1, band, work.data());
          ASSERT_EQ(power, fft_power_value(code, n, gain, band)) << code;
          ASSERT_EQ(fft_power_code(power, n, gain, band), code) << code;
        }
      }
    }
  }
}

TEST(FftEncoder, PowerCodeIsTheNearestClamped) {
  const int n = 4, gain = 0, band = 12;
  const double v10 = fft_power_value(10, n, gain, band);
  const double v11 = fft_power_value(11, n, gain, band);
  ASSERT_LT(v10, v11);
  EXPECT_EQ(fft_power_code(v10 + (v11 - v10) * 0.4, n, gain, band), 10);
  EXPECT_EQ(fft_power_code(v10 + (v11 - v10) * 0.6, n, gain, band), 11);
  EXPECT_EQ(fft_power_code(0.0, n, gain, band), 0);
  EXPECT_EQ(fft_power_code(-1.0, n, gain, band), 0);
  EXPECT_EQ(fft_power_code(1e30, n, gain, band), 255);
}

TEST(FftEncoder, EveryPhaseByteSurvivesDecodeThenEncode) {
  fft_packet_recipe r;  // mode 0: pair 1-2 at work copy bytes 87-113
  for (int byte = 0; byte < 256; ++byte) {
    r.phase[0][13] = static_cast<uint8_t>(byte);
    const std::vector<uint8_t> work = work_of(encode_fft_packet(r));
    const double phase = decode_phase(0, 13, work.data());
    ASSERT_EQ(phase, fft_phase_value(byte)) << byte;
    ASSERT_EQ(fft_phase_byte(phase), byte) << byte;
  }
}

TEST(FftEncoder, PhaseByteIsTheNearestAroundTheCircle) {
  const double step = std::atan(1 / 32.0);  // 0x00 to 0x01 [rad]
  struct Row {
    const char* what;
    double phase;  // [rad]
    int byte;
  } rows[] = {
      {"nearer 0x00", 0.4 * step, 0x00},
      {"nearer 0x01", 0.6 * step, 0x01},
      {"just below a turn", 6.28318 - 1e-9, 0x00},
      {"slightly negative", -0.001, 0x00},
      {"a full-precision turn", 2 * 3.14159265358979323846, 0x00},
      {"minus a quarter turn", -1.570795, 0xC0},
      {"one and a quarter turns", 6.28318 + 1.570795, 0x40},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(fft_phase_byte(row.phase), row.byte);
  }
}

// The nearest entry of values to x by looking at every one, the lower on
// a tie; around the circle of the instrument's 6.28318 rad when turn is
// set, else clamped to the ends (the first for not-a-number).
int nearest_by_search(const fft_code_values& values, double x, bool turn) {
  const double circle = 6.28318;  // [rad]
  if (turn) {
    x = std::fmod(x, circle);
    if (x < 0.0) x += circle;
  } else {
    if (!(x >= values.value[0])) return 0;
    if (x >= values.value[255]) return 255;
  }
  int best = 0;
  double best_distance = DBL_MAX;
  for (int c = 0; c < 256; ++c) {
    double distance = std::fabs(values.value[c] - x);
    if (turn && circle - distance < distance) distance = circle - distance;
    if (distance < best_distance) {
      best = c;
      best_distance = distance;
    }
  }
  return best;
}

// Probes around the entries of values: each entry, the midpoints between
// neighbours and the doubles next to them, points beyond both ends, and
// the values that are not numbers.
std::vector<double> probes_around(const fft_code_values& values) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> probes = {
      0.0,    -0.0, -1.0, 1e300,
      -1e300, inf,  -inf, std::numeric_limits<double>::quiet_NaN()};
  for (int c = 0; c < 256; ++c) {
    const double v = values.value[c];
    probes.push_back(v);
    probes.push_back(std::nextafter(v, -inf));
    probes.push_back(std::nextafter(v, inf));
    probes.push_back(v * 2.0);
    probes.push_back(v * 0.5);
    if (c == 255) continue;
    const double mid = v + (values.value[c + 1] - v) / 2.0;
    probes.push_back(mid);
    probes.push_back(std::nextafter(mid, -inf));
    probes.push_back(std::nextafter(mid, inf));
  }
  return probes;
}

TEST(FftEncoder, PowerCodeFromTableIsTheNearestOfAll) {
  for (int n : {1, 5, 100, 255}) {
    for (int gain : {0, 1, 2, 3}) {
      for (int band : {0, 12, 26}) {
        SCOPED_TRACE(testing::Message()
                     << "count " << n << " gain " << gain << " band " << band);
        fft_code_values values;
        fft_power_values(n, gain, band, &values);
        for (int c = 0; c < 256; ++c)
          ASSERT_EQ(values.value[c], fft_power_value(c, n, gain, band));
        for (double power : probes_around(values)) {
          const int code = nearest_by_search(values, power, false);
          ASSERT_EQ(fft_power_code_in(values, power), code) << power;
        }
      }
    }
  }
  // The code-by-code search of one table agrees on the same probes.
  fft_code_values values;
  fft_power_values(5, 0, 12, &values);
  for (double power : probes_around(values))
    ASSERT_EQ(fft_power_code(power, 5, 0, 12), fft_power_code_in(values, power))
        << power;
}

TEST(FftEncoder, PhaseByteFromTableIsTheNearestOfAll) {
  fft_phase_table table;
  fft_phase_values(&table);
  const fft_code_values& values = table.phases;
  for (int b = 0; b < 256; ++b) ASSERT_EQ(values.value[b], fft_phase_value(b));
  std::vector<double> probes = probes_around(values);
  // The byte-by-byte search agrees on the probes around the entries.
  for (double phase : probes)
    ASSERT_EQ(fft_phase_byte(phase), fft_phase_byte_in(table, phase)) << phase;
  const double turn = 6.28318;  // [rad]
  for (double end : {0.0, turn, -turn, 2.0 * turn, 2 * 3.14159265358979323846})
    for (double d : {0.0, 1e-12, -1e-12, 0.01, -0.01, 0.02, -0.02})
      probes.push_back(end + d);
  Lcg lcg{777};
  for (int i = 0; i < 20000; ++i) {
    const uint32_t bits = (uint32_t{lcg.next()} << 24) |
                          (uint32_t{lcg.next()} << 16) |
                          (uint32_t{lcg.next()} << 8) | lcg.next();
    probes.push_back(bits / 4294967296.0 * 40.0 - 20.0);  // -20 to 20 rad
  }
  for (double phase : probes) {
    const int byte = nearest_by_search(values, phase, true);
    ASSERT_EQ(fft_phase_byte_in(table, phase), byte) << phase;
  }
}

}  // namespace
