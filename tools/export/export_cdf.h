// quorl-export's CDF file: the entries with a time as records of Epoch,
// the nine band values p11 .. s13_im (27 bands a record, the matrix's own
// order, as the netCDF file gives them) as spectrograms on the frequency
// (or, without a bin width, the band number), and each entry's words, all
// with the ISTP metadata of their kind; written in chunks of entries.
//
// No static state: an export_cdf holds one file's progress.
#ifndef EXPORT_EXPORT_CDF_H_
#define EXPORT_EXPORT_CDF_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cdf/cdf_file.h"
#include "cdf/cdf_product.h"
#include "product/metadata_file.h"
#include "product/output_file.h"
#include "product/product_reader.h"

// The names and long names of the nine band values, in the matrix's
// order, for both formats.
constexpr const char* kFieldNames[kBandFields] = {"p11",    "p22",    "p33",
                                                  "s12_re", "s12_im", "s23_re",
                                                  "s23_im", "s13_re", "s13_im"};
constexpr const char* kFieldLongNames[kBandFields] = {
    "power of component 1 (along the spin axis)",
    "power of component 2 (spin plane)",
    "power of component 3 (spin plane)",
    "real part of the cross spectrum of components 1 and 2 (component 1 "
    "times the conjugate of component 2)",
    "imaginary part of the cross spectrum of components 1 and 2 (component "
    "1 times the conjugate of component 2)",
    "real part of the cross spectrum of components 2 and 3 (component 2 "
    "times the conjugate of component 3)",
    "imaginary part of the cross spectrum of components 2 and 3 (component "
    "2 times the conjugate of component 3)",
    "real part of the cross spectrum of components 1 and 3 (component 1 "
    "times the conjugate of component 3)",
    "imaginary part of the cross spectrum of components 1 and 3 (component "
    "1 times the conjugate of component 3)"};

// What quorl-export says of its product in the global attributes.
cdf_product_facts export_cdf_facts(const char* program);

// The settings of the export that the file shows.
struct export_cdf_settings {
  const char* power_units;         // --power-units, or null
  double bin_width_hz;             // --bin-width, or 0
  const metadata_file* meta;       // --metadata, or null
  std::vector<std::string> paths;  // the product files as named
  std::vector<unsigned> versions;  // program versions of the entries
  int64_t first_ms;                // earliest time [ms since 1970]
  std::string command_line;        // as typed, quoted
};

// Entries buffered for the next chunk.
struct export_cdf {
  cdf_writer writer;
  int fd;
  int epoch, field[kBandFields], frame, spin_phase, spin_phase_valid,
      status_word, span, calibration_version, archive_word6, archive_word10,
      source_file, source_entry;  // variable indexes
  long n;                         // entries buffered
  std::vector<double> time;
  std::vector<int8_t> frames, valid;
  std::vector<double> phase;
  std::vector<int32_t> status, spans, cal, word6, word10, file, entry;
  std::vector<float> values[kBandFields];  // chunk x kBands each
};

// Opens the temporary file of out and writes the header and the band axis.
// Returns 0, or -1 after a complaint (the file then closed).
int begin_export_cdf(const char* program, const output_file& out,
                     const export_cdf_settings& settings, export_cdf* x);

// Adds the timed entry e (entry index of file) to the chunk, writing the
// chunk when full. Returns 0, or -1 after a complaint.
int add_export_cdf_entry(export_cdf* x, const product_entry& e, int file,
                         long index);

// Writes the last chunk (unless failed), finishes and closes the file.
// Returns 0, or 1 after a complaint or when failed.
int finish_export_cdf(const char* program, const output_file& out,
                      export_cdf* x, int failed);

#endif  // EXPORT_EXPORT_CDF_H_
