// The fast path against the straightforward code it replaces. The
// table-driven spectral matrix and the once-per-packet rotation against the
// per-band computation, double for double (bit equality, never a
// tolerance): every FFT count with every gain case and power code, every
// phase byte, every mode and UDEF case, unit, random and degenerate
// calibrations in both frame-flag cases, changes of the calibration, power
// slots taken over by other FFT counts, and a few hundred thousand random
// packets before and after rotation. And ProcARX reading ahead in blocks
// against record-by-record reading: results, packets handed on, product
// bytes and the file position it leaves. The straightforward code is the
// yardstick of make bench (bench/reference/per_band.cc, per_record.cc).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bench/reference/per_band.h"
#include "bench/reference/per_record.h"
#include "input/archive_reader.h"
#include "output/product_file.h"
#include "quorl/packet.h"
#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "quorl/spectral_matrix.h"
#include "quorl/time_tag.h"
#include "reference/calibration.h"
#include "reference/spin_reference.h"
#include "spectral/decoding.h"
#include "spectral/fft_pipeline.h"
#include "spectral/frame.h"
#include "spectral/matrix_builder.h"
#include "spectral/screening.h"
#include "support/pipeline_state.h"
#include "support/run_program.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/calibration_writer.h"
#include "telemetry/fft_encoder.h"

namespace {

constexpr int kWorkBytes = 256;  // work copy [bytes]

// Random source of the tests: splitmix64, fixed seeds only.
struct random_bits {
  uint64_t state;  // of the sequence
};

// The next 64 random bits.
uint64_t next_bits(random_bits* r) {
  uint64_t z = (r->state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A random integer in 0..n-1.
int below(random_bits* r, int n) {
  return static_cast<int>(next_bits(r) % static_cast<uint64_t>(n));
}

uint8_t random_byte(random_bits* r) {
  return static_cast<uint8_t>(next_bits(r));
}

// A random double in [lo, hi).
double in_range(random_bits* r, double lo, double hi) {
  return lo + (hi - lo) * (static_cast<double>(next_bits(r) >> 11) /
                           9007199254740992.0);
}

calibration_table unit_calibration() {
  calibration_table t;
  for (int b = 0; b < kBands; ++b) {
    const double row[kCalColumns] = {1.0, 1.0, 0.0, 0.0, 0.0};
    for (int c = 0; c < kCalColumns; ++c) t.row[b][c] = row[c];
  }
  return t;
}

// Full-precision random factors of both signs in every column.
calibration_table random_calibration(uint64_t seed) {
  random_bits r{seed};
  calibration_table t;
  for (int b = 0; b < kBands; ++b) {
    t.row[b][0] = in_range(&r, 0.2, 3.0);
    for (int c = 1; c < kCalColumns; ++c) t.row[b][c] = in_range(&r, -2.0, 2.0);
  }
  return t;
}

// Zero, infinite, signed-zero, underflowing and overflowing factors, which
// the formulas carry into infinite and not-a-number powers and cross
// spectra. Every not-a-number they make is the processor's default one, so
// the bits of each result are fixed whatever the order of the operands.
// (A factor that is itself not-a-number would meet the default one in some
// products, and which of two not-a-numbers a multiplication passes on is
// the compiler's choice of operand order, not the formula's: such tables
// are compared end to end against the program built from the
// straightforward code, by make bench.)
calibration_table degenerate_calibration() {
  calibration_table t = random_calibration(99);
  t.row[3][0] = 0.0;  // col0 = 0
  t.row[5][1] = 0.0;  // shared c = 0
  t.row[5][2] = 0.0;
  t.row[7][3] = -t.row[7][1];  // spinning c2 = 0
  t.row[7][4] = -t.row[7][2];
  t.row[9][3] = t.row[9][1];  // spinning c3 = 0
  t.row[9][4] = t.row[9][2];
  t.row[11][0] = std::numeric_limits<double>::infinity();
  t.row[13][1] = std::numeric_limits<double>::infinity();  // c2 = inf - inf
  t.row[13][3] = -std::numeric_limits<double>::infinity();
  t.row[15][0] = -0.0;
  t.row[17][1] = 1e-300;  // |c|^2 underflows
  t.row[17][2] = 0.0;
  t.row[19][0] = 1e200;  // col0^2 overflows
  return t;
}

// Why two matrices differ: the first band and field whose bits differ.
std::string first_difference(const spectral_matrix& fast,
                             const spectral_matrix& straight) {
  static const char* const kFields[kBandFields] = {
      "p11",    "p22",    "p33",    "s12_re", "s12_im",
      "s23_re", "s23_im", "s13_re", "s13_im"};
  for (int b = 0; b < kBands; ++b) {
    const double f[kBandFields] = {
        fast.band[b].p11,    fast.band[b].p22,    fast.band[b].p33,
        fast.band[b].s12_re, fast.band[b].s12_im, fast.band[b].s23_re,
        fast.band[b].s23_im, fast.band[b].s13_re, fast.band[b].s13_im};
    const double s[kBandFields] = {
        straight.band[b].p11,    straight.band[b].p22,
        straight.band[b].p33,    straight.band[b].s12_re,
        straight.band[b].s12_im, straight.band[b].s23_re,
        straight.band[b].s23_im, straight.band[b].s13_re,
        straight.band[b].s13_im};
    for (int k = 0; k < kBandFields; ++k) {
      if (std::memcmp(&f[k], &s[k], sizeof f[k]) != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "band %d %s: %.17g, expected %.17g", b,
                      kFields[k], f[k], s[k]);
        return text;
      }
    }
  }
  return "";
}

// Fills every byte of a matrix with a marker, so that untouched and
// written fields can be told apart bit for bit.
void mark(spectral_matrix* m) { std::memset(m, 0xA5, sizeof *m); }

class FastPath : public testing::Test {
 protected:
  void SetUp() override {
    init_calibration();
    reset_matrix_tables();
  }
  void TearDown() override {
    init_calibration();
    reset_matrix_tables();
  }

  // What a failure names: the case, and its number when it has one.
  static std::string label(const char* what, int number) {
    return number < 0 ? what : std::string(what) + " " + std::to_string(number);
  }

  // Builds the matrix of work both ways and compares result and bits;
  // then turns both by angle and compares again. Returns false (after a
  // failure naming the case) at the first difference.
  static bool same_both_ways(const uint8_t* work, double angle,
                             const char* what, int number = -1) {
    spectral_matrix fast;
    spectral_matrix straight;
    mark(&fast);
    mark(&straight);
    const int fast_result = build_spectral_matrix(work, &fast);
    const int straight_result = per_band_spectral_matrix(work, &straight);
    if (fast_result != straight_result) {
      ADD_FAILURE() << label(what, number) << ": result " << fast_result
                    << ", expected " << straight_result;
      return false;
    }
    if (std::memcmp(&fast, &straight, sizeof fast) != 0) {
      ADD_FAILURE() << label(what, number) << ": "
                    << first_difference(fast, straight);
      return false;
    }
    rotate_matrix(&fast, angle);
    per_band_rotate_matrix(&straight, angle);
    if (std::memcmp(&fast, &straight, sizeof fast) != 0) {
      ADD_FAILURE() << label(what, number) << ", turned by " << angle << ": "
                    << first_difference(fast, straight);
      return false;
    }
    return true;
  }

  // A work copy of an FFT packet with UDEF0 set, status byte 4 and FFT
  // count n; payload bytes 0.
  static void make_work(int byte4, int n, uint8_t* work) {
    std::memset(work, 0, kWorkBytes);
    work[0] = 0x0A;  // source 1, UDEF0
    work[4] = static_cast<uint8_t>(byte4);
    work[5] = static_cast<uint8_t>(n);
  }
};

// The calibrations every exhaustive test runs under.
struct named_calibration {
  const char* name;
  calibration_table table;
};

const named_calibration* calibrations() {
  static const named_calibration kCalibrations[] = {
      {"unit", unit_calibration()},
      {"random", random_calibration(7)},
      {"degenerate", degenerate_calibration()},
  };
  return kCalibrations;
}
constexpr int kCalibrationCount = 3;

// Frame-flag cases of mode 0: de-spun, and spinning by byte 4 bit 3.
constexpr int kFrameCases[2] = {0x00, 0x08};

TEST_F(FastPath, PowersMatchForEveryFftCountGainCaseAndCode) {
  uint8_t work[kWorkBytes];
  for (int c = 0; c < kCalibrationCount; ++c) {
    const named_calibration& cal = calibrations()[c];
    set_cal_table(cal.table);
    for (int flag : kFrameCases)
      for (int gain = 0; gain < 4; ++gain)
        for (int n = 0; n < 256; ++n) {
          // Power blocks (bytes 6-86): across the 256 counts every band of
          // every component meets every power code. Phases stay at byte 0.
          make_work(flag | gain, n, work);
          for (int k = 6; k < 87; ++k)
            work[k] = static_cast<uint8_t>(n + 97 * gain + 29 * k + 131 * flag);
          char what[96];
          std::snprintf(what, sizeof what, "%s, byte 4 0x%02X, FFT count %d",
                        cal.name, flag | gain, n);
          if (!same_both_ways(work, 0.0, what)) return;
        }
  }
}

TEST_F(FastPath, EveryCodeInEveryBandForTypicalCounts) {
  // The full product of code, band and component for the counts that the
  // instrument sends and the edges 0 and 255, gain bit 1 clear and set.
  uint8_t work[kWorkBytes];
  const int counts[] = {0, 1, 2, 5, 8, 255};
  for (int c = 0; c < 2; ++c) {
    set_cal_table(calibrations()[c].table);
    for (int flag : kFrameCases)
      for (int gain : {0, 2})
        for (int n : counts)
          for (int j = 0; j < 256; ++j) {
            make_work(flag | gain, n, work);
            for (int k = 6; k < 87; ++k)
              work[k] = static_cast<uint8_t>(j + 85 * k);
            char what[96];
            std::snprintf(what, sizeof what,
                          "%s, byte 4 0x%02X, FFT count %d, codes from %d",
                          calibrations()[c].name, flag | gain, n, j);
            if (!same_both_ways(work, 0.0, what)) return;
          }
  }
}

TEST_F(FastPath, AnglesMatchForEveryPhaseByte) {
  uint8_t work[kWorkBytes];
  random_bits r{11};
  for (int c = 0; c < kCalibrationCount; ++c) {
    set_cal_table(calibrations()[c].table);
    for (int flag : kFrameCases)
      for (int j = 0; j < 256; ++j) {
        // Phase blocks (bytes 87-167): every band of every pair meets
        // every phase byte across j; random powers.
        make_work(flag, 5, work);
        for (int k = 6; k < 87; ++k) work[k] = random_byte(&r);
        for (int k = 87; k < 168; ++k)
          work[k] = static_cast<uint8_t>(j + 7 * k);
        char what[96];
        std::snprintf(what, sizeof what, "%s, byte 4 0x%02X, phases from %d",
                      calibrations()[c].name, flag, j);
        if (!same_both_ways(work, 1.8725, what)) return;
      }
  }
}

TEST_F(FastPath, EveryModeUdefCaseAndStatusBit) {
  // All 256 values of byte 4 (modes 0-7 with their absent components and
  // pairs, the frame flags, both gain bits, the unused bits 2 and 7) and
  // the four UDEF cases; UDEF0 clear leaves both matrices untouched.
  uint8_t work[kWorkBytes];
  random_bits r{23};
  for (int c = 0; c < kCalibrationCount; ++c) {
    set_cal_table(calibrations()[c].table);
    for (int byte4 = 0; byte4 < 256; ++byte4)
      for (int udef = 0; udef < 4; ++udef) {
        make_work(byte4, below(&r, 256), work);
        for (int k = 6; k < kWorkBytes; ++k) work[k] = random_byte(&r);
        work[0] = static_cast<uint8_t>(0x08 | (udef << 1));
        char what[96];
        std::snprintf(what, sizeof what, "%s, byte 4 0x%02X, UDEF %d",
                      calibrations()[c].name, byte4, udef);
        if (!same_both_ways(work, in_range(&r, -10.0, 10.0), what)) return;
      }
  }
}

TEST_F(FastPath, RandomPacketsBeforeAndAfterRotation) {
  // Runs of one (FFT count, gain) key, long enough to fill a power slot
  // whole or short enough to keep it filling, from a pool of six keys (more
  // than the slots) or at random; the calibration changes every 25,000
  // packets; angles of every frame case, including 0 and no turn at all.
  constexpr int kPackets = 200000;
  const calibration_table tables[] = {unit_calibration(), random_calibration(3),
                                      degenerate_calibration(),
                                      random_calibration(4)};
  const int pool[6] = {0, 1, 5, 8, 100, 255};
  const double angles[] = {0.0,
                           6.28318 * 107.25 / 360,
                           (107.25 / 360 - 0.3) * 6.28318,
                           -6.28318 * 1.25,
                           6.28318,
                           1e10,
                           -0.0,
                           std::numeric_limits<double>::infinity()};
  random_bits r{20240601};
  uint8_t work[kWorkBytes];
  int n = 0;
  int gain = 0;
  int run = 0;  // packets left of the key's run
  for (int p = 0; p < kPackets; ++p) {
    if (p % 25000 == 0) set_cal_table(tables[(p / 25000) % 4]);
    if (run == 0) {
      n = below(&r, 2) ? pool[below(&r, 6)] : below(&r, 256);
      gain = below(&r, 4);
      run = below(&r, 8) == 0 ? 1 + below(&r, 200) : 1 + below(&r, 8);
    }
    --run;
    make_work((random_byte(&r) & 0xFC) | gain, n, work);
    for (int k = 6; k < kWorkBytes; ++k) work[k] = random_byte(&r);
    work[0] = static_cast<uint8_t>(random_byte(&r) | 0x02);  // UDEF0 set
    const int a = below(&r, 10);
    const double angle = a < 8 ? angles[a] : in_range(&r, -40.0, 40.0);
    if (!same_both_ways(work, angle, "random packet", p)) return;
  }
}

TEST_F(FastPath, TablesFollowEveryChangeOfTheCalibration) {
  uint8_t work[kWorkBytes];
  random_bits r{5};
  make_work(0x08, 5, work);
  for (int k = 6; k < kWorkBytes; ++k) work[k] = random_byte(&r);
  spectral_matrix before;
  set_cal_table(random_calibration(1));
  ASSERT_EQ(build_spectral_matrix(work, &before), 1);

  // A new table through set_cal_table: the matrix follows it.
  set_cal_table(random_calibration(2));
  spectral_matrix after;
  ASSERT_EQ(build_spectral_matrix(work, &after), 1);
  EXPECT_NE(std::memcmp(&before, &after, sizeof before), 0);
  EXPECT_TRUE(same_both_ways(work, 0.5, "after set_cal_table"));

  // Back to unit calibration.
  init_calibration();
  EXPECT_TRUE(same_both_ways(work, 0.5, "after init_calibration"));

  // A calibration file read whole, and one rejected after three of its
  // rows were stored: the tables follow the table either way.
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/cal.txt";
  const calibration_table file_table = random_calibration(8);
  ASSERT_EQ(write_calibration_file(path.c_str(), file_table.row, 4), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_calibration(path.c_str()), 4);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(same_both_ways(work, 0.5, "after read_calibration"));

  init_calibration();
  std::string text = calibration_file_text(random_calibration(9).row, 5);
  // Keep the header and the first three rows.
  size_t end = text.find("#END\n") + 5;
  for (int row = 0; row < 3; ++row) end = text.find('\n', end) + 1;
  write_text(path, text.substr(0, end));
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_calibration(path.c_str()), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_cal_table().row[2][0], random_calibration(9).row[2][0]);
  EXPECT_TRUE(same_both_ways(work, 0.5, "after a rejected file"));
  remove_temp_dir(dir);

  // A reset forgets the tables; the next packet builds them again.
  reset_matrix_tables();
  EXPECT_TRUE(same_both_ways(work, 0.5, "after reset_matrix_tables"));
}

TEST_F(FastPath, RotateAboutAxis1TurnsOneRecordAsPerBand) {
  random_bits r{31};
  for (int k = 0; k < 1000; ++k) {
    band_record fast;
    fast.p11 = in_range(&r, 0.0, 5.0);
    fast.p22 = in_range(&r, 0.0, 5.0);
    fast.p33 = in_range(&r, 0.0, 5.0);
    fast.s12_re = in_range(&r, -5.0, 5.0);
    fast.s12_im = in_range(&r, -5.0, 5.0);
    fast.s23_re = in_range(&r, -5.0, 5.0);
    fast.s23_im = in_range(&r, -5.0, 5.0);
    fast.s13_re = in_range(&r, -5.0, 5.0);
    fast.s13_im = in_range(&r, -5.0, 5.0);
    band_record straight = fast;
    const double angle = in_range(&r, -20.0, 20.0);
    EXPECT_EQ(rotate_about_axis1(&fast, angle), 1);
    EXPECT_EQ(per_band_rotate(&straight, angle), 1);
    ASSERT_EQ(std::memcmp(&fast, &straight, sizeof fast), 0)
        << "angle " << angle;
  }
}

using Bytes = std::vector<uint8_t>;

// What one run over an archive file gave.
struct archive_run {
  int result;       // ProcARX's
  long position;    // file position it left
  std::string out;  // standard output
  Bytes product;    // product file
};

class ArchiveReadAhead : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override { remove_temp_dir(dir_); }

  // Runs reader (ProcARX or the straightforward loop) over bytes from a
  // fresh start of the run state, with verbosity 0x02 and the window
  // start_sod..end_sod, writing a product file.
  archive_run run(int (*reader)(FILE*), const Bytes& bytes, int start_sod,
                  int end_sod) {
    reset_pipeline_state();
    run_options o = get_run_options();
    o.verbosity = kVerbosePacket;
    o.start_sod = start_sod;
    o.end_sod = end_sod;
    set_run_options(o);
    const std::string path = dir_ + "/day.arx";
    const std::string product = dir_ + "/day.bin";
    write_file(path, bytes);
    FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(open_product_file(product.c_str()), 0);
    archive_run r;
    testing::internal::CaptureStdout();
    r.result = reader(file);
    r.out = testing::internal::GetCapturedStdout();
    r.position = std::ftell(file);
    std::fclose(file);
    EXPECT_EQ(close_product_file(), 0);
    r.product = read_file(product);
    return r;
  }

  // Both readers over bytes; every result must agree.
  void expect_same_runs(const Bytes& bytes, int start_sod = 0,
                        int end_sod = 86400) {
    const archive_run fast = run(ProcARX, bytes, start_sod, end_sod);
    const archive_run straight =
        run(per_record_proc_arx, bytes, start_sod, end_sod);
    EXPECT_EQ(fast.result, straight.result);
    EXPECT_EQ(fast.position, straight.position);
    EXPECT_EQ(fast.out, straight.out);
    EXPECT_TRUE(fast.product == straight.product)
        << "product files of " << fast.product.size() << " and "
        << straight.product.size() << " bytes differ";
  }

  std::string dir_;
};

// An archive record at second s of 2001-01-01 (or with an undefined time,
// before 1970) with a payload of the given 16-bit words: a mode 0 FFT
// packet for 82 words, other lengths filled with bytes that ProcFFT drops
// or takes as they come.
Bytes archive_record_at(int s, bool undefined, int payload_words,
                        random_bits* r) {
  archive_fields f;
  if (undefined) f.year = 60;
  f.hour = s / 3600;
  f.minute = s / 60 % 60;
  f.second = s % 60;
  f.millisecond = undefined ? 0 : static_cast<unsigned>(below(r, 1000));
  f.master_clock = static_cast<unsigned>(below(r, 65536));
  f.udef_flags = static_cast<unsigned>(below(r, 4));
  f.word6 = static_cast<unsigned>(below(r, 65536));
  if (payload_words == 82) {
    fft_packet_recipe p;
    p.fft_count = 1 + below(r, 8);
    p.frame_flag = below(r, 2);
    for (int c = 0; c < 3; ++c)
      for (int b = 0; b < kBands; ++b) {
        p.power[c][b] = random_byte(r);
        p.phase[c][b] = random_byte(r);
      }
    const Bytes packet = encode_fft_packet(p);
    f.payload.assign(packet.begin() + 4, packet.end());
  } else {
    for (int k = 0; k < 2 * payload_words; ++k)
      f.payload.push_back(random_byte(r));
  }
  return encode_archive_record(f);
}

// Records across several read blocks: mostly FFT packets, with records
// without payload, the largest packets (2046 words), odd lengths and
// undefined times, so that records and headers straddle the block
// boundaries.
Bytes archive_file(int records, uint64_t seed) {
  random_bits r{seed};
  Bytes bytes;
  for (int k = 0; k < records; ++k) {
    const int pick = below(&r, 20);
    const int words = pick == 0   ? 0
                      : pick == 1 ? 2046
                      : pick == 2 ? 1 + below(&r, 300)
                                  : 82;
    const Bytes record =
        archive_record_at(36000 + k, below(&r, 30) == 0, words, &r);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

TEST_F(ArchiveReadAhead, WholeFileAsRecordByRecord) {
  expect_same_runs(archive_file(900, 1));
}

TEST_F(ArchiveReadAhead, EveryEndAsRecordByRecord) {
  const Bytes good = archive_file(700, 2);
  archive_fields bad_version;
  bad_version.version = 2;
  bad_version.payload = Bytes(164, 0x11);
  archive_fields too_long;
  too_long.payload_words = 2047;
  const Bytes version_record = encode_archive_record(bad_version);
  const Bytes long_record = encode_archive_record(too_long);
  struct Row {
    const char* what;
    Bytes bytes;
    int start_sod, end_sod;
  } rows[] = {
      {"window start and end inside the file", good, 36100, 36500},
      {"a version 2 record after 300 records", {}, 0, 86400},
      {"a record too long after 500 records", {}, 0, 86400},
      {"payload cut short", Bytes(good.begin(), good.end() - 100), 0, 86400},
      {"header cut short", {}, 0, 86400},
  };
  const Bytes first300 = archive_file(300, 2);
  rows[1].bytes = first300;
  rows[1].bytes.insert(rows[1].bytes.end(), version_record.begin(),
                       version_record.end());
  rows[1].bytes.insert(rows[1].bytes.end(), good.begin(), good.end());
  rows[2].bytes = archive_file(500, 2);
  rows[2].bytes.insert(rows[2].bytes.end(), long_record.begin(),
                       long_record.end());
  rows[2].bytes.insert(rows[2].bytes.end(), good.begin(), good.end());
  rows[4].bytes = good;
  rows[4].bytes.insert(rows[4].bytes.end(), version_record.begin(),
                       version_record.begin() + 40);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    expect_same_runs(row.bytes, row.start_sod, row.end_sod);
  }
}

TEST_F(FastPath, WholeSlotsGiveThePerBandMatrix) {
  // Long runs of one (FFT count, gain) key, so that its power slot is
  // filled whole after its first packets and the rest take the path of
  // whole slots: random payloads in every mode (absent components and
  // pairs), both frame flags, under each calibration. Every matrix is the
  // per-band one, bit for bit.
  struct key {
    int fft_count;
    int gain;
  };
  const key keys[] = {{5, 0}, {5, 2}, {1, 3}, {8, 1}, {0, 0}, {255, 2}};
  const calibration_table tables[] = {
      unit_calibration(), random_calibration(21), degenerate_calibration()};
  random_bits r{4242};
  uint8_t work[kWorkBytes];
  for (int t = 0; t < 3; ++t) {
    set_cal_table(tables[t]);
    for (const key& k : keys) {
      int plain_seen[2] = {0, 0};  // matrices that said 0, 1
      for (int p = 0; p < 400; ++p) {
        make_work((random_byte(&r) & 0xFC) | k.gain, k.fft_count, work);
        for (int j = 6; j < kWorkBytes; ++j) work[j] = random_byte(&r);
        work[0] = static_cast<uint8_t>(random_byte(&r) | 0x02);  // UDEF0
        spectral_matrix fast;
        spectral_matrix straight;
        mark(&fast);
        mark(&straight);
        int plain = -1;
        ASSERT_EQ(build_spectral_matrix_plain(work, &fast, &plain), 1);
        ASSERT_EQ(per_band_spectral_matrix(work, &straight), 1);
        ASSERT_EQ(std::memcmp(&fast, &straight, sizeof fast), 0)
            << "table " << t << ", FFT count " << k.fft_count << ", gain "
            << k.gain << ", packet " << p << ": "
            << first_difference(fast, straight);
        ASSERT_TRUE(plain == 0 || plain == 1);
        ++plain_seen[plain];
      }
      // Unit and random tables make plain matrices only (FFT count 0 with
      // infinite powers, and magnitudes from infinity times the 0.0 of an
      // absent component); the degenerate table's whole slots hold 0/0
      // powers and take the not-a-number path.
      if (t < 2) {
        EXPECT_EQ(plain_seen[0], 0);
      }
    }
  }
}

TEST_F(FastPath, PlainMatricesTurnAsThePerBandRotation) {
  // Matrices whose not-a-numbers are all the processor's default one (unit
  // and random calibrations, and the degenerate one's packets without a
  // 0/0 power: infinite powers and magnitudes) say so,
  // and the turn with its factors taken once gives the per-band rotation's
  // bits for every angle, a not-a-number or infinite one included. A
  // calibration with a not-a-number in it makes no plain matrix.
  const calibration_table tables[] = {
      unit_calibration(), random_calibration(12), degenerate_calibration()};
  const double angles[] = {0.0,
                           -0.0,
                           1.8725,
                           -6.28318 * 1.25,
                           1e10,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  random_bits r{777};
  uint8_t work[kWorkBytes];
  for (int t = 0; t < 3; ++t) {
    set_cal_table(tables[t]);
    int plain_count = 0;
    for (int p = 0; p < 20000; ++p) {
      make_work((random_byte(&r) & 0xFC) | below(&r, 4), below(&r, 256), work);
      for (int k = 6; k < kWorkBytes; ++k) work[k] = random_byte(&r);
      work[0] = static_cast<uint8_t>(random_byte(&r) | 0x02);  // UDEF0 set
      spectral_matrix fast;
      spectral_matrix straight;
      int plain = -1;
      ASSERT_EQ(build_spectral_matrix_plain(work, &fast, &plain), 1);
      ASSERT_EQ(per_band_spectral_matrix(work, &straight), 1);
      ASSERT_EQ(std::memcmp(&fast, &straight, sizeof fast), 0)
          << "packet " << p << ": " << first_difference(fast, straight);
      ASSERT_TRUE(plain == 0 || plain == 1);
      if (!plain) continue;
      ++plain_count;
      const int a = below(&r, 8);
      const double angle = a < 7 ? angles[a] : in_range(&r, -40.0, 40.0);
      rotate_matrix_plain(&fast, angle);
      per_band_rotate_matrix(&straight, angle);
      ASSERT_EQ(std::memcmp(&fast, &straight, sizeof fast), 0)
          << "packet " << p << ", turned by " << angle << ": "
          << first_difference(fast, straight);
    }
    // The degenerate table's 0/0 powers make some matrices not plain.
    if (t < 2)
      EXPECT_EQ(plain_count, 20000);
    else
      EXPECT_GT(plain_count, 1000);
  }
  calibration_table with_nan = random_calibration(13);
  with_nan.row[4][2] = std::numeric_limits<double>::quiet_NaN();
  set_cal_table(with_nan);
  make_work(0x00, 5, work);
  spectral_matrix m;
  int plain = -1;
  ASSERT_EQ(build_spectral_matrix_plain(work, &m, &plain), 1);
  EXPECT_EQ(plain, 0);
}

}  // namespace
