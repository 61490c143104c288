// Geometry of the spectrogram: entry columns and gaps, the pixel
// mapping of times and bin edges, colour scales and time ticks.
#include "plot/plot_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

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

TEST(PlotLayout, TitleFileNamesAreEscapedAndCutBetweenCharacters) {
  // A tab, a newline and a byte that is not UTF-8 drawn as escapes.
  std::string odd = "dir/a\tb\nc\xff.bin";
  std::string plain = "b.bin";
  char* two[] = {&odd[0], &plain[0]};
  EXPECT_EQ(title_files(2, two), "a\\x09b\\x0ac\\xff.bin, b.bin");
  // A name of two-byte characters longer than the title: the cut keeps
  // whole characters, so the title stays UTF-8.
  std::string long_name;
  for (int i = 0; i < 80; ++i) long_name += "\xc3\xa9";  // e acute
  char* one[] = {&long_name[0]};
  const std::string title = title_files(1, one);
  ASSERT_LE(title.size(), kTitleFilesChars);
  EXPECT_EQ(title.substr(title.size() - 3), "...");
  const std::string kept = title.substr(0, title.size() - 3);
  EXPECT_EQ(kept.size() % 2, 0u);
  EXPECT_EQ(kept, long_name.substr(0, kept.size()));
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
    EXPECT_LE(panel_rect(1200, size, 2).y1, size - kPlotMarginBottom);
  }
}

TEST(PlotLayout, ScaleTopIsTheNextTenDecibels) {
  struct row {
    double value_db;
    int have_value;
    double floor_db;
    int has_floor;
    double top_db;
    int has_top;
    double range_db;
    double expect_floor;
    double expect_top;
  };
  const row rows[] = {
      {-52.3, 1, 0, 0, 0, 0, 60, -110, -50},
      {-50.0, 1, 0, 0, 0, 0, 60, -110, -50},
      {3.0, 1, 0, 0, 0, 0, 40, -30, 10},
      {0, 0, 0, 0, 0, 0, 60, -60, 0},            // nothing finite to scale by
      {-52.3, 1, -95, 1, 0, 0, 60, -95, -35},    // a given floor wins
      {-52.3, 1, 0, 0, -20, 1, 60, -80, -20},    // a given top wins
      {-52.3, 1, -95, 1, -20, 1, 60, -95, -20},  // both given
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.value_db << " " << r.has_floor << " " << r.has_top);
    const db_scale s =
        choose_scale(r.value_db, r.have_value, r.floor_db, r.has_floor,
                     r.top_db, r.has_top, r.range_db);
    EXPECT_EQ(s.floor_db, r.expect_floor);
    EXPECT_EQ(s.top_db, r.expect_top);
  }
}

TEST(PlotLayout, PercentileIsTheNearestRank) {
  struct row {
    std::vector<double> values;
    double percent;
    double expect;
  };
  const row rows[] = {
      {{5}, 99.5, 5},
      {{3, 1, 2}, 50, 2},
      {{3, 1, 2}, 100, 3},
      {{3, 1, 2}, 1, 1},
      // One spike among 200 values is above the 99.5th percentile.
      {std::vector<double>(199, -40.0), 99.5, -40},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.values.size());
    std::vector<double> v = r.values;
    if (v.size() == 199) v.push_back(30);
    EXPECT_EQ(nearest_rank_percentile(v.data(), v.size(), r.percent), r.expect);
  }
}

TEST(PlotLayout, DatesWhenTheSpanHoldsAMidnight) {
  constexpr double kDay = 86400000;
  constexpr double kMidnight = 978307200000.0;  // 2001-01-01T00:00:00Z
  struct row {
    double t0;
    double t1;
    int expect;
  };
  const row rows[] = {
      {kMidnight + 1000, kMidnight + kDay - 1, 0},  // within one day
      {kMidnight, kMidnight + kDay - 1, 0},         // from midnight on
      {kMidnight - 500, kMidnight + 500, 1},        // across it
      {kMidnight + 1000, kMidnight + 3 * kDay, 1},  // several days
      {-500, 500, 1},                               // 1970-01-01
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.t0 << " " << r.t1);
    EXPECT_EQ(span_crosses_midnight(r.t0, r.t1), r.expect);
  }
}

TEST(PlotLayout, TickStepGivesAtMostEightSteps) {
  struct row {
    double span_ms;
    double step_ms;
  };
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

// The count of a legend: what fell into the columns that have any.
TEST(PlotLayout, ColumnCountTextNamesTheRange) {
  struct row {
    std::vector<long> counts;
    const char* text;
  };
  const row rows[] = {
      {{0, 1, 1, 0}, "1 entry"},
      {{3, 0, 3}, "3 entries"},
      {{33, 34, 0, 33}, "33-34 entries"},
      {{0, 0}, "no entries"},
      {{}, "no entries"},
  };
  for (const row& r : rows)
    EXPECT_EQ(column_count_text(r.counts, "entry", "entries"), r.text);
}

// The thumbnail's axis takes as many steps as its width has room for.
TEST(PlotLayout, TickStepWithinFewerSteps) {
  struct row {
    double span_ms;
    int max_steps;
    double step_ms;
  };
  const row rows[] = {
      {86400000, 4, 21600000},  // a whole day in 4: every 6 h
      {86400000, 3, 43200000},  // 3 steps do not take 8 h: 12 h
      {60000, 4, 15000},        // the minute of a short day
      {60000, 0, 60000},        // no room: one step over the span
      {3 * 86400000.0, 1, 4 * 86400000.0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.span_ms << " in " << r.max_steps);
    EXPECT_EQ(time_tick_step_within(r.span_ms, r.max_steps), r.step_ms);
  }
}

}  // namespace

// Times far off the axis, or an axis of no length, give pixel columns
// outside the picture (time_to_pixel) or the nearest of its columns
// (span_columns), never an undefined cast from a huge or NaN position.
TEST(PlotLayout, FarTimesAndEmptyAxesStayDefined) {
  const double t0 = 1e12;
  const struct {
    double left, right, centre, t1;
  } cases[] = {
      {t0 - 9e18, t0 + 9e18, t0, t0 + 1000},  // a span far wider than the axis
      {t0 + 9e18, t0 + 9e18, t0 + 9e18, t0 + 1000},  // long after its end
      {t0 - 9e18, t0 - 9e18, t0 - 9e18, t0 + 1000},  // long before its start
      {t0, t0, t0, t0},                              // an axis of no length
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    int first = -1, last = -1;
    span_columns(c.left, c.right, c.centre, t0, c.t1, 90, 1010, &first, &last);
    EXPECT_GE(first, 90);
    EXPECT_LT(first, last);
    EXPECT_LE(last, 1010);
  }
  EXPECT_EQ(time_to_pixel(t0 + 9e18, t0, t0 + 1000, 90, 1010), 1000000000);
  EXPECT_EQ(time_to_pixel(t0 - 9e18, t0, t0 + 1000, 90, 1010), -1000000000);
  EXPECT_EQ(time_to_pixel(t0, t0, t0, 90, 1010), -1000000000);  // 0 / 0
}
