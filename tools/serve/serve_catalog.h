// The catalog of what quorl-serve serves: the datasets of the quorl-batch
// output directories it was given, built from what each batch finished
// and nothing else. A day is served when its manifest row records quorl's
// exit status 0 and its product file is there with the size the row
// records (a day being made again has lost its old product, and a .part
// file is never named by a row); its polarization file likewise. The days
// of a directory whose names share a folder part (sc1/2001-03-01,
// sc1/2001-03-02) form a time series: a dataset of spectral matrices
// and, where the batch made them, one of polarization parameters.
//
// No static state: a catalog is a value, built again from the previous one
// when the manifests or the files change (a file's identity is its device,
// inode, size and modification time), and read by any number of responses
// while a newer one is built. Times in ms since 1970 (UTC).
#ifndef SERVE_SERVE_CATALOG_H_
#define SERVE_SERVE_CATALOG_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "product/metadata_file.h"

// Which file a dataset's days come from.
enum dataset_kind { kKindSpectra, kKindWaves };

// A file as it was when looked at.
struct file_identity {
  dev_t device;
  ino_t inode;
  off_t size;        // [bytes]
  int64_t mtime_ns;  // modification time [ns since 1970]
};

// What one look through a day's file found.
struct day_scan {
  file_identity id;
  long records;       // entries of a product file, bins of a polarization file
  long timed;         // records that have a time
  int64_t t_min;      // earliest time [ms], when timed > 0
  int64_t t_max;      // latest time [ms]
  int ascending;      // 1: every record timed, times never decreasing
  double cadence_ms;  // median step between records [ms], 0 when unknown
  int frame;          // polarization file: the frame analysed, or -1
  double average_s;   // polarization file: the averaging time [s], or 0
  std::vector<std::string> units;       // polarization file: of each
                                        // variable served, or ""
  std::vector<std::string> long_names;  // polarization file: likewise
  double fill;  // polarization file: the results' fill value
};

// One day of one dataset.
struct served_day {
  std::string name;  // the day's name in the manifest
  std::string path;  // its file: OUTPUT/ and the name the row records
  day_scan scan;
  std::string picture;    // spectrogram OUTPUT/NAME.png, or ""
  std::string thumbnail;  // its thumbnail OUTPUT/NAME.thumb.png, or ""
};

struct served_dataset {
  std::string id;  // HAPI dataset id
  std::string title;
  int kind;                      // dataset_kind
  int output;                    // index of its output directory in the catalog
  std::vector<served_day> days;  // by earliest time
  int64_t start_ms;              // earliest record of every day [ms]
  int64_t stop_ms;               // latest record [ms]
  double cadence_ms;             // of its first day, or 0
  int waves_frame;               // kind kKindWaves: the frame analysed, or -1
  double waves_average_s;  // kind kKindWaves: the averaging time [s], or 0
  std::vector<std::string> units;       // kKindWaves: of each variable, or ""
  std::vector<std::string> long_names;  // kKindWaves: of each variable
  double waves_fill;  // kKindWaves: the fill value of the results
};

// One output directory and what it says of its data.
struct served_output {
  std::string dir;            // as given on the command line
  std::string name;           // the first part of its datasets' ids
  int metadata_given;         // 1: named on the command line
  std::string metadata_path;  // the metadata file read, or ""
  metadata_file metadata;     // its keys (none without one)
  double bin_width_hz;        // one FFT bin [Hz], or 0: bands by number
  std::string power_units;    // unit of the powers, or "" when not named
  file_identity manifest;     // manifest.csv as last read
  int has_manifest;           // 0: no manifest yet
  std::string problem;        // why it serves nothing, or ""
};

struct serve_catalog {
  std::vector<served_output> outputs;
  std::vector<served_dataset> datasets;  // sorted by id
  std::vector<served_day> scanned;       // every day file looked at, for reuse
};

// Starts a catalog of the output directories dirs[0 .. count - 1], the
// metadata file metadata (or null) standing for theirs. Returns the empty
// text, or every problem of the command line one a line (a directory that
// is not one, two directories that would give the same dataset ids, a
// metadata file that does not read).
std::string start_catalog(int count, char** dirs, const char* metadata,
                          serve_catalog* c);

// Builds *next from the directories of previous as they are now, taking
// from previous every day whose file has not changed. Problems of single
// days (a product that does not check) leave the day out with a line on
// standard error. Returns 0.
int refresh_catalog(const serve_catalog& previous, serve_catalog* next);

// The dataset of id, or null.
const served_dataset* find_dataset(const serve_catalog& c,
                                   const std::string& id);

// Reads the identity of the open file fd into *id. Returns 0, or -1.
int identity_of_fd(int fd, file_identity* id);

// 1 when a and b are the same file unchanged.
int same_identity(const file_identity& a, const file_identity& b);

// Looks through the product file open as fd (named path in complaints):
// every entry checked as the product tools check it, with its time.
// Returns 0, or -1 after a complaint on standard error.
int scan_product(int fd, const char* path, day_scan* scan);

// Looks through the polarization file at path (as quorl-waves writes
// it). Returns 0, or -1 after a complaint on standard error.
int scan_waves(const char* path, day_scan* scan);

#endif  // SERVE_SERVE_CATALOG_H_
