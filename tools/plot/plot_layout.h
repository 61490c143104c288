// Geometry of quorl-plot's spectrogram: where the three panels lie in the
// picture, which time span each entry's column covers (and where a gap in
// time leaves the panel empty), how times and FFT bin edges map to pixel
// columns and rows, the dB scale of the colours and the time tick step.
//
// No state. Pixels: x to the right, y downwards, rectangles half-open
// [x0, x1) x [y0, y1). Times in milliseconds since 1970 (UTC).
#ifndef PLOT_PLOT_LAYOUT_H_
#define PLOT_PLOT_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "product/entry_times.h"

constexpr int kPlotDefaultWidth = 1200;   // [px]
constexpr int kPlotDefaultHeight = 1000;  // [px]
constexpr int kPlotMinSize = 400;         // smallest width or height [px]
constexpr int kPlotMaxSize = 10000;       // largest width or height [px]
constexpr int kPlotMarginLeft = 90;       // y axis labels [px]
constexpr int kPlotMarginRight = 190;     // colour bars and labels [px]
constexpr int kPlotMarginTop = 70;        // title [px]
constexpr int kPlotMarginBottom = 80;     // time axis and legend [px]
constexpr int kPlotPanelGap = 40;         // between panels, their labels [px]
constexpr int kPlotPanels = 3;            // p11, p22 + p33, phase of s23
constexpr int kPlotBarOffset = 16;        // colour bar from panel edge [px]
constexpr int kPlotBarWidth = 20;         // colour bar [px]

// The thumbnail (--thumbnail): the spin-plane power panel alone, small
// enough for a row of a page of many days, with a band axis, one line of
// time labels and a narrow colour bar labelled at its top and floor.
constexpr int kThumbDefaultWidth = 320;  // [px]
constexpr int kThumbDefaultHeight = 64;  // [px]
constexpr int kThumbMinWidth = 160;      // smallest thumbnail width [px]
constexpr int kThumbMinHeight = 48;      // smallest thumbnail height [px]
constexpr int kThumbMarginLeft = 22;     // band numbers [px]
constexpr int kThumbMarginLeftHz = 34;   // band frequencies [px]
constexpr int kThumbMarginRight = 36;    // colour bar and its labels [px]
constexpr int kThumbMarginTop = 5;       // half a label over the bar [px]
constexpr int kThumbMarginBottom = 14;   // time ticks and labels [px]
constexpr int kThumbBarOffset = 4;       // colour bar from panel edge [px]
constexpr int kThumbBarWidth = 6;        // colour bar [px]
constexpr int kThumbTickSpacing = 64;    // least room for one time label [px]

// Default span of the colour scale below its top [dB].
constexpr double kDefaultRangeDb = 60;

struct plot_rect {
  int x0;  // first pixel column
  int y0;  // first pixel row
  int x1;  // pixel column after the last
  int y1;  // pixel row after the last
};

// Time span of one entry's column [ms since 1970].
struct plot_column {
  double left_ms;
  double right_ms;
};

// Colour scale of a power panel [dB]: floor_db gets the lowest colour,
// as do all values below it; top_db the highest.
struct db_scale {
  double floor_db;
  double top_db;
};

// Data area of panel 0 (top, p11), 1 (p22 + p33) or 2 (phase of s23) in
// a picture of the given size [px].
plot_rect panel_rect(int width, int height, int panel);

// Data area of the thumbnail's one panel in a thumbnail of the given
// size [px], its bands labelled in Hz when in_hz is 1.
plot_rect thumbnail_rect(int width, int height, int in_hz);

// Fills the columns of n ascending times t [ms]: neighbours no more than
// kGapCadences x cadence apart meet half-way; across a gap, and at both
// ends, a column reaches half a cadence from its entry.
void lay_out_columns(const int64_t* t, int n, double cadence,
                     plot_column* columns);

// The column of entry i of n ascending times t [ms], as lay_out_columns
// lays it out, from its neighbours alone.
plot_column column_of(const int64_t* t, int n, int i, double cadence);

// The pixel columns [*first, *last) of [x0, x1) that a time span [left_ms,
// right_ms] covers on an axis [t0, t1]: those between its edges as
// time_to_pixel places them, or, when the span is narrower than a pixel,
// the one column that holds its time t_ms. Every span thus falls into at
// least one column.
void span_columns(double left_ms, double right_ms, double t_ms, double t0,
                  double t1, int x0, int x1, int* first, int* last);

// Counts of positive finite powers by the multiple of 10 dB at or above
// each (10 log10 p rounded up to a multiple of 10), from which the top of
// a colour scale is found exactly as from the list of all of them, in
// fixed memory however many are counted.
constexpr int kTopKeys = 128;  // multiples of 10 dB from -640 to +630
struct top_counter {
  long count[kTopKeys];  // powers of each multiple, -640 dB first
  long n;                // powers counted
};

// Empties a counter.
void start_top_counter(top_counter* c);

// Counts power when it is finite and positive.
void count_power(top_counter* c, double power);

// The multiple of 10 dB at or above the nearest-rank percentile (0 <
// percent <= 100) of the counted powers in dB, which choose_scale makes
// the top of its scale. Returns 1 and sets *value_db, or 0 when nothing
// was counted.
int counted_top_db(const top_counter& c, double percent, double* value_db);

constexpr size_t kTitleFilesChars = 110;  // file names in a title [chars]

// The file names for a title: the base names of the count paths, each
// with its unprintable bytes as \xHH, joined by ", ", cut to
// kTitleFilesChars bytes (never inside a character) with "..." when
// longer.
std::string title_files(int count, char** paths);

// How many fell into the pixel columns that have any, for a legend:
// "1 entry", "3 entries" or "33-34 entries" (one and many name the thing
// counted), or "no entries" when none has any.
std::string column_count_text(const std::vector<long>& counts, const char* one,
                              const char* many);

// Pixel column edge of time t_ms on an axis whose span [t0, t1] fills
// the pixel columns [x0, x1): x0 at t0, x1 at t1, rounded to nearest.
int time_to_pixel(double t_ms, double t0, double t1, int x0, int x1);

// Pixel row edge of FFT bin edge bin (0 .. 199) in rows [y0, y1): bin 0
// at y1 (the bottom), 199 at y0, rounded to nearest.
int bin_edge_to_pixel(int bin, int y0, int y1);

// The scale of a power panel. Its top is top_db when has_top is 1; else,
// with a floor given (has_floor 1), floor_db + range_db; else the next
// multiple of 10 dB at or above value_db, the panel's high percentile
// (0 dB when have_value is 0). Its floor is floor_db when given, else the
// top minus range_db.
db_scale choose_scale(double value_db, int have_value, double floor_db,
                      int has_floor, double top_db, int has_top,
                      double range_db);

// The nearest-rank percentile (0 < percent <= 100) of n > 0 values: the
// smallest value with at least percent % of the values at or below it.
// Reorders values.
double nearest_rank_percentile(double* values, size_t n, double percent);

// 1 when the time span [t0, t1] [ms since 1970] holds a midnight (UTC)
// past its start, so that its ticks need the date.
int span_crosses_midnight(double t0, double t1);

// Time tick step for an axis span [ms]: the smallest of 1, 2, 5, 10, 15,
// 20, 30 s, 1, 2, 5, 10, 15, 20, 30 min, 1, 2, 3, 6, 12 h, 1 day and then
// doubling days that gives at most max_steps (at least 1) steps over the
// span.
double time_tick_step_within(double span_ms, int max_steps);

// The time tick step of the full picture: at most 8 steps over the span.
double time_tick_step_ms(double span_ms);

#endif  // PLOT_PLOT_LAYOUT_H_
