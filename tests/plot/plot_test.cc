// quorl-plot on a product file that quorl wrote from a small packet
// archive with a gap in time and one entry of non-finite values: the PNG
// read back with cairo has its size, data colours inside the entries'
// columns in all three panels, and the no-data grey inside the gap, just
// past the last column before it and in the non-finite entry's column.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plot/plot_layout.h"
#include "plot/plot_scales.h"
#include "quorl/spectral_matrix.h"
#include "support/run_program.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/fft_encoder.h"

namespace {

constexpr uint32_t kGrey = 0xFFD0D0D0;         // no data
constexpr uint32_t kWhite = 0xFFFFFFFF;        // outside the panels
constexpr uint32_t kTopColour = 0xFFFDE725;    // top of a power scale
constexpr uint32_t kFloorColour = 0xFF440154;  // floor of a power scale
constexpr double kFirstMs = 978343199975.0;    // entry of 10:00:00 [ms]

// A de-spun packet of one power code in every band (spike_code instead in
// band 2) and varied phases.
fft_packet_recipe plot_packet(int fft_count, int spike_code = 60) {
  fft_packet_recipe r;
  r.fft_count = fft_count;
  for (int c = 0; c < 3; ++c)
    for (int b = 0; b < kBands; ++b) {
      r.power[c][b] = static_cast<uint8_t>(b == 2 ? spike_code : 60);
      r.phase[c][b] = static_cast<uint8_t>((b * 29 + c * 53) % 256);
    }
  return r;
}

// Archive records at the given seconds (of the same day) after
// 2001-01-01T10:00:00 (or
// 1970-01-01T00:00:00 with year 70 and hour 0).
void write_archive(const std::string& path, const std::vector<int>& seconds,
                   const std::vector<int>& fft_counts, int year = 101,
                   int hour = 10, int spike_second = -1) {
  std::vector<uint8_t> arx;
  for (size_t i = 0; i < seconds.size(); ++i) {
    archive_fields f;
    f.year = year;
    f.hour = hour + seconds[i] / 3600;
    f.minute = seconds[i] / 60 % 60;
    f.second = seconds[i] % 60;
    const std::vector<uint8_t> packet = encode_fft_packet(
        plot_packet(fft_counts[i], seconds[i] == spike_second ? 250 : 60));
    f.payload.assign(packet.begin() + 4, packet.end());
    const std::vector<uint8_t> record = encode_archive_record(f);
    arx.insert(arx.end(), record.begin(), record.end());
  }
  write_file(path, arx);
}

// A PNG read back: its pixels as cairo holds them (opaque: 0xFFRRGGBB).
struct picture {
  cairo_surface_t* surface;
  int width;
  int height;
  uint32_t pixel(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface) +
                               y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const uint32_t*>(row)[x];
  }
};

class ProductPlot : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    // 10:00:00 to :09 and :30 to :39, one per second (spectrum times 25 ms
    // earlier: the gap lies between :08.975 and :29.975); the packet of :05
    // has FFT count 0 (infinite powers), whose spectrum time is 100 ms
    // later than the others'.
    std::vector<int> seconds, counts;
    for (int s = 0; s < 40; ++s) {
      if (s >= 10 && s < 30) continue;
      seconds.push_back(s);
      counts.push_back(s == 5 ? 0 : 1);
    }
    write_archive(dir_ + "/day.arx", seconds, counts);
    product_ = dir_ + "/day.bin";
    const program_result q =
        run_quorl({"-d", dir_ + "/day.arx", "-o", product_});
    ASSERT_EQ(q.status, 0) << q.out << q.err;
  }
  void TearDown() override {
    if (png_.surface) cairo_surface_destroy(png_.surface);
    remove_temp_dir(dir_);
  }

  // Runs quorl-plot with args and reads the PNG it wrote (png, by default
  // day.png).
  void plot(const std::vector<std::string>& args, std::string png = "") {
    if (png.empty()) png = dir_ + "/day.png";
    if (png_.surface) cairo_surface_destroy(png_.surface);
    png_.surface = nullptr;
    const program_result r = run_program(QUORL_PLOT_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      FAIL() << "no PNG read back";
    }
    png_.surface = s;
    png_.width = cairo_image_surface_get_width(png_.surface);
    png_.height = cairo_image_surface_get_height(png_.surface);
  }

  // Pixel column of a time given in seconds after 10:00:00 (entries at
  // whole seconds have spectrum times 25 ms earlier); the axis runs from
  // half a cadence (1 s) before the first entry to half after the last.
  static int x_of(double seconds, const plot_rect& r) {
    const double t0 = kFirstMs - 500;
    const double t1 = kFirstMs + 39000 + 500;
    const double t = 978343200000.0 + seconds * 1000;
    return r.x0 + static_cast<int>((t - t0) / (t1 - t0) * (r.x1 - r.x0));
  }

  // Pixel row in the middle of band b.
  static int y_of(int band, const plot_rect& r) {
    int first = 0;
    for (int b = 0; b < band; ++b) first += kBandWidth[b];
    const double middle = first + kBandWidth[band] / 2.0;
    return r.y1 - 1 - static_cast<int>(middle * (r.y1 - r.y0) / 199);
  }

  std::string dir_;
  std::string product_;
  picture png_ = {nullptr, 0, 0};
};

TEST_F(ProductPlot, DataInsideColumnsAndGreyInsideTheGap) {
  ASSERT_NO_FATAL_FAILURE(plot({product_, "-o", dir_ + "/day.png"}));
  ASSERT_EQ(png_.width, 1200);
  ASSERT_EQ(png_.height, 1000);
  for (int panel = 0; panel < 3; ++panel) {
    const plot_rect r = panel_rect(1200, 1000, panel);
    for (int band : {0, 9, 10, 20, 26}) {
      SCOPED_TRACE(testing::Message() << "panel " << panel << " band " << band);
      // Entries of 10:00:02, :08.975 + 0.25 s (inside the last column
      // before the gap, which ends at :09.475) and :35.
      for (double s : {1.975, 9.225, 34.975}) {
        const uint32_t data = png_.pixel(x_of(s, r), y_of(band, r));
        EXPECT_NE(data, kGrey) << "at " << s << " s";
        EXPECT_NE(data, kWhite) << "at " << s << " s";
      }
      // Inside the gap, and a quarter second past the column before it:
      // the column is not stretched into the gap.
      EXPECT_EQ(png_.pixel(x_of(20, r), y_of(band, r)), kGrey);
      EXPECT_EQ(png_.pixel(x_of(9.725, r), y_of(band, r)), kGrey);
      EXPECT_EQ(png_.pixel(x_of(29.225, r), y_of(band, r)), kGrey);
      // The entry of infinite powers (10:00:05.075, its column from
      // 4.525 s to 5.525 s) is drawn as background.
      EXPECT_EQ(png_.pixel(x_of(5.0, r), y_of(band, r)), kGrey);
    }
    // Bands of one bin are drawn too: the lowest row of the panel is band 0.
    EXPECT_NE(png_.pixel(x_of(1.975, r), r.y1 - 1), kGrey);
  }
  // Outside the panels the picture is white.
  EXPECT_EQ(png_.pixel(5, 500), kWhite);
}

TEST_F(ProductPlot, PictureHasTheSizeAskedFor) {
  ASSERT_NO_FATAL_FAILURE(
      plot({"--width", "800", "--height", "600", "--range", "40", "--output",
            dir_ + "/day.png", product_}));
  EXPECT_EQ(png_.width, 800);
  EXPECT_EQ(png_.height, 600);
  const plot_rect r = panel_rect(800, 600, 1);
  EXPECT_NE(png_.pixel(x_of(1.975, r), y_of(20, r)), kGrey);
  EXPECT_EQ(png_.pixel(x_of(20, r), y_of(20, r)), kGrey);
}

TEST_F(ProductPlot, EntriesWithoutTimeAreLeftOut) {
  // A record 20 s after 1970-01-01T00:00:00 with FFT count 255 has a
  // spectrum time before 1970: no date words, so no place on the axis.
  write_archive(dir_ + "/early.arx", {20, 40, 41}, {255, 1, 1}, 70, 0);
  const std::string early = dir_ + "/early.bin";
  ASSERT_EQ(run_quorl({"-d", dir_ + "/early.arx", "-o", early}).status, 0);
  const program_result r =
      run_program(QUORL_PLOT_BINARY, {early, "-o", dir_ + "/day.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "quorl-plot: " + early +
                       ": entry 0: no time (date words 7-13 are 0), left "
                       "out\n");
  EXPECT_TRUE(file_exists(dir_ + "/day.png"));
}

TEST_F(ProductPlot, OneSpikeDoesNotSetTheScaleTop) {
  // The same entries with one packet (10:00:35) of a far stronger band 2:
  // the other cells keep their colours, and the spike takes the top one.
  std::vector<int> seconds, counts;
  for (int s = 0; s < 40; ++s) {
    if (s >= 10 && s < 30) continue;
    seconds.push_back(s);
    counts.push_back(s == 5 ? 0 : 1);
  }
  write_archive(dir_ + "/spike.arx", seconds, counts, 101, 10, 35);
  const std::string spike = dir_ + "/spike.bin";
  ASSERT_EQ(run_quorl({"-d", dir_ + "/spike.arx", "-o", spike}).status, 0);
  ASSERT_NO_FATAL_FAILURE(plot({product_, "-o", dir_ + "/day.png"}));
  std::vector<uint32_t> plain;
  for (int panel = 0; panel < 2; ++panel) {
    const plot_rect r = panel_rect(1200, 1000, panel);
    for (double s : {1.975, 31.975, 35.975})
      for (int band : {0, 2, 20})
        plain.push_back(png_.pixel(x_of(s, r), y_of(band, r)));
  }
  ASSERT_NO_FATAL_FAILURE(
      plot({spike, "-o", dir_ + "/spike.png"}, dir_ + "/spike.png"));
  size_t i = 0;
  for (int panel = 0; panel < 2; ++panel) {
    SCOPED_TRACE(panel);
    const plot_rect r = panel_rect(1200, 1000, panel);
    for (double s : {1.975, 31.975, 35.975})
      for (int band : {0, 2, 20})
        EXPECT_EQ(png_.pixel(x_of(s, r), y_of(band, r)), plain[i++])
            << s << " s, band " << band;
    EXPECT_EQ(png_.pixel(x_of(34.975, r), y_of(2, r)), kTopColour);
  }
  // A top far above the values gives them the floor colour.
  ASSERT_NO_FATAL_FAILURE(plot(
      {"--top", "300", spike, "-o", dir_ + "/spike.png"}, dir_ + "/spike.png"));
  const plot_rect r = panel_rect(1200, 1000, 0);
  EXPECT_EQ(png_.pixel(x_of(1.975, r), y_of(20, r)), kFloorColour);
}

// Pixels that are not white in the rows [y0, y1) under the bottom panel.
int ink_in_rows(const picture& png, const plot_rect& r, int y0, int y1) {
  int ink = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = r.x0; x < r.x1; ++x)
      if (png.pixel(x, y) != kWhite) ++ink;
  return ink;
}

TEST_F(ProductPlot, TicksShowTheDateWhenTheSpanHoldsAMidnight) {
  // Records from 2001-01-01T23:59:40 to 2001-01-02T00:00:19.
  std::vector<uint8_t> arx;
  for (int s = 0; s < 40; ++s) {
    archive_fields f;
    set_archive_time(978393580.0 + s, &f);
    const std::vector<uint8_t> packet = encode_fft_packet(plot_packet(1));
    f.payload.assign(packet.begin() + 4, packet.end());
    const std::vector<uint8_t> record = encode_archive_record(f);
    arx.insert(arx.end(), record.begin(), record.end());
  }
  write_file(dir_ + "/midnight.arx", arx);
  const std::string midnight = dir_ + "/midnight.bin";
  ASSERT_EQ(run_quorl({"-d", dir_ + "/midnight.arx", "-o", midnight}).status,
            0);
  // The date line lies between the time labels and the axis title.
  const plot_rect r = panel_rect(1200, 1000, 2);
  ASSERT_NO_FATAL_FAILURE(plot({product_, "-o", dir_ + "/day.png"}));
  EXPECT_EQ(ink_in_rows(png_, r, r.y1 + 23, r.y1 + 30), 0);
  ASSERT_NO_FATAL_FAILURE(plot({midnight, "-o", dir_ + "/day.png"}));
  EXPECT_GT(ink_in_rows(png_, r, r.y1 + 23, r.y1 + 30), 100);
}

// Whether any pixel of columns [x0, x1) in row y is not white.
bool ink_in_row(const picture& png, int x0, int x1, int y) {
  for (int x = x0; x < x1; ++x)
    if (png.pixel(x, y) != kWhite) return true;
  return false;
}

TEST_F(ProductPlot, BandAxisTitleFitsItsPanelAndLabelsDoNotOverlap) {
  const struct {
    int width;
    int height;
    const char* bin_width;  // or null
  } cases[] = {{800, 600, "7.8125"},
               {800, 600, nullptr},
               {400, 400, "7.8125"},
               {1200, 1000, "7.8125"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " "
                                    << (c.bin_width ? "Hz" : "bands"));
    std::vector<std::string> args = {product_,
                                     "-o",
                                     dir_ + "/day.png",
                                     "--width",
                                     std::to_string(c.width),
                                     "--height",
                                     std::to_string(c.height)};
    if (c.bin_width) {
      args.push_back("--bin-width");
      args.push_back(c.bin_width);
    }
    ASSERT_NO_FATAL_FAILURE(plot(args));
    // The title, turned along the panel in the columns left of the band
    // labels, stays within its panel's rows: nothing above the first
    // panel or in the gaps between panels.
    int panel_top = 0;
    for (int p = 0; p < kPlotPanels; ++p) {
      const plot_rect r = panel_rect(c.width, c.height, p);
      int rows_with_ink = 0;
      for (int y = panel_top; y < r.y0; ++y)
        rows_with_ink += ink_in_row(png_, 14, 38, y);
      EXPECT_EQ(rows_with_ink, 0) << "above panel " << p;
      panel_top = r.y1 + 1;
      // Each band label is a run of rows with ink no taller than the
      // font: two labels drawn over each other make a taller one.
      int run = 0;
      int tallest = 0;
      for (int y = r.y0 - 12; y < r.y1 + 8; ++y) {
        run = ink_in_row(png_, r.x0 - 50, r.x0 - 8, y) ? run + 1 : 0;
        tallest = std::max(tallest, run);
      }
      EXPECT_GT(tallest, 4) << "panel " << p;
      EXPECT_LE(tallest, 11) << "panel " << p;
    }
  }
}

// The thumbnail is the p22 + p33 panel alone, small, by the same rules as
// the full picture: its size (the default one and one asked for), every
// cell in the colour of the same cell of the full picture's panel, grey
// inside the gap, white outside the panel and its colour bar; and it
// takes no size of the full picture's limits that it cannot use.
TEST_F(ProductPlot, ThumbnailIsTheSpinPlanePanelAlone) {
  ASSERT_NO_FATAL_FAILURE(plot({product_, "-o", dir_ + "/day.png"}));
  const plot_rect full = panel_rect(1200, 1000, 1);
  std::vector<uint32_t> full_cells;
  for (double s : {1.975, 9.225, 34.975})
    for (int band : {20, 23, 26})
      full_cells.push_back(png_.pixel(x_of(s, full), y_of(band, full)));
  const struct {
    std::vector<std::string> args;  // --width, --height, --bin-width
    int width;
    int height;
    int in_hz;  // bands labelled in Hz
  } cases[] = {
      {{}, kThumbDefaultWidth, kThumbDefaultHeight, 0},
      {{"--width", "200", "--height", "100"}, 200, 100, 0},
      {{"--height", "48"}, kThumbDefaultWidth, 48, 0},
      // Labels up to "19k" [Hz]: room made for them.
      {{"--bin-width", "100"}, kThumbDefaultWidth, kThumbDefaultHeight, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << (c.in_hz ? " Hz" : ""));
    std::vector<std::string> args = {"--thumbnail", product_, "-o",
                                     dir_ + "/thumb.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_NO_FATAL_FAILURE(plot(args, dir_ + "/thumb.png"));
    ASSERT_EQ(png_.width, c.width);
    ASSERT_EQ(png_.height, c.height);
    const plot_rect r = thumbnail_rect(c.width, c.height, c.in_hz);
    // The band labels lie within the picture: nothing in its first
    // columns, and something left of the panel.
    int edge_ink = 0, label_ink = 0;
    for (int y = 0; y < c.height; ++y) {
      edge_ink += ink_in_row(png_, 0, 2, y);
      label_ink += ink_in_row(png_, 2, r.x0 - 4, y);
    }
    EXPECT_EQ(edge_ink, 0) << "band labels cut at the left edge";
    EXPECT_GT(label_ink, 5) << "band labels";
    size_t i = 0;
    for (double s : {1.975, 9.225, 34.975})
      for (int band : {20, 23, 26}) {
        const uint32_t cell = png_.pixel(x_of(s, r), y_of(band, r));
        EXPECT_NE(cell, kGrey) << s << " s, band " << band;
        EXPECT_EQ(cell, full_cells[i++]) << s << " s, band " << band;
      }
    for (int band : {20, 26}) {
      EXPECT_EQ(png_.pixel(x_of(20, r), y_of(band, r)), kGrey);
      EXPECT_EQ(png_.pixel(x_of(5.0, r), y_of(band, r)), kGrey);
    }
    // The colour bar beside the panel runs from the floor colour at its
    // bottom row to the top colour at its top one; white between the
    // panel and the bar.
    const int bar = r.x1 + kThumbBarOffset + kThumbBarWidth / 2;
    const double rows = r.y1 - r.y0;
    EXPECT_EQ(png_.pixel(bar, r.y0), power_colour_at(1 - 0.5 / rows));
    EXPECT_EQ(png_.pixel(bar, r.y1 - 1), power_colour_at(0.5 / rows));
    EXPECT_EQ(png_.pixel(r.x1 + 2, (r.y0 + r.y1) / 2), kWhite);
    // A line of time labels under the panel.
    int ink = 0;
    for (int y = r.y1 + 4; y < c.height; ++y)
      ink += ink_in_row(png_, r.x0, r.x1, y);
    EXPECT_GT(ink, 3) << "time labels";
  }

  const struct {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{"--width", "159"},
       "quorl-plot: --width needs 160-10000 pixels with --thumbnail, not "
       "'159'\n"},
      {{"--height", "47"},
       "quorl-plot: --height needs 48-10000 pixels with --thumbnail, not "
       "'47'\n"},
      {{"--waves"},
       "quorl-plot: --thumbnail draws the spectrogram's p22 + p33 panel, not "
       "the --waves view\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {product_, "-o", dir_ + "/bad.png",
                                     "--thumbnail"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const program_result r = run_program(QUORL_PLOT_BINARY, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(c.message) + "Try 'quorl-plot --help'.\n");
    EXPECT_FALSE(file_exists(dir_ + "/bad.png"));
  }
  // The thumbnail's least width is no width of the full picture.
  const program_result small = run_program(
      QUORL_PLOT_BINARY, {product_, "-o", dir_ + "/bad.png", "--width", "200"});
  EXPECT_EQ(small.status, 2);
  EXPECT_EQ(small.err.substr(0, small.err.find('\n')),
            "quorl-plot: --width needs 400-10000 pixels, not '200'");
}

// A day-long picture has far more entries than pixel columns: every entry
// counts in the column of its time. 4000 entries a second apart on a
// picture 400 pixels wide (120 data columns, 33 or 34 entries each), one of
// them with a far stronger band 2: the mean keeps it visible as a
// brighter column, the largest takes the top colour there, and the
// columns without it look alike either way.
TEST_F(ProductPlot, EveryEntryCountsInItsColumn) {
  std::vector<int> seconds, counts;
  for (int s = 0; s < 4000; ++s) {
    seconds.push_back(s);
    counts.push_back(1);
  }
  write_archive(dir_ + "/long.arx", seconds, counts, 101, 10, 1999);
  const std::string product = dir_ + "/long.bin";
  ASSERT_EQ(run_quorl({"-d", dir_ + "/long.arx", "-o", product}).status, 0);
  const plot_rect r = panel_rect(400, 1000, 0);
  // The spike's column: 1999 s of the axis from -0.5 s to 3999.5 s.
  const int spike_x =
      r.x0 + static_cast<int>((1999.0 - 0.025 + 0.5) / 4000 * (r.x1 - r.x0));
  std::vector<uint32_t> mean_row, max_row;
  for (const char* rule : {"mean", "max"}) {
    SCOPED_TRACE(rule);
    ASSERT_NO_FATAL_FAILURE(
        plot({"--width", "400", "--height", "1000", "--aggregate", rule,
              product, "-o", dir_ + "/day.png"}));

    std::vector<uint32_t>& row =
        std::string(rule) == "mean" ? mean_row : max_row;
    for (int x = r.x0; x < r.x1; ++x) row.push_back(png_.pixel(x, y_of(2, r)));
  }
  const size_t k = static_cast<size_t>(spike_x - r.x0);
  for (size_t x = 0; x < mean_row.size(); ++x) {
    SCOPED_TRACE(x);
    EXPECT_NE(mean_row[x], kGrey);
    if (x == k) continue;
    EXPECT_EQ(mean_row[x], mean_row[0]);
    EXPECT_EQ(max_row[x], mean_row[0]);
  }
  EXPECT_NE(mean_row[k], mean_row[0]);  // brighter, not lost
  EXPECT_EQ(max_row[k], kTopColour);
  // A wrong rule is bad usage.
  const program_result bad =
      run_program(QUORL_PLOT_BINARY,
                  {"--aggregate", "median", product, "-o", dir_ + "/x.png"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "quorl-plot: --aggregate needs mean or max, not 'median'\n"
            "Try 'quorl-plot --help'.\n");
}

// The same file given twice: its second copy goes back in time and
// repeats every time of the first, which quorl-plot reports as
// quorl-export does; each copy counts in the columns of its times, so the
// picture is that of the file given once.
TEST_F(ProductPlot, RepeatedInputIsReported) {
  ASSERT_NO_FATAL_FAILURE(
      plot({product_, "-o", dir_ + "/once.png"}, dir_ + "/once.png"));
  std::vector<uint32_t> once;
  for (int panel = 0; panel < 3; ++panel) {
    const plot_rect r = panel_rect(1200, 1000, panel);
    for (int x = r.x0; x < r.x1; x += 7)
      once.push_back(png_.pixel(x, y_of(9, r)));
  }
  const program_result r = run_program(
      QUORL_PLOT_BINARY, {product_, product_, "-o", dir_ + "/twice.png"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "quorl-plot: times out of order: 1 entries are earlier than the "
            "entry before them, the first " +
                product_ +
                " entry 0 (2001-01-01T09:59:59.975Z after "
                "2001-01-01T10:00:38.975Z); drawn in time order\n"
                "quorl-plot: duplicated times: 20 entries have the time of an "
                "earlier entry, the first " +
                product_ +
                " entry 0 (2001-01-01T09:59:59.975Z); each counts in the "
                "column of its time\n");
  ASSERT_NO_FATAL_FAILURE(plot({product_, product_, "-o", dir_ + "/twice.png"},
                               dir_ + "/twice.png"));
  std::vector<uint32_t> twice;
  for (int panel = 0; panel < 3; ++panel) {
    const plot_rect pr = panel_rect(1200, 1000, panel);
    for (int x = pr.x0; x < pr.x1; x += 7)
      twice.push_back(png_.pixel(x, y_of(9, pr)));
  }
  EXPECT_EQ(twice, once);
}

}  // namespace

TEST_F(ProductPlot, TitlesStayInsideThePictureAndClearOfTheColourBars) {
  for (int waves : {0, 1}) {
    const int sizes[][2] = {{800, 600}, {400, 400}, {1200, 1000}};
    for (const auto& size : sizes) {
      const int width = size[0];
      const int height = size[1];
      SCOPED_TRACE(testing::Message() << (waves ? "waves " : "spectrogram ")
                                      << width << "x" << height);
      std::vector<std::string> args = {product_,
                                       "-o",
                                       dir_ + "/day.png",
                                       "--width",
                                       std::to_string(width),
                                       "--height",
                                       std::to_string(height)};
      if (waves) args.push_back("--waves");
      ASSERT_NO_FATAL_FAILURE(plot(args));
      // Title and subtitle: nothing in the last columns of the picture.
      int ink = 0;
      for (int y = 0; y < kPlotMarginTop - 20; ++y)
        ink += ink_in_row(png_, width - 6, width, y);
      EXPECT_EQ(ink, 0) << "title rows at the right edge";
      // There is a subtitle, and it reaches past the middle of the first
      // panel: shortened or smaller, but not left out.
      const plot_rect top = panel_rect(width, height, 0);
      ink = 0;
      for (int y = 30; y < 48; ++y)
        ink += ink_in_row(png_, (top.x0 + top.x1) / 2, top.x1, y);
      EXPECT_GT(ink, 3) << "subtitle";
      for (int p = 0; p < kPlotPanels; ++p) {
        // A panel's title, in the rows above it, ends before its colour
        // bar's column (where the bar's own title is).
        const plot_rect r = panel_rect(width, height, p);
        ink = 0;
        for (int y = r.y0 - 20; y < r.y0 - 2; ++y)
          ink += ink_in_row(png_, r.x1, r.x1 + kPlotBarOffset - 2, y);
        EXPECT_EQ(ink, 0) << "title of panel " << p;
        ink = 0;
        for (int y = r.y0 - 20; y < r.y0 - 2; ++y)
          ink += ink_in_row(png_, r.x0, r.x0 + 20, y);
        EXPECT_GT(ink, 3) << "no title over panel " << p;
      }
    }
  }
}

namespace {

// The ink of the colour bars' titles and of the rows under the bars, the
// only places the unit of the powers is written, of the picture png_
// holds, as one list of pixels.
std::vector<uint32_t> bar_text_pixels(const picture& png) {
  std::vector<uint32_t> v;
  for (int p = 0; p < kPlotPanels; ++p) {
    const plot_rect r = panel_rect(png.width, png.height, p);
    for (int y = r.y0 - 20; y < r.y1 + 24; ++y) {
      if (y >= r.y0 && y < r.y1) continue;
      for (int x = r.x1 + kPlotBarOffset; x < png.width; ++x)
        v.push_back(png.pixel(x, y));
    }
  }
  return v;
}

}  // namespace

// The power bars say "dB re 1 UNIT" with the floor under the bar when
// the unit is known: from --power-units, or the metadata file's
// power_units, which --power-units overrides; both give the same picture,
// which differs from the one without a unit only in the bars' texts. A
// unit that UDUNITS-2 does not read is refused.
TEST_F(ProductPlot, PowerBarsNameTheUnitGiven) {
  write_text(dir_ + "/nt.txt", "power_units = nT^2/Hz\n");
  write_text(dir_ + "/v.txt", "power_units = V^2/Hz\n");
  for (int waves : {0, 1}) {
    SCOPED_TRACE(waves ? "waves" : "spectrogram");
    std::vector<std::string> base = {product_, "-o", dir_ + "/day.png"};
    if (waves) base.insert(base.end(), {"--waves", "--min-entries", "1"});
    struct {
      std::vector<std::string> more;
    } runs[] = {{{}},
                {{"--power-units", "nT^2/Hz"}},
                {{"--metadata", dir_ + "/nt.txt"}},
                {{"--metadata", dir_ + "/v.txt", "--power-units", "nT^2/Hz"}}};
    std::vector<uint32_t> texts[4];
    std::vector<uint32_t> cells[4];
    for (int k = 0; k < 4; ++k) {
      std::vector<std::string> args = base;
      args.insert(args.end(), runs[k].more.begin(), runs[k].more.end());
      ASSERT_NO_FATAL_FAILURE(plot(args));
      texts[k] = bar_text_pixels(png_);
      for (int p = 0; p < kPlotPanels; ++p) {
        const plot_rect r = panel_rect(png_.width, png_.height, p);
        for (int y = r.y0; y < r.y1; y += 3)
          for (int x = r.x0; x < r.x1; x += 5)
            cells[k].push_back(png_.pixel(x, y));
      }
    }
    EXPECT_NE(texts[1], texts[0]);
    EXPECT_EQ(texts[2], texts[1]);
    EXPECT_EQ(texts[3], texts[1]);
    for (int k = 1; k < 4; ++k) EXPECT_EQ(cells[k], cells[0]) << k;
  }
  const program_result r =
      run_program(QUORL_PLOT_BINARY,
                  {"--power-units", "dB", product_, "-o", dir_ + "/u.png"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("quorl-plot: --power-units needs a unit that "
                       "UDUNITS-2"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists(dir_ + "/u.png"));
}
