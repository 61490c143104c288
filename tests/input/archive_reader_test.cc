// Packet archive reader: the packet built from each record, the record
// time, records passed over or refused and where each leaves the file, and
// the ProcARX loop with its start/end window, undefined times, its ends and
// a failing product file.
#include "input/archive_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "output/product_file.h"
#include "quorl/packet.h"
#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "support/pipeline_state.h"
#include "support/run_program.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/fft_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 2001-01-01T00:00:00 UTC [s].
constexpr double kDay = 978307200.0;

// The payload of a mode 0 FFT packet as an archive stores it: the packet
// from byte 4 on (status word, then the exchanged byte pairs).
Bytes fft_payload(int fft_count = 1) {
  fft_packet_recipe recipe;
  recipe.fft_count = fft_count;
  const Bytes packet = encode_fft_packet(recipe);
  return Bytes(packet.begin() + 4, packet.end());
}

// An archive record of a mode 0 FFT packet at hh:mm:ss on 2001-01-01.
Bytes fft_record(int hour, int minute, int second, unsigned master_clock = 0) {
  archive_fields f;
  f.hour = hour;
  f.minute = minute;
  f.second = second;
  f.master_clock = master_clock;
  f.payload = fft_payload();
  return encode_archive_record(f);
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A stream that gives the first `good` bytes of `bytes` and then fails
// every read, as a disk with a bad sector does.
struct failing_source {
  const Bytes* bytes;
  size_t good;
  size_t at;
};

ssize_t read_until_failure(void* cookie, char* buffer, size_t size) {
  failing_source* s = static_cast<failing_source*>(cookie);
  if (s->at >= s->good) {
    errno = EIO;
    return -1;
  }
  const size_t n = std::min(size, s->good - s->at);
  std::memcpy(buffer, s->bytes->data() + s->at, n);
  s->at += n;
  return static_cast<ssize_t>(n);
}

FILE* open_failing_stream(failing_source* source) {
  cookie_io_functions_t io = {};
  io.read = read_until_failure;
  return fopencookie(source, "rb", io);
}

class ArchiveReader : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    reset_pipeline_state();
  }
  void TearDown() override {
    if (file_) std::fclose(file_);
    if (product_file_is_open()) close_product_file();
    remove_temp_dir(dir_);
  }
  FILE* open_bytes(const Bytes& bytes) {
    if (file_) std::fclose(file_);
    const std::string path = dir_ + "/day.arx";
    write_file(path, bytes);
    file_ = std::fopen(path.c_str(), "rb");
    return file_;
  }
  void set_window(int verbosity, int start_sod, int end_sod) {
    run_options o = get_run_options();
    o.verbosity = verbosity;
    o.start_sod = start_sod;
    o.end_sod = end_sod;
    set_run_options(o);
  }
  std::string dir_;
  FILE* file_ = nullptr;
};

TEST_F(ArchiveReader, BuildsPacketBytesZeroToThreeAndKeepsThePayload) {
  struct Row {
    unsigned udef_flags;  // header byte 33
    uint8_t byte0;        // 2 x flags + 8, modulo 256
  } rows[] = {
      {0, 0x08},     // source 1, no flags
      {1, 0x0A},     // UDEF0
      {2, 0x0C},     // UDEF1
      {3, 0x0E},     // both
      {0xFF, 0x06},  // the whole byte is doubled: 518 modulo 256
  };
  Bytes payload;
  for (int i = 0; i < 164; ++i) payload.push_back(static_cast<uint8_t>(i));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.udef_flags);
    archive_fields f;
    f.udef_flags = r.udef_flags;
    f.master_clock = 0xABCD;
    f.word6 = 0x1234;
    f.word10 = 0xFEDC;
    f.payload = payload;   // 82 words
    f.unread_fill = 0xA5;  // bytes the reader must not look at
    FILE* file = open_bytes(encode_archive_record(f));
    uint8_t packet[kMaxPacketBytes];
    double time = 0.0;
    ASSERT_EQ(read_archive_record(file, kMaxPacketBytes, packet, &time), 168);
    Bytes expected = {r.byte0, 0x00, 0xAB, 0xCD};
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(Bytes(packet, packet + 168), expected);
    EXPECT_EQ(archive_word6(), 0x1234u);
    EXPECT_EQ(archive_word10(), 0xFEDCu);
    EXPECT_EQ(time, kDay);
  }
}

TEST_F(ArchiveReader, RecordTimeFromCalendarFieldsAndMilliseconds) {
  struct Row {
    const char* what;
    int year, month, day, hour, minute, second;
    unsigned millisecond;
    double time;  // [s]
  } rows[] = {
      {"2001-01-01", 101, 1, 1, 0, 0, 0, 0, kDay},
      {"250 ms", 101, 1, 1, 0, 0, 0, 250, kDay + 0.25},
      {"the largest millisecond field", 101, 1, 1, 0, 0, 0, 65535,
       kDay + 65.535},
      {"10:30:15.5", 101, 1, 1, 10, 30, 15, 500, kDay + 37815.5},
      {"month 13 is January of the next year", 100, 13, 1, 0, 0, 0, 0, kDay},
      {"1970-01-01", 70, 1, 1, 0, 0, 0, 0, 0.0},
      {"1969: undefined", 69, 12, 31, 23, 59, 59, 0, -1.0},
      {"1969 with milliseconds", 69, 6, 1, 0, 0, 0, 500, -0.5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    archive_fields f;
    f.year = r.year;
    f.month = r.month;
    f.day = r.day;
    f.hour = r.hour;
    f.minute = r.minute;
    f.second = r.second;
    f.millisecond = r.millisecond;
    f.payload = {0, 0};
    f.unread_fill = 0xFF;  // high bytes of the calendar words are not read
    FILE* file = open_bytes(encode_archive_record(f));
    uint8_t packet[8];
    double time = 12345.0;
    ASSERT_EQ(read_archive_record(file, 8, packet, &time), 6);
    EXPECT_EQ(time, r.time);
  }
}

TEST_F(ArchiveReader, PassesOverRecordsWithoutPayloadWhateverTheirVersion) {
  archive_fields empty_bad;
  empty_bad.version = 7;
  empty_bad.payload_words = 0;
  archive_fields empty_good;
  empty_good.payload_words = 0;
  archive_fields real;
  real.second = 9;
  real.payload = {0x11, 0x22};
  const Bytes bytes =
      concat({encode_archive_record(empty_bad),
              encode_archive_record(empty_good), encode_archive_record(real)});
  FILE* file = open_bytes(bytes);
  uint8_t packet[16];
  double time = 0.0;
  ASSERT_EQ(read_archive_record(file, 16, packet, &time), 6);
  EXPECT_EQ(time, kDay + 9.0);
  EXPECT_EQ(packet[4], 0x11);
  EXPECT_EQ(packet[5], 0x22);
  EXPECT_EQ(std::ftell(file), static_cast<long>(bytes.size()));
  EXPECT_EQ(read_archive_record(file, 16, packet, &time), -1);
}

TEST_F(ArchiveReader, PacketLengthBoundAndWhereEachFailureLeavesTheFile) {
  struct Row {
    const char* what;
    Bytes bytes;
    int max_length;
    int result;
    long position;  // read position afterwards [bytes]
  } rows[] = {
      {"an empty file", {}, kMaxPacketBytes, -1, 0},
      {"a header cut after 63 bytes", Bytes(63, 0), kMaxPacketBytes, -1, 63},
      {"2046 words fill the 4096-byte packet",
       {},
       kMaxPacketBytes,
       4096,
       64 + 4092},
      {"2047 words are one word too many", {}, kMaxPacketBytes, -2, 64},
      {"the limit is the caller's room", {}, 4095, -2, 64},
      {"version 2", {}, kMaxPacketBytes, -3, 64},
      {"payload cut 1 byte short", {}, kMaxPacketBytes, -4, 64 + 163},
  };
  archive_fields f;
  f.payload = Bytes(4092, 0x77);
  rows[2].bytes = encode_archive_record(f);
  f.payload = Bytes(4094, 0x77);
  rows[3].bytes = encode_archive_record(f);
  rows[4].bytes = rows[2].bytes;
  f.payload = Bytes(164, 0x77);
  f.version = 2;
  rows[5].bytes = encode_archive_record(f);
  f.version = 1;
  rows[6].bytes = encode_archive_record(f);
  rows[6].bytes.pop_back();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    set_archive_words(0x1111, 0x2222);
    FILE* file = open_bytes(r.bytes);
    uint8_t packet[kMaxPacketBytes];
    double time = 0.0;
    EXPECT_EQ(read_archive_record(file, r.max_length, packet, &time), r.result);
    EXPECT_EQ(std::ftell(file), r.position);
    if (r.result == -3) {
      // A record of the wrong version passes nothing through.
      EXPECT_EQ(archive_word6(), 0x1111u);
      EXPECT_EQ(archive_word10(), 0x2222u);
    }
  }
}

TEST_F(ArchiveReader, WindowRunsThroughTheFirstRecordPastItsEnd) {
  // -s 10:00:00 -e 11:00:00
  set_window(kVerbosePacket, 36000, 39600);
  const std::vector<Bytes> records = {
      fft_record(9, 59, 59, 1), fft_record(10, 0, 0, 2),
      fft_record(10, 30, 0, 3), fft_record(11, 0, 0, 4),
      fft_record(9, 0, 0, 5),   fft_record(11, 0, 1, 6),
      fft_record(10, 15, 0, 7),
  };
  FILE* file = open_bytes(concat(records));
  testing::internal::CaptureStdout();
  EXPECT_EQ(ProcARX(file), 0);
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "ProcFFT: Pkt time 2001/01/01 10:00:00.000000, MC count    2, VS 0, "
      "spinphase  0.0000, FFT count  1\n"
      "ProcFFT: Pkt time 2001/01/01 10:30:00.000000, MC count    3, VS 0, "
      "spinphase  0.0000, FFT count  1\n"
      "ProcFFT: Pkt time 2001/01/01 11:00:00.000000, MC count    4, VS 0, "
      "spinphase  0.0000, FFT count  1\n"
      "ProcFFT: Pkt time 2001/01/01 11:00:01.000000, MC count    6, VS 0, "
      "spinphase  0.0000, FFT count  1\n");
  EXPECT_EQ(packets_output(), 4);
  // The record after the one that stopped the loop is never read.
  EXPECT_EQ(std::ftell(file), static_cast<long>(6 * records[0].size()));
}

TEST_F(ArchiveReader, DefaultWindowReadsToTheEndOfTheFile) {
  FILE* file = open_bytes(concat(
      {fft_record(0, 0, 0), fft_record(23, 59, 59), fft_record(12, 0, 0)}));
  EXPECT_EQ(ProcARX(file), -1);
  EXPECT_EQ(packets_output(), 3);
}

TEST_F(ArchiveReader, UndefinedTimeIsReportedAndPassedOver) {
  archive_fields undefined;
  undefined.year = 69;
  undefined.master_clock = 0x1234;
  undefined.udef_flags = 1;
  undefined.payload = fft_payload(0x52);  // status word 0x0052
  // Before 1970 too, but half a second more: a defined time of -0.5 s.
  archive_fields half = undefined;
  half.millisecond = 500;
  half.master_clock = 0x0003;
  archive_fields late = undefined;
  late.year = 101;
  late.hour = 12;
  late.master_clock = 0x0005;
  const Bytes bytes = concat(
      {encode_archive_record(undefined), encode_archive_record(undefined),
       encode_archive_record(half), encode_archive_record(late)});
  const char kUndefinedLine[] =
      "ProcARX: Pkt time undefined  ZUB Master Clock 0x1234, UDEF0 1  UDEF1 0  "
      "FFT Status Word 0x0052\n";

  // With an end of window at 0 s, an undefined time would stop the loop if
  // it took part in the window test.
  set_window(kVerbosePacket, 0, 0);
  FILE* file = open_bytes(bytes);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ProcARX(file), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(kUndefinedLine) + kUndefinedLine +
                "ProcFFT: Pkt time 1970/01/01 00:00:00.500000, MC count    3, "
                "VS 0, spinphase  0.0000, FFT count 82\n"
                "ProcFFT: Pkt time 2001/01/01 12:00:00.000000, MC count    5, "
                "VS 0, spinphase  0.0000, FFT count 82\n");
  EXPECT_EQ(packets_output(), 2);

  reset_run_state();
  // Every other diagnostic bit that this path could print under.
  set_window(kVerboseSrp | kVerboseHk | kVerboseTelemetry, 0, 86400);
  file = open_bytes(bytes);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ProcARX(file), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(packets_output(), 2);
  EXPECT_EQ(packets_skipped(), 0);
}

TEST_F(ArchiveReader, BadRecordEndsTheLoopAfterTheGoodOnes) {
  archive_fields bad;
  bad.version = 0;
  bad.payload = fft_payload();
  const Bytes good = fft_record(1, 0, 0);
  FILE* file =
      open_bytes(concat({good, good, encode_archive_record(bad), good}));
  EXPECT_EQ(ProcARX(file), -3);
  EXPECT_EQ(packets_output(), 2);
  EXPECT_EQ(std::ftell(file), static_cast<long>(2 * good.size() + 64));

  Bytes cut = good;
  cut.resize(100);
  file = open_bytes(concat({good, cut}));
  EXPECT_EQ(ProcARX(file), -4);
  EXPECT_EQ(packets_output(), 3);
}

TEST_F(ArchiveReader, StopsOnceTheProductFileHasFailed) {
  // A device that takes no bytes: the write that overflows the product
  // file's buffer fails.
  ASSERT_EQ(open_product_file("/dev/full"), 0);
  const Bytes good = fft_record(1, 0, 0);
  std::vector<Bytes> records(200, good);
  FILE* file = open_bytes(concat(records));
  EXPECT_EQ(ProcARX(file), 0);
  EXPECT_EQ(product_file_failed(), 1);
  const long read = std::ftell(file);
  EXPECT_LT(read, static_cast<long>(200 * good.size()));
  EXPECT_EQ(read % static_cast<long>(good.size()), 0);
  // Every record read was handed on; the failing one was the last.
  EXPECT_EQ(packets_output(), read / static_cast<long>(good.size()));
  EXPECT_EQ(close_product_file(), -1);
}

// A read that fails at any offset ends the loop as the end of the file
// does, or as a cut record, after every complete record before it; the
// stream keeps its error indicator, by which the run tells the failure
// from the end of the file.
TEST_F(ArchiveReader, AReadFailingAtAnyOffsetLeavesTheStreamInError) {
  const Bytes record = fft_record(1, 0, 0);
  const Bytes bytes = concat({record, record, record});
  for (size_t good = 0; good <= bytes.size(); ++good) {
    SCOPED_TRACE(good);
    reset_run_state();
    failing_source source = {&bytes, good, 0};
    FILE* file = open_failing_stream(&source);
    ASSERT_NE(file, nullptr);
    const size_t inside = good % record.size();  // [bytes]
    const int expected = inside < 64 ? -1 : -4;  // header 64 bytes
    EXPECT_EQ(ProcARX(file), expected);
    EXPECT_EQ(packets_output(), static_cast<int>(good / record.size()));
    EXPECT_NE(std::ferror(file), 0);
    std::fclose(file);
  }
}

}  // namespace
