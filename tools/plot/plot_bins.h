// The averaging bins of quorl-plot's polarization view, read one after
// another: from product files, whose entries of one de-spun frame are
// averaged here as quorl-waves averages them, or from the netCDF files
// that quorl-waves wrote. Either way a bin gives its time span and, band
// by band, the number of band matrices averaged and the trace and the
// spin-plane Stokes parameters of their mean.
//
// A quorl-waves file is read only as far as it is what quorl-waves
// writes: every variable read has its type, rank, dimensions and their
// lengths checked, the attributes frame and averaging_seconds their type,
// length and value, the number of bins is bounded by the file's size
// before anything is read, and every bin's time lies within its bounds,
// after the bin before it and within the years the picture can draw.
// The first pass reads each file whole in a process of its own first, so
// that a file on which the netCDF library itself fails is refused, and a
// file the probe refuses is refused with its complaint, unread here.
//
// No static state: the caller owns a bin_source, which owns its open file.
// Times in ms since 1970 (UTC); kWaveFill where a value is not defined.
#ifndef PLOT_PLOT_BINS_H_
#define PLOT_PLOT_BINS_H_

#include <cstdint>
#include <vector>

#include "product/product_stream.h"
#include "quorl/product_layout.h"
#include "waves/wave_groups.h"

constexpr long kNetcdfBinChunk = 512;  // bins read from netCDF at once

// The latest time a bin may have: 9999-12-31T23:59:59.999Z, the last that
// the picture's four-digit years write [ms since 1970]. The earliest is 0.
constexpr int64_t kLatestBinMs = 253402300799999;

// The fewest bytes of a quorl-waves file a bin can take: its time alone
// (the values of a bin compressed to nothing). A file that declares more
// bins than its size holds by this measure is damaged [bytes].
constexpr long long kLeastBinBytes = 8;

// The spin-plane Stokes parameters of a band, in the order of
// kParStokesI .. kParStokesV.
constexpr int kStokes = 4;

// One averaging bin. A band is taken (its trace is not kWaveFill) when it
// averaged at least min_entries band matrices and its trace and Stokes
// parameters are finite and not the fill value; a band not taken has
// kWaveFill in its trace and Stokes parameters.
struct waves_bin {
  int64_t time_ms;                 // centre
  int64_t start_ms;                // start of the bin
  int64_t end_ms;                  // end of the bin
  double trace[kBands];            // of the band's mean matrix
  double stokes[kBands][kStokes];  // I, Q, U, V of the mean matrix
  int entries[kBands];             // band matrices averaged
  int short_bin;                   // 1: fewer than min_entries in every band
};

// Where the bins come from and how far they have been read.
struct bin_source {
  const char* program;  // names complaints
  int count;            // files
  char** paths;
  int netcdf;        // 1: quorl-waves netCDF files, 0: product files
  int values;        // 0: only the times of the bins are read
  double average_s;  // bin [s]: of the view, or of the netCDF files
  int min_entries;   // a band of a bin of fewer entries gets kWaveFill
  int frame;         // frame code averaged, or kFrameFirstDespun
  int file;          // file being read
  // Product files:
  product_stream stream;  // open while file < count
  int stream_open;
  long next_entry;     // next entry of stream's chunk
  long chunk_entries;  // entries in stream's chunk
  grouping groups;
  int finished;  // 1 once the last group is closed
  // netCDF files:
  int ncid;          // open file, or -1
  long bins;         // bins of the open file
  long next_bin;     // next bin of the open file
  long chunk_first;  // first bin in the chunk buffers
  long chunk_bins;   // bins in the chunk buffers
  int var_time, var_bounds, var_count, var_trace, var_stokes[kStokes];
  std::vector<long long> time, bounds;  // the chunk's times [ms]
  std::vector<int> entries;             // [bin][band]
  std::vector<double> trace;            // [bin][band]
  std::vector<double> stokes[kStokes];  // [bin][band]
  int64_t last_end_ms;                  // end of the bin read before, or -1
  int probing;        // 1 in the process that reads a file first
  long entries_used;  // netCDF: entries of the bins read (the most band
                      // matrices of a band in each bin)
};

// 1 when the file at path starts as a netCDF file does (classic or HDF5),
// 0 otherwise or when it cannot be read.
int is_netcdf_file(const char* path);

// The size the HDF5 superblock at the start of the file at path gives
// the file (its end-of-file address past the base address) [bytes], or
// -1 when the file does not start with a superblock this can read.
long long hdf5_stated_size(const char* path);

// Starts reading the bins of the files: netcdf 1 for quorl-waves netCDF
// files, 0 for product files averaged over average_s. A band of a bin of
// fewer than min_entries band matrices gets kWaveFill in every value, as
// quorl-waves gives it. With values 0 only the bins' times and entries
// are read (no analysis). Returns 0, or -1 after the complaint of a file
// that cannot be opened or is not a quorl-waves file.
int open_bins(const char* program, int count, char** paths, int netcdf,
              double average_s, int min_entries, int values, bin_source* s);

// Reads the next bin into *bin. Returns 1, 0 after the last, or -1 after
// the complaint of a bad file.
int next_bin(bin_source* s, waves_bin* bin);

// The counts of the averaging of product files (left-out entries).
const group_counts& bin_group_counts(const bin_source& s);

// Closes the source's open file.
void close_bins(bin_source* s);

#endif  // PLOT_PLOT_BINS_H_
