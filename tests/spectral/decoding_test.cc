// Power and phase decoding: the log8 code both ways, the worked power
// values, the tangent-coded phases and the payload map of every mode.
#include "spectral/decoding.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "quorl/packet.h"

namespace {

constexpr double kScale = 3579100000.0;  // raw power counts per unit

// A work copy with the given status byte 4 and FFT count, UDEF0 set and
// every payload byte equal to fill.
struct WorkCopy {
  uint8_t bytes[256];
  WorkCopy(int byte4, int fft_count, uint8_t fill = 0) {
    std::memset(bytes, fill, sizeof bytes);
    bytes[0] = 0x0A;  // single block, source 1, UDEF0
    bytes[1] = 0;
    bytes[2] = 0;
    bytes[3] = 0;
    bytes[4] = static_cast<uint8_t>(byte4);
    bytes[5] = static_cast<uint8_t>(fft_count);
  }
};

TEST(Log8Code, EncodeTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double x;
    int code;
  } rows[] = {
      {1.0, 0},
      {2.0, 8},
      {3.0, 12},
      {4.0, 16},
      {5.0, 18},
      {6.0, 20},
      {7.0, 22},
      {8.0, 24},
      {100.0, 52},
      {255.0, 63},
      {1.99, 7},  // the step index is rounded down, never to nearest
      {0.9, 0},
      {0.5, -4},
      {0.05, -7},  // below 1: no halving
      {0.0, 0},
      {-1.0, 0},
      {-inf, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {DBL_MAX, 8 * 1023 + 7},
      {inf, 8 * 1024},  // terminates; decodes back to +inf
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    EXPECT_EQ(log8_encode(r.x), r.code);
  }
  EXPECT_EQ(log8_decode(log8_encode(inf)), inf);
}

TEST(Log8Code, DecodeTable) {
  struct Row {
    int code;
    double value;
  } rows[] = {
      {0, 1.0},
      {1, 9.0 / 8},
      {7, 15.0 / 8},
      {8, 2.0},
      {12, 3.0},
      {13, 3.25},
      {21, 6.5},
      {22, 7.0},
      {63, 240.0},
      {319, 1.875 * 549755813888.0},  // (1 + 7/8) x 2^39, the largest used
      // Negative codes: remainder with the sign of the code, no doubling.
      {-4, 0.5},
      {-1, 7.0 / 8},
      {-8, 1.0},
      {-9, 7.0 / 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(log8_decode(r.code), r.value);
  }
}

TEST(DecodePower, WorkedValues) {
  struct Row {
    const char* what;
    int byte4;
    int fft_count;
    int band;
    int code;
    double power;
  } rows[] = {
      // n = 4 (code 16), byte 5 -> s = 21: (6.5 + 7) / 8 = 27/16, / width 3.
      {"worked example", 0x00, 4, 12, 5, 0.5625 / kScale},
      {"gain bit 0x02 divides by 16", 0x02, 4, 12, 5, 0.03515625 / kScale},
      {"gain bit 0x01 alone does not", 0x01, 4, 12, 5, 0.5625 / kScale},
      {"count 1, code 0, band 0", 0x00, 1, 0, 0, 17.0 / 16.0 / kScale},
      {"band 26 is 32 bins wide", 0x00, 1, 26, 0, 0.033203125 / kScale},
      // s = 255 + 63: (1.75 + 1.875) x 2^39 / 510.
      {"largest code", 0x00, 255, 0, 255,
       (1.75 * 549755813888.0 + 1.875 * 549755813888.0) / 510.0 / kScale},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    WorkCopy w(r.byte4, r.fft_count);
    w.bytes[6 + r.band] = static_cast<uint8_t>(r.code);
    EXPECT_EQ(decode_power(1, r.band, w.bytes), r.power);
  }
  // Dividing by 16 after or before the scale is the same exact power of 2.
  WorkCopy clear(0x00, 4), set(0x02, 4);
  clear.bytes[6 + 12] = set.bytes[6 + 12] = 5;
  EXPECT_EQ(decode_power(1, 12, set.bytes),
            decode_power(1, 12, clear.bytes) / 16.0);
}

TEST(DecodePower, FftCountZeroGivesInfinityForPresentComponents) {
  const double inf = std::numeric_limits<double>::infinity();
  WorkCopy mode0(0x00, 0, 0x33);
  WorkCopy mode4(0x40, 0, 0x33);  // component 3 absent
  for (int band = 0; band < 27; ++band) {
    SCOPED_TRACE(band);
    for (int c = 1; c <= 3; ++c)
      EXPECT_EQ(decode_power(c, band, mode0.bytes), inf);
    EXPECT_EQ(decode_power(1, band, mode4.bytes), inf);
    EXPECT_EQ(decode_power(3, band, mode4.bytes), 0.0);
  }
}

TEST(DecodePhase, Examples) {
  struct Row {
    int byte;
    double phase;
  } rows[] = {
      {0x00, 0.0},
      {0x20, std::atan(1.0)},
      {0x21, 1.570795 - std::atan(31 / 32.0)},
      {0x40, 1.570795},
      {0xC0, 3 * 3.14159 / 2.0},
      {0xFF, 3 * 3.14159 / 2.0 + (1.570795 - std::atan(1 / 32.0))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.byte);
    WorkCopy w(0x00, 1);
    w.bytes[87] = static_cast<uint8_t>(r.byte);
    EXPECT_EQ(decode_phase(0, 0, w.bytes), r.phase);
  }
}

TEST(DecodePhase, OtherPairsDecodeToZero) {
  WorkCopy w(0x00, 1, 0x77);
  for (int pair : {-1, 3, 4}) {
    SCOPED_TRACE(pair);
    EXPECT_EQ(decode_phase(pair, 0, w.bytes), 0.0);
  }
}

// Expected work copy byte of band 0 of each power and phase; 0 for absent.
struct ModeMap {
  int mode;
  int power[3];  // components 1, 2, 3
  int phase[3];  // pairs 1-2, 2-3, 3-1
};

const ModeMap kModeMaps[] = {
    {0, {6, 33, 60}, {87, 114, 141}}, {1, {0, 6, 33}, {0, 60, 0}},
    {2, {6, 0, 33}, {0, 0, 60}},      {3, {0, 0, 6}, {0, 0, 0}},
    {4, {6, 33, 0}, {60, 0, 0}},      {5, {0, 6, 0}, {0, 0, 0}},
    {6, {6, 0, 0}, {0, 0, 0}},        {7, {0, 0, 0}, {0, 0, 0}},
};

// Work copy bytes (6-255) whose change moves the decoded value; -1 when
// none does, -2 when more than one does.
int moving_byte(int mode, bool is_power, int index, int band) {
  WorkCopy base(mode << 4, 1);
  const double before = is_power ? decode_power(index, band, base.bytes)
                                 : decode_phase(index, band, base.bytes);
  int found = -1;
  for (int k = 6; k < 256; ++k) {
    WorkCopy w(mode << 4, 1);
    w.bytes[k] = 0x21;
    const double after = is_power ? decode_power(index, band, w.bytes)
                                  : decode_phase(index, band, w.bytes);
    if (after != before) found = (found == -1) ? k : -2;
  }
  return found;
}

TEST(DecodeMap, EachValueReadsItsOneByteInEveryMode) {
  for (const ModeMap& m : kModeMaps) {
    for (int band : {0, 26}) {
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "mode " << m.mode << " band " << band
                                        << " index " << i);
        const int power_at = m.power[i] ? m.power[i] + band : -1;
        const int phase_at = m.phase[i] ? m.phase[i] + band : -1;
        EXPECT_EQ(moving_byte(m.mode, true, i + 1, band), power_at);
        EXPECT_EQ(moving_byte(m.mode, false, i, band), phase_at);
        // Every byte read lies inside the mode's expected length (-1, for
        // none, lies below every length).
        EXPECT_LT(power_at, kModeLength[m.mode]);
        EXPECT_LT(phase_at, kModeLength[m.mode]);
      }
    }
  }
}

TEST(DecodeMap, AbsentComponentsAndPairsDecodeToZero) {
  for (const ModeMap& m : kModeMaps) {
    WorkCopy w(m.mode << 4, 1, 0xFF);
    for (int band = 0; band < 27; ++band) {
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "mode " << m.mode << " band " << band
                                        << " index " << i);
        const double power = decode_power(i + 1, band, w.bytes);
        const double phase = decode_phase(i, band, w.bytes);
        if (m.power[i] == 0) {
          EXPECT_EQ(power, 0.0);
        } else {
          EXPECT_GT(power, 0.0);
        }
        if (m.phase[i] == 0) {
          EXPECT_EQ(phase, 0.0);
        } else {
          EXPECT_GT(phase, 0.0);
        }
      }
    }
  }
}

}  // namespace
