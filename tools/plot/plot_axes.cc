// The axes of quorl-plot's panels, drawn with cairo: band and time ticks
// and labels, colour bar ticks and labels.
//
// No state. Pixels: x to the right, y downwards; times in ms since 1970.
#include "plot/plot_axes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "product/product_reader.h"
#include "quorl/time_tag.h"

constexpr int kTickLength = 5;  // [px]

void put_text(cairo_t* cr, double x, double y, int align, const char* text) {
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text, &ext);
  const double dx = align == 0   ? 0
                    : align == 1 ? ext.x_advance / 2
                                 : ext.x_advance;
  cairo_move_to(cr, x - dx, y);
  cairo_show_text(cr, text);
}

// The width a text takes from its start at the current font size: its
// advance, or its ink where that reaches further.
static double text_width(cairo_t* cr, const char* text) {
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text, &ext);
  return std::max(ext.x_advance, ext.x_bearing + ext.width);
}

void put_fitted_text(cairo_t* cr, double x, double y, double room, double font,
                     const char* const* forms, int n) {
  cairo_set_font_size(cr, font);
  int k = 0;
  while (k < n - 1 && text_width(cr, forms[k]) > room) ++k;
  // Glyph metrics do not scale exactly with the font size: shrink until
  // the text fits, or until it is too small to read anyway.
  double size = font;
  double width = text_width(cr, forms[k]);
  while (width > room && size > 4) {
    size = std::max(4.0, std::min(size * room / width, size - 0.25));
    cairo_set_font_size(cr, size);
    width = text_width(cr, forms[k]);
  }
  put_text(cr, x, y, 0, forms[k]);
  cairo_set_font_size(cr, font);
}

void put_line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
  cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
  cairo_stroke(cr);
}

// Band numbers labelled on the y axes, at the middle of their bins.
constexpr int kLabelledBands[] = {0, 10, 15, 20, 23, 26};

// The band axis title, along the panel's height: the long form when it
// fits, else the short one, in a smaller font when even that does not.
static void draw_axis_title(cairo_t* cr, const plot_rect& r, int in_hz) {
  const char* const forms[2] = {
      in_hz ? "frequency [Hz] (band height: bins)" : "band (height: bins)",
      in_hz ? "frequency [Hz]" : "band"};
  const double room = r.y1 - r.y0;
  cairo_save(cr);
  cairo_set_font_size(cr, kLabelFont);
  const char* title = forms[0];
  cairo_text_extents_t ext;
  cairo_text_extents(cr, title, &ext);
  if (ext.x_advance > room) {
    title = forms[1];
    cairo_text_extents(cr, title, &ext);
    if (ext.x_advance > room && ext.x_advance > 0)
      cairo_set_font_size(cr, kLabelFont * room / ext.x_advance);
  }
  cairo_translate(cr, 28, (r.y0 + r.y1) / 2.0);
  cairo_rotate(cr, -1.5707963267948966);
  put_text(cr, 0, 0, 1, title);
  cairo_restore(cr);
}

// The band ticks on the left of a panel, ticks long.
static void draw_band_ticks(cairo_t* cr, const plot_rect& r, int length) {
  for (int b = 0; b <= kBands; ++b) {
    const int bin = b == kBands ? kTotalBins : band_first_bin(b);
    const int y = bin_edge_to_pixel(bin, r.y0, r.y1);
    put_line(cr, r.x0 - 1 - length / 2, y, r.x0 - 2, y);
  }
}

// The labels of kLabelledBands at font size font, right-aligned gap
// pixels left of the panel: band numbers, or the frequency of the band's
// middle [Hz] when bin_width_hz is above 0, to four digits, or with
// compact 1, to three with thousands as "k" (1.41k). From the lowest band up, a
// label less than the font's height and two rows from the last one drawn
// is left out: on a short panel the narrow low bands lie only a few rows
// apart.
static void draw_band_labels(cairo_t* cr, const plot_rect& r, double font,
                             int gap, double bin_width_hz, int compact) {
  cairo_set_font_size(cr, font);
  double last_y = 1e9;
  for (int b : kLabelledBands) {
    const double middle = band_first_bin(b) + kBandWidth[b] / 2.0;
    const double y = r.y1 - middle * (r.y1 - r.y0) / kTotalBins + font / 2 - 1;
    if (last_y - y < font + 2) continue;
    last_y = y;
    char label[24];
    const double hz = middle * bin_width_hz;
    if (bin_width_hz > 0 && compact && hz >= 1000)
      std::snprintf(label, sizeof label, "%.3gk", hz / 1000);
    else if (bin_width_hz > 0 && compact)
      std::snprintf(label, sizeof label, "%.3g", hz);
    else if (bin_width_hz > 0)
      std::snprintf(label, sizeof label, "%.4g", hz);
    else
      std::snprintf(label, sizeof label, "%d", b);
    put_text(cr, r.x0 - gap, y, 2, label);
  }
}

void draw_panel_axes(cairo_t* cr, const plot_rect& r, int panel, double t0,
                     double t1, int with_date, double bin_width_hz) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, r.x0 - 0.5, r.y0 - 0.5, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
  cairo_stroke(cr);
  draw_band_ticks(cr, r, kTickLength);
  draw_band_labels(cr, r, kSmallFont, kTickLength + 4, bin_width_hz, 0);
  const double step = time_tick_step_ms(t1 - t0);
  for (double t = std::ceil(t0 / step) * step; t <= t1; t += step) {
    const int x = time_to_pixel(t, t0, t1, r.x0, r.x1);
    put_line(cr, x, r.y1, x, r.y1 + kTickLength - 1);
    if (panel != kPlotPanels - 1) continue;
    const calendar_record c =
        gmtime_or_hms(static_cast<int64_t>(std::floor(t / 1000)));
    char label[16];
    std::snprintf(label, sizeof label, "%02d:%02d:%02d", c.hour, c.minute,
                  c.second);
    put_text(cr, x, r.y1 + kTickLength + kSmallFont + 2, 1, label);
    if (!with_date) continue;
    char date[40];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", c.year + 1900,
                  c.month + 1, c.day);
    put_text(cr, x, r.y1 + kTickLength + 2 * kSmallFont + 4, 1, date);
  }
  cairo_set_font_size(cr, kSmallFont);
  draw_axis_title(cr, r, bin_width_hz > 0);
}

void draw_bar_labels(cairo_t* cr, const plot_rect& r, int panel,
                     const db_scale& s, const char* units) {
  const int x0 = r.x1 + kPlotBarOffset;
  const int x1 = x0 + kPlotBarWidth;
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, x0 - 0.5, r.y0 - 0.5, kPlotBarWidth + 1, r.y1 - r.y0 + 1);
  cairo_stroke(cr);
  cairo_set_font_size(cr, kSmallFont);
  const double lo = panel == 2 ? -180 : s.floor_db;
  const double hi = panel == 2 ? 180 : s.top_db;
  const double step = panel == 2 ? 90 : 10;
  for (double v = std::ceil(lo / step) * step; v <= hi; v += step) {
    const double y = r.y1 - (v - lo) / (hi - lo) * (r.y1 - r.y0);
    const int row = static_cast<int>(std::floor(y + 0.5));
    put_line(cr, x1 + 1, row, x1 + kTickLength, row);
    char label[24];
    std::snprintf(label, sizeof label, "%.0f", v);
    put_text(cr, x1 + kTickLength + 4, row + kSmallFont / 2 - 1, 0, label);
  }
  if (panel == 2) {
    put_text(cr, x0, r.y0 - 8, 0, "deg");
    return;
  }
  char title[48];
  if (!units) {
    std::snprintf(title, sizeof title, "dB, floor %.1f dB", s.floor_db);
    put_text(cr, x0, r.y0 - 8, 0, title);
    return;
  }
  const std::string unit = std::string("dB re 1 ") + units;
  const char* const forms[1] = {unit.c_str()};
  const double room = r.x1 + kPlotMarginRight - kTextEdge - x0;
  put_fitted_text(cr, x0, r.y0 - 8, room, kSmallFont, forms, 1);
  std::snprintf(title, sizeof title, "floor %.1f dB", s.floor_db);
  put_text(cr, x0, r.y1 + 6 + kSmallFont, 0, title);
}

void draw_thumbnail_axes(cairo_t* cr, const plot_rect& r, double t0, double t1,
                         double bin_width_hz) {
  constexpr int kThumbTick = 3;  // [px]
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, r.x0 - 0.5, r.y0 - 0.5, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
  cairo_stroke(cr);
  draw_band_ticks(cr, r, kThumbTick);
  draw_band_labels(cr, r, kThumbFont, kThumbTick + 2, bin_width_hz, 1);
  const double step =
      time_tick_step_within(t1 - t0, (r.x1 - r.x0) / kThumbTickSpacing);
  for (double t = std::ceil(t0 / step) * step; t <= t1; t += step) {
    const int x = time_to_pixel(t, t0, t1, r.x0, r.x1);
    put_line(cr, x, r.y1, x, r.y1 + kThumbTick - 1);
    const calendar_record c =
        gmtime_or_hms(static_cast<int64_t>(std::floor(t / 1000)));
    char label[16];
    if (std::fmod(step, 60000) == 0)
      std::snprintf(label, sizeof label, "%02d:%02d", c.hour, c.minute);
    else
      std::snprintf(label, sizeof label, "%02d:%02d:%02d", c.hour, c.minute,
                    c.second);
    put_text(cr, x, r.y1 + kThumbTick + kThumbFont, 1, label);
  }
}

void draw_thumbnail_bar_labels(cairo_t* cr, int x0, int x1, const plot_rect& r,
                               const db_scale& s, const char* units) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, x0 - 0.5, r.y0 - 0.5, x1 - x0 + 1, r.y1 - r.y0 + 1);
  cairo_stroke(cr);
  cairo_set_font_size(cr, kThumbFont);
  char label[24];
  std::snprintf(label, sizeof label, "%.0f", s.top_db);
  put_text(cr, x1 + 3, r.y0 + kThumbFont / 2 - 1, 0, label);
  std::snprintf(label, sizeof label, "%.0f", s.floor_db);
  put_text(cr, x1 + 3, r.y1 - 1, 0, label);
  // Upwards between the two labels, centred.
  const double room = r.y1 - r.y0 - 2.0 * (kThumbFont + 2);
  const std::string full = units ? std::string("dB re 1 ") + units : "dB";
  cairo_text_extents_t e;
  cairo_text_extents(cr, full.c_str(), &e);
  const std::string unit = e.x_advance <= room ? full : "dB";
  cairo_text_extents(cr, unit.c_str(), &e);
  if (e.x_advance > room) return;
  cairo_save(cr);
  cairo_move_to(cr, x1 + 3 + kThumbFont - 2, (r.y0 + r.y1 + e.x_advance) / 2);
  constexpr double kQuarterTurn = 1.5707963267948966;  // pi / 2 [rad]
  cairo_rotate(cr, -kQuarterTurn);
  cairo_show_text(cr, unit.c_str());
  cairo_restore(cr);
}
