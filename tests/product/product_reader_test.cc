// The product tools' reader: checks of whole files and of every entry,
// with complaints that name the file, the entry and the word; entry
// times; the stored names and the undoing of the SR2 layout. Entries are
// packed by quorl's own product writer.
#include "product/product_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "output/product_file.h"
#include "quorl/bytes.h"
#include "support/product_entries.h"

namespace {

// An entry of the writer (writer_fields) at 2001-01-01T10:00:00.500, frame
// 1, band records of the given value.
std::vector<uint8_t> writer_entry(double spectrum_time = 978343200.5,
                                  int frame = kFrameDespun,
                                  float value = 1.5f) {
  // The matrix starts without set values, so the loop fills all nine fields of each band. Sharing
  // one value among them keeps checks on these entries independent of the order in which fields
  // are stored.
  spectral_matrix m;
  for (int b = 0; b < kBands; ++b) {
    band_record& r = m.band[b];
    r.p11 = value;
    r.p22 = value;
    r.p33 = value;
    r.s12_re = r.s12_im = r.s23_re = r.s23_im = r.s13_re = r.s13_im = value;
  }
  std::vector<uint8_t> out;
  append_writer_entry(&out, writer_fields(spectrum_time, frame), m);
  return out;
}

// The entries lie one second apart. Tests damage or cut the second one to show that complaints
// count entries from 0 and look past the first.
std::vector<uint8_t> two_entries() {
  std::vector<uint8_t> bytes = writer_entry();
  const std::vector<uint8_t> second = writer_entry(978343201.5);
  bytes.insert(bytes.end(), second.begin(), second.end());
  return bytes;
}

// The complaint that check_product_bytes writes for these bytes, or ""
// when it accepts them; *status gets its result.
std::string complaint_of(const std::vector<uint8_t>& bytes, int* status) {
  // An exact-size copy, so that a read past the end shows under ASan.
  uint8_t* copy = new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)];
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
  // The copy then has one allocated byte, so the checker still receives a valid pointer with a
  // size of 0.
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  // googletest allows one capture of standard error at a time, so this one must be ended by
  // GetCapturedStderr before the next call of this helper. There is no early return in between.
  testing::internal::CaptureStderr();
  *status = check_product_bytes("quorl-dump", "day.bin", copy, bytes.size());
  const std::string err = testing::internal::GetCapturedStderr();
  delete[] copy;
  return err;
}

TEST(ProductReader, AcceptsWriterEntriesAndDecodesThem) {
  const std::vector<uint8_t> bytes = two_entries();
  // Starts at a value the test does not expect, so a status that was not written would show.
  int status = -9;
  EXPECT_EQ(complaint_of(bytes, &status), "");
  EXPECT_EQ(status, 0);

  // Filled by hand in place of loading a file: decode_entry works from the bytes and an entry
  // index, and the index 1 below picks the second entry.
  product_file file;
  file.path = "day.bin";
  file.bytes = bytes;
  file.entries = 2;
  product_entry e;
  decode_entry(file, 1, &e);
  for (int w = 0; w < kEntryHeaderWords; ++w) {
    SCOPED_TRACE(testing::Message() << "word " << w);
    EXPECT_EQ(e.word[w], entry_word(bytes, 1, w));
  }
  // The phase word counts 4096ths of a spin, so 1024 must come back as 1024 / 4096 = 0.25.
  EXPECT_EQ(e.word[kWordPhase], 1024u);
  EXPECT_EQ(e.word[kWordCalVersion], 7u);
  EXPECT_EQ(entry_spin_phase(e), 0.25);
  for (int b = 0; b < kBands; ++b)
    for (int k = 0; k < kBandFields; ++k)
      ASSERT_EQ(e.value[b][k], 1.5f) << "band " << b << " value " << k;
}

TEST(ProductReader, ComplaintNamesFileEntryAndWord) {
  struct row {
    int word;              // header word of the second entry to change
    unsigned value;        // its new value
    const char* expected;  // the complaint after "quorl-dump: day.bin: "
  };
  // The values lie right beside what is accepted: 971 next to 972, 24 next to hours 0-23, 4096
  // next to phases 0-4095. A limit moved by one would let a row through. Month 0 is refused here
  // because the other date words are set; the entries before 1970 in a later test have theirs at 0
  // and pass.
  const row rows[] = {
      {kWordMagic, 19507, "entry 1: word 0 (magic) is 19507, expected 19506"},
      {kWordRecordsBytes, 971,
       "entry 1: word 6 (band record bytes) is 971, expected 972"},
      {kWordBandValues, 8,
       "entry 1: word 22 (values per band) is 8, expected 9"},
      {kWordBands, 26, "entry 1: word 23 (band records) is 26, expected 27"},
      {kWordFrame, 4, "entry 1: word 19 (frame code) is 4, expected 0-3"},
      {kWordPhase, 4096,
       "entry 1: word 18 (spin phase) is 4096, expected 0-4095 or 65535"},
      {kWordYear, 69, "entry 1: word 7 (year - 1900) is 69, expected 70-65535"},
      {kWordMonth, 13, "entry 1: word 8 (month) is 13, expected 1-12"},
      {kWordMonth, 0, "entry 1: word 8 (month) is 0, expected 1-12"},
      {kWordDay, 0, "entry 1: word 9 (day) is 0, expected 1-31"},
      {kWordHour, 24, "entry 1: word 10 (hour) is 24, expected 0-23"},
      {kWordMinute, 60, "entry 1: word 11 (minute) is 60, expected 0-59"},
      {kWordSecond, 60, "entry 1: word 12 (second) is 60, expected 0-59"},
      {kWordMillisecond, 1000,
       "entry 1: word 13 (milliseconds) is 1000, expected 0-999"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.expected);
    // Fresh entries for each row, so exactly one word is wrong and exactly one complaint line is
    // expected.
    std::vector<uint8_t> bytes = two_entries();
    // Header words are 16-bit little-endian, and the offset is counted from the start of the file,
    // so entry 1 adds a whole entry of 1020 bytes.
    put_le16(&bytes[entry_word_offset(1, r.word)], r.value);
    int status = 0;
    EXPECT_EQ(complaint_of(bytes, &status),
              std::string("quorl-dump: day.bin: ") + r.expected + "\n");
    EXPECT_EQ(status, -1);
  }
}

TEST(ProductReader, DayMustExistInItsMonth) {
  struct row {
    unsigned year;         // word 7, years since 1900
    unsigned month;        // word 8
    unsigned day;          // word 9
    const char* expected;  // complaint, or "" when accepted
  };
  // The upper limit in the complaint follows the month and the leap year rule. Word 7 counts from
  // 1900, so 100 is 2000, divisible by 400 and leap, while 200 is 2100, divisible by 100 but not
  // by 400, and February ends at 28.
  const row rows[] = {
      {101, 2, 28, ""},
      {101, 2, 29,
       "quorl-dump: day.bin: entry 0: word 9 (day) is 29, "
       "expected 1-28\n"},
      {100, 2, 29, ""},  // 2000 is a leap year
      {200, 2, 29,
       "quorl-dump: day.bin: entry 0: word 9 (day) is 29, "
       "expected 1-28\n"},  // 2100 is not
      {101, 4, 31,
       "quorl-dump: day.bin: entry 0: word 9 (day) is 31, "
       "expected 1-30\n"},
      {101, 12, 31, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.year << " " << r.month << " " << r.day);
    std::vector<uint8_t> bytes = writer_entry();
    put_le16(&bytes[entry_word_offset(0, kWordYear)], r.year);
    put_le16(&bytes[entry_word_offset(0, kWordMonth)], r.month);
    put_le16(&bytes[entry_word_offset(0, kWordDay)], r.day);
    int status = 0;
    EXPECT_EQ(complaint_of(bytes, &status), r.expected);
    // A row with a complaint expects -1 and a row with an empty one expects 0, so the status needs
    // no column of its own.
    EXPECT_EQ(status, r.expected[0] ? -1 : 0);
  }
}

TEST(ProductReader, FileCutAtAnyLengthIsRefusedWithWhereItEnds) {
  const std::vector<uint8_t> whole = two_entries();
  // Runs through each length from 0 to two whole entries, including cuts inside a word and inside
  // a float.
  for (size_t n = 0; n <= whole.size(); ++n) {
    SCOPED_TRACE(testing::Message() << n << " bytes");
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + n);
    int status = 0;
    const std::string err = complaint_of(cut, &status);
    // Only whole entries pass. Length 0 is a multiple of 1020 too, yet it is refused with a
    // message of its own below.
    if (n == kEntryBytes || n == 2 * kEntryBytes) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(status, -1);
    // An entry is 48 header bytes, then 27 records of 36 bytes. With n = 1120 the rest is 100,
    // past the header, and (100 - 48) / 36 = 1 names band record 1. With n = 1067 the rest is 47,
    // and 47 / 2 = 23 names the last header word. A rest of exactly 48 already counts as band
    // record 0.
    const size_t rest = n % kEntryBytes;
    std::string expected;
    if (n == 0)
      expected = "quorl-dump: day.bin: empty file, no entries\n";
    else if (rest < kEntryHeaderBytes)
      expected = "quorl-dump: day.bin: " + std::to_string(n) +
                 " bytes is not a whole number of 1020-byte entries: entry " +
                 std::to_string(n / kEntryBytes) + " is cut short in word " +
                 std::to_string(rest / 2) + " of its header\n";
    else
      expected =
          "quorl-dump: day.bin: " + std::to_string(n) +
          " bytes is not a whole number of 1020-byte entries: entry " +
          std::to_string(n / kEntryBytes) + " is cut short in band record " +
          std::to_string((rest - kEntryHeaderBytes) / kEntryRecordBytes) + "\n";
    // Stops at the first wrong length, as one mistake in the message would otherwise be reported
    // for up to two thousand lengths.
    ASSERT_EQ(err, expected);
  }
}

TEST(ProductReader, ProblemInAnEarlierEntryIsNamedBeforeACut) {
  std::vector<uint8_t> bytes = two_entries();
  // Leaves entry 1 with 100 of its bytes, which alone would be refused. Since entry 0 is also
  // damaged, the test expects its complaint and no second one about the cut.
  bytes.resize(kEntryBytes + 100);
  put_le16(&bytes[entry_word_offset(0, kWordBands)], 28);
  int status = 0;
  EXPECT_EQ(complaint_of(bytes, &status),
            "quorl-dump: day.bin: entry 0: word 23 (band records) is 28, "
            "expected 27\n");
}

TEST(ProductReader, EntryTimeIsExactToTheMillisecond) {
  // 2000-01-01T12:34:56.75 UTC, and a fraction that truncates to 999 ms.
  const std::vector<uint8_t> bytes = writer_entry(946730096.75);
  product_file file{"day.bin", bytes, 1};
  product_entry e;
  decode_entry(file, 0, &e);
  // The time checks below mean something only for an entry that has a time, so the test stops here
  // otherwise.
  ASSERT_EQ(entry_has_time(e), 1);
  EXPECT_EQ(entry_time_ms(e), 946730096750);
  char text[40];
  // The text is made twice, from the entry's date words and from the milliseconds since 1970, and
  // both ways must agree.
  format_entry_iso(e, text, sizeof text);
  EXPECT_STREQ(text, "2000-01-01T12:34:56.750Z");
  format_iso_ms(entry_time_ms(e), text, sizeof text);
  EXPECT_STREQ(text, "2000-01-01T12:34:56.750Z");
  format_seconds_ms(entry_time_ms(e), text, sizeof text);
  EXPECT_STREQ(text, "946730096.750");

  // The fraction .9996 must be cut to 999 ms. Rounding would give 1000, which the millisecond word
  // cannot hold and which would carry into the next second.
  file.bytes = writer_entry(946730096.9996);
  decode_entry(file, 0, &e);
  EXPECT_EQ(entry_time_ms(e), 946730096999);
}

TEST(ProductReader, EntryBeforeNineteenSeventyHasNoTime) {
  // quorl leaves the date words 0 for a spectrum time of -1 s or earlier;
  // -0.5 s still truncates to 1970-01-01T00:00:00 with 500 ms.
  int status = -9;
  // -1.5 s truncates to -1, so the date words stay 0. The check accepts such an entry although
  // month 0 and day 0 are outside their usual ranges, and entry_has_time is what tells it apart.
  std::vector<uint8_t> early = writer_entry(-1.5);
  EXPECT_EQ(complaint_of(early, &status), "");
  EXPECT_EQ(status, 0);
  product_file file{"day.bin", early, 1};
  product_entry e;
  decode_entry(file, 0, &e);
  EXPECT_EQ(entry_has_time(e), 0);

  // -0.5 s truncates to second 0, and its fraction is stored without the sign, so the entry reads
  // as 500 ms after 1970, not 500 ms before.
  file.bytes = writer_entry(-0.5);
  decode_entry(file, 0, &e);
  ASSERT_EQ(entry_has_time(e), 1);
  EXPECT_EQ(entry_time_ms(e), 500);
}

TEST(ProductReader, Sr2EntryIsNamedAsStoredAndUndoneExactly) {
  // The writer stores (1, 2, ..., 9) of an SR2 record as
  // 2, 3, 1, 6, 7, 8, -9, 4, -5.
  product_fields f = {};
  f.frame_code = kFrameSr2;
  // Nine different values reveal a swapped field, and the first and last also change with the
  // band, which reveals a mix-up of bands. Small whole numbers are exact as float, so the
  // comparisons can be exact.
  spectral_matrix m;
  for (int b = 0; b < kBands; ++b)
    m.band[b] = {1.0 + b, 2, 3, 4, 5, 6, 7, 8, -9.0 - b};
  std::vector<uint8_t> bytes;
  append_writer_entry(&bytes, f, m);
  product_file file{"day.bin", bytes, 1};
  product_entry e;
  decode_entry(file, 0, &e);

  // The last four stored names have their indices exchanged, as in s31 for s13. The matrix is
  // Hermitian, so an exchanged element keeps its real part and changes the sign of its imaginary
  // part.
  const char* const sr2_names[kBandFields] = {"p22",    "p33",    "p11",
                                              "s23_re", "s23_im", "s31_re",
                                              "s31_im", "s21_re", "s21_im"};
  const char* const own_names[kBandFields] = {"p11",    "p22",    "p33",
                                              "s12_re", "s12_im", "s23_re",
                                              "s23_im", "s13_re", "s13_im"};
  for (int k = 0; k < kBandFields; ++k) {
    EXPECT_STREQ(stored_field_name(kFrameSr2, k), sr2_names[k]);
    for (int frame : {kFrameSpinning, kFrameDespun, kFrameSpinningTurned})
      EXPECT_STREQ(stored_field_name(frame, k), own_names[k]);
  }
  // Band 3 has p11 = 1 + 3 = 4 and s13_im = -9 - 3 = -12. In storage p22 comes first, p11 third,
  // and the seventh value is s31_im = 12.
  EXPECT_EQ(e.value[3][0], 2.0f);
  EXPECT_EQ(e.value[3][2], 4.0f);
  EXPECT_EQ(e.value[3][6], 12.0f);  // -s13_im
  // matrix_value must undo both the order and the signs, giving back the fields in the order of
  // own_names.
  for (int b = 0; b < kBands; ++b) {
    const band_record& r = m.band[b];
    const double own[kBandFields] = {r.p11,    r.p22,    r.p33,
                                     r.s12_re, r.s12_im, r.s23_re,
                                     r.s23_im, r.s13_re, r.s13_im};
    for (int k = 0; k < kBandFields; ++k)
      ASSERT_EQ(matrix_value(e, b, k), static_cast<float>(own[k]))
          << "band " << b << " field " << k;
  }
  EXPECT_EQ(same_layout(kFrameSpinning, kFrameSpinningTurned), 1);
  EXPECT_EQ(same_layout(kFrameDespun, kFrameSr2), 0);
}

TEST(ProductReader, StatusWordIsTakenApart) {
  struct row {
    unsigned word;
    status_fields expected;  // gain bits, mode, frame flags, FFT count
  };
  // The low byte is the FFT count. In the high byte, bits 0-1 are the gain, bits 4-6 the mode, and
  // the mask 0x68 gives the frame flags, so mode and flags share two bits. For 0x7A00 the byte
  // 0x7A gives gain 2, mode 7 and flags 0x68. In 0x1000 only the mode sees the set bit.
  const row rows[] = {
      {0x0101, {1, 0, 0x00, 1}},   {0x3005, {0, 3, 0x20, 5}},
      {0x0BFF, {3, 0, 0x08, 255}}, {0x7A00, {2, 7, 0x68, 0}},
      {0x1000, {0, 1, 0x00, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.word);
    const status_fields s = decode_status(r.word);
    EXPECT_EQ(s.gain_bits, r.expected.gain_bits);
    EXPECT_EQ(s.mode, r.expected.mode);
    EXPECT_EQ(s.frame_flags, r.expected.frame_flags);
    EXPECT_EQ(s.fft_count, r.expected.fft_count);
  }
}

// Band 10 is the first of these two bins wide, since band 11 starts at 12. The last band takes the
// top 32 of the 199 bins and so starts at 167.
TEST(ProductReader, BandsStartAtTheirFirstBin) {
  EXPECT_EQ(band_first_bin(0), 0);
  EXPECT_EQ(band_first_bin(10), 10);
  EXPECT_EQ(band_first_bin(11), 12);
  EXPECT_EQ(band_first_bin(26), 199 - 32);
}

}  // namespace
