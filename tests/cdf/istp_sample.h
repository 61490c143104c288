// A band product described with the ISTP metadata as the tools describe
// theirs, for the tests of the metadata and of the independent reader.
#ifndef TESTS_CDF_ISTP_SAMPLE_H_
#define TESTS_CDF_ISTP_SAMPLE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cdf/cdf_file.h"

constexpr int kProductBands = 27;

// The variables of a band product (indexes in header).
struct band_product {
  cdf_header header;
  int epoch, frequency, plus, minus, band, labels, power, frame;
};

// Metadata keys with every global attribute the guidelines require (but
// the derivable Logical_source and Logical_file_id) and one more.
std::map<std::string, std::string> full_metadata();

// The variables of p and their ISTP attributes (no global attributes).
void make_band_product(band_product* p);

// Writes p with records time records to path; returns the file's bytes.
std::vector<uint8_t> write_product(const band_product& p,
                                   const std::string& path, long records);

#endif  // TESTS_CDF_ISTP_SAMPLE_H_
