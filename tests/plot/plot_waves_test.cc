// quorl-plot --waves on the product of a simulated set with a right-handed
// wave in bands 8-12 and a left-handed one in bands 16-20 (de-spun, -t 1):
// the ellipticity panel is red where the wave turns right-handed, blue
// where left-handed, and grey (no data) where the spin-plane degree of
// polarization is below --min-dop; the degree of polarization panel is
// drawn everywhere; bad usage of the view's options is refused.
//
// The wave bands' degree of polarization exceeds 0.99 and the noise
// bands' stays below 0.8 in 16-s bins of this set (see the whole-chain
// test), so a threshold of 0.95 masks exactly the noise bands.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plot/plot_layout.h"
#include "quorl/spectral_matrix.h"
#include "support/run_program.h"

namespace {

constexpr uint32_t kGrey = 0xFFD0D0D0;  // no data

class PlotWaves : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    const program_result s = run_sim(
        {"--arx", dir_ + "/set.arx", "--schk", dir_ + "/schk.dat", "--noise",
         "1e-7", "--wave", "8:12:1e-4:right", "--wave", "16:20:1e-4:left"});
    ASSERT_EQ(s.status, 0) << s.err;
    const program_result q =
        run_quorl({"-d", dir_ + "/set.arx", "-p", dir_ + "/schk.dat", "-t", "1",
                   "-o", dir_ + "/day.bin"});
    ASSERT_EQ(q.status, 0) << q.out;
  }
  void TearDown() override {
    if (surface_) cairo_surface_destroy(surface_);
    remove_temp_dir(dir_);
  }

  // Runs quorl-plot --waves with more args and reads the picture back.
  void plot(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--waves", dir_ + "/day.bin", "-o",
                                     dir_ + "/waves.png"};
    args.insert(args.end(), more.begin(), more.end());
    const program_result r = run_program(QUORL_PLOT_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (surface_) cairo_surface_destroy(surface_);
    surface_ =
        cairo_image_surface_create_from_png((dir_ + "/waves.png").c_str());
    ASSERT_EQ(cairo_surface_status(surface_), CAIRO_STATUS_SUCCESS);
  }

  // The pixel in the middle of band b and half-way along panel p.
  uint32_t pixel(int panel, int band) const {
    const plot_rect r =
        panel_rect(kPlotDefaultWidth, kPlotDefaultHeight, panel);
    int first = 0;
    for (int b = 0; b < band; ++b) first += kBandWidth[b];
    const double middle = first + kBandWidth[band] / 2.0;
    const int y = r.y1 - 1 - static_cast<int>(middle * (r.y1 - r.y0) / 199);
    const int x = (r.x0 + r.x1) / 2;
    const uint8_t* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    uint32_t v;
    std::memcpy(&v, data + y * stride + 4 * x, 4);
    return v;
  }

  std::string dir_;
  cairo_surface_t* surface_ = nullptr;
};

int red(uint32_t p) { return (p >> 16) & 0xFF; }
int blue(uint32_t p) { return p & 0xFF; }

TEST_F(PlotWaves, EllipticityRedRightBlueLeftGreyBelowTheThreshold) {
  plot({"--min-dop", "0.95"});
  for (int b : {8, 10, 12}) {
    SCOPED_TRACE(b);
    const uint32_t p = pixel(1, b);
    EXPECT_GT(red(p), blue(p) + 100);  // near +1: the red end
  }
  for (int b : {16, 18, 20}) {
    SCOPED_TRACE(b);
    const uint32_t p = pixel(1, b);
    EXPECT_GT(blue(p), red(p) + 100);  // near -1: the blue end
  }
  for (int b : {0, 4, 14, 22, 26}) {
    SCOPED_TRACE(b);
    EXPECT_EQ(pixel(1, b), kGrey);
    EXPECT_NE(pixel(2, b), kGrey);  // its degree of polarization is drawn
    EXPECT_NE(pixel(0, b), kGrey);  // and its trace
  }
}

TEST_F(PlotWaves, NoThresholdDrawsEveryBand) {
  plot({"--min-dop", "0", "--average", "32"});
  for (int b = 0; b < kBands; ++b) EXPECT_NE(pixel(1, b), kGrey) << b;
}

TEST_F(PlotWaves, OptionsOfTheViewNeedIt) {
  const std::string product = dir_ + "/day.bin";
  const std::string png = dir_ + "/x.png";
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--average", "8", product, "-o", png}, "need --waves"},
      {{"--waves", "--min-dop", "1.5", product, "-o", png}, "--min-dop needs"},
      {{"--waves", "--average", "-3", product, "-o", png}, "--average needs"},
  };
  for (const auto& c : cases) {
    const program_result r = run_program(QUORL_PLOT_BINARY, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(png));
  }
  // Spinning-frame entries only: nothing to draw, nothing written.
  const program_result q =
      run_quorl({"-d", dir_ + "/set.arx", "-t", "0", "-o", dir_ + "/spin.bin"});
  ASSERT_EQ(q.status, 0);
  const program_result r = run_program(
      QUORL_PLOT_BINARY, {"--waves", dir_ + "/spin.bin", "-o", png});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nothing to draw"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(png));
}

// The view drawn from the netCDF file that quorl-waves wrote of the same
// product, with the same bin, is the view drawn from the product itself:
// every pixel of the three panels and their colour bars.
TEST_F(PlotWaves, NetcdfOfQuorlWavesDrawsTheSameView) {
  // Bins of 16 s, and every entry alone (analysed from one entry).
  const struct {
    const char* average;
    const char* min_entries;
  } settings[] = {{"16", "4"}, {"0", "1"}};
  for (const auto& setting : settings) {
    const char* average = setting.average;
    SCOPED_TRACE(average);
    const program_result w =
        run_program(QUORL_WAVES_BINARY,
                    {"--average", average, "--min-entries", setting.min_entries,
                     "-o", dir_ + "/day.nc", dir_ + "/day.bin"});
    ASSERT_EQ(w.status, 0) << w.err;
    std::vector<uint32_t> views[2];
    int i = 0;
    for (const std::string& input : {dir_ + "/day.bin", dir_ + "/day.nc"}) {
      std::vector<std::string> args = {
          "--waves",           input, "--min-entries",
          setting.min_entries, "-o",  dir_ + "/waves.png"};
      if (input == dir_ + "/day.bin") {
        args.push_back("--average");
        args.push_back(average);
      }
      const program_result r = run_program(QUORL_PLOT_BINARY, args);
      ASSERT_EQ(r.status, 0) << r.err;
      cairo_surface_t* png =
          cairo_image_surface_create_from_png((dir_ + "/waves.png").c_str());
      ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
      const uint8_t* data = cairo_image_surface_get_data(png);
      const int stride = cairo_image_surface_get_stride(png);
      for (int panel = 0; panel < 3; ++panel) {
        const plot_rect r =
            panel_rect(kPlotDefaultWidth, kPlotDefaultHeight, panel);
        const int right = r.x1 + kPlotBarOffset + kPlotBarWidth;
        for (int y = r.y0; y < r.y1; ++y)
          for (int x = r.x0; x < right; ++x) {
            uint32_t v;
            std::memcpy(&v, data + y * stride + 4 * x, 4);
            views[i].push_back(v);
          }
      }
      cairo_surface_destroy(png);
      ++i;
    }
    EXPECT_TRUE(views[0] == views[1]);
    EXPECT_NE(std::count(views[0].begin(), views[0].end(), kGrey),
              static_cast<long>(views[0].size()));
  }
  // A netCDF file that is not one of quorl-waves' is refused by name.
  const program_result e = run_program(
      QUORL_EXPORT_BINARY, {"-o", dir_ + "/export.nc", dir_ + "/day.bin"});
  ASSERT_EQ(e.status, 0) << e.err;
  const program_result r =
      run_program(QUORL_PLOT_BINARY,
                  {"--waves", dir_ + "/export.nc", "-o", dir_ + "/x.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quorl-plot: " + dir_ +
                       "/export.nc: no variable time_bnds: not a polarization "
                       "file of quorl-waves\n");
  EXPECT_FALSE(file_exists(dir_ + "/x.png"));
}

// quorl-waves' file given without --waves is named for what it is, and
// --average, which does not apply to it, is refused (status 2).
TEST_F(PlotWaves, WavesFilesNeedWavesAndKeepTheirBins) {
  const std::string nc = dir_ + "/day.nc";
  const std::string png = dir_ + "/x.png";
  const program_result w =
      run_program(QUORL_WAVES_BINARY, {"-o", nc, dir_ + "/day.bin"});
  ASSERT_EQ(w.status, 0) << w.err;
  const program_result r = run_program(QUORL_PLOT_BINARY, {"-o", png, nc});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quorl-plot: " + nc +
                       ": a netCDF file, not a product file: quorl-plot "
                       "--waves draws the files of quorl-waves; a file of "
                       "quorl-export is drawn from its product file\n");
  const program_result a = run_program(
      QUORL_PLOT_BINARY, {"--waves", "--average", "8", "-o", png, nc});
  EXPECT_EQ(a.status, 2);
  EXPECT_EQ(a.err, "quorl-plot: --average does not apply to " + nc +
                       ", a netCDF file, whose bins are drawn as quorl-waves "
                       "made them (its averaging_seconds); leave --average "
                       "out\nTry 'quorl-plot --help'.\n");
  EXPECT_FALSE(file_exists(png));
}

// A band of a bin averaged from fewer entries than --min-entries is grey
// in every panel. When that is every bin, as with every entry alone
// (--average 0) or bins of 2 s (one or two entries 1.03 s apart) and the
// default of 4, the picture would be all grey: refused, saying why; a
// minimum of 1 draws them.
TEST_F(PlotWaves, BandsOfTooFewEntriesAreGrey) {
  const std::string png = dir_ + "/grey.png";
  for (const char* average : {"0", "2"}) {
    SCOPED_TRACE(average);
    const program_result r = run_program(
        QUORL_PLOT_BINARY,
        {"--waves", "--average", average, dir_ + "/day.bin", "-o", png});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quorl-plot: every bin averages fewer than 4 entries "
              "(--min-entries), so every panel would be grey: nothing to "
              "draw; a longer --average or a smaller --min-entries draws "
              "them\n");
    EXPECT_FALSE(file_exists(png));
  }
  plot({"--average", "0", "--min-entries", "1", "--min-dop", "0"});
  for (int panel = 0; panel < 3; ++panel)
    for (int b : {0, 10, 18})
      EXPECT_NE(pixel(panel, b), kGrey) << panel << " " << b;
}

}  // namespace
