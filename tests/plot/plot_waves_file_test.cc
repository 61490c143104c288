// quorl-plot --waves on netCDF files written here with libnetcdf, as
// quorl-waves writes them or damaged: the columns of many bins show the
// polarization of the bins' summed Stokes parameters (a burst keeps its
// sign, noise stays grey), and a file that is not what quorl-waves
// writes is refused with one message naming the variable, attribute or
// bin, before it is read (no crash, no allocation from its numbers).
#include <cairo.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "plot/plot_layout.h"
#include "plot/plot_scales.h"
#include "quorl/spectral_matrix.h"
#include "support/run_program.h"

namespace {

constexpr uint32_t kGrey = 0xFFD0D0D0;  // no data
constexpr long long kDayMs = 983404800000LL;  // 2001-03-01T00:00:00Z
constexpr int kWidth = 400;                   // the narrowest picture [px]

// What a quorl-waves file holds of the variables quorl-plot reads, and
// how it is damaged.
struct waves_content {
  std::vector<long long> time;           // [bin] centre [ms]
  std::vector<long long> bounds;         // [bin][2] [ms]
  std::vector<int> entries;              // [bin][band]
  std::vector<double> trace, stokes[4];  // [bin][band]
  int frame = 2;                         // attribute frame
  double average_s = 16;                 // averaging_seconds
  int frame_values = 1;                  // values of attribute frame
  int average_values = 1;    // values of attribute averaging_seconds
  int frame_as_text = 0;     // 1: frame = "2"
  int time_rank = 1;         // 2: time(time, band)
  int trace_rank = 2;        // 3: trace(time, band, nv)
  int stokes_q_float = 0;    // 1: stokes_q is float
  int bounds_on_band = 0;    // 1: time_bnds(time, band)
  size_t band_length = 27;   // of dimension band
  size_t declared_bins = 0;  // > 0: the time dimension's length, no values
  int classic = 0;           // 1: the classic format of 64-bit data
};

// Content of n bins of 16 s from kDayMs whose bands each average 16
// entries of unpolarized noise: random rank-one matrices of Gaussian
// fields of unit power per component, summed. Fixed seed.
waves_content noise_content(long n, unsigned seed) {
  waves_content c;
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, std::sqrt(0.5));
  for (long k = 0; k < n; ++k) {
    const long long start = kDayMs + k * 16000;
    c.time.push_back(start + 8000);
    c.bounds.push_back(start);
    c.bounds.push_back(start + 16000);
    for (int b = 0; b < kBands; ++b) {
      double p1 = 0, i = 0, q = 0, u = 0, v = 0;
      constexpr int kEntries = 16;
      for (int e = 0; e < kEntries; ++e) {
        const double e1r = gauss(random), e1i = gauss(random);
        const double e2r = gauss(random), e2i = gauss(random);
        const double e3r = gauss(random), e3i = gauss(random);
        const double p2 = e2r * e2r + e2i * e2i;
        const double p3 = e3r * e3r + e3i * e3i;
        p1 += e1r * e1r + e1i * e1i;
        i += p2 + p3;
        q += p2 - p3;
        // s23 = E2 conj(E3)
        u += 2 * (e2r * e3r + e2i * e3i);
        v += 2 * (e2i * e3r - e2r * e3i);
      }
      c.entries.push_back(kEntries);
      c.trace.push_back((p1 + i) / kEntries);
      c.stokes[0].push_back(i / kEntries);
      c.stokes[1].push_back(q / kEntries);
      c.stokes[2].push_back(u / kEntries);
      c.stokes[3].push_back(v / kEntries);
    }
  }
  return c;
}

// Makes band b of bin k fully polarized with ellipticity tan(chi) =
// ellipticity, its major axis along component 2, its power gain_db above
// the noise's (trace 3, Stokes I 2).
void put_burst(waves_content* c, long k, int b, double gain_db,
               double ellipticity) {
  const size_t at = static_cast<size_t>(k) * kBands + b;
  const double gain = std::pow(10.0, gain_db / 10);
  const double chi = std::atan(ellipticity);
  const double i = 2 * gain;
  c->trace[at] = 3 * gain;
  c->stokes[0][at] = i;
  c->stokes[1][at] = i * std::cos(2 * chi);
  c->stokes[2][at] = 0;
  c->stokes[3][at] = i * std::sin(2 * chi);
}

// Writes content to path as a netCDF-4 file; ASSERTs that libnetcdf
// took every call.
void write_waves_file(const std::string& path, const waves_content& c) {
  int nc = -1;
  const int format = c.classic ? NC_64BIT_DATA : NC_NETCDF4;
  ASSERT_EQ(nc_create(path.c_str(), format | NC_CLOBBER, &nc), NC_NOERR);
  const size_t bins = c.declared_bins ? c.declared_bins : c.time.size();
  int time = -1, band = -1, nv = -1;
  ASSERT_EQ(nc_def_dim(nc, "time", bins, &time), NC_NOERR);
  ASSERT_EQ(nc_def_dim(nc, "band", c.band_length, &band), NC_NOERR);
  ASSERT_EQ(nc_def_dim(nc, "nv", 2, &nv), NC_NOERR);
  struct {
    const char* name;
    nc_type type;
    std::vector<int> dims;
  } vars[] = {
      {"time", NC_INT64,
       c.time_rank == 1 ? std::vector<int>{time}
                        : std::vector<int>{time, band}},
      {"time_bnds", NC_INT64, {time, c.bounds_on_band ? band : nv}},
      {"n_entries", NC_INT, {time, band}},
      {"trace", NC_DOUBLE,
       c.trace_rank == 2 ? std::vector<int>{time, band}
                         : std::vector<int>{time, band, nv}},
      {"stokes_i", NC_DOUBLE, {time, band}},
      {"stokes_q", c.stokes_q_float ? NC_FLOAT : NC_DOUBLE, {time, band}},
      {"stokes_u", NC_DOUBLE, {time, band}},
      {"stokes_v", NC_DOUBLE, {time, band}},
  };
  int ids[8];
  for (int k = 0; k < 8; ++k) {
    ASSERT_EQ(nc_def_var(nc, vars[k].name, vars[k].type,
                         static_cast<int>(vars[k].dims.size()),
                         vars[k].dims.data(), &ids[k]),
              NC_NOERR);
    if (c.declared_bins) {
      // Chunks never written take no room: a small file of many bins.
      std::vector<size_t> chunk(vars[k].dims.size(), 2);
      chunk[0] = 4096;
      ASSERT_EQ(nc_def_var_chunking(nc, ids[k], NC_CHUNKED, chunk.data()),
                NC_NOERR);
    }
  }
  if (c.frame_as_text) {
    ASSERT_EQ(nc_put_att_text(nc, NC_GLOBAL, "frame", 1, "2"), NC_NOERR);
  } else {
    const std::vector<int> frames(c.frame_values, c.frame);
    ASSERT_EQ(nc_put_att_int(nc, NC_GLOBAL, "frame", NC_INT, frames.size(),
                             frames.data()),
              NC_NOERR);
  }
  const std::vector<double> averages(c.average_values, c.average_s);
  ASSERT_EQ(nc_put_att_double(nc, NC_GLOBAL, "averaging_seconds", NC_DOUBLE,
                              averages.size(), averages.data()),
            NC_NOERR);
  ASSERT_EQ(nc_enddef(nc), NC_NOERR);
  const int whole = c.declared_bins == 0 && c.time_rank == 1 &&
                    c.trace_rank == 2 && !c.stokes_q_float &&
                    !c.bounds_on_band && c.band_length == kBands;
  if (whole && !c.time.empty()) {
    ASSERT_EQ(nc_put_var_longlong(nc, ids[0], c.time.data()), NC_NOERR);
    ASSERT_EQ(nc_put_var_longlong(nc, ids[1], c.bounds.data()), NC_NOERR);
    ASSERT_EQ(nc_put_var_int(nc, ids[2], c.entries.data()), NC_NOERR);
    ASSERT_EQ(nc_put_var_double(nc, ids[3], c.trace.data()), NC_NOERR);
    for (int k = 0; k < 4; ++k)
      ASSERT_EQ(nc_put_var_double(nc, ids[4 + k], c.stokes[k].data()),
                NC_NOERR);
  }
  ASSERT_EQ(nc_close(nc), NC_NOERR);
}

class PlotWavesFile : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override {
    if (surface_) cairo_surface_destroy(surface_);
    remove_temp_dir(dir_);
  }

  // Writes content and runs quorl-plot --waves on it with more args.
  program_result plot(const waves_content& c,
                      const std::vector<std::string>& more) {
    write_waves_file(dir_ + "/w.nc", c);
    std::vector<std::string> args = {"--waves", dir_ + "/w.nc", "-o", png()};
    args.insert(args.end(), more.begin(), more.end());
    return run_program(QUORL_PLOT_BINARY, args);
  }
  std::string png() const { return dir_ + "/w.png"; }

  // Reads the picture back.
  void load() {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = cairo_image_surface_create_from_png(png().c_str());
    ASSERT_EQ(cairo_surface_status(surface_), CAIRO_STATUS_SUCCESS);
  }

  // The pixel in the middle of band b of pixel column x of panel p.
  uint32_t pixel(int panel, int x, int band) const {
    const plot_rect r = panel_rect(kWidth, kPlotDefaultHeight, panel);
    int first = 0;
    for (int b = 0; b < band; ++b) first += kBandWidth[b];
    const double middle = first + kBandWidth[band] / 2.0;
    const int y = r.y1 - 1 - static_cast<int>(middle * (r.y1 - r.y0) / 199);
    const uint8_t* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    uint32_t v;
    std::memcpy(&v, data + y * stride + 4 * x, 4);
    return v;
  }

  // The ellipticity whose colour on the diverging scale is nearest to
  // pixel p, to 0.001.
  static double ellipticity_of(uint32_t p) {
    double best = 0;
    long closest = -1;
    for (int k = -1000; k <= 1000; ++k) {
      const uint32_t c = diverging_colour_at((k / 1000.0 + 1) / 2);
      long d = 0;
      for (int shift : {0, 8, 16}) {
        const long e = static_cast<long>((c >> shift) & 0xFF) -
                       static_cast<long>((p >> shift) & 0xFF);
        d += e * e;
      }
      if (closest < 0 || d < closest) {
        closest = d;
        best = k / 1000.0;
      }
    }
    return best;
  }

  std::string dir_;
  cairo_surface_t* surface_ = nullptr;
};

// The pixel column of the panels that bin k of n bins of 16 s falls into.
int column_of_bin(long k, long n) {
  const plot_rect r = panel_rect(kWidth, kPlotDefaultHeight, 0);
  const double t0 = static_cast<double>(kDayMs);
  const double t1 = t0 + n * 16000.0;
  int first = 0, last = 0;
  span_columns(t0 + k * 16000.0, t0 + (k + 1) * 16000.0,
               t0 + k * 16000.0 + 8000, t0, t1, r.x0, r.x1, &first, &last);
  return first;
}

// 58 bins of 16 entries of noise a column (120 columns): each bin's dop
// is about 0.25 and a few reach 0.5, but the column's summed Stokes
// parameters are those of 928 entries of noise, so no ellipticity cell is
// coloured, while the trace and dop panels are drawn everywhere.
TEST_F(PlotWavesFile, NoiseOverManyBinsStaysGreyInEllipticity) {
  constexpr long kBins = 58 * 120;
  const waves_content c = noise_content(kBins, 7);
  long reaching = 0;
  for (size_t k = 0; k < c.stokes[0].size(); ++k) {
    const double q = c.stokes[1][k], u = c.stokes[2][k], v = c.stokes[3][k];
    reaching += std::sqrt(q * q + u * u + v * v) / c.stokes[0][k] >= 0.5;
  }
  ASSERT_GT(reaching, 0);  // single bins do reach the threshold
  const program_result r = plot(c, {"--width", "400"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  load();
  const plot_rect area = panel_rect(kWidth, kPlotDefaultHeight, 0);
  long coloured = 0, drawn = 0;
  for (int x = area.x0; x < area.x1; ++x)
    for (int b = 0; b < kBands; ++b) {
      coloured += pixel(1, x, b) != kGrey;
      drawn += pixel(0, x, b) != kGrey && pixel(2, x, b) != kGrey;
    }
  EXPECT_EQ(coloured, 0);
  EXPECT_EQ(drawn, static_cast<long>(area.x1 - area.x0) * kBands);
}

// One bin 25 dB above its 57 neighbours in band 10, fully polarized with
// ellipticity +0.98 (and one of -0.92 in band 16): under mean the summed
// Stokes parameters are the burst's, so its column shows the burst's sign
// and nearly its ellipticity; under max the burst bin is the column's
// most polarized and shows its own ellipticity.
TEST_F(PlotWavesFile, PolarizedBurstKeepsItsSign) {
  constexpr long kBins = 58 * 120;
  waves_content c = noise_content(kBins, 11);
  const long burst = kBins / 2 + 7;
  put_burst(&c, burst, 10, 25, 0.98);
  put_burst(&c, burst, 16, 25, -0.92);
  const int x = column_of_bin(burst, kBins);
  struct {
    const char* aggregate;
    double right, left;  // ellipticities shown, to 0.001 of the scale
    double tolerance;
    int noise_grey;  // 1: the columns of noise alone are grey
  } cases[] = {
      // The column's sum: the noise's random Stokes vectors move it a
      // little from the burst's own value.
      {"mean", 0.98, -0.92, 0.02, 1},
      // The burst bin's own value, to the scale's resolution.
      // (A column of noise shows its most polarized bin, which may reach
      // the threshold.)
      {"max", 0.98, -0.92, 0.002, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.aggregate);
    const program_result r =
        plot(c, {"--width", "400", "--aggregate", k.aggregate});
    ASSERT_EQ(r.status, 0) << r.err;
    load();
    ASSERT_NE(pixel(1, x, 10), kGrey);
    ASSERT_NE(pixel(1, x, 16), kGrey);
    EXPECT_NEAR(ellipticity_of(pixel(1, x, 10)), k.right, k.tolerance);
    EXPECT_NEAR(ellipticity_of(pixel(1, x, 16)), k.left, k.tolerance);
    if (k.noise_grey) {
      EXPECT_EQ(pixel(1, x - 2, 10), kGrey);
      EXPECT_EQ(pixel(1, x + 2, 16), kGrey);
    }
  }
}

// Values so large that their sums leave the range of a double (no
// instrument gives them, but a file may hold them) draw no polarization,
// grey, and the trace's top colour; nothing undefined on the way.
TEST_F(PlotWavesFile, SumsBeyondTheRangeOfADoubleAreGrey) {
  waves_content c = noise_content(8, 5);
  for (size_t k = 0; k < c.trace.size(); ++k) {
    c.trace[k] = 1.5e308;
    for (int j = 0; j < 4; ++j) c.stokes[j][k] = j == 3 ? -1e308 : 1e308;
  }
  for (const char* aggregate : {"mean", "max"}) {
    SCOPED_TRACE(aggregate);
    const program_result r =
        plot(c, {"--width", "400", "--aggregate", aggregate});
    ASSERT_EQ(r.status, 0) << r.err;
    load();
    const plot_rect area = panel_rect(kWidth, kPlotDefaultHeight, 0);
    for (int b : {0, 13, 26}) {
      EXPECT_EQ(pixel(1, (area.x0 + area.x1) / 2, b), kGrey);
      EXPECT_EQ(pixel(2, (area.x0 + area.x1) / 2, b), kGrey);
    }
  }
}

// Damaged or foreign files: one message each, status 1, no picture.
TEST_F(PlotWavesFile, FileNotAsQuorlWavesWritesItIsRefused) {
  const std::string not_waves = ": not a polarization file of quorl-waves\n";
  struct {
    const char* what;
    void (*damage)(waves_content*);
    std::string message;  // after "quorl-plot: DIR/w.nc: "
  } cases[] = {
      {"frame of many values", [](waves_content* c) { c->frame_values = 4000; },
       "attribute frame has 4000 values, not 1" + not_waves},
      {"averaging_seconds of many values",
       [](waves_content* c) { c->average_values = 4000; },
       "attribute averaging_seconds has 4000 values, not 1" + not_waves},
      {"frame as text", [](waves_content* c) { c->frame_as_text = 1; },
       "attribute frame is char, not int" + not_waves},
      {"frame not de-spun", [](waves_content* c) { c->frame = 0; },
       "attribute frame is 0, not a de-spun frame (1 or 2)" + not_waves},
      {"negative bin", [](waves_content* c) { c->average_s = -16; },
       "attribute averaging_seconds is -16, not 0 or 0.001-1e+08 s" +
           not_waves},
      {"time with a second dimension",
       [](waves_content* c) { c->time_rank = 2; },
       "variable time has 2 dimensions, not 1 (time)" + not_waves},
      {"trace of rank 3", [](waves_content* c) { c->trace_rank = 3; },
       "variable trace has 3 dimensions, not 2 (time, band)" + not_waves},
      {"stokes_q as float", [](waves_content* c) { c->stokes_q_float = 1; },
       "variable stokes_q is float, not double" + not_waves},
      {"time_bnds over band", [](waves_content* c) { c->bounds_on_band = 1; },
       "variable time_bnds has the dimensions (time, band), not (time, nv)" +
           not_waves},
      {"20 bands", [](waves_content* c) { c->band_length = 20; },
       "dimension band has 20 values, not the 27 bands" + not_waves},
      {"reversed bounds",
       [](waves_content* c) { std::swap(c->bounds[2], c->bounds[3]); },
       "bin 1: time_bnds from 2001-03-01T00:00:32.000Z to "
       "2001-03-01T00:00:16.000Z: its start is not before its end\n"},
      {"equal bounds in bins of 16 s",
       [](waves_content* c) { c->bounds[3] = c->bounds[2]; },
       "bin 1: time_bnds from 2001-03-01T00:00:16.000Z to "
       "2001-03-01T00:00:16.000Z: its start is not before its end\n"},
      {"largest time",
       [](waves_content* c) { c->time[0] = c->bounds[1] = INT64_MAX; },
       "bin 0: time 9223372036854775807 ms outside 1970-9999, which the "
       "picture can draw (variables time, time_bnds)\n"},
      {"before 1970", [](waves_content* c) { c->bounds[0] = -16000; },
       "bin 0: time -16000 ms outside 1970-9999, which the picture can "
       "draw (variables time, time_bnds)\n"},
      {"centre outside its bin",
       [](waves_content* c) { c->time[2] = c->bounds[5] + 1; },
       "bin 2: time 2001-03-01T00:00:48.001Z outside its time_bnds, "
       "2001-03-01T00:00:32.000Z to 2001-03-01T00:00:48.000Z\n"},
      {"bins out of order",
       [](waves_content* c) {
         for (int k = 4; k < 6; ++k) c->bounds[k] -= 32000;
         c->time[2] -= 32000;
       },
       "bin 2 starts at 2001-03-01T00:00:00.000Z, before the end of the bin "
       "before it (2001-03-01T00:00:32.000Z): the bins are not in time "
       "order (give the files in time order)\n"},
      {"negative count", [](waves_content* c) { c->entries[3] = -2; },
       "bin 0 band 3: n_entries is -2, not a count\n"},
      {"classic format", [](waves_content* c) { c->classic = 1; },
       "a classic netCDF file, not netCDF-4 (HDF5) as quorl-waves writes" +
           not_waves},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    waves_content c = noise_content(4, 3);
    k.damage(&c);
    const program_result r = plot(c, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorl-plot: " + dir_ + "/w.nc: " + k.message);
    EXPECT_FALSE(file_exists(png()));
  }
}

// A small file that declares 1e9 bins (chunks never written take no
// room) is refused by its size before anything is read; a file cut short
// says so and by how much.
TEST_F(PlotWavesFile, BinCountBeyondTheFileAndCutFilesAreRefused) {
  waves_content c = noise_content(4, 3);
  c.declared_bins = 1000000000;
  const program_result r = plot(c, {});
  EXPECT_EQ(r.status, 1);
  const std::string head =
      "quorl-plot: " + dir_ + "/w.nc: declares 1000000000 bins, more than its ";
  EXPECT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
  EXPECT_NE(r.err.find(" bytes can hold (at least 8 bytes a bin): a damaged "
                       "file\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists(png()));

  write_waves_file(dir_ + "/w.nc", noise_content(400, 3));
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/w.nc").c_str(), &st), 0);
  const long long size = st.st_size;
  ASSERT_GT(size, 1000);
  ASSERT_EQ(truncate((dir_ + "/w.nc").c_str(), size / 2), 0);
  const program_result cut =
      run_program(QUORL_PLOT_BINARY, {"--waves", dir_ + "/w.nc", "-o", png()});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "quorl-plot: " + dir_ +
                         "/w.nc: cut short: " + std::to_string(size / 2) +
                         " bytes of the " + std::to_string(size) +
                         " its HDF5 superblock gives (a copy or transfer "
                         "that did not finish?)\n");
  EXPECT_FALSE(file_exists(png()));
}

// Files the fuzzer found, as found: each is refused with one line naming
// it, and nothing is drawn (status 1, not a crash). Each made the HDF5
// library fail inside nc_open under the sanitizers (an invalid free, a
// read past its buffers); the cut ones are now refused before the library
// sees them, the others are read first in a probe process (the last one
// takes its 10 s).
//   hdf5-link-table.nc: a group's link table damaged
//   hdf5-open-*.nc: object headers damaged
//   cut-short-*.nc: files cut at 13.4 kB of the 17.3 kB they declare
//   hdf5-global-heap.nc: a global heap whose reading crashes the HDF5
//   library (signal 11; under the sanitizers its report ends the probe)
//   hdf5-scales-loop.nc: attributes of dimension scales on which the HDF5
//   library reads without end (stopped after the probe's 10 s)
TEST_F(PlotWavesFile, DamagedFilesFoundByTheFuzzerAreRefused) {
  const struct {
    const char* name;
    const char* says;  // in the message, after the path
  } cases[] = {
      {"hdf5-link-table.nc", ""},
      {"hdf5-open-2d598b.nc", ""},
      {"hdf5-open-d90493.nc", ""},
      {"cut-short-38c373.nc", "cut short: 13447 bytes of the 17303 "},
      {"cut-short-40996d.nc", "cut short: 13470 bytes of the 17303 "},
      {"cut-short-410e83.nc", "cut short: 13474 bytes of the 17303 "},
      {"cut-short-4b99f8.nc", "cut short: 13456 bytes of the 17303 "},
      {"hdf5-global-heap.nc", "the netCDF library "},
      {"hdf5-scales-loop.nc",
       "the netCDF library did not finish reading it in 10 s: a damaged "
       "file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        std::string(QUORL_SOURCE_DIR) + "/tests/plot/damaged/" + c.name;
    const program_result r =
        run_program(QUORL_PLOT_BINARY, {"--waves", path, "-o", png()});
    EXPECT_EQ(r.status, 1);
    const std::string head = "quorl-plot: " + path + ": " + c.says;
    EXPECT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(file_exists(png()));
  }
}

}  // namespace
