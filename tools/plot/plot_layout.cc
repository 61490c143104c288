// Geometry of quorl-plot's spectrogram: panels, entry columns with gaps,
// pixel mapping of times and bin edges, colour scale and time ticks.
//
// No state. Pixels half-open, y downwards; times in ms since 1970 (UTC).
#include "plot/plot_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "product/product_reader.h"
#include "product/text_check.h"

plot_rect panel_rect(int width, int height, int panel) {
  const int area = height - kPlotMarginTop - kPlotMarginBottom -
                   (kPlotPanels - 1) * kPlotPanelGap;
  // Integer division leaves up to two spare rows below the last panel: height 1000 gives area 770
  // and panels of 256 rows, so panel 2 ends at row 918, not 920.
  const int panel_height = area / kPlotPanels;
  plot_rect r;
  r.x0 = kPlotMarginLeft;
  r.x1 = width - kPlotMarginRight;
  r.y0 = kPlotMarginTop + panel * (panel_height + kPlotPanelGap);
  r.y1 = r.y0 + panel_height;
  return r;
}

plot_rect thumbnail_rect(int width, int height, int in_hz) {
  // The values follow the field order of plot_rect (x0, y0, x1, y1); 320 x 64 without Hz gives
  // [22, 284) x [5, 50).
  return {in_hz ? kThumbMarginLeftHz : kThumbMarginLeft, kThumbMarginTop,
          width - kThumbMarginRight, height - kThumbMarginBottom};
}

plot_column column_of(const int64_t* t, int n, int i, double cadence) {
  const double half = cadence / 2;
  const double ti = static_cast<double>(t[i]);
  plot_column c = {ti - half, ti + half};
  // Entry i - 1 tests the same step for its right edge and takes the same midpoint, so
  // neighbouring columns share one edge exactly. A longer step, or no neighbour, keeps the half
  // cadence set above.
  if (i > 0 && static_cast<double>(t[i] - t[i - 1]) <= kGapCadences * cadence)
    c.left_ms = (static_cast<double>(t[i - 1]) + t[i]) / 2;
  if (i + 1 < n &&
      static_cast<double>(t[i + 1] - t[i]) <= kGapCadences * cadence)
    c.right_ms = (ti + t[i + 1]) / 2;
  return c;
}

void lay_out_columns(const int64_t* t, int n, double cadence,
                     plot_column* columns) {
  for (int i = 0; i < n; ++i) columns[i] = column_of(t, n, i, cadence);
}

// A pixel coordinate x as an int: nearest, and held within a span far
// wider than any picture (a time far off the axis, or an axis of no
// length, gives a column outside the picture, never an undefined cast).
static int pixel_of(double x) {
  constexpr double kFar = 1e9;  // [px]
  if (!(x > -kFar)) return static_cast<int>(-kFar);
  if (!(x < kFar)) return static_cast<int>(kFar);
  return static_cast<int>(std::floor(x + 0.5));
}

void span_columns(double left_ms, double right_ms, double t_ms, double t0,
                  double t1, int x0, int x1, int* first, int* last) {
  *first = std::max(x0, time_to_pixel(left_ms, t0, t1, x0, x1));
  *last = std::min(x1, time_to_pixel(right_ms, t0, t1, x0, x1));
  if (*first < *last) return;
  const double x = x0 + (t_ms - t0) / (t1 - t0) * (x1 - x0);
  *first = std::min(x1 - 1, std::max(x0, pixel_of(x - 0.5)));
  *last = *first + 1;
}

std::string title_files(int count, char** paths) {
  std::string names;
  for (int f = 0; f < count; ++f) {
    const char* slash = std::strrchr(paths[f], '/');
    if (!names.empty()) names += ", ";
    names += escaped_text(slash ? slash + 1 : paths[f]);
  }
  if (names.size() <= kTitleFilesChars) return names;
  // Cut before a character, never inside one of UTF-8's sequences.
  size_t cut = kTitleFilesChars - 3;
  while (cut > 0 && (static_cast<unsigned char>(names[cut]) & 0xC0) == 0x80)
    --cut;
  return names.substr(0, cut) + "...";
}

std::string column_count_text(const std::vector<long>& counts, const char* one,
                              const char* many) {
  long fewest = 0;
  long most = 0;
  for (long n : counts) {
    // Empty columns, such as those in time gaps, must not pull the minimum to 0: counts 0, 34, 33,
    // 0 read "33-34".
    if (n == 0) continue;
    if (most == 0 || n < fewest) fewest = n;
    most = std::max(most, n);
  }
  if (most == 0) return std::string("no ") + many;
  if (most == 1) return std::string("1 ") + one;
  if (fewest == most) return std::to_string(most) + " " + many;
  return std::to_string(fewest) + "-" + std::to_string(most) + " " + many;
}

// Value-initialisation zeroes the counts; a top_counter merely declared holds indeterminate ones.
void start_top_counter(top_counter* c) { *c = top_counter(); }

// The multiple of 10 dB at or above 10 log10 power [in 10 dB], for a
// finite positive power, as choose_scale rounds it.
static int top_key(double power) {
  // The factor 10 is not cancelled, so that a power next to a decade rounds just as 10 log10 p
  // does in choose_scale.
  return static_cast<int>(std::ceil(10 * std::log10(power) / 10));
}

// The same key without a logarithm for most powers: the powers of ten
// (10^k for the keys of the counter) bracket it, and only a power within
// a relative 1e-12 of one of them, where the rounding of the logarithm
// decides, takes the logarithm itself.
static int fast_top_key(double power) {
  // Built once, on the first call; decades[k] is 10^(k - 64).
  static const std::vector<double> decades = [] {
    std::vector<double> d(kTopKeys);
    for (int k = 0; k < kTopKeys; ++k) d[k] = std::pow(10.0, k - kTopKeys / 2);
    return d;
  }();
  constexpr double kLog10Of2 = 0.30102999566398120;
  constexpr double kNear = 1e-12;
  // power lies in [2^e, 2^(e + 1)), so its decade is near e log10 2.
  int k = static_cast<int>(std::floor(std::ilogb(power) * kLog10Of2)) +
          kTopKeys / 2;
  // The estimate can be up to two decades low, so k + 2 must still be a valid index, and k - 1 is
  // read below. Power 15 has exponent 3, starts at 10^0 and steps to 10^2, hence key 2 (20 dB).
  if (k < 1 || k + 2 >= kTopKeys) return top_key(power);
  while (power > decades[k]) ++k;
  if (power >= decades[k] * (1 - kNear) ||
      power <= decades[k - 1] * (1 + kNear))
    return top_key(power);
  return k - kTopKeys / 2;
}

void count_power(top_counter* c, double power) {
  if (!std::isfinite(power) || power <= 0) return;
  const int key = fast_top_key(power);
  // Keys beyond the table go into its end slots, so the counts still add up to n.
  ++c->count[std::min(kTopKeys - 1, std::max(0, key + kTopKeys / 2))];
  ++c->n;
}

int counted_top_db(const top_counter& c, double percent, double* value_db) {
  if (c.n == 0) return 0;
  long rank = static_cast<long>(std::ceil(percent / 100 * c.n));
  // A rank within 1..n ends the walk below inside the table, because the counts sum to n. For n =
  // 10, 99.5 % gives 9.95, hence rank 10.
  rank = std::min(c.n, std::max(1L, rank));
  long below = 0;
  int key = 0;
  while (below + c.count[key] < rank) below += c.count[key++];
  *value_db = 10.0 * (key - kTopKeys / 2);
  return 1;
}

int time_to_pixel(double t_ms, double t0, double t1, int x0, int x1) {
  return pixel_of(x0 + (t_ms - t0) / (t1 - t0) * (x1 - x0));
}

int bin_edge_to_pixel(int bin, int y0, int y1) {
  const double rows = static_cast<double>(bin) * (y1 - y0) / kTotalBins;
  // Rows are counted up from the bottom, so a band's upper edge is exactly the lower edge of the
  // next.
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
  // With both floor and top given, range_db has no effect. A floor of -20 alone with range 60
  // gives top 40; a top of 30 alone gives floor -30.
  s.floor_db = has_floor ? floor_db : s.top_db - range_db;
  return s;
}

double nearest_rank_percentile(double* values, size_t n, double percent) {
  size_t rank = static_cast<size_t>(std::ceil(percent / 100 * n));
  if (rank < 1) rank = 1;
  if (rank > n) rank = n;
  // A partial sort suffices: it puts the value of that rank in its sorted place. n must not be 0,
  // or rank - 1 would wrap around.
  std::nth_element(values, values + rank - 1, values + n);
  return values[rank - 1];
}

int span_crosses_midnight(double t0, double t1) {
  constexpr double kDayMs = 86400000;
  // Compares UTC day numbers; an end exactly at midnight counts as crossing, a start exactly there
  // does not.
  return std::floor(t0 / kDayMs) != std::floor(t1 / kDayMs);
}

double time_tick_step_within(double span_ms, int max_steps) {
  constexpr double kStepsS[] = {1,    2,    5,     10,    15,    20,   30,
                                60,   120,  300,   600,   900,   1200, 1800,
                                3600, 7200, 10800, 21600, 43200, 86400};
  const double most = std::max(1, max_steps);
  // The steps must stay ascending, as the first that fits wins: 3 h with at most 8 steps rejects
  // 20 min (9 steps) and takes 30 min (6).
  for (double s : kStepsS)
    if (span_ms / (s * 1000) <= most) return s * 1000;
  // One day has already failed here, so doubling begins at two: 20 days with at most 8 steps gives
  // 4 days.
  double step = 86400000.0;
  while (span_ms / step > most) step += step;
  return step;
}

double time_tick_step_ms(double span_ms) {
  return time_tick_step_within(span_ms, 8);
}
