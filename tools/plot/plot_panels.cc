// The spectrogram panels of quorl-plot: what every entry adds to the
// pixel columns its time covers, the cells of every column and band, and
// the colour bars, written straight into the picture's pixels.
//
// No state. Opaque 32-bit ARGB pixels; times in ms since 1970 (UTC).
#include "plot/plot_panels.h"

#include <algorithm>
#include <cmath>

#include "plot/plot_scales.h"

// Gathers entries into cells, one for each pixel column and band, then paints them.
// start_spectrogram_cells has to run first, because it sizes the arrays that add_spectrogram_entry
// indexes by column. Cells hold raw sums and counts; cell_power forms the mean only when
// draw_panel_cells asks plot_scales for a colour. Painting goes through fill_pixels, which clips
// to the picture, so an overhanging or empty rectangle does no harm.
void fill_pixels(const pixel_plane& p, int x0, int y0, int x1, int y1,
                 uint32_t colour) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, p.width);
  y1 = std::min(y1, p.height);
  for (int y = y0; y < y1; ++y) {
    uint32_t* row = p.data + static_cast<size_t>(y) * p.stride;
    for (int x = x0; x < x1; ++x) row[x] = colour;
  }
}

void start_spectrogram_cells(spectrogram_cells* c, int x0, int x1, double t0,
                             double t1, int aggregate) {
  c->x0 = x0;
  c->x1 = x1;
  c->t0 = t0;
  c->t1 = t1;
  c->aggregate = aggregate;
  // x1 must not be below x0, since a negative difference would become a huge size_t. Assigning
  // also drops whatever an earlier run gathered.
  c->cells.assign(static_cast<size_t>(x1 - x0) * kBands, cell_sums());
  c->entries.assign(static_cast<size_t>(x1 - x0), 0);
  for (top_counter& t : c->tops) start_top_counter(&t);
}

// Takes one power into a cell's sum or largest.
static void take_power(cell_sums* cell, int panel, double power,
                       int aggregate) {
  // One NaN or infinity would spoil the whole sum, so it is neither added nor counted.
  if (!std::isfinite(power)) return;
  double& v = cell->power[panel];
  // The first power is stored as it is. Powers 2 and 6 then leave 6 for the largest, or 8 with a
  // count of 2, which cell_power turns into 4.
  if (cell->powers[panel]++ == 0)
    v = power;
  else if (aggregate == kAggregateMax)
    v = std::max(v, power);
  else
    v += power;
}

void add_spectrogram_entry(spectrogram_cells* c, const product_entry& e,
                           int64_t t_ms, const plot_column& span) {
  int first = 0;
  int last = 0;
  span_columns(span.left_ms, span.right_ms, static_cast<double>(t_ms), c->t0,
               c->t1, c->x0, c->x1, &first, &last);
  double power[kBands][2];
  for (int b = 0; b < kBands; ++b) {
    for (int panel = 0; panel < 2; ++panel) {
      power[b][panel] = panel_power(e, b, panel);
      // Counted here, outside the column loop, so an entry weighs the same in the tops however
      // many columns it covers.
      count_power(&c->tops[panel], power[b][panel]);
    }
  }
  for (int x = first; x < last; ++x) {
    ++c->entries[x - c->x0];
    cell_sums* cells = &c->cells[static_cast<size_t>(x - c->x0) * kBands];
    for (int b = 0; b < kBands; ++b) {
      for (int panel = 0; panel < 2; ++panel)
        take_power(&cells[b], panel, power[b][panel], c->aggregate);
      const double re = matrix_value(e, b, kFieldS23Re);
      const double im = matrix_value(e, b, kFieldS23Im);
      // Both parts must be finite, or neither is added, as half a number would turn the phase.
      if (!std::isfinite(re) || !std::isfinite(im)) continue;
      // The sum is never divided, because scaling does not change its angle: 1 + 0i and 0 + 1i
      // give 1 + 1i, 45 degrees.
      cells[b].s23_re += re;
      cells[b].s23_im += im;
      ++cells[b].s23s;
    }
  }
}

// The power of a cell in panel 0 or 1 as drawn: the mean or the largest
// of its powers, or NaN when it took none.
static double cell_power(const cell_sums& cell, int panel, int aggregate) {
  // Without this check an empty cell would return 0 under kAggregateMax and get the floor colour
  // instead of grey.
  if (cell.powers[panel] == 0) return std::nan("");
  if (aggregate == kAggregateMax) return cell.power[panel];
  return cell.power[panel] / cell.powers[panel];
}

void draw_panel_cells(const pixel_plane& pixels, const spectrogram_cells& c,
                      const plot_rect& r, int panel, const db_scale* scales) {
  // Greys the whole panel first, so columns without entries can be skipped below.
  fill_pixels(pixels, r.x0, r.y0, r.x1, r.y1, kNoDataColour);
  for (int x = c.x0; x < c.x1; ++x) {
    if (c.entries[x - c.x0] == 0) continue;
    const cell_sums* cells = &c.cells[static_cast<size_t>(x - c.x0) * kBands];
    for (int b = 0; b < kBands; ++b) {
      const int first = band_first_bin(b);
      const int top = bin_edge_to_pixel(first + kBandWidth[b], r.y0, r.y1);
      const int bottom = bin_edge_to_pixel(first, r.y0, r.y1);
      // Stays grey in panel 2 when the cell took no cross spectrum.
      uint32_t colour = kNoDataColour;
      if (panel < 2)
        colour = power_colour(cell_power(cells[b], panel, c.aggregate),
                              scales[panel]);
      else if (cells[b].s23s > 0)
        colour = phase_colour_of(cell_power(cells[b], 1, c.aggregate),
                                 cells[b].s23_re, cells[b].s23_im, scales[1]);
      fill_pixels(pixels, x, top, x + 1, bottom, colour);
    }
  }
}

void draw_cells(const pixel_plane& pixels, const spectrogram_cells& c,
                const db_scale* scales) {
  for (int panel = 0; panel < kPlotPanels; ++panel)
    draw_panel_cells(pixels, c, panel_rect(pixels.width, pixels.height, panel),
                     panel, scales);
}

void draw_bar(const pixel_plane& pixels, int x0, int y0, int x1, int y1,
              int phase) {
  for (int y = y0; y < y1; ++y) {
    // Samples the middle of each row: with 100 rows the top one gets 0.995 and the bottom one
    // 0.005.
    const double f = (y1 - y - 0.5) / (y1 - y0);
    const uint32_t colour = phase ? phase_colour_at(f) : power_colour_at(f);
    fill_pixels(pixels, x0, y, x1, y + 1, colour);
  }
}

void draw_bars(const pixel_plane& pixels) {
  for (int panel = 0; panel < kPlotPanels; ++panel) {
    const plot_rect r = panel_rect(pixels.width, pixels.height, panel);
    const int x0 = r.x1 + kPlotBarOffset;
    draw_bar(pixels, x0, r.y0, x0 + kPlotBarWidth, r.y1, panel == 2);
  }
}
