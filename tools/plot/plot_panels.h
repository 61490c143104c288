// The spectrogram panels of quorl-plot, drawn straight into the picture's
// pixels: the entries to draw, the largest power of a panel, the cells of
// every entry and band in the three panels and the colour bars beside
// them.
//
// No state. Pixels are opaque 32-bit ARGB, written without smoothing, so
// every cell is exactly its colour. Times in ms since 1970 (UTC).
#ifndef PLOT_PLOT_PANELS_H_
#define PLOT_PLOT_PANELS_H_

#include <cstdint>
#include <vector>

#include "plot/plot_layout.h"
#include "product/product_reader.h"

// One entry to draw, in time order.
struct plot_entry {
  int64_t t_ms;  // entry time [ms since 1970]
  int file;      // index of its file
  long entry;    // entry index in its file
};

// The picture's pixels for direct writes.
struct pixel_plane {
  uint32_t* data;  // first pixel of row 0
  int stride;      // pixels per row
  int width;       // [px]
  int height;      // [px]
};

// Fills the pixels [x0, x1) x [y0, y1), clipped to the picture.
void fill_pixels(const pixel_plane& p, int x0, int y0, int x1, int y1,
                 uint32_t colour);

// The nearest-rank percentile (percent, 0-100) of the finite positive
// powers of a panel in dB over all entries and bands. Returns 1 and sets
// *value_db, or 0 when there is no finite positive power.
int percentile_db(const std::vector<product_file>& files,
                  const std::vector<plot_entry>& entries, int panel,
                  double percent, double* value_db);

// Draws the cells of all entries into the three panels; scales[0] is that
// of p11, scales[1] that of p22 + p33 (whose floor also screens the phase).
void draw_cells(const pixel_plane& pixels,
                const std::vector<product_file>& files,
                const std::vector<plot_entry>& entries,
                const std::vector<plot_column>& columns,
                const db_scale* scales);

// Draws the colour bars beside the three panels.
void draw_bars(const pixel_plane& pixels);

#endif  // PLOT_PLOT_PANELS_H_
