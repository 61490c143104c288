// The calibration table: for each of the 27 bands, component 1's real
// factor, the complex calibration shared by the spin-plane components 2
// and 3, and the complex half-difference between them. Set to unit
// calibration at start and replaced by a calibration file's rows when one
// is given.
//
// Owns the table (static, whole run) and the count of its changes. The
// file is text: a header read with scanf-style matching, a comment block
// closed by a line starting "#END", then 27 rows of six numbers (the second
// read over), one line per band, each line taken into a 128-byte buffer.
#include "reference/calibration.h"

#include <cstdio>
#include <cstring>

constexpr int kLineBytes = 128;  // calibration line buffer [bytes]

static calibration_table cal_table;   // per band: col0..col4 (dimensionless)
static unsigned long cal_generation;  // changes to cal_table so far

// Sets every row of table to 1, 1, 0, 0, 0.
static void fill_unit(calibration_table* table) {
  for (int b = 0; b < kBands; ++b) {
    table->row[b][0] = 1.0;
    table->row[b][1] = 1.0;
    table->row[b][2] = 0.0;
    table->row[b][3] = 0.0;
    table->row[b][4] = 0.0;
  }
}

int init_calibration() {
  ++cal_generation;
  fill_unit(&cal_table);
  return 1;
}

void reset_calibration() {
  calibration_table unit;
  fill_unit(&unit);
  if (std::memcmp(&unit, &cal_table, sizeof unit) != 0) init_calibration();
}

// Reads lines up to and including the first whose first four characters
// are "#END". Returns 1 when such a line was found, 0 at the end of the
// file or on a read error.
static int skip_comment_block(FILE* file) {
  char line[kLineBytes];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, "#END", 4) == 0) return 1;
  }
  return 0;
}

// Reads the 27 data lines into the table, each number stored as it is
// converted. Returns 1 when every line gave its five stored numbers, 0 at
// the first that did not (earlier rows and that row's converted numbers
// stay in the table).
static int read_rows(FILE* file) {
  char line[kLineBytes];
  for (int b = 0; b < kBands; ++b) {
    // At the end of the file (or after a failed read) the row is empty.
    if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
    double* row = cal_table.row[b];
    // The row format of the calibration files: g++ warns that the "l" of
    // the suppressed "%*lf" has no effect, which is so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    const int stored = std::sscanf(line, "%lf %*lf %lf %lf %lf %lf", &row[0],
                                   &row[1], &row[2], &row[3], &row[4]);
#pragma GCC diagnostic pop
    if (stored < 5) return 0;
  }
  return 1;
}

int load_calibration(const char* path, const char** why) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    *why = "Can't open calibration file";
    return -1;
  }
  // The header may run over several lines (a blank in the format matches
  // any white space); the comment block starts with the rest of its line.
  int version = 0;
  int second_date[3] = {0, 0, 0};  // read but not used
  const int converted =
      std::fscanf(file, "BEGIN VORTA-FFT KV1 %*d-%*d-%*d %d %d-%d-%d", &version,
                  &second_date[0], &second_date[1], &second_date[2]);
  const int found_end = skip_comment_block(file);
  if (converted < 4 || !found_end) {
    *why = "Error reading calibration file header";
    std::fclose(file);
    return -1;
  }
  // Rows are stored as they are converted, so even a rejected file may
  // have changed the table.
  ++cal_generation;
  if (!read_rows(file)) {
    *why = "Error reading calibration data";
    std::fclose(file);
    return -1;
  }
  std::fclose(file);
  return version;
}

int read_calibration(const char* path) {
  const char* why = nullptr;
  const int version = load_calibration(path, &why);
  if (why != nullptr) {
    if (std::strcmp(why, "Can't open calibration file") == 0)
      std::fprintf(stderr, "Can't open calibration file '%s'\n", path);
    else
      std::fprintf(stderr, "%s\n", why);
    return -1;
  }
  std::printf("Read calibration file %s, version %d\n", path, version);
  return version;
}

const calibration_table& get_cal_table() { return cal_table; }

void set_cal_table(const calibration_table& table) {
  ++cal_generation;
  cal_table = table;
}

unsigned long cal_table_generation() { return cal_generation; }
