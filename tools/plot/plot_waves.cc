// quorl-plot's polarization view: averaging through the analysis library
// of quorl-waves, the three panels (trace, spin-plane ellipticity masked
// by the degree of polarization, spin-plane degree of polarization), their
// colour bars and labels, and the picture.
//
// No state. Opaque 32-bit ARGB pixels; times in ms since 1970 (UTC).
#include "plot/plot_waves.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "plot/plot_axes.h"
#include "plot/plot_layout.h"
#include "plot/plot_panels.h"
#include "plot/plot_scales.h"
#include "waves/polarization.h"
#include "waves/wave_groups.h"

constexpr uint32_t kPictureColour = 0xFFFFFFFF;  // white, outside panels
constexpr int kTickLength = 5;                   // [px]
constexpr double kTopPercentile = 99.5;          // of the trace scale's top [%]

// One averaging bin to draw.
struct waves_column {
  int64_t time_ms;  // centre
  double left_ms;   // column span
  double right_ms;
  double trace[kBands];        // kWaveFill where nothing was averaged
  double ellipticity[kBands];  // ellipticity_spin_plane
  double dop[kBands];          // dop_spin_plane
};

uint32_t diverging_colour_at(double f) {
  constexpr double kMap[5][3] = {{33, 102, 172},
                                 {103, 169, 207},
                                 {247, 247, 247},
                                 {239, 138, 98},
                                 {178, 24, 43}};
  f = std::min(1.0, std::max(0.0, f));
  const double x = f * 4;
  const int i = std::min(3, static_cast<int>(x));
  const double u = x - i;
  double c[3];
  for (int k = 0; k < 3; ++k)
    c[k] = (kMap[i][k] + (kMap[i + 1][k] - kMap[i][k]) * u) / 255;
  return rgb_pixel(c[0], c[1], c[2]);
}

uint32_t ellipticity_colour(double e, double dop, double min_dop) {
  if (e == kWaveFill || dop == kWaveFill || !(dop >= min_dop))
    return kNoDataColour;
  return diverging_colour_at((e + 1) / 2);
}

// Averages the entries of the files into columns. Returns the grouping
// (for its counts and frame).
static grouping average_files(const std::vector<product_file>& files,
                              double average_s,
                              std::vector<waves_column>* columns) {
  grouping g;
  start_grouping(&g, average_s, kFrameFirstDespun, 1);
  wave_group done;
  product_entry e;
  auto add = [columns](const wave_group& group) {
    waves_column c;
    c.time_ms = group.time_ms;
    c.left_ms = static_cast<double>(group.start_ms);
    c.right_ms = static_cast<double>(group.end_ms);
    for (int b = 0; b < kBands; ++b) {
      double v[kWaveParameters];
      if (group.count[b] > 0) {
        analyse_band(group.mean[b], v);
      } else {
        for (double& x : v) x = kWaveFill;
      }
      c.trace[b] = v[kParTrace];
      c.ellipticity[b] = v[kParEllipticitySpinPlane];
      c.dop[b] = v[kParDopSpinPlane];
    }
    columns->push_back(c);
  };
  for (size_t f = 0; f < files.size(); ++f) {
    for (long i = 0; i < files[f].entries; ++i) {
      decode_entry(files[f], i, &e);
      if (add_group_entry(&g, e, entry_place{static_cast<int>(f), i}, &done))
        add(done);
    }
  }
  if (finish_grouping(&g, &done)) add(done);
  return g;
}

// Columns of every entry alone: half-way to the neighbours, as the
// spectrogram lays them out.
static void lay_out_single_columns(std::vector<waves_column>* columns,
                                   double fallback_ms) {
  std::vector<int64_t> t(columns->size());
  for (size_t i = 0; i < t.size(); ++i) t[i] = (*columns)[i].time_ms;
  const int n = static_cast<int>(t.size());
  const double cadence = cadence_ms(t.data(), n, fallback_ms);
  std::vector<plot_column> spans(t.size());
  lay_out_columns(t.data(), n, cadence, spans.data());
  for (size_t i = 0; i < t.size(); ++i) {
    (*columns)[i].left_ms = spans[i].left_ms;
    (*columns)[i].right_ms = spans[i].right_ms;
  }
}

// Colour of band b of a column in panel 0 (trace), 1 (ellipticity) or 2
// (degree of polarization).
static uint32_t cell_colour(const waves_column& c, int b, int panel,
                            const db_scale& trace_scale, double min_dop) {
  if (panel == 0)
    return c.trace[b] == kWaveFill ? kNoDataColour
                                   : power_colour(c.trace[b], trace_scale);
  if (panel == 1)
    return ellipticity_colour(c.ellipticity[b], c.dop[b], min_dop);
  return c.dop[b] == kWaveFill ? kNoDataColour : power_colour_at(c.dop[b]);
}

// The cells of all columns and the colour bars.
static void draw_waves_cells(const pixel_plane& pixels,
                             const std::vector<waves_column>& columns,
                             const db_scale& trace_scale, double min_dop) {
  const double t0 = columns.front().left_ms;
  const double t1 = columns.back().right_ms;
  for (int panel = 0; panel < kPlotPanels; ++panel) {
    const plot_rect r = panel_rect(pixels.width, pixels.height, panel);
    fill_pixels(pixels, r.x0, r.y0, r.x1, r.y1, kNoDataColour);
    for (const waves_column& c : columns) {
      const int xl = time_to_pixel(c.left_ms, t0, t1, r.x0, r.x1);
      const int xr = time_to_pixel(c.right_ms, t0, t1, r.x0, r.x1);
      if (xl >= xr) continue;
      for (int b = 0; b < kBands; ++b) {
        const int first = band_first_bin(b);
        const int top = bin_edge_to_pixel(first + kBandWidth[b], r.y0, r.y1);
        const int bottom = bin_edge_to_pixel(first, r.y0, r.y1);
        fill_pixels(pixels, xl, top, xr, bottom,
                    cell_colour(c, b, panel, trace_scale, min_dop));
      }
    }
    const int x0 = r.x1 + kPlotBarOffset;
    for (int y = r.y0; y < r.y1; ++y) {
      const double f = (r.y1 - y - 0.5) / (r.y1 - r.y0);
      const uint32_t colour =
          panel == 1 ? diverging_colour_at(f) : power_colour_at(f);
      fill_pixels(pixels, x0, y, x0 + kPlotBarWidth, y + 1, colour);
    }
  }
}

// Ticks and labels of a colour bar of the values lo .. hi in steps.
static void draw_linear_bar_labels(cairo_t* cr, const plot_rect& r, double lo,
                                   double hi, double step, const char* title) {
  const int x0 = r.x1 + kPlotBarOffset;
  const int x1 = x0 + kPlotBarWidth;
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, x0 - 0.5, r.y0 - 0.5, kPlotBarWidth + 1, r.y1 - r.y0 + 1);
  cairo_stroke(cr);
  cairo_set_font_size(cr, kSmallFont);
  const int steps = static_cast<int>(std::floor((hi - lo) / step + 0.5));
  for (int k = 0; k <= steps; ++k) {
    const double v = lo + k * step;
    const double y = r.y1 - (v - lo) / (hi - lo) * (r.y1 - r.y0);
    const int row = static_cast<int>(std::floor(y + 0.5));
    put_line(cr, x1 + 1, row, x1 + kTickLength, row);
    char label[24];
    std::snprintf(label, sizeof label, "%g", v);
    put_text(cr, x1 + kTickLength + 4, row + kSmallFont / 2 - 1, 0, label);
  }
  put_text(cr, x0, r.y0 - 8, 0, title);
}

// The file names for the title: base names, joined, shortened when long.
static std::string base_names(const std::vector<product_file>& files) {
  constexpr size_t kTitleFilesChars = 110;
  std::string names;
  for (const product_file& f : files) {
    const size_t slash = f.path.find_last_of('/');
    if (!names.empty()) names += ", ";
    names += slash == std::string::npos ? f.path : f.path.substr(slash + 1);
  }
  if (names.size() > kTitleFilesChars)
    names = names.substr(0, kTitleFilesChars - 3) + "...";
  return names;
}

// Title, panel labels, axes and colour bar labels.
static void draw_waves_text(cairo_t* cr, const std::vector<product_file>& files,
                            const std::vector<waves_column>& columns,
                            const grouping& g, const waves_view& view,
                            const db_scale& trace_scale) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_source_rgb(cr, 0, 0, 0);
  const std::string title = "Polarization of " + base_names(files);
  const char* const title_forms[1] = {title.c_str()};
  const double line_room = view.width - kTextEdge - kPlotMarginLeft;
  put_fitted_text(cr, kPlotMarginLeft, 24, line_room, kTitleFont, title_forms,
                  1);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  char first[40];
  char last[40];
  format_iso_ms(columns.front().time_ms, first, sizeof first);
  format_iso_ms(columns.back().time_ms, last, sizeof last);
  char span[240];
  std::snprintf(span, sizeof span,
                "%s to %s, %ld entries of frame %d (%s) in %zu bins of %g s",
                first, last, g.counts.used, g.frame, frame_name(g.frame),
                columns.size(), view.average_s);
  char short_span[160];
  std::snprintf(short_span, sizeof short_span,
                "%.19s to %.19s, %ld entries, frame %d, %zu bins of %g s",
                first, last, g.counts.used, g.frame, columns.size(),
                view.average_s);
  const char* const span_forms[2] = {span, short_span};
  put_fitted_text(cr, kPlotMarginLeft, 44, line_room, kLabelFont, span_forms,
                  2);

  char ellipticity_title[160];
  std::snprintf(ellipticity_title, sizeof ellipticity_title,
                "ellipticity in the spin plane: +1 right-handed, -1 "
                "left-handed about component 1 (where dop >= %g)",
                view.min_dop);
  char short_ellipticity_title[80];
  std::snprintf(short_ellipticity_title, sizeof short_ellipticity_title,
                "ellipticity in the spin plane: +1 right-, -1 left-handed "
                "(dop >= %g)",
                view.min_dop);
  char shortest_ellipticity_title[40];
  std::snprintf(shortest_ellipticity_title, sizeof shortest_ellipticity_title,
                "tan chi (dop >= %g)", view.min_dop);
  const char* const titles[kPlotPanels][3] = {
      {"trace p11 + p22 + p33 (dB)", "trace (dB)", "trace (dB)"},
      {ellipticity_title, short_ellipticity_title, shortest_ellipticity_title},
      {"degree of polarization in the spin plane", "dop, spin plane",
       "dop, spin plane"}};
  const double t0 = columns.front().left_ms;
  const double t1 = columns.back().right_ms;
  const int with_date = span_crosses_midnight(t0, t1);
  for (int panel = 0; panel < kPlotPanels; ++panel) {
    const plot_rect r = panel_rect(view.width, view.height, panel);
    put_fitted_text(cr, r.x0, r.y0 - 8, r.x1 - r.x0, kLabelFont, titles[panel],
                    3);
    draw_panel_axes(cr, r, panel, t0, t1, with_date, view.bin_width_hz);
    if (panel == 0)
      draw_bar_labels(cr, r, 0, trace_scale);
    else if (panel == 1)
      draw_linear_bar_labels(cr, r, -1, 1, 0.5, "tan chi");
    else
      draw_linear_bar_labels(cr, r, 0, 1, 0.25, "dop");
  }
  const plot_rect bottom = panel_rect(view.width, view.height, 2);
  char day[40];
  format_iso_ms(columns.front().time_ms, day, sizeof day);
  day[10] = '\0';
  char axis_text[64];
  std::snprintf(axis_text, sizeof axis_text, "UTC (from %s)", day);
  put_text(cr, (bottom.x0 + bottom.x1) / 2.0, bottom.y1 + (with_date ? 54 : 40),
           1, axis_text);
  char legend[200];
  std::snprintf(legend, sizeof legend,
                "grey: no data (no entry in the bin, nothing averaged in the "
                "band, ellipticity where dop_spin_plane < %g)",
                view.min_dop);
  const char* const legend_forms[2] = {legend, "grey: no data"};
  put_fitted_text(cr, bottom.x0, view.height - 10,
                  view.width - kTextEdge - bottom.x0, kSmallFont, legend_forms,
                  2);
}

// The nearest-rank percentile of the positive traces in dB. Returns 1 and
// sets *value_db, or 0 without a positive trace.
static int trace_percentile_db(const std::vector<waves_column>& columns,
                               double percent, double* value_db) {
  std::vector<double> db;
  for (const waves_column& c : columns)
    for (double t : c.trace)
      if (t != kWaveFill && t > 0) db.push_back(10 * std::log10(t));
  if (db.empty()) return 0;
  *value_db = nearest_rank_percentile(db.data(), db.size(), percent);
  return 1;
}

int draw_waves_picture(const char* program,
                       const std::vector<product_file>& files,
                       const waves_view& view, const char* out_path,
                       const char* temp_path) {
  std::vector<waves_column> columns;
  const grouping g = average_files(files, view.average_s, &columns);
  const long left_out = g.counts.spinning + g.counts.other_frame +
                        g.counts.no_time + g.counts.out_of_order;
  if (left_out > 0)
    std::fprintf(stderr,
                 "%s: note: %ld entries left out (%ld in a spinning frame, "
                 "%ld in the other de-spun frame, %ld without a time, %ld out "
                 "of time order); quorl-waves names them\n",
                 program, left_out, g.counts.spinning, g.counts.other_frame,
                 g.counts.no_time, g.counts.out_of_order);
  if (columns.empty()) {
    std::fprintf(stderr,
                 "%s: no entry in a de-spun frame (1 or 2) with a time, "
                 "nothing to draw\n",
                 program);
    return 1;
  }
  if (view.average_s == 0.0) lay_out_single_columns(&columns, 1000);
  double value_db = 0;
  const int have = trace_percentile_db(columns, kTopPercentile, &value_db);
  const db_scale trace_scale =
      choose_scale(value_db, have, view.floor_db, view.has_floor, view.top_db,
                   view.has_top, view.range_db);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, view.width, view.height);
  cairo_status_t status = cairo_surface_status(surface);
  if (status == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    pixel_plane pixels;
    pixels.data =
        reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
    pixels.stride = cairo_image_surface_get_stride(surface) / 4;
    pixels.width = view.width;
    pixels.height = view.height;
    fill_pixels(pixels, 0, 0, view.width, view.height, kPictureColour);
    draw_waves_cells(pixels, columns, trace_scale, view.min_dop);
    cairo_surface_mark_dirty(surface);
    cairo_t* cr = cairo_create(surface);
    draw_waves_text(cr, files, columns, g, view, trace_scale);
    status = cairo_status(cr);
    cairo_destroy(cr);
  }
  if (status == CAIRO_STATUS_SUCCESS)
    status = cairo_surface_write_to_png(surface, temp_path);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "%s: %s: cannot write the picture: %s\n", program,
                 out_path, cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
