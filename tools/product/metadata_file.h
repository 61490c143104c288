// The metadata file of a data set, read by quorl-export, quorl-waves and
// quorl-plot (--metadata FILE) and named by a batch plan: the settings
// the product files do not hold (the width of one FFT bin, the unit of
// the calibrated powers) and the facts of the mission that go into the
// global attributes of the files written. One "KEY = VALUE" a line, like
// a batch plan: blanks (spaces, tabs) around both are dropped, lines
// blank or starting with "#" are skipped, a key is given once, a byte
// order mark at the start of the file is skipped. Values are UTF-8 text
// without control characters (a tab inside a value is one); a file with a
// NUL byte is not a text file.
//
// A key is a letter, then letters, digits and _. The keys in lower case
// are those of the table below; a key that starts with a capital letter
// is a global attribute of the CDF files (an ISTP name such as Project,
// PI_name or TEXT), kept for them and left out of the netCDF files.
//
// No static state.
#ifndef PRODUCT_METADATA_FILE_H_
#define PRODUCT_METADATA_FILE_H_

#include <string>
#include <vector>

// A key a metadata file may hold, and the global attribute of the same
// name it becomes (attribute 0: a setting, not an attribute).
struct metadata_key_info {
  const char* key;
  int attribute;        // 1: written as the global attribute key
  const char* meaning;  // for the docs and the complaint of a wrong key
};
constexpr int kMetadataKeys = 13;
extern const metadata_key_info kMetadataKeyInfo[kMetadataKeys];

// The keys of the two settings, which the command line's --bin-width and
// --power-units override.
constexpr const char* kMetadataBinWidth = "bin_width";
constexpr const char* kMetadataPowerUnits = "power_units";

struct metadata_entry {
  std::string key;
  std::string value;
  int line;  // line of the file, from 1
};

struct metadata_file {
  std::string path;                     // as given
  std::vector<metadata_entry> entries;  // in the order of the file
};

// Reads and checks the metadata file at path into *m (the values of
// bin_width and power_units checked as their options check them). Returns
// the empty text, or every problem found (the first 10, then a line that
// says more follow), one a line, each "PATH:LINE: what" or "PATH: what",
// without a final newline; a text that may not be printable is shown with
// its bytes escaped (text_check.h).
std::string metadata_file_problems(const char* path, metadata_file* m);

// As metadata_file_problems, writing each problem after the program's
// name to standard error. Returns 0, or -1 after the complaints.
int read_metadata_file(const char* program, const char* path, metadata_file* m);

// 1 when key (a valid key) names a global attribute of the CDF files:
// its first letter is a capital.
int is_cdf_key(const std::string& key);

// The entry of key in m, or null when the file does not give it.
const metadata_entry* find_metadata(const metadata_file& m, const char* key);

// Reads the metadata file at path into *m (as read_metadata_file) and
// takes from it the settings the command line left unset: the bin width
// into *bin_width_hz when it is 0, the power units into *power_units
// (pointing into m) when it is null; either pointer may be null when the
// program has no such setting. Returns 0, or -1 after the complaints.
int take_metadata_settings(const char* program, const char* path,
                           metadata_file* m, double* bin_width_hz,
                           const char** power_units);

// The entries of m that are global attributes, in the order of the keys'
// table (the same order whatever the order of the file).
std::vector<const metadata_entry*> metadata_attributes(const metadata_file& m);

#endif  // PRODUCT_METADATA_FILE_H_
