// The spectrogram panels of quorl-plot: the cells of every entry and
// band, and the colour bars, written straight into the picture's pixels.
//
// No state. Opaque 32-bit ARGB pixels; times in ms since 1970 (UTC).
#include "plot/plot_panels.h"

#include <algorithm>
#include <cmath>

#include "plot/plot_scales.h"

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

int percentile_db(const std::vector<product_file>& files,
                  const std::vector<plot_entry>& entries, int panel,
                  double percent, double* value_db) {
  std::vector<double> db;
  product_entry e;
  for (const plot_entry& pe : entries) {
    decode_entry(files[pe.file], pe.entry, &e);
    for (int b = 0; b < kBands; ++b) {
      const double p = panel_power(e, b, panel);
      if (std::isfinite(p) && p > 0) db.push_back(10 * std::log10(p));
    }
  }
  if (db.empty()) return 0;
  *value_db = nearest_rank_percentile(db.data(), db.size(), percent);
  return 1;
}

void draw_cells(const pixel_plane& pixels,
                const std::vector<product_file>& files,
                const std::vector<plot_entry>& entries,
                const std::vector<plot_column>& columns,
                const db_scale* scales) {
  const double t0 = columns.front().left_ms;
  const double t1 = columns.back().right_ms;
  product_entry e;
  for (int panel = 0; panel < kPlotPanels; ++panel) {
    const plot_rect r = panel_rect(pixels.width, pixels.height, panel);
    fill_pixels(pixels, r.x0, r.y0, r.x1, r.y1, kNoDataColour);
    for (size_t i = 0; i < entries.size(); ++i) {
      const int xl = time_to_pixel(columns[i].left_ms, t0, t1, r.x0, r.x1);
      const int xr = time_to_pixel(columns[i].right_ms, t0, t1, r.x0, r.x1);
      if (xl >= xr) continue;
      decode_entry(files[entries[i].file], entries[i].entry, &e);
      for (int b = 0; b < kBands; ++b) {
        const int first = band_first_bin(b);
        const int top = bin_edge_to_pixel(first + kBandWidth[b], r.y0, r.y1);
        const int bottom = bin_edge_to_pixel(first, r.y0, r.y1);
        const uint32_t colour =
            panel == 2 ? phase_colour(e, b, scales[1])
                       : power_colour(panel_power(e, b, panel), scales[panel]);
        fill_pixels(pixels, xl, top, xr, bottom, colour);
      }
    }
  }
}

void draw_bars(const pixel_plane& pixels) {
  for (int panel = 0; panel < kPlotPanels; ++panel) {
    const plot_rect r = panel_rect(pixels.width, pixels.height, panel);
    const int x0 = r.x1 + kPlotBarOffset;
    for (int y = r.y0; y < r.y1; ++y) {
      const double f = (r.y1 - y - 0.5) / (r.y1 - r.y0);
      const uint32_t colour =
          panel == 2 ? phase_colour_at(f) : power_colour_at(f);
      fill_pixels(pixels, x0, y, x0 + kPlotBarWidth, y + 1, colour);
    }
  }
}
