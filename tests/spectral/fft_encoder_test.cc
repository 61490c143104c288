// The FFT packet encoder and its inverses, checked against the receiving
// side: packets built from a recipe decode to the recipe's values in every
// mode, and every power code and phase byte survives decode then encode.
#include "telemetry/fft_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "quorl/packet.h"
#include "spectral/decoding.h"
#include "spectral/fft_pipeline.h"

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

}  // namespace
