// Writer of calibration files.
//
// No static state. Numbers are printed with %.17g so that every double
// reads back bit for bit; a row then takes at most 126 characters and its
// newline, so it fits the reader's 128-byte line buffer as one line.
#include "telemetry/calibration_writer.h"

#include <cstdio>

std::string calibration_file_text(const double rows[kBands][kCalFileColumns],
                                  int version) {
  char line[160];
  std::string text;
  std::snprintf(line, sizeof line,
                "BEGIN VORTA-FFT KV1 2001-06-01 %d 2001-06-15\n", version);
  text += line;
  text += "# columns: component 1, unused, spin plane re, im,\n";
  text += "# half-difference of components 2 and 3 re, im\n";
  text += "#END\n";
  for (int b = 0; b < kBands; ++b) {
    const double* r = rows[b];
    std::snprintf(line, sizeof line, "%.17g 0 %.17g %.17g %.17g %.17g\n", r[0],
                  r[1], r[2], r[3], r[4]);
    text += line;
  }
  return text;
}

int write_calibration_file(const char* path,
                           const double rows[kBands][kCalFileColumns],
                           int version) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return -1;
  const std::string text = calibration_file_text(rows, version);
  const size_t written = std::fwrite(text.data(), 1, text.size(), file);
  const int closed = std::fclose(file);
  return (written == text.size() && closed == 0) ? 0 : -1;
}
