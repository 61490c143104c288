// Calibration table: per band, the factors that turn decoded powers and
// phases into calibrated spectral matrices.
#ifndef QUORL_REFERENCE_CALIBRATION_H_
#define QUORL_REFERENCE_CALIBRATION_H_

#include "quorl/spectral_matrix.h"

constexpr int kCalColumns = 5;

// Column 0: component 1 factor (real); 1, 2: shared spin-plane calibration
// (re, im); 3, 4: half-difference of components 2 and 3 (re, im).
struct calibration_table {
  double row[kBands][kCalColumns];
};

// Sets every row to 1, 1, 0, 0, 0. Returns 1.
int init_calibration();

// Back to the unit calibration of the start of a run. A table that holds
// it bit for bit already is left alone, its generation too, so that the
// tables derived from it need no rebuild.
void reset_calibration();

// Reads a calibration file into the table. Returns its version (any int),
// or -1 after printing why the file was rejected.
int read_calibration(const char* path);

// Reads a calibration file into the table as read_calibration does, saying
// nothing. Returns its version with *why untouched, or -1 with *why (a
// fixed text: what read_calibration prints) when the file is rejected.
int load_calibration(const char* path, const char** why);

const calibration_table& get_cal_table();

// Replaces the table wholesale (tests).
void set_cal_table(const calibration_table& table);

// Count of changes to the table so far: init_calibration, read_calibration
// and set_cal_table each add 1. Tables derived from the calibration are
// rebuilt when it differs from the count they were built at.
unsigned long cal_table_generation();

#endif  // QUORL_REFERENCE_CALIBRATION_H_
