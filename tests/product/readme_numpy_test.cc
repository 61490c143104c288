// The numpy snippet that the product format page (docs/product-format.md)
// publishes reads a product file that quorl wrote into the same words and
// floats as the file holds, infinite and not-a-number values included. Run
// with Debian's python3 and python3-numpy; skipped with a message where
// either is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "quorl/bytes.h"
#include "quorl/product_layout.h"
#include "quorl/spectral_matrix.h"
#include "support/product_entries.h"
#include "support/run_program.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/fft_encoder.h"

namespace {

// The first python block of the page's numpy section, or "".
std::string numpy_snippet() {
  // QUORL_SOURCE_DIR comes from the build, so the page is found whatever the working directory of
  // the test.
  const std::vector<uint8_t> bytes =
      read_file(std::string(QUORL_SOURCE_DIR) + "/docs/product-format.md");
  const std::string page(bytes.begin(), bytes.end());
  // The heading must match word for word. Searching for the code fence from there on skips python
  // blocks of earlier sections; a missing heading, opening or closing fence gives "", which the
  // test reports as a failure.
  const size_t section = page.find("## Reading the product file with numpy");
  if (section == std::string::npos) return "";
  const size_t begin = page.find("```python\n", section);
  if (begin == std::string::npos) return "";
  const size_t body = begin + std::strlen("```python\n");
  const size_t end = page.find("```", body);
  if (end == std::string::npos) return "";
  return page.substr(body, end - body);
}

// A Debian python3 that can import numpy, or "" when there is none.
std::string python_with_numpy() {
  // Fixed paths instead of a search of PATH. Being executable is not enough: the import is really
  // run, and an interpreter without numpy is passed over for the next one.
  for (const char* python : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (access(python, X_OK) != 0) continue;
    if (run_program(python, {"-c", "import numpy"}, nullptr).status == 0)
      return python;
  }
  return "";
}

class ReadmeNumpy : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override { remove_temp_dir(dir_); }
  std::string dir_;
};

TEST_F(ReadmeNumpy, SnippetReadsTheFileNumbersExactly) {
  const std::string snippet = numpy_snippet();
  // A page without the snippet fails the test, while a machine without numpy only skips it. The
  // snippet is therefore checked first.
  ASSERT_NE(snippet, "") << "no numpy snippet in docs/product-format.md";
  // The snippet must open "product.bin", quotes included. The position found here is used later on
  // script, which starts as an exact copy, so it still fits.
  const size_t name = snippet.find("\"product.bin\"");
  ASSERT_NE(name, std::string::npos) << snippet;
  const std::string python = python_with_numpy();
  if (python.empty())
    GTEST_SKIP() << "python3 with numpy not found (Debian: python3-numpy)";

  const std::string& dir = dir_;
  std::vector<uint8_t> arx;
  // One record per count, and each becomes one entry of the product file.
  const int counts[3] = {1, 5, 0};  // 0: infinite powers, not-a-number
  for (int s = 0; s < 3; ++s) {
    fft_packet_recipe r;
    r.fft_count = counts[s];
    r.frame_flag = s == 1;
    for (int c = 0; c < 3; ++c)
      for (int b = 0; b < kBands; ++b) {
        // The pattern differs by component and band, so a transposed array would show. The
        // remainder keeps powers below 180: for c = 0, band 19 gets 171 and band 20 wraps to 0.
        r.power[c][b] = static_cast<uint8_t>((b * 9 + c * 5) % 180);
        r.phase[c][b] = static_cast<uint8_t>((b * 41 + c * 13) % 256);
      }
    archive_fields f;
    f.hour = 12;
    f.second = s;
    const std::vector<uint8_t> packet = encode_fft_packet(r);
    // The archive record carries the packet without its first 4 bytes.
    f.payload.assign(packet.begin() + 4, packet.end());
    const std::vector<uint8_t> record = encode_archive_record(f);
    arx.insert(arx.end(), record.begin(), record.end());
  }
  write_file(dir + "/day.arx", arx);
  const std::string product = dir + "/day.bin";
  ASSERT_EQ(run_quorl({"-d", dir + "/day.arx", "-o", product}).status, 0);

  std::string script = snippet;
  script.replace(name, std::strlen("\"product.bin\""), "\"" + product + "\"");
  // The added lines rely on the names entry and product and the fields words and bands of the
  // snippet. They print one line of sizes, then two lines for each entry. repr gives enough digits
  // to read a float back exactly.
  script +=
      "print(entry.itemsize, len(product))\n"
      "for e in product:\n"
      "    print(' '.join(str(int(w)) for w in e['words']))\n"
      "    print(' '.join(repr(float(v)) for v in e['bands'].ravel()))\n";
  write_text(dir + "/read.py", script);
  const program_result r = run_program(python.c_str(), {dir + "/read.py"});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<uint8_t> p = read_file(product);
  ASSERT_EQ(p.size(), 3u * kEntryBytes);
  std::istringstream out(r.out);
  int itemsize = 0;
  int entries = 0;
  out >> itemsize >> entries;
  EXPECT_EQ(itemsize, kEntryBytes);
  ASSERT_EQ(entries, 3);
  int nonfinite = 0;
  for (int e = 0; e < 3; ++e) {
    for (int w = 0; w < kEntryHeaderWords; ++w) {
      unsigned v = 0;
      ASSERT_TRUE(out >> v);
      EXPECT_EQ(v, entry_word(p, e, w)) << "entry " << e << " word " << w;
    }
    // ravel runs through the fields of band 0 first, so i / kBandFields is the band and the
    // remainder the field: i = 10 is field 1 of band 1.
    for (int i = 0; i < kBands * kBandFields; ++i) {
      // Read as text and converted by strtod, which understands inf and nan; reading a number
      // straight from the stream would fail on them.
      std::string text;
      ASSERT_TRUE(out >> text);
      const float want = entry_value(p, e, i / kBandFields, i % kBandFields);
      const float got = static_cast<float>(std::strtod(text.c_str(), nullptr));
      SCOPED_TRACE(testing::Message()
                   << "entry " << e << " value " << i << ": " << text);
      // A plain comparison would fail for not-a-number, which is unequal even to itself.
      EXPECT_TRUE(same_stored_float(got, want)) << got << " against " << want;
      if (!std::isfinite(want)) ++nonfinite;
    }
  }
  // Makes sure that the record with FFT count 0 did bring infinite or not-a-number values into the
  // file, without which the test would pass and prove less.
  EXPECT_GT(nonfinite, 0);
}

}  // namespace
