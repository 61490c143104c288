// Geometry of quorl-plot's spectrogram: panels, entry columns with gaps,
// pixel mapping of times and bin edges, colour scale and time ticks.
//
// No state. Pixels half-open, y downwards; times in ms since 1970 (UTC).
#include "plot/plot_layout.h"

#include <algorithm>
#include <cmath>

#include "product/product_reader.h"

plot_rect panel_rect(int width, int height, int panel) {
  const int area = height - kPlotMarginTop - kPlotMarginBottom -
                   (kPlotPanels - 1) * kPlotPanelGap;
  const int panel_height = area / kPlotPanels;
  plot_rect r;
  r.x0 = kPlotMarginLeft;
  r.x1 = width - kPlotMarginRight;
  r.y0 = kPlotMarginTop + panel * (panel_height + kPlotPanelGap);
  r.y1 = r.y0 + panel_height;
  return r;
}

void lay_out_columns(const int64_t* t, int n, double cadence,
                     plot_column* columns) {
  const double half = cadence / 2;
  for (int i = 0; i < n; ++i) {
    const double ti = static_cast<double>(t[i]);
    columns[i].left_ms = ti - half;
    columns[i].right_ms = ti + half;
  }
  for (int i = 0; i + 1 < n; ++i) {
    const double step = static_cast<double>(t[i + 1] - t[i]);
    if (step > kGapCadences * cadence) continue;
    const double middle = (static_cast<double>(t[i]) + t[i + 1]) / 2;
    columns[i].right_ms = middle;
    columns[i + 1].left_ms = middle;
  }
}

int time_to_pixel(double t_ms, double t0, double t1, int x0, int x1) {
  const double x = x0 + (t_ms - t0) / (t1 - t0) * (x1 - x0);
  return static_cast<int>(std::floor(x + 0.5));
}

int bin_edge_to_pixel(int bin, int y0, int y1) {
  const double rows = static_cast<double>(bin) * (y1 - y0) / kTotalBins;
  return y1 - static_cast<int>(std::floor(rows + 0.5));
}

db_scale choose_scale(double value_db, int have_value, double floor_db,
                      int has_floor, double top_db, int has_top,
                      double range_db) {
  db_scale s;
  if (has_top)
    s.top_db = top_db;
  else if (has_floor)
    s.top_db = floor_db + range_db;
  else
    s.top_db = have_value ? std::ceil(value_db / 10) * 10 : 0;
  s.floor_db = has_floor ? floor_db : s.top_db - range_db;
  return s;
}

double nearest_rank_percentile(double* values, size_t n, double percent) {
  size_t rank = static_cast<size_t>(std::ceil(percent / 100 * n));
  if (rank < 1) rank = 1;
  if (rank > n) rank = n;
  std::nth_element(values, values + rank - 1, values + n);
  return values[rank - 1];
}

int span_crosses_midnight(double t0, double t1) {
  constexpr double kDayMs = 86400000;
  return std::floor(t0 / kDayMs) != std::floor(t1 / kDayMs);
}

double time_tick_step_ms(double span_ms) {
  constexpr double kStepsS[] = {1,    2,    5,     10,    15,    20,   30,
                                60,   120,  300,   600,   900,   1200, 1800,
                                3600, 7200, 10800, 21600, 43200, 86400};
  constexpr double kMaxSteps = 8;
  for (double s : kStepsS)
    if (span_ms / (s * 1000) <= kMaxSteps) return s * 1000;
  double step = 86400000.0;
  while (span_ms / step > kMaxSteps) step += step;
  return step;
}
