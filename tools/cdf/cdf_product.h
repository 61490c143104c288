// The CDF output of the product tools (quorl-export, quorl-waves): which
// format an output name asks for, the ISTP global attributes made from the
// metadata file, the variables both tools give their files (Epoch, the
// band axis, the frequency axis with its band edges), and the temporary
// file of the output opened for the writer and closed after it.
//
// No static state.
#ifndef CDF_CDF_PRODUCT_H_
#define CDF_CDF_PRODUCT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cdf/cdf_file.h"
#include "product/metadata_file.h"
#include "product/output_file.h"

// --format of the output: from the output's name (the default), or named.
constexpr int kFormatByName = 0;
constexpr int kFormatNetcdf = 1;
constexpr int kFormatCdf = 2;

// Reads --format TEXT ("netcdf" or "cdf") into *format. Returns 0, or -1
// after "program: --format needs netcdf or cdf, not 'TEXT'".
int parse_output_format(const char* program, const char* text, int* format);

// The format written to path: format when named, else kFormatCdf for a
// file name ending in ".cdf" (any case) after at least one character,
// else kFormatNetcdf.
int output_format(const char* path, int format);

// What a tool says of its own product in the CDF's global attributes.
struct cdf_product_facts {
  const char* data_type;     // Data_type unless the metadata file gives it
  const char* description;   // Logical_source_description, likewise
  const char* text;          // TEXT: what the file holds (references added)
  std::string generated_by;  // Generated_by: "program version"
};

// The ISTP global attributes and where they come from: the metadata
// file's key of the attribute's own name (a key with a capital letter:
// "Discipline = ..."), else its key in lower case when it has one (the
// mission's facts of the netCDF files: "project = ..."), else the tool.
constexpr int kCdfFromFile = 0;    // the file gives it, or the file lacks it
constexpr int kCdfMadeByTool = 1;  // the tool gives or makes it otherwise
constexpr int kCdfOptional = 2;    // left out unless the file gives it
struct cdf_global_key {
  const char* attribute;  // the ISTP global attribute, also a key
  const char* key;        // the lower-case key that gives it too, or null
  int source;             // kCdfFromFile, kCdfMadeByTool or kCdfOptional
};
extern const cdf_global_key kCdfGlobalKeys[];
extern const int kCdfGlobalKeyCount;

// The required attributes the tool cannot make that the metadata file m
// (null: none) does not give, each with its lower-case key, "Discipline,
// Instrument_type, Project (or project)"; "" when it gives all.
std::string cdf_missing_keys(const metadata_file* m);

// Every value of the metadata file m (null: none) that cannot name the
// data set (istp_name_problem), one text each, "FILE:LINE: key 'value':
// what is wrong"; empty when all can.
std::vector<std::string> cdf_name_problems(const metadata_file* m);

// Checks, before anything is read, that the metadata file m (null when no
// --metadata was given) gives every required attribute the tool cannot
// make, and that the values that name the data set (the short names of
// Source_name, Data_type and Descriptor, Data_version, a Logical_source or
// Logical_file_id given) can (istp_name_problem). Returns 0, or -1 after
// one complaint "program: FILE:LINE: KEY 'value': ..." for each value
// that cannot, or else one naming the file (or that there is none) and
// every attribute missing with its key.
int check_cdf_metadata(const char* program, const char* out_path,
                       const metadata_file* m);

// Adds the global attributes to header: those of kCdfGlobalKeys from m
// (checked before) and facts, Logical_source and Logical_file_id made
// from the short names and first_ms (the data's first time [ms since
// 1970]) unless m gives them, every other key of m with a capital letter
// as an attribute of its name, Generation_date the day of writing
// (SOURCE_DATE_EPOCH when it holds a whole number of seconds, else the clock).
// Returns 0, or -1 after a complaint.
int add_cdf_product_globals(const char* program, const metadata_file* m,
                            const cdf_product_facts& facts, int64_t first_ms,
                            cdf_header* header);

// Adds the global attributes source_files (the product files as named,
// joined by ", ", a byte that is not printable UTF-8 as \xHH), quorl_version
// (the versions of quorl that wrote the entries used, "1.06, 1.05") and
// command_line, as the netCDF files have them.
void add_cdf_source_attributes(cdf_header* header,
                               const std::vector<std::string>& paths,
                               const std::vector<unsigned>& versions,
                               const std::string& command_line);

// Adds Epoch, the record-varying CDF_EPOCH time of every record, with its
// ISTP attributes and catdesc. Returns its index.
int add_cdf_epoch(cdf_header* header, const char* catdesc);

// The band axis of the CDF files: band (numbers 0 .. 26), band_bins and
// band_first_bin, one record each; with a bin width also frequency (the
// middle of each band [Hz]) and its band edges as the offsets
// frequency_delta_plus and frequency_delta_minus from it.
struct cdf_band_axis {
  int band, bins, first_bin;               // variable indexes
  int frequency, delta_plus, delta_minus;  // -1 without a bin width
  const char* depend_1;  // DEPEND_1 of the band data: frequency or band
};
void add_cdf_band_axis(cdf_header* header, double bin_width_hz,
                       const char* program, cdf_band_axis* axis);
int write_cdf_band_axis(cdf_writer* writer, const cdf_band_axis& axis,
                        double bin_width_hz);

// Without a bin width: the note on standard error that the band number
// is the DEPEND_1 of the band data of out_path, so that tools plot the
// spectrogram on band numbers.
void note_cdf_band_index(const char* program, const char* out_path);

// Opens the temporary file of out for writing. Returns the descriptor, or
// -1 after "program: path: cannot write: reason".
int open_cdf_output(const char* program, const output_file& out);

// Closes fd after the writing (failed 1 when it failed). Returns 0, or 1
// after a complaint (a failed close) or when failed.
int close_cdf_output(const char* program, const output_file& out, int fd,
                     int failed);

#endif  // CDF_CDF_PRODUCT_H_
