// quorl-waves' CDF file: one record of Epoch (the centre of the averaging
// bin, its start and end as DELTA_MINUS_VAR and DELTA_PLUS_VAR) per bin,
// n_entries and the thirteen polarization parameters of the 27 bands as
// spectrograms on the frequency (or, without a bin width, the band
// number), all with the ISTP metadata of their kind; the parameters as
// the netCDF file gives them, the fill value -1e31 where a band has none.
// Written a chunk of bins at a time.
//
// No static state: a waves_cdf holds one file's progress.
#ifndef WAVES_WAVES_CDF_H_
#define WAVES_WAVES_CDF_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cdf/cdf_file.h"
#include "cdf/cdf_product.h"
#include "product/metadata_file.h"
#include "product/output_file.h"
#include "waves/polarization.h"
#include "waves/wave_groups.h"

// What quorl-waves says of its product in the global attributes.
cdf_product_facts waves_cdf_facts(const char* program);

// The settings of the analysis that the file shows.
struct waves_cdf_settings {
  const char* power_units;         // --power-units, or null
  double bin_width_hz;             // --bin-width, or 0
  const metadata_file* meta;       // --metadata, or null
  std::vector<std::string> paths;  // the product files as named
  std::vector<unsigned> versions;  // program versions of the entries used
  int64_t first_ms;                // start of the first bin [ms since 1970]
  int frame;                       // frame code analysed
  double average_s;                // --average [s]
  int min_entries;                 // --min-entries
  std::string command_line;        // as typed, quoted
};

// Bins buffered for the next chunk.
struct waves_cdf {
  cdf_writer writer;
  int fd;
  const char* program;  // names complaints
  std::string path;     // the output as named
  int64_t last_ms;      // centre of the bin added last [ms], or -1
  int epoch, plus, minus, count, par[kWaveParameters];  // variable indexes
  long n;                                               // bins buffered
  std::vector<double> time, delta_plus, delta_minus;
  std::vector<int32_t> counts;                  // chunk x kBands
  std::vector<double> values[kWaveParameters];  // chunk x kBands each
};

// Opens the temporary file of out and writes the header and the band
// axis. Returns 0, or -1 after a complaint (the file then closed).
int begin_waves_cdf(const char* program, const output_file& out,
                    const waves_cdf_settings& settings, waves_cdf* c);

// Adds a bin g with the parameters of its bands (kWaveFill where none) to
// the chunk, writing the chunk when full. A bin whose centre is not after
// the one added before it (entries of one time, --average 0) is refused,
// since Epoch increases strictly. Returns 0, or -1 after a complaint.
int add_waves_cdf_group(waves_cdf* c, const wave_group& g,
                        const double values[kBands][kWaveParameters]);

// Writes the last chunk (unless failed), finishes and closes the file.
// Returns 0, or 1 after a complaint or when failed.
int finish_waves_cdf(const char* program, const output_file& out, waves_cdf* c,
                     int failed);

#endif  // WAVES_WAVES_CDF_H_
