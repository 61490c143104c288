// A sample CDF file for the tests of the writer: variables of every data
// type the writer knows, scalar and with a dimension, record-varying and
// not; attributes with entries of every type; a few thousand records
// written in chunks of uneven sizes, so that there are many VVRs and more
// than one VXR per variable. What was written is kept for comparison.
#ifndef TESTS_CDF_CDF_SAMPLE_H_
#define TESTS_CDF_CDF_SAMPLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cdf/cdf_file.h"

constexpr int kSampleBands = 5;        // values of a dimensioned record
constexpr long kSampleRecords = 3001;  // records of the time series
constexpr int kSampleLabelChars = 6;   // characters of one label

struct cdf_sample {
  cdf_header header;
  // Variable indexes.
  int epoch;      // kCdfEpoch, varies: the times below
  int frequency;  // kCdfReal4 [5], one record
  int power;      // kCdfReal4 [5], varies
  int phase;      // kCdfReal8, varies
  int count;      // kCdfInt4, varies
  int frame;      // kCdfInt1, varies
  int label;      // kCdfChar x 6 [5], one record
  int edges;      // kCdfEpoch, varies: five times at calendar edges
  // What was written.
  std::vector<int64_t> times_ms;  // [ms since 1970-01-01T00:00:00Z]
  std::vector<float> frequencies;
  std::vector<float> powers;  // record after record
  std::vector<double> phases;
  std::vector<int32_t> counts;
  std::vector<int8_t> frames;
  std::string labels;  // 5 x 6 characters
  std::vector<double> edge_epochs;
  std::vector<long> chunks;  // records of each chunk of the series
};

// The sample's header and values (nothing written).
void make_sample(cdf_sample* s);

// Writes s to fd as the file name. Returns what the writer returned.
int write_sample(const cdf_sample& s, const char* name, int fd);

// The edge times of the sample as the readers print them (UTC, to the ms).
extern const char* const kSampleEdgeTexts[];

#endif  // TESTS_CDF_CDF_SAMPLE_H_
