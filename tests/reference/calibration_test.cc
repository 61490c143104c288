// The calibration table: unit defaults, calibration files read back
// exactly, and every way a file's header, comment block or rows can be
// rejected, with the messages on each stream.
#include "reference/calibration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/run_program.h"
#include "telemetry/calibration_writer.h"

namespace {

// A header, a comment block and 27 rows whose five columns are
// (b, 0.5, b / 4, -b, 0.25) for band b, and the table they give.
const char kHeader[] = "BEGIN VORTA-FFT KV1 2001-06-01 7 2001-06-15\n";
// A line that begins with #END closes the block, and the data rows follow directly after it.
const char kComments[] = "# comment\n#END\n";

// Writes six numbers for five columns: the reader drops the second, and the 99 would show up in
// the table if it did not. Band 10 becomes "10 99 0.5 2.500000 -10 0.25". Quarters fit into the
// six decimals of std::to_string, so the values read back exactly.
std::string row_text(int b) {
  return std::to_string(b) + " 99 0.5 " + std::to_string(b / 4.0) + " -" +
         std::to_string(b) + " 0.25\n";
}

// Both ends are included, so 0 to 26 gives the full table, and joining 0 to 9 with 11 to 26 leaves
// a gap for a special row 10.
std::string rows_text(int first, int last) {
  std::string text;
  for (int b = first; b <= last; ++b) text += row_text(b);
  return text;
}

// Compares exactly, without a tolerance, but 0.0 and -0.0 count as equal here; tests that care
// about the sign of a zero use memcmp.
void expect_row(int b, const double expected[5]) {
  const double* row = get_cal_table().row[b];
  for (int c = 0; c < 5; ++c) {
    SCOPED_TRACE(testing::Message() << "band " << b << " column " << c);
    EXPECT_EQ(row[c], expected[c]);
  }
}

void expect_file_rows(int first, int last) {
  for (int b = first; b <= last; ++b) {
    const double expected[5] = {1.0 * b, 0.5, b / 4.0, -1.0 * b, 0.25};
    expect_row(b, expected);
  }
}

// The table under test is global to the program, so it is set to unit before and after a test;
// otherwise one test's values would leak into the next.
class Calibration : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    init_calibration();
  }
  void TearDown() override {
    init_calibration();
    remove_temp_dir(dir_);
  }

  // Reads text as a calibration file; keeps what was printed on each
  // stream.
  int read_text(const std::string& text) {
    path_ = dir_ + "/test.cal";
    write_text(path_, text);
    return read_path(path_);
  }
  int read_path(const std::string& path) {
    // Both captures must start before the call and be fetched right after it, so that they hold
    // the reader's output alone and later test messages are not swallowed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = read_calibration(path.c_str());
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return result;
  }

  std::string dir_, path_, out_, err_;
};

TEST_F(Calibration, InitSetsUnitCalibration) {
  // No unit value equals -3.5, so an entry that init_calibration skipped would be noticed.
  calibration_table junk;
  for (int b = 0; b < kBands; ++b)
    for (int c = 0; c < kCalColumns; ++c) junk.row[b][c] = -3.5;
  set_cal_table(junk);
  EXPECT_EQ(init_calibration(), 1);
  const double unit[5] = {1.0, 1.0, 0.0, 0.0, 0.0};
  for (int b = 0; b < kBands; ++b) expect_row(b, unit);
}

TEST_F(Calibration, ResetRestoresUnitAndKeepsAUnitTableAsItIs) {
  calibration_table unit;
  init_calibration();
  unit = get_cal_table();
  // Already unit: the table and its generation stay as they are.
  const unsigned long generation = cal_table_generation();
  reset_calibration();
  EXPECT_EQ(cal_table_generation(), generation);
  // A table that differs in one value, or only in the sign of a zero,
  // which turns an angle of the spectral matrix: back to unit, with a new
  // generation.
  const struct {
    const char* what;
    int band, column;
    double value;
  } rows[] = {{"one factor", 26, 0, 2.0}, {"a negative zero", 4, 2, -0.0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    calibration_table changed = unit;
    // Since -0.0 == 0.0 is true, a reset that compared values with == would take the second case
    // for a unit table and leave it unchanged.
    changed.row[r.band][r.column] = r.value;
    set_cal_table(changed);
    // Taken after set_cal_table, so the difference seen below comes from the reset alone.
    const unsigned long before = cal_table_generation();
    reset_calibration();
    EXPECT_NE(cal_table_generation(), before);
    EXPECT_EQ(std::memcmp(&get_cal_table(), &unit, sizeof unit), 0);
  }
}

TEST_F(Calibration, WrittenFileReadsBackBitForBit) {
  calibration_table wanted;
  const double awkward[] = {
      0.1,  1.0 / 3,  -2.5e-300,           1e300,
      -0.0, 4.9e-324, 123456789.123456789, -1.7976931348623157e308};
  // Spreads the eight values over bands and columns and scales them by band. Band 4, column 0
  // picks index 4 and stays -0.0. Band 1, column 2 picks index 7, where doubling the largest
  // negative double overflows to minus infinity, so infinities have to survive the file as well.
  for (int b = 0; b < kBands; ++b)
    for (int c = 0; c < kCalColumns; ++c)
      wanted.row[b][c] = awkward[(b + 3 * c) % 8] * (b + 1);
  const std::string path = dir_ + "/written.cal";
  ASSERT_EQ(write_calibration_file(path.c_str(), wanted.row, 12), 0);
  EXPECT_EQ(read_path(path), 12);
  EXPECT_EQ(out_, "Read calibration file " + path + ", version 12\n");
  EXPECT_EQ(err_, "");
  // A byte comparison, so the sign of a zero and the last bit of a fraction count too.
  EXPECT_EQ(std::memcmp(&get_cal_table(), &wanted, sizeof wanted), 0);
}

// Blanks in the header match any white space, line ends included, or none at all, as in a scanf
// format. The comment block is stricter: #END must stand at the very start of a line, where the
// rest of the header line counts as the first one. So "2001-06-15#END" ends the block and
// "2001-06-15 #END" does not.
TEST_F(Calibration, HeaderAndCommentBlock) {
  const std::string bad = "Error reading calibration file header\n";
  struct Row {
    const char* what;
    std::string text;
    int result;
  } rows[] = {
      {"plain file", kHeader + std::string(kComments) + rows_text(0, 26), 7},
      {"no comment lines", kHeader + std::string("#END\n") + rows_text(0, 26),
       7},
      {"text after #END on its line",
       kHeader + std::string("#ENDING here\n") + rows_text(0, 26), 7},
      {"blanks of the header match none",
       "BEGINVORTA-FFTKV12001-06-01 7 2001-06-15\n#END\n" + rows_text(0, 26),
       7},
      {"header over several lines",
       "BEGIN\nVORTA-FFT\n KV1 2001-06-01\n\n7\n2001-06-15\n#END\n" +
           rows_text(0, 26),
       7},
      // The comment block starts with the rest of the header line.
      {"#END right after the header",
       "BEGIN VORTA-FFT KV1 2001-06-01 7 2001-06-15#END\n" + rows_text(0, 26),
       7},
      {"version 0",
       "BEGIN VORTA-FFT KV1 2001-06-01 0 2001-06-15\n#END\n" + rows_text(0, 26),
       0},
      {"negative version returned as is",
       "BEGIN VORTA-FFT KV1 2001-06-01 -4 2001-06-15\n#END\n" +
           rows_text(0, 26),
       -4},
      {"lines after the 27th row ignored",
       kHeader + std::string(kComments) + rows_text(0, 26) +
           "anything\n\n#END\n1 2\n",
       7},
      {"second date with two numbers",
       "BEGIN VORTA-FFT KV1 2001-06-01 7 2001-06\n#END\n" + rows_text(0, 26),
       -1},
      {"no version",
       "BEGIN VORTA-FFT KV1 2001-06-01\n#END\n" + rows_text(0, 26), -1},
      {"wrong word",
       "BEGIN VORTA-FFT KV2 2001-06-01 7 2001-06-15\n#END\n" + rows_text(0, 26),
       -1},
      {"blank before #END does not end the block",
       kHeader + std::string(" #END\n") + rows_text(0, 26), -1},
      {"the rest of the header line does not start with #END",
       "BEGIN VORTA-FFT KV1 2001-06-01 7 2001-06-15 #END\n" + rows_text(0, 26),
       -1},
      {"no #END", kHeader + std::string("# comment\n") + rows_text(0, 26), -1},
      {"empty file", "", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Back to unit for each case, or the rows left by an earlier good file would satisfy
    // expect_file_rows.
    init_calibration();
    EXPECT_EQ(read_text(row.text), row.result);
    // The version itself is the result on success, so 0 and -4 belong to the other branch; testing
    // for a negative result would reject a good file.
    if (row.result == -1) {
      EXPECT_EQ(err_, bad);
      EXPECT_EQ(out_, "");
    } else {
      EXPECT_EQ(err_, "");
      EXPECT_EQ(out_, "Read calibration file " + path_ + ", version " +
                          std::to_string(row.result) + "\n");
      expect_file_rows(0, 26);
    }
  }
}

// A data line needs at least six numbers, and its position, not its first number, selects the
// band. With five, as in "10 0.5 2.5 -10 0.25", the 0.5 falls in the dropped second place and one
// column stays unfilled.
TEST_F(Calibration, DataRows) {
  const std::string head = kHeader + std::string(kComments);
  const std::string bad = "Error reading calibration data\n";
  // 11 characters and 130 blanks: the first read of 127 holds all six numbers and makes a valid
  // row 10, then the remaining 14 blanks are taken as row 11 and fail for lack of numbers.
  const std::string long_line = "1 2 3 4 5 6" + std::string(130, ' ') + "\n";
  struct Row {
    const char* what;
    std::string text;
    bool good;
  } rows[] = {
      {"seven numbers, the seventh ignored",
       head + rows_text(0, 9) + "10 99 0.5 2.5 -10 0.25 77\n" +
           rows_text(11, 26),
       true},
      {"text after the sixth number",
       head + rows_text(0, 25) + "26 99 0.5 6.5 -26 0.25 volts\n", true},
      {"leading blanks",
       head + rows_text(0, 3) + "  \t4 99 0.5 1 -4 0.25\n" + rows_text(5, 26),
       true},
      {"five numbers store only four",
       head + rows_text(0, 9) + "10 0.5 2.5 -10 0.25\n" + rows_text(11, 26),
       false},
      {"empty line among the rows",
       head + rows_text(0, 9) + "\n" + rows_text(10, 26), false},
      {"file ends after 26 rows", head + rows_text(0, 25), false},
      {"file ends right after #END", head, false},
      {"not a number",
       head + rows_text(0, 9) + "10 99 x 2.5 -10 0.25\n" + rows_text(11, 26),
       false},
      // 127 characters go into the first read, the rest is the next row.
      {"a line over 127 characters counts as two",
       head + rows_text(0, 9) + long_line + rows_text(11, 26), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    init_calibration();
    const int result = read_text(row.text);
    if (row.good) {
      EXPECT_EQ(result, 7);
      EXPECT_EQ(err_, "");
      EXPECT_EQ(out_, "Read calibration file " + path_ + ", version 7\n");
      expect_file_rows(0, 26);
    } else {
      EXPECT_EQ(result, -1);
      // Differs from the header message, so a file that stops right after #END is reported as
      // lacking data, not as having a bad header.
      EXPECT_EQ(err_, bad);
      EXPECT_EQ(out_, "");
    }
  }
}

// A failed read is not rolled back. Rows go straight into the table as they are converted, so a
// caller that needs a defined table after -1 must set it again.
TEST_F(Calibration, FailingRowKeepsWhatWasConverted) {
  calibration_table nines;
  for (int b = 0; b < kBands; ++b)
    for (int c = 0; c < kCalColumns; ++c) nines.row[b][c] = 9.0;
  set_cal_table(nines);
  // Row 5 has four numbers, and the rows after it are well formed, which shows that reading stops
  // at the first bad row.
  EXPECT_EQ(read_text(kHeader + std::string(kComments) + rows_text(0, 4) +
                      "3 -1 4 5\n" + rows_text(6, 26)),
            -1);
  EXPECT_EQ(err_, "Error reading calibration data\n");
  expect_file_rows(0, 4);
  // From "3 -1 4 5" the -1 is dropped, so 3, 4 and 5 land in the first three columns and the last
  // two keep their nines.
  const double partial[5] = {3.0, 4.0, 5.0, 9.0, 9.0};
  expect_row(5, partial);
  const double untouched[5] = {9.0, 9.0, 9.0, 9.0, 9.0};
  for (int b = 6; b < kBands; ++b) expect_row(b, untouched);
}

TEST_F(Calibration, CannotOpen) {
  const std::string path = dir_ + "/missing/none.cal";
  EXPECT_EQ(read_path(path), -1);
  EXPECT_EQ(err_, "Can't open calibration file '" + path + "'\n");
  EXPECT_EQ(out_, "");
  // The unit table from SetUp must still be there: a file that cannot be opened changes nothing.
  const double unit[5] = {1.0, 1.0, 0.0, 0.0, 0.0};
  for (int b = 0; b < kBands; ++b) expect_row(b, unit);
}

}  // namespace
