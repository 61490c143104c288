// quorl-plot's polarization view (--waves): the entries of one de-spun
// frame averaged over bins of time as quorl-waves averages them (or the
// bins of a quorl-waves netCDF file), in three
// panels over the UTC time axis: the trace p11 + p22 + p33 (dB), the
// ellipticity in the spin plane on a diverging scale from -1 (left-handed
// about component 1) to +1 (right-handed), drawn only where the spin-plane
// degree of polarization reaches a threshold, and that degree of
// polarization (0 to 1).
//
// No state. Times in ms since 1970 (UTC); pixels as in plot_panels.
#ifndef PLOT_PLOT_WAVES_H_
#define PLOT_PLOT_WAVES_H_

#include <cstdint>
#include <vector>

constexpr double kDefaultMinDop = 0.5;  // ellipticity drawn from this dop

// Settings of the polarization view.
struct waves_view {
  int width;         // [px]
  int height;        // [px]
  double average_s;  // bin [s], 0: every entry alone
  double min_dop;    // ellipticity shown where dop_spin_plane >= this
  double floor_db;   // floor of the trace scale [dB] when has_floor
  int has_floor;
  double top_db;  // top of the trace scale [dB] when has_top
  int has_top;
  double range_db;          // span of the trace scale [dB]
  double bin_width_hz;      // one FFT bin [Hz] for the band axis, or 0
  int aggregate;            // kAggregateMean or kAggregateMax of the trace
  int min_entries;          // a band of a bin of fewer entries is not shown
  const char* power_units;  // unit of the powers, or null: not named
};

// Draws the polarization view of the files as a PNG into temp_path (the
// temporary file of the output out_path, which names it in complaints).
// The files are all product files, averaged here as quorl-waves averages
// them, or all netCDF files that quorl-waves wrote, so that a day need
// not be analysed twice. Each pixel column shows every averaging bin that
// falls into it: the mean (or largest) trace, the mean degree of
// polarization, and the mean ellipticity of the bins whose degree of
// polarization reaches min_dop. Returns 0, or 1 after a complaint (a bad
// file, nothing to draw, cairo or the write failed).
int draw_waves_picture(const char* program, int count, char** paths,
                       const waves_view& view, const char* out_path,
                       const char* temp_path);

#endif  // PLOT_PLOT_WAVES_H_
