// The counts of a day kept in the manifest, read from quorl's standard
// output: its version and calibration version, the summary line, and one
// manifest column per kind of message, each kind named once in a table of
// how its lines begin and end. No state.
#ifndef BATCH_BATCH_COUNTS_H_
#define BATCH_BATCH_COUNTS_H_

#include <string>

#include "batch/batch_manifest.h"

// What a day's standard output shows.
struct day_counts {
  std::string version;      // "QUORL version" value, or ""
  std::string calibration;  // version of the calibration file read, or ""
  std::string output;       // packets output of the summary line, or ""
  std::string skipped;      // packets skipped of the summary line, or ""
  // Lines of each kind, by manifest column (kColDespinSunSpikeSkips to
  // kColResyncLines).
  long long kind[kColumnCount];
};

// Counts the lines of quorl's standard output text.
day_counts count_output(const std::string& text);

#endif  // BATCH_BATCH_COUNTS_H_
