// Writer of calibration files: header, comment block, "#END" and one row
// of six numbers per band, from the five calibration columns of each band.
#ifndef TELEMETRY_CALIBRATION_WRITER_H_
#define TELEMETRY_CALIBRATION_WRITER_H_

#include <string>

#include "quorl/spectral_matrix.h"

constexpr int kCalFileColumns = 5;  // col0..col4 of each band

// The whole text of a calibration file of the given version whose rows
// read back exactly as rows (band 0 first). The second number of each row,
// read over by the reader, is written as 0.
std::string calibration_file_text(const double rows[kBands][kCalFileColumns],
                                  int version);

// Writes calibration_file_text to path. Returns 0, or -1 when the file
// could not be written.
int write_calibration_file(const char* path,
                           const double rows[kBands][kCalFileColumns],
                           int version);

#endif  // TELEMETRY_CALIBRATION_WRITER_H_
