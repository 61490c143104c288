// A small reader of the CDF files the writer makes, for the tests: it walks
// every record from the magic numbers on, checks the format's invariants on
// the way (one named check each, kCdfInvariants), and rebuilds the header
// and the values so that a test can compare them with what was written.
//
// It reads only what the writer makes: version 3, single file, IEEE
// little-endian, zVariables, no compression or sparse records.
#ifndef TESTS_CDF_CDF_READ_H_
#define TESTS_CDF_CDF_READ_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cdf/cdf_file.h"

// One VXR as found.
struct cdf_read_vxr {
  uint64_t offset;             // where it is [bytes]
  int entries;                 // Nentries
  int used;                    // NusedEntries
  std::vector<int32_t> first;  // first record of each used entry
  std::vector<int32_t> last;   // last record of each used entry
  std::vector<uint64_t> vvr;   // offset of each used entry's VVR
};

// One variable as found.
struct cdf_read_variable {
  uint64_t vdr_offset;             // where its zVDR is [bytes]
  int32_t max_rec;                 // MaxRec
  std::vector<cdf_read_vxr> vxrs;  // its VXR chain, head first
  std::vector<uint8_t> values;     // every record's values, in order
};

// A file as found.
struct cdf_read_file {
  int release;                               // CDR release
  int encoding;                              // CDR encoding
  int flags;                                 // CDR flags
  uint64_t eof;                              // GDR eof
  cdf_header header;                         // variables and attributes rebuilt
  std::vector<cdf_read_variable> variables;  // as header.variables
  std::vector<uint64_t> record_offsets;      // every record reached, sorted
};

// The invariants checked, by name: every problem the reader finds begins
// with one of them, so that a test of a damaged file can say which broke.
extern const char* const kCdfInvariants[];
extern const int kCdfInvariantCount;

// Reads bytes as a CDF file into out. Returns "" when every invariant
// holds, else the first problem: "<invariant> at offset N: what".
std::string cdf_read(const std::vector<uint8_t>& bytes, cdf_read_file* out);

// The i-th value of a variable's values, as a double (a text's character
// code for kCdfChar).
double cdf_read_value(const cdf_read_file& file, int variable, long i);

#endif  // TESTS_CDF_CDF_READ_H_
