// Spectral product file: header words, the frame-2 record order, the byte
// layout of a whole entry, entries written from the run state, and failed
// writes.
#include "output/product_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quorl/bytes.h"
#include "quorl/packet.h"
#include "quorl/run_state.h"
#include "reference/spin_reference.h"
#include "support/run_program.h"

namespace {

// Checks how a spectral product entry is packed and how entries reach a file. The packing tests
// turn a product_fields and a matrix into one entry in memory and read header words or record
// floats back from its bytes. The file tests go through open, write and close, with the
// calibration, archive and spin values set beforehand in global state that the fixture resets
// around each test. The write call gives them no result to test, so failures show through
// product_file_failed and the value returned by the close.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 2000-01-01T12:34:56 UTC [s].
constexpr double kNoonish = 946730096.0;

// A valid set of fields that each test alters in the one or two it studies. The values are chosen
// to show in the header: 0.75 s gives 750 ms, and phase 1.25 gives 1024.
product_fields base_fields() {
  product_fields f;
  f.status_word = 0x0805;  // frame flag bit 3, FFT count 5
  f.fft_count = 5;
  f.fft_interval_ms = kModeInterval[0];
  f.spectrum_time = kNoonish + 0.75;
  f.phase_valid = 1;
  f.spin_phase = 1.25;
  f.frame_code = 3;
  // Wider than 16 bits on purpose: the header word keeps the low half, 0x2345.
  f.cal_version = 0x12345;
  f.word6 = 0xABCD;
  f.word10 = 7;
  return f;
}

// Band b holds (1..9) + 10 x b, so band order and field order both show.
spectral_matrix counting_matrix() {
  spectral_matrix m;
  for (int b = 0; b < kBands; ++b) {
    // Band 2 holds 21 to 29 and band 26 ends at 269, so no value repeats and each converts to
    // float exactly.
    const double o = 10.0 * b;
    m.band[b] = {o + 1, o + 2, o + 3, o + 4, o + 5, o + 6, o + 7, o + 8, o + 9};
  }
  return m;
}

// Reads the header as 16-bit little-endian words, so index i is the word at byte 2 x i.
std::vector<unsigned> header_words(const uint8_t* entry) {
  std::vector<unsigned> w;
  for (int i = 0; i < kEntryHeaderWords; ++i)
    w.push_back(get_le16(entry + 2 * i));
  return w;
}

std::vector<uint8_t> pack(const product_fields& f, const spectral_matrix& m) {
  // Filled with 0xEE rather than zero, so that a byte the packing leaves unwritten differs from an
  // expected zero.
  std::vector<uint8_t> out(kEntryBytes, 0xEE);
  pack_product_entry(f, m, out.data());
  return out;
}

// The run state, the spin reference and the open product file are global, so they are put back
// around each test. Files go into a fresh temporary directory.
class ProductFile : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    reset_spin_reference();
    dir_ = make_temp_dir();
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT can leave the file open; it is closed before its
    // directory is removed.
    if (product_file_is_open()) close_product_file();
    reset_run_state();
    reset_spin_reference();
    remove_temp_dir(dir_);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// The expected words and bytes of an entry are spelled out in full here,
// not taken from the layout constants, so that a wrong constant shows.
TEST_F(ProductFile, HeaderWordsOfAnEntry) {
  const std::vector<uint8_t> e = pack(base_fields(), counting_matrix());
  // word6 lands at index 3 (byte 6) and word10 at index 5 (byte 10). Index 6 is the size of the
  // records, 27 bands x 36 bytes = 972, and index 17 is the span, 5 x 200 ms = 1000.
  const std::vector<unsigned> expect = {
      19506, 106, 0, 0xABCD, 1, 7,    972,  100, 1,      1,      12, 34,
      56,    750, 4, 0,      1, 1000, 1024, 3,   0x2345, 0x0805, 9,  27};
  EXPECT_EQ(header_words(e.data()), expect);
}

TEST_F(ProductFile, DateWords) {
  // The year counts from 1900. Whole seconds are cut toward zero but milliseconds are taken from
  // the floor, so -0.5 gives second 0 and -0.5 - (-1) = 0.5 s, or 500 ms. From -1.0 down, whole
  // seconds are negative and all seven words are 0.
  struct Row {
    double t;
    std::vector<unsigned> words;  // 7-13
  } rows[] = {
      {kNoonish + 0.75, {100, 1, 1, 12, 34, 56, 750}},
      {kNoonish + 0.9996, {100, 1, 1, 12, 34, 56, 999}},  // truncated
      {951868799.5, {100, 2, 29, 23, 59, 59, 500}},       // leap day
      {0.0, {70, 1, 1, 0, 0, 0, 0}},
      {-0.5, {70, 1, 1, 0, 0, 0, 500}},  // whole seconds 0, floor -1
      {-1.0, {0, 0, 0, 0, 0, 0, 0}},
      {-1.5, {0, 0, 0, 0, 0, 0, 0}},
      {kNaN, {70, 1, 1, 0, 0, 0, 0}},  // whole seconds 0, no fraction
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.t);
    product_fields f = base_fields();
    f.spectrum_time = r.t;
    const std::vector<unsigned> w = header_words(pack(f, {}).data());
    EXPECT_EQ(std::vector<unsigned>(w.begin() + kWordYear,
                                    w.begin() + kWordMillisecond + 1),
              r.words);
  }
  // For an infinite time only the millisecond word is pinned; the other date words are left open.
  product_fields f = base_fields();
  f.spectrum_time = kInf;
  EXPECT_EQ(header_words(pack(f, {}).data())[kWordMillisecond], 0u);
}

TEST_F(ProductFile, SpinPhaseWord) {
  // The phase is scaled by 4096, cut toward zero and wrapped to 12 bits. So -0.25 gives -1024,
  // which wraps to 3072, while -0.1 / 4096 is cut to 0 and not 4095. 1048576.5 scales to 2^32 +
  // 2048, more than 32 bits hold, and must still give 2048. 0xFFFF lies outside the 12-bit range,
  // so it can mark an invalid phase.
  struct Row {
    int valid;
    double phase;  // [spins]
    unsigned expect;
  } rows[] = {
      {0, 0.5, 0xFFFF},       {0, 0.0, 0xFFFF},    {1, 0.0, 0},
      {1, 1.25, 1024},        {1, -0.25, 3072},    {1, 0.99999, 4095},
      {1, -1.0 / 4096, 4095}, {1, -0.1 / 4096, 0}, {1, 1048576.5, 2048},
      {1, kNaN, 0},           {1, kInf, 0},        {1, -kInf, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.valid << " " << r.phase);
    product_fields f = base_fields();
    f.phase_valid = r.valid;
    f.spin_phase = r.phase;
    EXPECT_EQ(header_words(pack(f, {}).data())[kWordPhase], r.expect);
  }
}

TEST_F(ProductFile, SpanWord) {
  // The span is count x interval in ms, kept to 16 bits: 255 x 333 = 84915 is stored as 19379.
  struct Row {
    int count, interval;
    unsigned expect;
  } rows[] = {
      {5, kModeInterval[0], 1000},
      {5, kModeInterval[3], 335},
      {0, kModeInterval[0], 0},
      {255, kModeInterval[7], 84915 & 0xFFFF},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expect);
    product_fields f = base_fields();
    f.fft_count = r.count;
    f.fft_interval_ms = r.interval;
    EXPECT_EQ(header_words(pack(f, {}).data())[kWordSpan], r.expect);
  }
}

TEST_F(ProductFile, RecordOrderByFrameCode) {
  const double own[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Frame 2 renumbers the axes in a cycle, so the old 2, 3, 1 become the new 1, 2, 3. The new s23
  // and s13 are then the old s31 and s21, the conjugates of s13 and s12, which is why the
  // imaginary parts 9 and 5 change sign.
  const double sr2[9] = {2, 3, 1, 6, 7, 8, -9, 4, -5};
  for (int code = 0; code < 4; ++code) {
    SCOPED_TRACE(code);
    product_fields f = base_fields();
    f.frame_code = code;
    const std::vector<uint8_t> e = pack(f, counting_matrix());
    EXPECT_EQ(header_words(e.data())[kWordFrame], static_cast<unsigned>(code));
    for (int b = 0; b < kBands; ++b) {
      for (int k = 0; k < 9; ++k) {
        const double v = code == 2 ? sr2[k] : own[k];
        // The band offset grows the magnitude and keeps the sign: in band 2, -9 becomes -29.
        const double expect = v < 0 ? v - 10.0 * b : v + 10.0 * b;
        EXPECT_EQ(get_le_float(e.data() + kEntryHeaderBytes +
                               kEntryRecordBytes * b + kEntryValueBytes * k),
                  static_cast<float>(expect))
            << "band " << b << " position " << k + 1;
      }
    }
  }
}

TEST_F(ProductFile, WholeEntryBytes) {
  spectral_matrix m = {};
  m.band[0].p11 = 1.0;
  m.band[0].s13_im = -2.5;
  // Field 9 of band 26 is the last value of the entry, so this also pins where the records end.
  m.band[26].s13_im = 0.1;  // rounded to nearest: 0x3DCCCCCD
  product_fields f = base_fields();
  f.frame_code = 0;
  const std::vector<uint8_t> e = pack(f, m);
  ASSERT_EQ(e.size(), 1020u);
  const uint8_t header[48] = {
      0x32, 0x4C, 0x6A, 0x00, 0x00, 0x00, 0xCD, 0xAB, 0x01, 0x00, 0x07, 0x00,
      0xCC, 0x03, 0x64, 0x00, 0x01, 0x00, 0x01, 0x00, 0x0C, 0x00, 0x22, 0x00,
      0x38, 0x00, 0xEE, 0x02, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0xE8, 0x03,
      0x00, 0x04, 0x00, 0x00, 0x45, 0x23, 0x05, 0x08, 0x09, 0x00, 0x1B, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(e.begin(), e.begin() + 48),
            std::vector<uint8_t>(header, header + 48));
  std::vector<uint8_t> records(972, 0);
  const uint8_t one[4] = {0x00, 0x00, 0x80, 0x3F};
  const uint8_t minus_2_5[4] = {0x00, 0x00, 0x20, 0xC0};
  // Little-endian 0x3DCCCCCD; cutting instead of rounding would make the first byte 0xCC.
  const uint8_t tenth[4] = {0xCD, 0xCC, 0xCC, 0x3D};
  std::memcpy(&records[0], one, 4);
  std::memcpy(&records[32], minus_2_5, 4);
  // Each record is 36 bytes and its ninth float starts at byte 32, so this is offset 968, the last
  // four of the 972 bytes.
  std::memcpy(&records[26 * 36 + 32], tenth, 4);
  EXPECT_EQ(std::vector<uint8_t>(e.begin() + 48, e.end()), records);
}

TEST_F(ProductFile, WritesEntriesFromTheRunState) {
  // These become the calibration word, word6 and word10 of each entry written below.
  set_cal_version(3);
  set_archive_words(0x1111, 0x2222);
  spin_state s = {};
  s.srp_time = 100.0;
  s.spin_period = 4.0;
  s.phase_valid = 1;
  set_spin_state_for_test(s);

  const std::string out = path("product.bin");
  // Longer than the three entries, 3060 bytes, so old content left behind would show in the size.
  write_file(out, std::vector<uint8_t>(5000, 0x55));  // replaced on open
  ASSERT_EQ(open_product_file(out.c_str()), 0);
  EXPECT_EQ(product_file_is_open(), 1);
  // Bytes 4 and 5 form the status word, high byte first: 0x3004. The low byte is also the FFT
  // count, 4.
  const uint8_t work[kWorkCopyBytes] = {0x0A, 0, 0, 0, 0x30, 4};  // mode 3
  const spectral_matrix m = counting_matrix();
  write_product_record(work, kModeInterval[3], kNoonish + 0.5, 0.75, 2, m);
  write_product_record(work, kModeInterval[3], kNoonish + 1.5, -0.25, 1, m);
  // Phase validity is read from the spin state at each write, not at open, so changing it here
  // affects the third entry alone.
  s.phase_valid = 0;
  set_spin_state_for_test(s);
  write_product_record(work, kModeInterval[3], kNoonish + 2.5, 0.0, 1, m);
  EXPECT_EQ(close_product_file(), 0);
  EXPECT_EQ(product_file_is_open(), 0);
  EXPECT_EQ(product_file_failed(), 0);

  product_fields f;
  f.status_word = 0x3004;
  f.fft_count = 4;
  f.fft_interval_ms = kModeInterval[3];
  f.cal_version = 3;
  f.word6 = 0x1111;
  f.word10 = 0x2222;
  std::vector<uint8_t> expect;
  const struct {
    double t, phase;
    int valid, code;
  } entries[] = {{kNoonish + 0.5, 0.75, 1, 2},
                 {kNoonish + 1.5, -0.25, 1, 1},
                 {kNoonish + 2.5, 0.0, 0, 1}};
  for (const auto& x : entries) {
    f.spectrum_time = x.t;
    f.spin_phase = x.phase;
    f.phase_valid = x.valid;
    f.frame_code = x.code;
    // The expected bytes come from the same packing function, whose layout WholeEntryBytes pins.
    // This test is therefore about which values the writer gathers from its arguments and the run
    // state.
    const std::vector<uint8_t> one = pack(f, m);
    expect.insert(expect.end(), one.begin(), one.end());
  }
  const std::vector<uint8_t> got = read_file(out);
  ASSERT_EQ(got.size(), 3u * kEntryBytes);
  EXPECT_EQ(got, expect);
  EXPECT_EQ(header_words(&got[2 * kEntryBytes])[kWordPhase], 0xFFFFu);
}

TEST_F(ProductFile, OpeningTruncatesOrFails) {
  const std::string out = path("product.bin");
  write_file(out, std::vector<uint8_t>(5000, 0x55));
  ASSERT_EQ(open_product_file(out.c_str()), 0);
  EXPECT_EQ(close_product_file(), 0);
  // Nothing was written between open and close, so the empty file shows that the open itself
  // truncates.
  EXPECT_EQ(read_file(out).size(), 0u);

  EXPECT_EQ(open_product_file(path("no/such/dir/product.bin").c_str()), -1);
  EXPECT_EQ(product_file_is_open(), 0);
  // Without an open file an entry is dropped and nothing fails.
  const uint8_t work[kWorkCopyBytes] = {};
  write_product_record(work, 200, 0.0, 0.0, 0, counting_matrix());
  EXPECT_EQ(product_file_failed(), 0);
}

TEST_F(ProductFile, FailedWritesAreReported) {
  const uint8_t work[kWorkCopyBytes] = {0x0A, 0, 0, 0, 0x00, 5};
  const spectral_matrix m = counting_matrix();

  // A buffer's worth of entries reaches the device only at the close.
  ASSERT_EQ(open_product_file("/dev/full"), 0);
  // On /dev/full opening succeeds and writing fails for lack of space. 64 entries are 65280 bytes,
  // which must still fit in the buffer for the failure to stay hidden until the close; a smaller
  // buffer or a larger entry would break this.
  for (int i = 0; i < 64; ++i)
    write_product_record(work, 200, kNoonish, 0.0, 0, m);
  EXPECT_EQ(product_file_failed(), 0);
  EXPECT_EQ(close_product_file(), -1);
  // The failure outlives the close, so a caller can still ask for it; the next open clears it.
  EXPECT_EQ(product_file_failed(), 1);

  // Past the buffer the failed write itself is noticed.
  ASSERT_EQ(open_product_file("/dev/full"), 0);
  EXPECT_EQ(product_file_failed(), 0);
  // 200 entries are 204000 bytes, well past the buffer, so a write reaches the device before the
  // close. The close must report the failure as well.
  for (int i = 0; i < 200; ++i)
    write_product_record(work, 200, kNoonish, 0.0, 0, m);
  EXPECT_EQ(product_file_failed(), 1);
  EXPECT_EQ(close_product_file(), -1);

  // A reset closes a file that has failed and forgets the failure.
  ASSERT_EQ(open_product_file("/dev/full"), 0);
  for (int i = 0; i < 200; ++i)
    write_product_record(work, 200, kNoonish, 0.0, 0, m);
  ASSERT_EQ(product_file_failed(), 1);
  reset_product_file();
  EXPECT_EQ(product_file_is_open(), 0);
  EXPECT_EQ(product_file_failed(), 0);
  // With no file open, a close has nothing to do and succeeds.
  EXPECT_EQ(close_product_file(), 0);

  // A fresh file starts without the failure.
  ASSERT_EQ(open_product_file(path("product.bin").c_str()), 0);
  EXPECT_EQ(product_file_failed(), 0);
  write_product_record(work, 200, kNoonish, 0.0, 0, m);
  EXPECT_EQ(close_product_file(), 0);
  // Exactly one entry: nothing from the failed files is carried over into this one.
  EXPECT_EQ(read_file(path("product.bin")).size(), 1u * kEntryBytes);
}

}  // namespace

namespace {

TEST_F(ProductFile, WritingAheadGivesTheBytesOfWritingInStep) {
  // Entries that differ one from the next, more than the writer's ring
  // holds, so that it wraps; none, one and a few hundred entries too.
  const uint8_t work[kWorkCopyBytes] = {0x0A, 0, 0, 0, 0x00, 5};
  const spectral_matrix m = counting_matrix();
  for (int count : {0, 1, 255, 256, 257, 5000}) {
    SCOPED_TRACE(std::to_string(count) + " entries");
    std::vector<uint8_t> files[2];
    for (int ahead = 0; ahead < 2; ++ahead) {
      const std::string out = path(ahead ? "ahead.bin" : "step.bin");
      ASSERT_EQ(open_product_file(out.c_str()), 0);
      set_product_write_ahead(ahead);
      for (int i = 0; i < count; ++i)
        write_product_record(work, 200, kNoonish + i, 0.001 * i, i % 4, m);
      EXPECT_EQ(wait_product_writes(), 0);
      EXPECT_EQ(close_product_file(), 0);
      files[ahead] = read_file(out);
    }
    EXPECT_EQ(files[0].size(), static_cast<size_t>(count) * kEntryBytes);
    EXPECT_TRUE(files[0] == files[1]);
  }
  reset_product_file();
}

TEST_F(ProductFile, WritingAheadReportsAFailedWriteAfterTheWait) {
  const uint8_t work[kWorkCopyBytes] = {0x0A, 0, 0, 0, 0x00, 5};
  const spectral_matrix m = counting_matrix();
  ASSERT_EQ(open_product_file("/dev/full"), 0);
  set_product_write_ahead(1);
  // Past a piece, and then past the ring: packing stops at the failure
  // instead of waiting for room.
  for (int i = 0; i < 3000; ++i)
    write_product_record(work, 200, kNoonish, 0.0, 0, m);
  EXPECT_EQ(wait_product_writes(), 1);
  EXPECT_EQ(product_file_failed(), 1);
  EXPECT_EQ(close_product_file(), -1);
  // A reset forgets the failure and writes in step again.
  reset_product_file();
  EXPECT_EQ(product_file_failed(), 0);
  ASSERT_EQ(open_product_file("/dev/full"), 0);
  for (int i = 0; i < 200; ++i)
    write_product_record(work, 200, kNoonish, 0.0, 0, m);
  EXPECT_EQ(product_file_failed(), 1);
  EXPECT_EQ(close_product_file(), -1);
  reset_product_file();
}

}  // namespace
