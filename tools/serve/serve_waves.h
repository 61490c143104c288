// Reading the polarization files that quorl-waves writes (DAY.waves.nc,
// netCDF-4): their averaging bins, slab by slab, each variable (time,
// band) of the analysis with its units and long name, the bin centres
// as times.
//
// Static state: one lock, held around every call into the netCDF library,
// which is not safe to call from two threads at once. Times in ms since
// 1970 (UTC); values as the file holds them, its fill value included.
#ifndef SERVE_SERVE_WAVES_H_
#define SERVE_SERVE_WAVES_H_

#include <cstdint>
#include <string>

#include "quorl/spectral_matrix.h"
#include "waves/polarization.h"

// The variables served, in the order of the dataset's parameters: the
// analysis results of quorl-waves (double) and n_entries (int) last.
constexpr int kWavesVariables = kWaveParameters + 1;
constexpr int kWavesCountVariable = kWavesVariables - 1;  // n_entries

// The name in the file of variable v (0 .. kWavesVariables - 1).
const char* waves_variable_name(int v);

constexpr long kWavesSlabBins = 64;  // bins read at once

struct waves_file {
  int ncid;                            // open file, or -1
  long bins;                           // length of the time dimension
  int time_var;                        // time(time), int64 [ms]
  int var[kWavesVariables];            // each (time, band)
  int frame;                           // global attribute frame
  double average_s;                    // global attribute averaging_seconds [s]
  std::string units[kWavesVariables];  // "" where the file has none
  std::string long_name[kWavesVariables];  // "" where the file has none
  double fill;                             // _FillValue of the results
};

// Opens path and checks its dimensions, variables and attributes. Returns
// 0, or -1 after "quorl-serve: PATH: ..." on standard error.
int open_waves(const char* path, waves_file* w);

// Reads the times of bins from .. from + n - 1 into t, the values of
// variable v there into values (n x kBands, band fastest; doubles, or the
// int counts of n_entries as doubles). Return 0, or -1 after a complaint.
int read_waves_times(const waves_file& w, const char* path, long from, long n,
                     int64_t* t);
int read_waves_values(const waves_file& w, const char* path, int v, long from,
                      long n, double* values);

void close_waves(waves_file* w);

#endif  // SERVE_SERVE_WAVES_H_
