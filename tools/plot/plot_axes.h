// The axes of quorl-plot's panels, drawn with cairo: text and one-pixel
// lines, the frame, band ticks and labels and time ticks of a panel, and
// the ticks, labels and floor statement of a colour bar.
//
// No state. Pixels: x to the right, y downwards; times in ms since 1970
// (UTC); the fonts' sizes in pixels.
#ifndef PLOT_PLOT_AXES_H_
#define PLOT_PLOT_AXES_H_

#include <cairo.h>

#include "plot/plot_layout.h"

constexpr double kTitleFont = 15;  // [px]
constexpr double kLabelFont = 12;  // [px]
constexpr double kSmallFont = 11;  // [px]
constexpr double kThumbFont = 10;  // every text of the thumbnail [px]
constexpr int kTextEdge = 8;       // text from the picture's right edge [px]

// Writes text with its left end (align 0), middle (1) or right end (2)
// at x and its baseline at y.
void put_text(cairo_t* cr, double x, double y, int align, const char* text);

// Writes the first of n forms of a text (longest first) whose width at
// font size font fits in room, with its left end at x and its baseline at
// y; when none fits, the last in a font made smaller until it does.
// Leaves the font size at font.
void put_fitted_text(cairo_t* cr, double x, double y, double room, double font,
                     const char* const* forms, int n);

// A one-pixel line between pixel centres (x0, y0) and (x1, y1).
void put_line(cairo_t* cr, double x0, double y0, double x1, double y1);

// Frame, band axis, band labels and time ticks of one panel over the time
// span [t0, t1]; time labels under the bottom panel only, each with its
// date below it when with_date is 1. The labelled bands are named by
// number, or by the frequency of their middle [Hz] when bin_width_hz (the
// width of one FFT bin, bin k covering k to k + 1 widths) is above 0.
void draw_panel_axes(cairo_t* cr, const plot_rect& r, int panel, double t0,
                     double t1, int with_date, double bin_width_hz);

// Ticks, labels and floor statement of the colour bar of one panel; a
// power bar is in "dB", or "dB re 1 UNITS" when the unit of the powers is
// known (units not null), with its floor under the bar.
void draw_bar_labels(cairo_t* cr, const plot_rect& r, int panel,
                     const db_scale& s, const char* units);

// Frame, band ticks and labels, and time ticks of the thumbnail's panel
// over [t0, t1], with one line of time labels (hours and minutes, and
// seconds when the step is shorter than a minute) under it, as many as
// the panel's width has room for. Bands named as by draw_panel_axes, a
// frequency to three digits with thousands as "k" (1.41k).
void draw_thumbnail_axes(cairo_t* cr, const plot_rect& r, double t0, double t1,
                         double bin_width_hz);

// Frame of the thumbnail's colour bar [x0, x1) x [r.y0, r.y1) and its two
// labels, the top and the floor of the scale [dB], beside its ends, with
// the unit between them, upwards: "dB re 1 UNITS" (units not null) where
// it has room, else "dB".
void draw_thumbnail_bar_labels(cairo_t* cr, int x0, int x1, const plot_rect& r,
                               const db_scale& s, const char* units);

#endif  // PLOT_PLOT_AXES_H_
