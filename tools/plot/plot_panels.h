// The spectrogram panels of quorl-plot, drawn straight into the picture's
// pixels: every entry adds its powers and cross spectrum to the pixel
// columns its time covers, so that each column shows all the entries that
// fall into it; then the cells of every column and band in the three
// panels and the colour bars beside them.
//
// No state. Pixels are opaque 32-bit ARGB, written without smoothing, so
// every cell is exactly its colour. Times in ms since 1970 (UTC).
#ifndef PLOT_PLOT_PANELS_H_
#define PLOT_PLOT_PANELS_H_

#include <cstdint>
#include <vector>

#include "plot/plot_layout.h"
#include "product/product_reader.h"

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

// How the entries that fall into one pixel column make its colour: the
// mean of their linear powers, or the largest of them (which keeps a
// short spike visible). The phase is always that of their summed s23.
constexpr int kAggregateMean = 0;
constexpr int kAggregateMax = 1;

// What fell into one band of one pixel column.
struct cell_sums {
  double power[2];  // p11, p22 + p33: sum or largest of the finite powers
  int powers[2];    // finite powers taken
  double s23_re;    // sum of the finite cross spectra s23
  double s23_im;
  int s23s;  // finite cross spectra taken
};

// The spectrogram's columns and what fell into them.
struct spectrogram_cells {
  int x0;                        // first pixel column of the panels
  int x1;                        // pixel column after the last
  double t0;                     // time at x0 [ms since 1970]
  double t1;                     // time at x1 [ms since 1970]
  int aggregate;                 // kAggregateMean or kAggregateMax
  std::vector<cell_sums> cells;  // (x - x0) * kBands + band
  std::vector<long> entries;     // entries fallen into each column
  top_counter tops[2];           // powers of p11, p22 + p33 for the tops
};

// Starts empty cells for the panels' columns [x0, x1) over [t0, t1].
void start_spectrogram_cells(spectrogram_cells* c, int x0, int x1, double t0,
                             double t1, int aggregate);

// Adds entry e of time t_ms, whose column spans span, to every pixel
// column the span covers, and its powers to the counters of the tops.
void add_spectrogram_entry(spectrogram_cells* c, const product_entry& e,
                           int64_t t_ms, const plot_column& span);

// Draws the cells of panel 0 (p11), 1 (p22 + p33) or 2 (phase of s23)
// into the rows [r.y0, r.y1) of the cells' columns; scales[0] is that of
// p11, scales[1] that of p22 + p33 (whose floor also screens the phase).
// A cell where nothing fell is the no-data grey.
void draw_panel_cells(const pixel_plane& pixels, const spectrogram_cells& c,
                      const plot_rect& r, int panel, const db_scale* scales);

// Draws the cells into the three panels of the full picture.
void draw_cells(const pixel_plane& pixels, const spectrogram_cells& c,
                const db_scale* scales);

// Draws a colour bar filling [x0, x1) x [y0, y1), lowest colour at the
// bottom: the power colours, or the phase circle when phase is 1.
void draw_bar(const pixel_plane& pixels, int x0, int y0, int x1, int y1,
              int phase);

// Draws the colour bars beside the three panels.
void draw_bars(const pixel_plane& pixels);

#endif  // PLOT_PLOT_PANELS_H_
