// The archive path end to end: quorl run as a program on a small archive
// built with the project's encoders; status, standard output, standard
// error and the product file compared exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorl/bytes.h"
#include "quorl/product_layout.h"
#include "quorl/spectral_matrix.h"
#include "quorl/version.h"
#include "support/run_program.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/fft_encoder.h"

namespace {

// The archive payload of an FFT packet: everything after the 4 header
// bytes that the reader builds itself.
std::vector<uint8_t> payload_of(const fft_packet_recipe& recipe) {
  const std::vector<uint8_t> packet = encode_fft_packet(recipe);
  return std::vector<uint8_t>(packet.begin() + 4, packet.end());
}

archive_fields record_at(int second, const fft_packet_recipe& recipe) {
  archive_fields f;
  f.hour = 10;
  f.minute = 0;
  f.second = second;
  f.word6 = 0x1234;
  f.word10 = 0xBEEF;
  f.payload = payload_of(recipe);
  return f;
}

void append(std::vector<uint8_t>* file, const std::vector<uint8_t>& bytes) {
  file->insert(file->end(), bytes.begin(), bytes.end());
}

// Decoded power of code 0 at FFT count 1, gain clear, in a band of the
// given width: the middle of the first log8 step, per bin.
double code0_power(int width) {
  return (1.0 + 1.125) / 2 / width / 3579100000.0;
}

class ArchiveRun : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override { remove_temp_dir(dir_); }
  std::string dir_;
};

TEST_F(ArchiveRun, WritesOneEntryPerAcceptedPacket) {
  fft_packet_recipe despun;  // mode 0, de-spun, FFT count 1, codes 0
  fft_packet_recipe only3;
  only3.mode = 3;  // components 1 and 2 absent; mode bit 5 is a frame flag,
                   // so the packet is in the spinning frame and stays there
  only3.fft_count = 5;
  fft_packet_recipe no_udef0 = despun;

  std::vector<uint8_t> arx;
  append(&arx, encode_archive_record(record_at(0, despun)));
  archive_fields dropped = record_at(1, no_udef0);
  dropped.udef_flags = 0;  // not an FFT packet to process: dropped silently
  append(&arx, encode_archive_record(dropped));
  append(&arx, encode_archive_record(record_at(2, only3)));
  const std::string arx_path = dir_ + "/day.arx";
  const std::string out_path = dir_ + "/product.bin";
  write_file(arx_path, arx);

  const program_result r =
      run_quorl({"-d", arx_path, "-o", out_path, "-t", "1", "-v", "6"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      "QUORL version  " QUORL_VERSION
      "\n"
      "ProcFFT: Pkt time 2001/01/01 10:00:00.000000, MC count    0, VS 0, "
      "spinphase  0.0000, FFT count  1\n"
      "2001/01/01 09:59:59.975000 1   1.60e-07   1.60e-07   1.60e-07   "
      "1.60e-07,  0.00e+00   1.60e-07,  0.00e+00   1.60e-07,  0.00e+00\n"
      "ProcFFT: Pkt time 2001/01/01 10:00:02.000000, MC count    0, VS 0, "
      "spinphase  0.0000, FFT count  5\n"
      "2001/01/01 10:00:01.841000 0   0.00e+00   0.00e+00   1.58e-07   "
      "0.00e+00,  0.00e+00   0.00e+00,  0.00e+00   0.00e+00,  0.00e+00\n"
      "Finished processing, 2 packets output, 0 skipped.\n");

  const std::vector<uint8_t> product = read_file(out_path);
  ASSERT_EQ(product.size(), 2u * kEntryBytes);
  // Header words of both entries.
  const unsigned expect[2][kEntryHeaderWords] = {
      {19506, 106, 0, 0x1234, 1, 0xBEEF, 972,    101, 1, 1,      9, 59,
       59,    975, 4, 0,      1, 200,    0xFFFF, 1,   0, 0x0001, 9, 27},
      {19506, 106, 0, 0x1234, 1, 0xBEEF, 972,    101, 1, 1,      10, 0,
       1,     841, 4, 0,      1, 5 * 67, 0xFFFF, 0,   0, 0x3005, 9,  27},
  };
  for (int e = 0; e < 2; ++e) {
    for (int w = 0; w < kEntryHeaderWords; ++w) {
      SCOPED_TRACE(testing::Message() << "entry " << e << " word " << w);
      EXPECT_EQ(get_le16(&product[e * kEntryBytes + 2 * w]), expect[e][w]);
    }
  }
  // Band records: all codes 0 and all phases 0 give real cross spectra
  // equal to the powers; an absent component gives zeros.
  for (int b = 0; b < kBands; ++b) {
    SCOPED_TRACE(testing::Message() << "band " << b);
    const float p = static_cast<float>(code0_power(kBandWidth[b]));
    const float first[9] = {p, p, p, p, 0, p, 0, p, 0};
    const uint8_t* rec = &product[kEntryHeaderBytes + kEntryRecordBytes * b];
    for (int k = 0; k < kBandFields; ++k)
      EXPECT_EQ(get_le_float(rec + kEntryValueBytes * k), first[k]);
    // FFT count 5 has code 18: code 0 + 18 decodes to 5.0 and 19 to 5.5.
    const float q =
        static_cast<float>((5.0 + 5.5) / 10 / kBandWidth[b] / 3579100000.0);
    const float second[9] = {0, 0, q, 0, 0, 0, 0, 0, 0};
    rec += kEntryBytes;
    for (int k = 0; k < kBandFields; ++k)
      EXPECT_EQ(get_le_float(rec + kEntryValueBytes * k), second[k]);
  }
}

TEST_F(ArchiveRun, BadRecordIsFatalAndKeepsEarlierEntries) {
  fft_packet_recipe packet;
  std::vector<uint8_t> arx;
  append(&arx, encode_archive_record(record_at(0, packet)));
  archive_fields bad = record_at(1, packet);
  bad.version = 2;
  append(&arx, encode_archive_record(bad));
  const std::string arx_path = dir_ + "/day.arx";
  const std::string out_path = dir_ + "/product.bin";
  write_file(arx_path, arx);

  const program_result r = run_quorl({"-d", arx_path, "-o", out_path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "QUORL version  " QUORL_VERSION "\n");
  // The offset is the read position just after the bad record's header.
  EXPECT_EQ(r.err, "Fatal error -3 processing ARX file at offset " +
                       std::to_string(64 + 164 + 64) + ".\n");
  EXPECT_EQ(read_file(out_path).size(), 1u * kEntryBytes);
}

TEST_F(ArchiveRun, FullDiskIsAnErrorNeverSuccess) {
  fft_packet_recipe packet;
  std::vector<uint8_t> arx;
  for (int s = 0; s < 3; ++s)
    append(&arx, encode_archive_record(record_at(s, packet)));
  const std::string arx_path = dir_ + "/day.arx";
  write_file(arx_path, arx);

  const program_result r = run_quorl({"-d", arx_path, "-o", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "QUORL version  " QUORL_VERSION "\n");
  EXPECT_EQ(r.err, "Error writing output file '/dev/full'\n");
}

TEST_F(ArchiveRun, WithoutProductFilePacketsAreStillCounted) {
  fft_packet_recipe packet;
  std::vector<uint8_t> arx;
  for (int s = 0; s < 4; ++s)
    append(&arx, encode_archive_record(record_at(s, packet)));
  const std::string arx_path = dir_ + "/day.arx";
  write_file(arx_path, arx);
  const program_result r =
      run_quorl({"-d", arx_path, "-s", "10:00:01", "-e", "10:00:01"});
  EXPECT_EQ(r.status, 0);
  // 10:00:00 is before the window; 10:00:01 is in it; 10:00:02 is the first
  // record past the end, still processed, and reading stops there.
  EXPECT_EQ(r.out, "QUORL version  " QUORL_VERSION
                   "\n"
                   "Finished processing, 2 packets output, 0 skipped.\n");
}

}  // namespace
