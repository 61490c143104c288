// Ground record reader: records read whole and in order, the three ways a
// file can end, the data length limits, and the record time summed byte by
// byte from the day segmented time code.
#include "input/ground_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "telemetry/ground_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A ground record header with the given time code fields and data length;
// the unused bytes 8-9 and 12-14 hold 0xFF to show they are ignored.
Bytes header(unsigned day, uint32_t ms, unsigned us, unsigned length) {
  Bytes h(15, 0xFF);
  store_be16(h.data(), day);
  store_be32(h.data() + 2, ms);
  store_be16(h.data() + 6, us);
  store_be16(h.data() + 10, length);
  return h;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class GroundRecord : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override {
    if (file_) std::fclose(file_);
    remove_temp_dir(dir_);
  }
  // Opens a fresh file holding bytes.
  FILE* open_bytes(const Bytes& bytes) {
    if (file_) std::fclose(file_);
    const std::string path = dir_ + "/records.bin";
    write_file(path, bytes);
    file_ = std::fopen(path.c_str(), "rb");
    return file_;
  }
  std::string dir_;
  FILE* file_ = nullptr;
};

TEST_F(GroundRecord, ReadsRecordsInOrderThenEndsAtTheBoundary) {
  const Bytes first = encode_ground_record(100.0, {1, 2, 3});
  const Bytes second = encode_ground_record(200.5, {9, 8, 7, 6, 5});
  FILE* f = open_bytes(concat(first, second));
  uint8_t data[16] = {};
  double time = 0.0;
  ASSERT_EQ(read_ground_record(f, 16, data, &time), 3);
  EXPECT_EQ(Bytes(data, data + 3), Bytes({1, 2, 3}));
  EXPECT_EQ(time, 100.0);
  EXPECT_EQ(std::ftell(f), 18);
  ASSERT_EQ(read_ground_record(f, 16, data, &time), 5);
  EXPECT_EQ(Bytes(data, data + 5), Bytes({9, 8, 7, 6, 5}));
  EXPECT_EQ(time, 200.5);
  EXPECT_EQ(read_ground_record(f, 16, data, &time), -1);
  EXPECT_EQ(time, 200.5);  // untouched by the failure
}

TEST_F(GroundRecord, EndOfFileInsideAHeaderOrInsideTheData) {
  const Bytes record = encode_ground_record(50.0, Bytes(10, 0x33));
  struct Row {
    const char* what;
    size_t cut;  // bytes of the second record left in the file
    int result;
  } rows[] = {
      {"nothing after the first record", 0, -1},
      {"5 bytes of the next header", 5, -1},
      {"14 bytes of the next header", 14, -1},
      {"the header and 4 of 10 data bytes", 19, -2},
      {"all but the last data byte", 24, -2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes bytes = concat(record, record);
    bytes.resize(record.size() + r.cut);
    FILE* f = open_bytes(bytes);
    uint8_t data[16];
    double time = 0.0;
    ASSERT_EQ(read_ground_record(f, 16, data, &time), 10);
    time = -7.0;
    EXPECT_EQ(read_ground_record(f, 16, data, &time), r.result);
    EXPECT_EQ(time, -7.0);
  }
}

TEST_F(GroundRecord, DataLengthFromOneToTheMaximum) {
  uint8_t data[257];
  data[256] = 0xEE;  // guard byte beyond the room given
  double time = -7.0;

  FILE* f = open_bytes(encode_ground_record(1.0, Bytes(256, 0x44)));
  EXPECT_EQ(read_ground_record(f, 256, data, &time), 256);
  EXPECT_EQ(data[255], 0x44);
  EXPECT_EQ(data[256], 0xEE);

  // One byte more than the room: refused, its data left unread.
  f = open_bytes(encode_ground_record(1.0, Bytes(257, 0x44)));
  time = -7.0;
  EXPECT_EQ(read_ground_record(f, 256, data, &time), -2);
  EXPECT_EQ(std::ftell(f), 15);
  EXPECT_EQ(time, -7.0);

  // A record without data is malformed.
  f = open_bytes(
      concat(encode_ground_record(1.0, {}), encode_ground_record(2.0, {1})));
  EXPECT_EQ(read_ground_record(f, 256, data, &time), -2);
  EXPECT_EQ(time, -7.0);

  f = open_bytes(encode_ground_record(1.0, {0x21}));
  EXPECT_EQ(read_ground_record(f, 1, data, &time), 1);
  EXPECT_EQ(data[0], 0x21);
}

TEST_F(GroundRecord, TimeIsSummedByteByByte) {
  struct Row {
    const char* what;
    unsigned day;  // since 1958-01-01
    uint32_t ms;   // of the day
    unsigned us;   // of the millisecond
    double time;   // [s since 1970]
  } rows[] = {
      {"1970-01-01", 4383, 0, 0, 0.0},
      {"one day later", 4384, 0, 0, 86400.0},
      {"1500 ms and 250 us", 4383, 1500, 250, 1.50025},
      {"1958-01-01", 0, 0, 0, -378691200.0},
      // Summed per byte, the last microsecond of a day does not round to
      // the value of ms x 0.001 + us x 0.000001.
      {"last microsecond of the day", 4383, 86399999, 999, 86399.999999000007},
      {"every field at its top", 65535, 0xFFFFFFFFu, 0xFFFF,
       5287827767.3605347},
      // Times whose sum changes when two neighbouring byte terms are
      // added the other way round: bytes 2 and 3, 3 and 4, 4 and 5.
      {"1978-07-02", 7489, 77107549, 198, 268435507.54919797},
      {"2004-01-09", 16810, 49070113, 16, 1073741870.1130161},
      {"1970-01-02", 4384, 44679281, 97, 131079.28109700003},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FILE* f = open_bytes(concat(header(r.day, r.ms, r.us, 2), {0, 0}));
    uint8_t data[2];
    double time = -7.0;
    ASSERT_EQ(read_ground_record(f, 2, data, &time), 2);
    EXPECT_EQ(time, r.time);
  }
  const double naive = 86399999 * 0.001 + 999 * 0.000001;
  EXPECT_NE(naive, 86399.999999000007);
}

TEST_F(GroundRecord, EncoderTimeRoundTrips) {
  const double times[] = {0.0, 1.5, 86399.25, 978307200.125};
  for (double t : times) {
    SCOPED_TRACE(t);
    FILE* f = open_bytes(encode_ground_record(t, {7}));
    uint8_t data[1];
    double time = -7.0;
    ASSERT_EQ(read_ground_record(f, 1, data, &time), 1);
    EXPECT_EQ(time, t);
  }
}

}  // namespace
