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
#include <cstring>
#include <string>

#include "plot/plot_axes.h"
#include "plot/plot_bins.h"
#include "plot/plot_layout.h"
#include "plot/plot_panels.h"
#include "plot/plot_scales.h"
#include "plot/png_file.h"
#include "waves/polarization.h"
#include "waves/wave_groups.h"

constexpr uint32_t kPictureColour = 0xFFFFFFFF;  // white, outside panels
constexpr int kTickLength = 5;                   // [px]
constexpr double kTopPercentile = 99.5;          // of the trace scale's top [%]
constexpr long kMostWavesBins = 2147483647;      // bins of one picture: the
                                                 // columns index them by int

// What fell into one band of one pixel column: of the bins taken (see
// waves_bin), under mean the sums of entries x trace and entries x
// Stokes parameters, under max the largest trace and the bin of the
// largest degree of polarization.
struct waves_cell {
  long entries;             // of the bins taken
  double trace;             // sum of entries x trace, or the largest trace
  double stokes[kStokes];   // sums of entries x I, Q, U, V
  double best_dop;          // max: largest dop_spin_plane, or -1
  double best_ellipticity;  // max: ellipticity of that bin
};

// The polarization a cell shows: its dop_spin_plane and
// ellipticity_spin_plane, kWaveFill where it has none.
struct cell_polarization {
  double dop;
  double ellipticity;
};

// The view's pixel columns and what fell into them.
struct waves_cells {
  int x0;                         // first pixel column of the panels
  int x1;                         // pixel column after the last
  double t0;                      // time at x0 [ms since 1970]
  double t1;                      // time at x1 [ms since 1970]
  std::vector<waves_cell> cells;  // (x - x0) * kBands + band
  std::vector<long> bins;         // bins fallen into each column
  top_counter top;                // traces, for the scale's top
};

// 1 when Stokes parameters I, Q, U, V (kStokes values) give a
// polarization: I and the squares of the others within the range of a
// double (no instrument gives more; a file may).
static int stokes_in_range(const double* stokes) {
  const double q = stokes[1];
  const double u = stokes[2];
  const double v = stokes[3];
  return std::isfinite(stokes[0]) && std::isfinite(q * q + u * u + v * v);
}

// Adds a bin whose column spans span to every pixel column it covers.
static void add_bin(waves_cells* c, const waves_bin& bin,
                    const plot_column& span, const waves_view& view) {
  int first = 0;
  int last = 0;
  span_columns(span.left_ms, span.right_ms, static_cast<double>(bin.time_ms),
               c->t0, c->t1, c->x0, c->x1, &first, &last);
  for (int b = 0; b < kBands; ++b)
    if (bin.trace[b] != kWaveFill) count_power(&c->top, bin.trace[b]);
  for (int x = first; x < last; ++x) {
    ++c->bins[x - c->x0];
    waves_cell* cells = &c->cells[static_cast<size_t>(x - c->x0) * kBands];
    for (int b = 0; b < kBands; ++b) {
      if (bin.trace[b] == kWaveFill) continue;
      waves_cell& cell = cells[b];
      const int first_bin = cell.entries == 0;
      cell.entries += bin.entries[b];
      if (view.aggregate == kAggregateMax) {
        cell.trace =
            first_bin ? bin.trace[b] : std::max(cell.trace, bin.trace[b]);
        // The earliest of equal degrees of polarization stays.
        if (!stokes_in_range(bin.stokes[b])) continue;
        double v[kWaveParameters];
        for (int k = 0; k < kStokes; ++k) v[kParStokesI + k] = bin.stokes[b][k];
        spin_plane_parameters(v);
        const double dop = v[kParDopSpinPlane];
        if (std::isfinite(dop) && dop != kWaveFill && dop > cell.best_dop) {
          cell.best_dop = dop;
          cell.best_ellipticity = v[kParEllipticitySpinPlane];
        }
        continue;
      }
      const double n = bin.entries[b];
      cell.trace += n * bin.trace[b];
      for (int k = 0; k < kStokes; ++k) cell.stokes[k] += n * bin.stokes[b][k];
    }
  }
}

// The polarization of a cell: under max that of its bin of the largest
// dop, under mean that of the mean Stokes parameters of its bins taken,
// as quorl-waves would find it for one bin of all their entries.
static cell_polarization polarization_of(const waves_cell& cell,
                                         int aggregate) {
  if (cell.entries == 0) return {kWaveFill, kWaveFill};
  if (aggregate == kAggregateMax)
    return cell.best_dop < 0
               ? cell_polarization{kWaveFill, kWaveFill}
               : cell_polarization{cell.best_dop, cell.best_ellipticity};
  double v[kWaveParameters];
  const double n = static_cast<double>(cell.entries);
  for (int k = 0; k < kStokes; ++k) v[kParStokesI + k] = cell.stokes[k] / n;
  if (!stokes_in_range(v + kParStokesI)) return {kWaveFill, kWaveFill};
  spin_plane_parameters(v);
  // Sums beyond the range of a double (values no instrument gives) have
  // no polarization to show.
  const double dop = v[kParDopSpinPlane];
  const double e = v[kParEllipticitySpinPlane];
  return {std::isfinite(dop) ? dop : kWaveFill,
          std::isfinite(e) ? e : kWaveFill};
}

// Colour of a cell in panel 0 (trace), 1 (ellipticity, where the dop
// reaches min_dop) or 2 (degree of polarization): no data where nothing
// was taken or the value is not defined.
static uint32_t cell_colour(const waves_cell& cell, int panel,
                            const db_scale& trace_scale,
                            const waves_view& view) {
  if (cell.entries == 0) return kNoDataColour;
  if (panel == 0) {
    const double trace = view.aggregate == kAggregateMax
                             ? cell.trace
                             : cell.trace / static_cast<double>(cell.entries);
    return power_colour(trace, trace_scale);
  }
  const cell_polarization p = polarization_of(cell, view.aggregate);
  if (p.dop == kWaveFill) return kNoDataColour;
  if (panel == 2) return power_colour_at(p.dop);
  if (p.ellipticity == kWaveFill || !(p.dop >= view.min_dop))
    return kNoDataColour;
  return diverging_colour_at((p.ellipticity + 1) / 2);
}

// The cells of all columns and the colour bars.
static void draw_waves_cells(const pixel_plane& pixels, const waves_cells& c,
                             const db_scale& trace_scale,
                             const waves_view& view) {
  for (int panel = 0; panel < kPlotPanels; ++panel) {
    const plot_rect r = panel_rect(pixels.width, pixels.height, panel);
    fill_pixels(pixels, r.x0, r.y0, r.x1, r.y1, kNoDataColour);
    for (int x = c.x0; x < c.x1; ++x) {
      if (c.bins[x - c.x0] == 0) continue;
      const waves_cell* cells =
          &c.cells[static_cast<size_t>(x - c.x0) * kBands];
      for (int b = 0; b < kBands; ++b) {
        const int first = band_first_bin(b);
        const int top = bin_edge_to_pixel(first + kBandWidth[b], r.y0, r.y1);
        const int bottom = bin_edge_to_pixel(first, r.y0, r.y1);
        fill_pixels(pixels, x, top, x + 1, bottom,
                    cell_colour(cells[b], panel, trace_scale, view));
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

// What the first pass over the bins found.
struct waves_plan {
  long bins;                   // bins to draw
  long short_bins;             // of fewer than min_entries in every band
  int64_t first_ms;            // start of the first bin [ms since 1970]
  int64_t last_ms;             // end of the last bin [ms since 1970]
  std::vector<int64_t> times;  // with bins of 0 s: the time of every bin
  double cadence;              // with bins of 0 s: their median step [ms]
  double t0;                   // start of the time axis [ms since 1970]
  double t1;                   // end of the time axis [ms since 1970]
  int frame;                   // frame code averaged
  double average_s;            // bin [s]
  long entries;                // entries averaged
};

// Title, panel labels, axes, colour bar labels and the legend, which
// states how the columns were made.
static void draw_waves_text(cairo_t* cr, int count, char** paths,
                            const waves_plan& plan, const waves_cells& cells,
                            const waves_view& view,
                            const db_scale& trace_scale) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_source_rgb(cr, 0, 0, 0);
  const std::string title = "Polarization of " + title_files(count, paths);
  const char* const title_forms[1] = {title.c_str()};
  const double line_room = view.width - kTextEdge - kPlotMarginLeft;
  put_fitted_text(cr, kPlotMarginLeft, 24, line_room, kTitleFont, title_forms,
                  1);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  char first[40];
  char last[40];
  format_iso_ms(plan.first_ms, first, sizeof first);
  format_iso_ms(plan.last_ms, last, sizeof last);
  char span[240];
  std::snprintf(span, sizeof span,
                "%s to %s, %ld entries of frame %d (%s) in %ld bins of %g s",
                first, last, plan.entries, plan.frame, frame_name(plan.frame),
                plan.bins, plan.average_s);
  char short_span[160];
  std::snprintf(short_span, sizeof short_span,
                "%.19s to %.19s, %ld entries, frame %d, %ld bins of %g s",
                first, last, plan.entries, plan.frame, plan.bins,
                plan.average_s);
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
  const int with_date = span_crosses_midnight(plan.t0, plan.t1);
  for (int panel = 0; panel < kPlotPanels; ++panel) {
    const plot_rect r = panel_rect(view.width, view.height, panel);
    put_fitted_text(cr, r.x0, r.y0 - 8, r.x1 - r.x0, kLabelFont, titles[panel],
                    3);
    draw_panel_axes(cr, r, panel, plan.t0, plan.t1, with_date,
                    view.bin_width_hz);
    if (panel == 0)
      draw_bar_labels(cr, r, 0, trace_scale, view.power_units);
    else if (panel == 1)
      draw_linear_bar_labels(cr, r, -1, 1, 0.5, "tan chi");
    else
      draw_linear_bar_labels(cr, r, 0, 1, 0.25, "dop");
  }
  const plot_rect bottom = panel_rect(view.width, view.height, 2);
  char day[40];
  format_iso_ms(plan.first_ms, day, sizeof day);
  day[10] = '\0';
  char axis_text[64];
  std::snprintf(axis_text, sizeof axis_text, "UTC (from %s)", day);
  put_text(cr, (bottom.x0 + bottom.x1) / 2.0, bottom.y1 + (with_date ? 54 : 40),
           1, axis_text);
  const std::string counted = column_count_text(cells.bins, "bin", "bins");
  const char* per_column = counted.c_str();
  char legend[400];
  char short_legend[200];
  if (view.aggregate == kAggregateMax) {
    std::snprintf(legend, sizeof legend,
                  "each column, of its %s of >= %d entries in the band: "
                  "largest trace; dop and ellipticity of the bin of largest "
                  "dop (the earliest of equals), ellipticity where dop >= "
                  "%g; grey: no data",
                  per_column, view.min_entries, view.min_dop);
    std::snprintf(short_legend, sizeof short_legend,
                  "column: largest trace; polarization of the bin of largest "
                  "dop of %s; grey: no data",
                  per_column);
  } else {
    std::snprintf(legend, sizeof legend,
                  "each column: trace, dop, ellipticity of the summed "
                  "entries x Stokes of its %s of >= %d entries in the band "
                  "(one bin of quorl-waves); ellipticity where dop >= %g; "
                  "grey: no data",
                  per_column, view.min_entries, view.min_dop);
    std::snprintf(short_legend, sizeof short_legend,
                  "column: trace and polarization of the summed Stokes "
                  "parameters of %s; grey: no data",
                  per_column);
  }
  const char* const legend_forms[2] = {legend, short_legend};
  put_fitted_text(cr, bottom.x0, view.height - 10,
                  view.width - kTextEdge - bottom.x0, kSmallFont, legend_forms,
                  2);
}

// The note about the bins of fewer entries than min_entries in every
// band, which are grey: a warning when they are most of the bins, as
// quorl-waves says it.
static void print_short_bins(const char* program, const waves_plan& plan,
                             int min_entries) {
  if (plan.short_bins == 0 || plan.bins == 0) return;
  std::fprintf(stderr,
               "%s: %s: %ld of %ld bins (%s) average fewer than %d entries "
               "(--min-entries): they are drawn grey; a longer --average or "
               "a smaller --min-entries draws them\n",
               program, 2 * plan.short_bins > plan.bins ? "warning" : "note",
               plan.short_bins, plan.bins,
               percent_text(plan.short_bins, plan.bins).c_str(), min_entries);
}

// 1 when some band of some column has a bin taken, so that the picture
// shows something.
static int any_cell_drawn(const waves_cells& c) {
  for (const waves_cell& cell : c.cells)
    if (cell.entries > 0) return 1;
  return 0;
}

// The first pass: reads the times of every bin and lays out the time
// axis. Returns 0, or 1 after a complaint (a bad file, nothing to draw).
static int plan_waves(const char* program, int count, char** paths, int netcdf,
                      const waves_view& view, waves_plan* plan) {
  bin_source s;
  int status = open_bins(program, count, paths, netcdf, view.average_s,
                         view.min_entries, 0, &s);
  waves_bin bin;
  plan->bins = 0;
  plan->short_bins = 0;
  plan->times.clear();
  while (status == 0 && (status = next_bin(&s, &bin)) == 1) {
    status = 0;
    if (plan->bins == kMostWavesBins) {
      std::fprintf(stderr,
                   "%s: more than %ld bins, more than one picture can "
                   "draw: draw fewer files, or a longer --average\n",
                   program, kMostWavesBins);
      status = -1;
      break;
    }
    if (plan->bins++ == 0) {
      plan->first_ms = bin.start_ms;
      plan->t0 = static_cast<double>(bin.start_ms);
    }
    plan->last_ms = bin.end_ms;
    plan->t1 = static_cast<double>(bin.end_ms);
    plan->short_bins += bin.short_bin;
    if (s.average_s == 0.0) plan->times.push_back(bin.time_ms);
  }
  plan->average_s = s.average_s;
  plan->frame = netcdf ? s.frame : s.groups.frame;
  close_bins(&s);
  if (status < 0) return 1;
  if (!netcdf) {
    const std::vector<std::string> names(paths, paths + count);
    const std::string left_out = left_out_report(s.groups, names);
    if (!left_out.empty())
      std::fprintf(stderr, "%s: %s\n", program, left_out.c_str());
  }
  if (plan->bins == 0) {
    if (netcdf)
      std::fprintf(stderr,
                   "%s: no averaging bin in the files, nothing to "
                   "draw\n",
                   program);
    else
      std::fprintf(stderr,
                   "%s: no entry in a de-spun frame (1 or 2) with a time, "
                   "nothing to draw\n",
                   program);
    return 1;
  }
  if (plan->short_bins == plan->bins) {
    std::fprintf(stderr,
                 "%s: every bin averages fewer than %d entries "
                 "(--min-entries), so every panel would be grey: nothing "
                 "to draw; a longer --average or a smaller --min-entries "
                 "draws them\n",
                 program, view.min_entries);
    return 1;
  }
  print_short_bins(program, *plan, view.min_entries);
  if (plan->average_s == 0.0) {
    const int n = static_cast<int>(plan->times.size());
    plan->cadence = cadence_ms(plan->times.data(), n, 1000);
    plan->t0 = column_of(plan->times.data(), n, 0, plan->cadence).left_ms;
    plan->t1 = column_of(plan->times.data(), n, n - 1, plan->cadence).right_ms;
  } else {
    std::vector<int64_t>().swap(plan->times);
  }
  return 0;
}

// The second pass: reads every bin with its values into the cells.
// Returns 0, or 1 after the complaint of a file that cannot be read.
static int fill_waves_cells(const char* program, int count, char** paths,
                            int netcdf, const waves_view& view,
                            waves_plan* plan, waves_cells* c) {
  bin_source s;
  int status = open_bins(program, count, paths, netcdf, view.average_s,
                         view.min_entries, 1, &s);
  waves_bin bin;
  const int n = static_cast<int>(plan->times.size());
  int k = 0;
  while (status == 0 && (status = next_bin(&s, &bin)) == 1) {
    plot_column span = {static_cast<double>(bin.start_ms),
                        static_cast<double>(bin.end_ms)};
    if (plan->average_s == 0.0)
      span = column_of(plan->times.data(), n, k++, plan->cadence);
    add_bin(c, bin, span, view);
    status = 0;
  }
  plan->entries = netcdf ? s.entries_used : bin_group_counts(s).used;
  close_bins(&s);
  return status < 0 ? 1 : 0;
}

int draw_waves_picture(const char* program, int count, char** paths,
                       const waves_view& view, const char* out_path,
                       const char* temp_path) {
  int netcdf = 0;
  for (int f = 0; f < count; ++f) netcdf += is_netcdf_file(paths[f]);
  if (netcdf != 0 && netcdf != count) {
    std::fprintf(stderr,
                 "%s: --waves draws product files or the netCDF files of "
                 "quorl-waves, not both at once\n",
                 program);
    return 1;
  }
  netcdf = netcdf > 0;
  waves_plan plan;
  if (plan_waves(program, count, paths, netcdf, view, &plan) != 0) return 1;
  const plot_rect area = panel_rect(view.width, view.height, 0);
  waves_cells cells;
  cells.x0 = area.x0;
  cells.x1 = area.x1;
  cells.t0 = plan.t0;
  cells.t1 = plan.t1;
  waves_cell empty = {};
  empty.best_dop = -1;
  cells.cells.assign(static_cast<size_t>(area.x1 - area.x0) * kBands, empty);
  cells.bins.assign(static_cast<size_t>(area.x1 - area.x0), 0);
  start_top_counter(&cells.top);
  if (fill_waves_cells(program, count, paths, netcdf, view, &plan, &cells) != 0)
    return 1;
  if (!any_cell_drawn(cells)) {
    std::fprintf(stderr,
                 "%s: no band of any bin has a finite trace and Stokes "
                 "parameters from at least %d entries, so every panel would "
                 "be grey: nothing to draw\n",
                 program, view.min_entries);
    return 1;
  }
  double value_db = 0;
  const int have = counted_top_db(cells.top, kTopPercentile, &value_db);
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
    draw_waves_cells(pixels, cells, trace_scale, view);
    cairo_surface_mark_dirty(surface);
    cairo_t* cr = cairo_create(surface);
    draw_waves_text(cr, count, paths, plan, cells, view, trace_scale);
    status = cairo_status(cr);
    cairo_destroy(cr);
  }
  return write_picture(program, surface, status, out_path, temp_path);
}
