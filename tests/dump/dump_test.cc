// quorl-dump on product files that quorl wrote from small packet archives:
// the readable form and the CSV hold the file's numbers exactly, under
// the names of each entry's layout; selection by entries, band and frame
// across several files; non-finite values printed and flagged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "quorl/product_layout.h"
#include "quorl/spectral_matrix.h"
#include "quorl/version.h"
#include "support/product_entries.h"
#include "support/run_program.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/fft_encoder.h"

namespace {

// One archive record: its second after 2001-01-01T10:00:00 and packet.
struct timed_packet {
  // Counted on from 10:00:00 and not held below 60: the summary test passes 100, which lands at
  // 10:01:40 before the entry's own time offset is applied.
  int second;
  fft_packet_recipe recipe;
};

// A packet whose powers and phases differ from band to band.
fft_packet_recipe varied_packet(int frame_flag, int fft_count = 1) {
  fft_packet_recipe r;
  // 0 makes a packet that arrives de-spun and 1 one that arrives spinning. quorl gives a mode 0
  // packet with flag 0 frame code 2, or the code chosen with -t, while a spinning one keeps code
  // 0.
  r.frame_flag = frame_flag;
  r.fft_count = fft_count;
  for (int c = 0; c < 3; ++c)
    for (int b = 0; b < kBands; ++b) {
      // The factors differ for band and component, so a value read from the wrong place does not
      // match by luck. Component 1 of band 5 gets power 25 + 17 = 42 and phase (185 + 71) % 256 =
      // 0; component 0 of the same band gets 25 and 185.
      r.power[c][b] = static_cast<uint8_t>((b * 5 + c * 17) % 200);
      r.phase[c][b] = static_cast<uint8_t>((b * 37 + c * 71) % 256);
    }
  return r;
}

// Writes the archive of the packets and runs quorl on it with the extra
// arguments; returns the product file's path.
std::string quorl_product(const std::string& dir, const std::string& name,
                          const std::vector<timed_packet>& packets,
                          const std::vector<std::string>& extra) {
  std::vector<uint8_t> arx;
  for (const timed_packet& p : packets) {
    archive_fields f;
    f.hour = 10;
    f.second = p.second;
    // These two words have no effect on the spectra here. They are marks that must come through
    // quorl into the entry, where the readable test expects them as "archive words  6: 0x1234, 10:
    // 0xBEEF".
    f.word6 = 0x1234;
    f.word10 = 0xBEEF;
    const std::vector<uint8_t> packet = encode_fft_packet(p.recipe);
    // The record carries the packet without its first four bytes, so the encoded packet must be at
    // least that long for this range to be valid.
    f.payload.assign(packet.begin() + 4, packet.end());
    const std::vector<uint8_t> record = encode_archive_record(f);
    // Records go into the archive in the order of the packets, so packet i becomes entry i of the
    // product. The tests rely on this when they name entries by number.
    arx.insert(arx.end(), record.begin(), record.end());
  }
  const std::string arx_path = dir + "/" + name + ".arx";
  const std::string out_path = dir + "/" + name + ".bin";
  write_file(arx_path, arx);
  std::vector<std::string> args = {"-d", arx_path, "-o", out_path};
  args.insert(args.end(), extra.begin(), extra.end());
  const program_result r = run_quorl(args);
  // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value. After
  // a failed run the path is still returned, and the caller goes on to read whatever is there.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return out_path;
}

program_result run_dump(const std::vector<std::string>& args) {
  return run_program(QUORL_DUMP_BINARY, args);
}

// The newline that ends the text adds no empty line, but blank lines inside it are kept as "". The
// line counts and fixed indices in the tests depend on both.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  // getline reports no field after a final separator, so "a," would give one part. This adds the
  // empty last one, giving "a" and "", and a CSV row with an empty last column keeps its field
  // count. Empty text gives no parts at all.
  if (!text.empty() && text.back() == sep) parts.push_back("");
  return parts;
}

// Text of a number as printed parses back to exactly the stored float
// (not-a-number to not-a-number).
void expect_same_float(const std::string& text, float want) {
  // strtof rounds once, straight to float, and also reads "inf" and "nan". Text with nine
  // significant digits, as %.8e prints, is enough to get any finite float back unchanged.
  const float got = std::strtof(text.c_str(), nullptr);
  EXPECT_TRUE(same_stored_float(got, want)) << text << " against " << want;
}

// The readable line of band 26 of entry e, values taken from the file.
std::string band26_line(const std::vector<uint8_t>& product, int e) {
  // The fixed part is 17 characters: band number, number of bins and first bin. Each value then
  // adds a blank and 15 characters, so value k starts at column 17 + 16 * k.
  std::string line = "    26   32   167";
  for (int k = 0; k < kBandFields; ++k) {
    char v[32];
    std::snprintf(v, sizeof v, " %15.8e",
                  static_cast<double>(entry_value(product, e, 26, k)));
    line += v;
  }
  return line + "\n";
}

// Entries of the product files, all from archive records of 2001-01-01:
//   0 at 10:00:00, de-spun: frame code 2 (SR2) by default
//   1 at 10:00:01, spinning: frame code 0
//   2 at 10:00:02, mode 3, FFT count 5: components 1 and 2 absent
//   3 at 10:00:03, FFT count 0: infinite powers, not-a-number phases
class ProductDump : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    // Flag 0 alone would mean de-spun, but with mode 3 set below the entry is reported as arrived
    // spinning and gets frame code 0. That is why frame code 2 is found on entries 0 and 3 and not
    // on this one.
    fft_packet_recipe only3 = varied_packet(0, 5);
    only3.mode = 3;
    packets_ = {{0, varied_packet(0)},
                {1, varied_packet(1)},
                {2, only3},
                {3, varied_packet(0, 0)}};
    mixed_ = quorl_product(dir_, "mixed", packets_, {});
    // The same packets with another frame for the de-spun ones. Code 1 stores components in the
    // order 1, 2, 3 like code 0, so every entry of this file has one layout, while mixed_ holds
    // two.
    despun_ = quorl_product(dir_, "despun", packets_, {"-t", "1"});
  }
  void TearDown() override { remove_temp_dir(dir_); }

  std::string dir_;
  std::vector<timed_packet> packets_;
  std::string mixed_;   // frame codes 2, 0, 0, 2
  std::string despun_;  // frame codes 1, 0, 0, 1
};

// The range 0:2 includes both ends, so three entries are printed, covering both layouts and mode
// 3. The whole text is compared, down to the blank line that closes each entry.
TEST_F(ProductDump, PrintsEntryHeaderReadably) {
  const program_result r =
      run_dump({"--entries", "0:2", "--band", "26", mixed_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<uint8_t> product = read_file(mixed_);
  // The band lines hold the stored floats; their exactness is the next
  // test's concern, so here they are taken from the file.
  const std::vector<std::string> band26 = {band26_line(product, 0),
                                           band26_line(product, 1),
                                           band26_line(product, 2)};
  // Stored slots 1, 2, 3 hold components 2, 3, 1 here. The slot pairs 1-2, 2-3 and 1-3 therefore
  // become s23, s31 and s21, where the other layout has s12, s23 and s13.
  const std::string sr2_names =
      "  band bins first             p22             p33             p11"
      "          s23_re          s23_im          s31_re          s31_im"
      "          s21_re          s21_im\n";
  const std::string own_names =
      "  band bins first             p11             p22             p33"
      "          s12_re          s12_im          s23_re          s23_im"
      "          s13_re          s13_im\n";
  EXPECT_EQ(
      r.out,
      "entry 0: " + mixed_ +
          " entry 0, byte offset 0\n"
          "  time           2001-01-01T09:59:59.975Z (978343199.975 s)\n"
          "  status word    0x0001: gain bits 0, mode 0 (components 1 2 3), "
          "frame flags 0x00 (arrived de-spun), FFT count 1\n"
          "  span           200 ms\n"
          "  spin phase     invalid (word 0xFFFF)\n"
          "  frame          2 SR2 (components stored in the order 2, 3, 1)\n"
          "  versions       program " QUORL_VERSION
          ", calibration 0\n"
          "  archive words  6: 0x1234, 10: 0xBEEF\n" +
          sr2_names + band26[0] +
          "\n"
          "entry 1: " +
          mixed_ +
          " entry 1, byte offset 1020\n"
          "  time           2001-01-01T10:00:00.975Z (978343200.975 s)\n"
          "  status word    0x0801: gain bits 0, mode 0 (components 1 2 "
          "3), frame flags 0x08 (arrived spinning), FFT count 1\n"
          "  span           200 ms\n"
          "  spin phase     invalid (word 0xFFFF)\n"
          "  frame          0 spinning antenna\n"
          "  versions       program " QUORL_VERSION
          ", calibration 0\n"
          "  archive words  6: 0x1234, 10: 0xBEEF\n" +
          own_names + band26[1] +
          "\n"
          "entry 2: " +
          mixed_ +
          " entry 2, byte offset 2040\n"
          "  time           2001-01-01T10:00:01.841Z (978343201.841 s)\n"
          "  status word    0x3005: gain bits 0, mode 3 (components 3), "
          "frame flags 0x20 (arrived spinning), FFT count 5\n"
          "  span           335 ms\n"
          "  spin phase     invalid (word 0xFFFF)\n"
          "  frame          0 spinning antenna\n"
          "  versions       program " QUORL_VERSION
          ", calibration 0\n"
          "  archive words  6: 0x1234, 10: 0xBEEF\n" +
          own_names + band26[2] + "\n");
}

TEST_F(ProductDump, ReadableFormHoldsEveryStoredNumber) {
  const program_result r = run_dump({mixed_});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> product = read_file(mixed_);
  ASSERT_EQ(product.size(), 4u * kEntryBytes);
  const std::vector<std::string> lines = lines_of(r.out);
  int entry = -1;
  int bands_seen = 0;
  for (const std::string& line : lines) {
    if (line.rfind("entry ", 0) == 0) {
      ++entry;
      continue;
    }
    // Picks out the band rows. Header lines have a letter in column 2, where a band row still has
    // padding. The length test must come before line[2] is read, because the blank line between
    // entries has no such character.
    if (line.rfind("  band bins first", 0) == 0 || line.size() < 20 ||
        line[2] != ' ' || line.rfind("  non-finite", 0) == 0)
      continue;
    std::istringstream in(line);
    int band, bins, first;
    ASSERT_TRUE(in >> band >> bins >> first) << line;
    EXPECT_EQ(bins, kBandWidth[band]);
    for (int k = 0; k < kBandFields; ++k) {
      // Read as a word and not as a number, because stream extraction into a float does not accept
      // "inf" or "nan", which entry 3 contains.
      std::string v;
      ASSERT_TRUE(in >> v) << line;
      SCOPED_TRACE(testing::Message()
                   << "entry " << entry << " band " << band << " value " << k);
      expect_same_float(v, entry_value(product, entry, band, k));
    }
    ++bands_seen;
  }
  EXPECT_EQ(entry, 3);
  // Without this total the loop above could pass by skipping rows it did not recognize. The entry
  // counter starts at -1, so four headings leave it at 3.
  EXPECT_EQ(bands_seen, 4 * kBands);
}

TEST_F(ProductDump, CsvHoldsEveryStoredNumber) {
  const program_result r = run_dump({"--csv", despun_});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> product = read_file(despun_);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u + 4 * kBands);
  EXPECT_EQ(lines[0],
            "time,seconds,entry,band,bins,frame,p11,p22,p33,s12_re,s12_im,"
            "s23_re,s23_im,s13_re,s13_im,nonfinite");
  // The entry time is not the record's second: it depends on the FFT count and the mode. Count 1
  // gives 25 ms before the second, count 5 in mode 3 gives 159 ms before it, and count 0 gives 75
  // ms after it.
  const char* const times[4][2] = {
      {"2001-01-01T09:59:59.975Z", "978343199.975"},
      {"2001-01-01T10:00:00.975Z", "978343200.975"},
      {"2001-01-01T10:00:01.841Z", "978343201.841"},
      {"2001-01-01T10:00:03.075Z", "978343203.075"}};  // FFT count 0
  const int frames[4] = {1, 0, 0, 1};
  for (int e = 0; e < 4; ++e) {
    for (int b = 0; b < kBands; ++b) {
      SCOPED_TRACE(testing::Message() << "entry " << e << " band " << b);
      // Rows run band by band within an entry, after one heading line. The 16 fields are six that
      // identify the row, nine values from index 6, and the count of non-finite values in that
      // band alone at index 15.
      const std::vector<std::string> f = split(lines[1 + kBands * e + b], ',');
      ASSERT_EQ(f.size(), 16u);
      EXPECT_EQ(f[0], times[e][0]);
      EXPECT_EQ(f[1], times[e][1]);
      EXPECT_EQ(f[2], std::to_string(e));
      EXPECT_EQ(f[3], std::to_string(b));
      EXPECT_EQ(f[4], std::to_string(kBandWidth[b]));
      EXPECT_EQ(f[5], std::to_string(frames[e]));
      int nonfinite = 0;
      for (int k = 0; k < kBandFields; ++k) {
        const float want = entry_value(product, e, b, k);
        expect_same_float(f[6 + k], want);
        if (!std::isfinite(want)) ++nonfinite;
      }
      EXPECT_EQ(f[15], std::to_string(nonfinite));
    }
  }
}

// By default the CSV puts SR2 values back into matrix order, so one heading fits both layouts.
// With --stored-order the values stay where the file has them and the heading changes instead,
// which needs a selection of a single layout.
TEST_F(ProductDump, CsvOfMixedFramesInBothOrders) {
  const std::vector<uint8_t> product = read_file(mixed_);
  const int frames[4] = {2, 0, 0, 2};
  const std::string own =
      "time,seconds,entry,band,bins,frame,p11,p22,p33,s12_re,s12_im,s23_re,"
      "s23_im,s13_re,s13_im,nonfinite";
  const std::string sr2 =
      "time,seconds,entry,band,bins,frame,p22,p33,p11,s23_re,s23_im,s31_re,"
      "s31_im,s21_re,s21_im,nonfinite";
  struct row {
    const char* what;
    std::vector<std::string> args;
    std::string header;
    std::vector<int> entries;  // entries in the rows
    int stored_order;          // 1: values as stored
  };
  const row rows[] = {
      {"matrix order", {"--csv", mixed_}, own, {0, 1, 2, 3}, 0},
      {"matrix order, SR2 only",
       {"--csv", "--frame", "2", mixed_},
       own,
       {0, 3},
       0},
      {"stored SR2",
       {"--csv", "--stored-order", "--frame", "2", mixed_},
       sr2,
       {0, 3},
       1},
      {"stored spinning",
       {"--csv", "--stored-order", "--entries", "1:2", mixed_},
       own,
       {1, 2},
       1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const program_result out = run_dump(r.args);
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.err, "");
    const std::vector<std::string> lines = lines_of(out.out);
    ASSERT_EQ(lines.size(), 1 + kBands * r.entries.size());
    EXPECT_EQ(lines[0], r.header);
    for (size_t i = 0; i < r.entries.size(); ++i) {
      const int e = r.entries[i];
      for (int b = 0; b < kBands; ++b) {
        SCOPED_TRACE(testing::Message() << "entry " << e << " band " << b);
        const std::vector<std::string> f =
            split(lines[1 + kBands * i + b], ',');
        ASSERT_EQ(f.size(), 16u);
        EXPECT_EQ(f[2], std::to_string(e));
        EXPECT_EQ(f[5], std::to_string(frames[e]));
        for (int k = 0; k < kBandFields; ++k)
          expect_same_float(
              f[6 + k], r.stored_order ? entry_value(product, e, b, k)
                                       : entry_matrix_value(product, e, b, k));
      }
    }
  }
}

// The refusal comes before any row or heading is written: standard output stays empty and the
// status is 2.
TEST_F(ProductDump, StoredOrderOfBothLayoutsNamesTheFramesPresent) {
  const program_result r = run_dump({"--csv", "--stored-order", mixed_});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "quorl-dump: --stored-order: the selected entries mix two layouts "
            "(frame code 2 stores the components in the order 2, 3, 1, the "
            "others in the order 1, 2, 3): entries per frame code 0 "
            "(spinning antenna): 2, 2 (SR2): 2; choose one layout with "
            "--frame, or leave out --stored-order\n");
}

TEST(ProductDumpSummary, FiguresOfAFileWithGapsFramesAndRepeats) {
  const std::string dir = make_temp_dir();
  // 10:00:00-09 spinning (frame 0; the packet of :05 has FFT count 0, so
  // non-finite values and a time 100 ms late), :30-34 de-spun (SR2),
  // 10:01:40-41 spinning in mode 3.
  std::vector<timed_packet> packets;
  for (int s = 0; s < 10; ++s)
    packets.push_back({s, varied_packet(1, s == 5 ? 0 : 1)});
  for (int s = 30; s < 35; ++s) packets.push_back({s, varied_packet(0)});
  for (int s = 100; s < 102; ++s) {
    fft_packet_recipe r = varied_packet(1);
    r.mode = 3;
    packets.push_back({s, r});
  }
  const std::string part = quorl_product(dir, "part", packets, {});
  // The file twice (its second copy goes back in time), then its last
  // entry again (a repeated time).
  std::vector<uint8_t> bytes = read_file(part);
  ASSERT_EQ(bytes.size(), 17u * kEntryBytes);
  long nonfinite = 0;
  for (int b = 0; b < kBands; ++b)
    for (int k = 0; k < kBandFields; ++k)
      if (!std::isfinite(entry_value(bytes, 5, b, k))) ++nonfinite;
  // Makes sure entry 5, the packet with FFT count 0, really has such values; otherwise the
  // expected non-finite lines would be testing a count of zero.
  ASSERT_GT(nonfinite, 0);
  // A separate copy is needed because insert must not be given a range from the vector it is
  // growing. The result is 17 + 17 + 1 = 35 entries: the step back in time is at entry 17 and the
  // repeated time at entry 34.
  const std::vector<uint8_t> once = bytes;
  bytes.insert(bytes.end(), once.begin(), once.end());
  bytes.insert(bytes.end(), once.end() - kEntryBytes, once.end());
  const std::string path = dir + "/joined.bin";
  write_file(path, bytes);
  const program_result r = run_dump({"--summary", path, part});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The second copy repeats both gaps, yet the count stays 2 and the span 101 s. Gaps are
  // 10:00:08.975 to :29.975, 21 s, and 10:00:33.975 to 10:01:39.975, 66 s. The late entry 5 makes
  // steps of 1.1 s and 0.9 s, under the limit of 1.5 and without effect on the median. Entry
  // counts do add up: frame 0 has 2 * 12 + 1 = 25.
  const std::string joined =
      path +
      ": 35 entries (35700 bytes)\n"
      "  time span      2001-01-01T09:59:59.975Z to "
      "2001-01-01T10:01:40.975Z (101.000 s)\n"
      "  cadence        1.000 s (median step)\n"
      "  gaps           2 over 1.5 cadences, longest 66.000 s after "
      "2001-01-01T10:00:33.975Z; the first ones:\n"
      "                 after 2001-01-01T10:00:08.975Z: 21.000 s\n"
      "                 after 2001-01-01T10:00:33.975Z: 66.000 s\n"
      "  frames         0 spinning antenna: 25, 2 SR2: 10\n"
      "  spin phase     valid in 0 of 35 (0.0%)\n"
      "  FFT modes      mode 0: 30, mode 3: 5\n"
      "  calibration    version 0: 35\n"
      "  time order     1 entries earlier than the entry before them, the "
      "first entry 17\n"
      "  repeated times 1 entries of the time of the entry before them, the "
      "first entry 34\n"
      "  non-finite     " +
      std::to_string(2 * nonfinite) + " values in 2 entries\n";
  const std::string single =
      part +
      ": 17 entries (17340 bytes)\n"
      "  time span      2001-01-01T09:59:59.975Z to "
      "2001-01-01T10:01:40.975Z (101.000 s)\n"
      "  cadence        1.000 s (median step)\n"
      "  gaps           2 over 1.5 cadences, longest 66.000 s after "
      "2001-01-01T10:00:33.975Z; the first ones:\n"
      "                 after 2001-01-01T10:00:08.975Z: 21.000 s\n"
      "                 after 2001-01-01T10:00:33.975Z: 66.000 s\n"
      "  frames         0 spinning antenna: 12, 2 SR2: 5\n"
      "  spin phase     valid in 0 of 17 (0.0%)\n"
      "  FFT modes      mode 0: 15, mode 3: 2\n"
      "  calibration    version 0: 17\n"
      "  time order     ascending\n"
      "  non-finite     " +
      std::to_string(nonfinite) + " values in 1 entries\n";
  // Two files give two separate summaries with a blank line between them, the second unaffected by
  // the first.
  EXPECT_EQ(r.out, joined + "\n" + single);
  remove_temp_dir(dir);
}

TEST_F(ProductDump, NonFiniteValuesArePrintedAsTheyAreAndFlagged) {
  const program_result r = run_dump({"--entries", "3", "--band", "4", despun_});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> product = read_file(despun_);
  const std::vector<std::string> lines = lines_of(r.out);
  // One heading, seven header lines, the column names, the band row at index 9, the non-finite
  // line at index 10 and a closing blank line make 12.
  ASSERT_EQ(lines.size(), 12u) << r.out;
  // FFT count 0: the three powers are infinite; the cross spectra are
  // infinite or not-a-number.
  std::string expected = "     4    1     4";
  int nonfinite = 0;
  for (int k = 0; k < kBandFields; ++k) {
    const float v = entry_value(product, 3, 4, k);
    if (!std::isfinite(v)) ++nonfinite;
    char text[32];
    // Formatting the stored value itself also reproduces the sign of a not-a-number, which printf
    // may show as "-nan".
    std::snprintf(text, sizeof text, " %15.8e", static_cast<double>(v));
    expected += text;
  }
  ASSERT_GE(nonfinite, 3);
  EXPECT_EQ(
      lines[9].substr(0, 17 + 16 * 3),
      "     4    1     4             inf             inf             inf");
  EXPECT_EQ(lines[9], expected + "  non-finite");
  // The total covers the one band printed, not the whole entry.
  EXPECT_EQ(lines[10], "  non-finite values: " + std::to_string(nonfinite));
}

TEST_F(ProductDump, SelectsAcrossFilesInTheOrderGiven) {
  // One file twice: the second copy's entries continue the numbering and
  // repeat the first copy's numbers.
  const program_result r =
      run_dump({"--csv", "--entries", "3:4", "--band", "9", despun_, despun_});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  const std::vector<std::string> a = split(lines[1], ',');
  const std::vector<std::string> b = split(lines[2], ',');
  ASSERT_EQ(a.size(), 16u);
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(a[2], "3");
  EXPECT_EQ(b[2], "4");
  EXPECT_EQ(b[0], "2001-01-01T09:59:59.975Z");
  const std::vector<uint8_t> product = read_file(despun_);
  for (int k = 0; k < kBandFields; ++k)
    expect_same_float(b[6 + k], entry_value(product, 0, 9, k));
}

// Entries that the files do not hold, and options that do not apply, are
// refused with what to do, never an empty success.
TEST_F(ProductDump, SelectionsThatSelectNothingAreRefused) {
  const long entries =
      static_cast<long>(read_file(despun_).size() / kEntryBytes);
  const std::string held = "the files hold " + std::to_string(2 * entries) +
                           " entries, numbered 0 to " +
                           std::to_string(2 * entries - 1) +
                           "; name entries within them\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
  } rows[] = {
      {"past the end",
       {"--entries", "99999:100000", despun_, despun_},
       2,
       "quorl-dump: --entries '99999:100000' names no entry: " + held},
      {"an open range past the end",
       {"--csv", "--entries", std::to_string(2 * entries) + ":", despun_,
        despun_},
       2,
       "quorl-dump: --entries '" + std::to_string(2 * entries) +
           ":' names no entry: " + held},
      {"a frame code no entry has",
       {"--frame", "3", despun_, despun_},
       2,
       "quorl-dump: --frame 3 names no entry: the files hold entries per "
       "frame code 0 (spinning antenna): 4, 1 (de-spun antenna): 4; name a "
       "frame code they hold\n"},
      {"a frame code none of --entries has, with --band and -o",
       {"--csv", "--band", "5", "--frame", "1", "--entries", "1:2", "-o",
        dir_ + "/never.csv", despun_},
       2,
       "quorl-dump: --frame 1 names no entry of --entries '1:2': they hold "
       "entries per frame code 0 (spinning antenna): 2; name a frame code "
       "they hold\n"},
      {"a frame code none of an open --entries has",
       {"--frame", "2", "--entries", "2:", despun_},
       2,
       "quorl-dump: --frame 2 names no entry of --entries '2:': they hold "
       "entries per frame code 0 (spinning antenna): 1, 1 (de-spun antenna): "
       "1; name a frame code they hold\n"},
      {"--summary with --entries",
       {"--summary", "--entries", "0:1", despun_},
       2,
       "quorl-dump: --summary sums up every entry of each file: --entries, "
       "--band and --frame do not apply to it\nTry 'quorl-dump --help'.\n"},
      {"--summary with --band",
       {"--summary", "--band", "3", despun_},
       2,
       "quorl-dump: --summary sums up every entry of each file: --entries, "
       "--band and --frame do not apply to it\nTry 'quorl-dump --help'.\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const program_result out = run_dump(r.args);
    EXPECT_EQ(out.status, r.status);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, r.err);
  }
  EXPECT_FALSE(file_exists(dir_ + "/never.csv"));
  // The last entry alone is still a selection, and so is one entry of the
  // frame code kept.
  const program_result one = run_dump(
      {"--csv", "--band", "0", "--frame", "1", "--entries", "3:3", despun_});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(lines_of(one.out).size(), 2u);
  const program_result last =
      run_dump({"--csv", "--band", "0", "--entries",
                std::to_string(2 * entries - 1) + ":100000", despun_, despun_});
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(lines_of(last.out).size(), 2u);
}

}  // namespace
