// The CDF files read by an independent reader, Debian's libjcdf-java (its
// CdfList and CdfDump tools under Debian's Java): every variable, value,
// time and attribute it lists is the one written, and the records it walks
// are those the tests' own reader found. Without Java or jcdf the tests
// skip and say why, or fail when QUORL_REQUIRE_SERVICES=1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cdf/cdf_epoch.h"
#include "cdf/cdf_file.h"
#include "cdf/cdf_read.h"
#include "cdf/cdf_sample.h"
#include "cdf/istp.h"
#include "cdf/istp_sample.h"
#include "cdf/jcdf_listing.h"
#include "product/product_reader.h"
#include "quorl/version.h"
#include "support/run_program.h"

namespace {

class CdfJcdf : public testing::Test {
 protected:
  void SetUp() override {
    java_ = find_java();
    dir_ = make_temp_dir();
  }
  void TearDown() override { remove_temp_dir(dir_); }
  std::string java_;
  std::string dir_;
};

TEST_F(CdfJcdf, ListsEveryValueTimeAndAttributeWritten) {
  REQUIRE_JCDF(java_);
  cdf_sample s;
  make_sample(&s);
  const std::string path = dir_ + "/sample.cdf";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write_sample(s, path.c_str(), fd), 0);
  ASSERT_EQ(close(fd), 0);

  listing l;
  ASSERT_EQ(parse_listing(run_jcdf(java_, "CdfList", {"-data", path}), &l), "");
  expect_header(l, s.header);
  ASSERT_EQ(l.variables.size(), 8u);

  const std::vector<std::string>& times = l.variables[s.epoch].records;
  ASSERT_EQ(times.size(), static_cast<size_t>(kSampleRecords));
  for (long k = 0; k < kSampleRecords; ++k)
    ASSERT_EQ(times[k], iso_of_epoch(cdf_epoch_from_unix_ms(s.times_ms[k])))
        << "record " << k;
  EXPECT_EQ(times.back(), "2024-03-01T00:02:30.123");  // past the leap day

  const std::vector<std::string>& powers = l.variables[s.power].records;
  ASSERT_EQ(powers.size(), static_cast<size_t>(kSampleRecords));
  for (long k = 0; k < kSampleRecords; ++k) {
    SCOPED_TRACE(k);
    const std::vector<std::string> values = split_values(powers[k]);
    ASSERT_EQ(values.size(), static_cast<size_t>(kSampleBands));
    for (int b = 0; b < kSampleBands; ++b)
      expect_number(values[b], kCdfReal4, s.powers[k * kSampleBands + b]);
    expect_number(l.variables[s.phase].records[k], kCdfReal8, s.phases[k]);
    expect_number(l.variables[s.count].records[k], kCdfInt4, s.counts[k]);
    expect_number(l.variables[s.frame].records[k], kCdfInt1, s.frames[k]);
    if (HasFailure()) return;
  }
  EXPECT_EQ(l.variables[s.phase].records.size(),
            static_cast<size_t>(kSampleRecords));

  ASSERT_EQ(l.variables[s.frequency].records.size(), 1u);
  const std::vector<std::string> freq =
      split_values(l.variables[s.frequency].records[0]);
  ASSERT_EQ(freq.size(), static_cast<size_t>(kSampleBands));
  for (int b = 0; b < kSampleBands; ++b)
    expect_number(freq[b], kCdfReal4, s.frequencies[b]);
  ASSERT_EQ(l.variables[s.label].records.size(), 1u);
  const std::vector<std::string> labels =
      split_values(l.variables[s.label].records[0]);
  ASSERT_EQ(labels.size(), static_cast<size_t>(kSampleBands));
  for (int b = 0; b < kSampleBands; ++b)
    EXPECT_EQ(labels[b],
              s.labels.substr(b * kSampleLabelChars, kSampleLabelChars));
  // The calendar edges as written out, not as any code here formats them.
  ASSERT_EQ(l.variables[s.edges].records.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(l.variables[s.edges].records[i], kSampleEdgeTexts[i]);
}

TEST_F(CdfJcdf, WalksTheRecordsTheTestsReaderFinds) {
  REQUIRE_JCDF(java_);
  cdf_sample s;
  make_sample(&s);
  const std::string path = dir_ + "/sample.cdf";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write_sample(s, path.c_str(), fd), 0);
  ASSERT_EQ(close(fd), 0);
  cdf_read_file f;
  const std::vector<uint8_t> bytes = read_file(path);
  ASSERT_EQ(cdf_read(bytes, &f), "");

  // CdfDump prints one line per record: "index:\tTYPE\tcode\tsize\t0xoffset".
  std::istringstream dump(run_jcdf(java_, "CdfDump", {path}));
  std::vector<uint64_t> offsets;
  std::map<std::string, int> types;
  std::string line;
  while (std::getline(dump, line)) {
    std::istringstream fields(line);
    std::string index, type, code, size, offset;
    if (!(fields >> index >> type >> code >> size >> offset) ||
        index.back() != ':' || offset.rfind("0x", 0) != 0)
      continue;
    offsets.push_back(std::stoull(offset, nullptr, 16));
    ++types[type];
  }
  EXPECT_EQ(offsets, f.record_offsets);
  long vxrs = 0;
  long vvrs = 0;
  for (const cdf_read_variable& v : f.variables)
    for (const cdf_read_vxr& x : v.vxrs) {
      ++vxrs;
      vvrs += x.used;
    }
  EXPECT_EQ(types["VXR"], vxrs);
  EXPECT_EQ(types["VVR"], vvrs);
  EXPECT_EQ(types["zVDR"], 8);
  EXPECT_GT(vxrs, 8);  // more than one VXR a record-varying variable
}

TEST_F(CdfJcdf, ListsTheIstpAttributesOfABandProduct) {
  REQUIRE_JCDF(java_);
  band_product p;
  make_band_product(&p);
  ASSERT_EQ(istp_add_globals("quorl-test", "meta.txt", full_metadata(),
                             "quorl-export " QUORL_VERSION, "20261225",
                             "20231114", &p.header),
            0);
  const std::string path = dir_ + "/qs1_l2_wav_20231114_v01.cdf";
  write_product(p, path, 30);
  listing l;
  ASSERT_EQ(parse_listing(run_jcdf(java_, "CdfList", {"-data", path}), &l), "");
  expect_header(l, p.header);
  ASSERT_EQ(l.variables[p.power].records.size(), 30u);
  EXPECT_EQ(l.variables[p.epoch].records[0], "2023-11-14T22:13:20.000");
}

TEST_F(CdfJcdf, ListsAFileWithNoRecords) {
  REQUIRE_JCDF(java_);
  cdf_header h;
  cdf_add_variable(&h, "Epoch", kCdfEpoch, 1, {}, 1);
  cdf_add_variable(&h, "power", kCdfReal4, 1, {27}, 1);
  cdf_add_global(&h, "TEXT", cdf_text("no records"));
  const std::string path = dir_ + "/empty.cdf";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  cdf_writer w;
  ASSERT_EQ(cdf_begin("quorl-test", path.c_str(), fd, h, &w), 0);
  ASSERT_EQ(cdf_finish(&w), 0);
  ASSERT_EQ(close(fd), 0);
  listing l;
  ASSERT_EQ(parse_listing(run_jcdf(java_, "CdfList", {"-data", path}), &l), "");
  expect_header(l, h);
  for (const listed_variable& v : l.variables) EXPECT_TRUE(v.records.empty());
}

// The small file of the pinned texts: two variables, a global and two
// variable attributes, three records in two chunks.
void write_small_file(const std::string& path) {
  cdf_header h;
  const int epoch = cdf_add_variable(&h, "Epoch", kCdfEpoch, 1, {}, 1);
  const int power = cdf_add_variable(&h, "power", kCdfReal4, 1, {2}, 1);
  cdf_add_global(&h, "Project", cdf_text("ISTP>Test"));
  cdf_add_entry(&h, "FIELDNAM", power, cdf_text("Power"));
  cdf_add_entry(&h, "FILLVAL", epoch, cdf_number(kCdfEpoch, kCdfEpochFill));
  cdf_add_entry(&h, "FILLVAL", power, cdf_number(kCdfReal4, -1e31));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  cdf_writer w;
  ASSERT_EQ(cdf_begin("quorl-test", path.c_str(), fd, h, &w), 0);
  const double t[3] = {cdf_epoch_from_unix_ms(0), cdf_epoch_from_unix_ms(1000),
                       cdf_epoch_from_unix_ms(2000)};
  const float p[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(cdf_write_double(&w, epoch, t, 2), 0);
  ASSERT_EQ(cdf_write_float(&w, power, p, 2), 0);
  ASSERT_EQ(cdf_write_double(&w, epoch, t + 2, 1), 0);
  ASSERT_EQ(cdf_write_float(&w, power, p + 4, 1), 0);
  ASSERT_EQ(cdf_finish(&w), 0);
  ASSERT_EQ(close(fd), 0);
}

std::string golden(const char* name) {
  const std::vector<uint8_t> b =
      read_file(std::string(QUORL_SOURCE_DIR) + "/tests/cdf/golden/" + name);
  return std::string(b.begin(), b.end());
}

// The layout of the format as one whole text: every field of every record
// of a small file as jcdf's CdfDump -fields shows it (offsets, sizes,
// counts, links, the VXR entries), and its contents as CdfList -data shows
// them. A change to what the writer lays out shows here first.
TEST_F(CdfJcdf, SmallFileIsThePinnedText) {
  REQUIRE_JCDF(java_);
  const std::string path = dir_ + "/small.cdf";
  write_small_file(path);
  EXPECT_EQ(run_jcdf(java_, "CdfDump", {"-fields", path}),
            golden("small_fields.txt"));
  EXPECT_EQ(run_jcdf(java_, "CdfList", {"-data", path}),
            golden("small_list.txt"));
}

}  // namespace
