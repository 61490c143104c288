// Geometry of the spectrogram: cadence, entry columns and gaps, the pixel
// mapping of times and bin edges, colour scales and time ticks.
#include "product/plot_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Only steps above zero enter the median, so 0, 0, 0, 1000, 1000, 2000 counts two steps of 1000.
// When no such step is left, as for one time or two equal ones, the third argument, 333, comes
// back instead. An even count takes the lower middle: 900, 1100, 1300, 1500 gives 1100, not 1200.
TEST(PlotLayout, CadenceIsTheMedianPositiveStep) {
  struct row {
    std::vector<int64_t> t;  // ascending times [ms]
    double expected;         // [ms]
  };
  const row rows[] = {
      {{0, 1000, 2000, 3000}, 1000},
      {{0, 1000, 2000, 30000, 31000}, 1000},  // one long gap changes nothing
      {{0, 0, 0, 1000, 1000, 2000}, 1000},    // equal times are not steps
      {{0, 900, 2000, 3300}, 1100},           // 900, 1100, 1300
      {{0, 900, 2000, 3300, 4800}, 1100},     // even count: the lower middle
      {{5000}, 333},                          // one entry: the fallback
      {{5000, 5000}, 333},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.t.size() << " times, expect " << r.expected);
    EXPECT_EQ(cadence_ms(r.t.data(), static_cast<int>(r.t.size()), 333),
              r.expected);
  }
}

// A step of up to 1.5 cadences puts the shared edge at the midpoint: 11000 and 12500 meet at
// 11750. From 12500 to 14001 is 1501 ms, so each side stops half a cadence from its own time, at
// 13000 and 13501. The outermost edges, 9500 and 20500, follow the same half cadence.
TEST(PlotLayout, ColumnsMeetHalfWayButNeverAcrossAGap) {
  // Cadence 1000 ms: steps of 1500 ms still meet; 1501 ms is a gap.
  const std::vector<int64_t> t = {10000, 11000, 12500, 14001, 20000};
  std::vector<plot_column> c(t.size());
  lay_out_columns(t.data(), static_cast<int>(t.size()), 1000, c.data());
  const double expected[5][2] = {{9500, 10500},
                                 {10500, 11750},
                                 {11750, 13000},
                                 {13501, 14501},
                                 {19500, 20500}};
  for (size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "column " << i);
    EXPECT_EQ(c[i].left_ms, expected[i][0]);
    EXPECT_EQ(c[i].right_ms, expected[i][1]);
  }
}

// Times map linearly and round to the nearest pixel: 1002 lies 2/2000 of the way along 920 pixels,
// at 90.92, hence 91. Bin edges count upwards from the bottom, so edge 0 is the larger y, 268, and
// edge 199 is 70.
TEST(PlotLayout, TimeAndBinEdgesMapToPixelEdges) {
  EXPECT_EQ(time_to_pixel(1000, 1000, 3000, 90, 1010), 90);
  EXPECT_EQ(time_to_pixel(3000, 1000, 3000, 90, 1010), 1010);
  EXPECT_EQ(time_to_pixel(2000, 1000, 3000, 90, 1010), 550);
  EXPECT_EQ(time_to_pixel(1001, 1000, 3000, 90, 1010), 90);  // 90.46
  EXPECT_EQ(time_to_pixel(1002, 1000, 3000, 90, 1010), 91);  // 90.92
  EXPECT_EQ(bin_edge_to_pixel(0, 70, 268), 268);
  EXPECT_EQ(bin_edge_to_pixel(199, 70, 268), 70);
  EXPECT_EQ(bin_edge_to_pixel(10, 70, 268), 258);  // 9.95 rows up
}

TEST(PlotLayout, PanelsAreStackedInsideTheMargins) {
  for (int size : {400, 1000, 1201}) {
    SCOPED_TRACE(size);
    for (int p = 0; p < kPlotPanels; ++p) {
      const plot_rect r = panel_rect(1200, size, p);
      EXPECT_EQ(r.x0, kPlotMarginLeft);
      EXPECT_EQ(r.x1, 1200 - kPlotMarginRight);
      EXPECT_GT(r.y1, r.y0);
      if (p > 0) {
        EXPECT_EQ(r.y0, panel_rect(1200, size, p - 1).y1 + kPlotPanelGap);
      }
    }
    EXPECT_EQ(panel_rect(1200, size, 0).y0, kPlotMarginTop);
    // An upper bound rather than an equality, so pixels left over from dividing the height may
    // stay free at the bottom.
    EXPECT_LE(panel_rect(1200, size, 2).y1, size - kPlotMarginBottom);
  }
}

TEST(PlotLayout, ScaleTopIsTheNextTenDecibels) {
  struct row {
    double max_db;
    int have_max;
    double floor_db;
    int has_floor;
    double range_db;
    double expect_floor;
    double expect_top;
  };
  // The top is the maximum rounded up to a multiple of 10, and a multiple itself stays: -50.0
  // gives -50. The floor is then top minus range, -50 - 60 = -110. With a given floor the top
  // follows from it instead: -95 + 60 = -35, whatever the maximum.
  const row rows[] = {
      {-52.3, 1, 0, 0, 60, -110, -50},
      {-50.0, 1, 0, 0, 60, -110, -50},
      {3.0, 1, 0, 0, 40, -30, 10},
      {0, 0, 0, 0, 60, -60, 0},          // nothing finite to scale by
      {-52.3, 1, -95, 1, 60, -95, -35},  // a given floor wins
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.max_db << " " << r.has_floor);
    const db_scale s =
        choose_scale(r.max_db, r.have_max, r.floor_db, r.has_floor, r.range_db);
    EXPECT_EQ(s.floor_db, r.expect_floor);
    EXPECT_EQ(s.top_db, r.expect_top);
  }
}

TEST(PlotLayout, TickStepGivesAtMostEightSteps) {
  struct row {
    double span_ms;
    double step_ms;
  };
  // 8000 ms in steps of 1000 makes exactly 8, while 8001 would need a ninth and so moves to 2000.
  // The step does not fall below 1000 ms even for a span of 500, and beyond 8 days it grows to 2
  // days.
  const row rows[] = {
      {500, 1000},
      {8000, 1000},
      {8001, 2000},
      {180000, 30000},
      {3600000, 600000},
      {86400000, 10800000},
      {8 * 86400000.0, 86400000},
      {9 * 86400000.0, 2 * 86400000.0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.span_ms);
    EXPECT_EQ(time_tick_step_ms(r.span_ms), r.step_ms);
  }
}

}  // namespace
