// Colours of quorl-plot's panels: the power scale (a dark-blue-green-
// yellow map even in lightness) and the phase circle, the no-data grey,
// and the powers and phases that the three spectrogram panels show.
//
// No state. Pixels are opaque 32-bit ARGB (0xFFRRGGBB); powers in the
// calibrated units of the product file, scales in dB.
#ifndef PLOT_PLOT_SCALES_H_
#define PLOT_PLOT_SCALES_H_

#include <cstdint>

#include "plot/plot_layout.h"
#include "product/product_reader.h"

constexpr uint32_t kNoDataColour = 0xFFD0D0D0;  // grey: nothing to show

// Opaque pixel of colour channels r, g, b in 0..1 (each clamped).
uint32_t rgb_pixel(double r, double g, double b);

// Colour of a power scale position f (0 floor .. 1 top, clamped): a
// dark-blue-green-yellow map of nine steps, even in lightness.
uint32_t power_colour_at(double f);

// Colour of a phase position f (0 at -180 deg .. 1 at +180 deg): a hue
// circle, so -180 and +180 deg meet.
uint32_t phase_colour_at(double f);

// Colour of a position f (0 at -1 .. 1 at +1, clamped) of the diverging
// ellipticity scale of the polarization view: blue, white at 0, red.
uint32_t diverging_colour_at(double f);

// Power of panel 0 (p11) or 1 (p22 + p33) in band b of an entry.
double panel_power(const product_entry& e, int b, int panel);

// Colour of a power: no data when it is not finite, the floor colour when
// it is not positive, else its place on the scale.
uint32_t power_colour(double power, const db_scale& s);

// Colour of the phase of a cross spectrum s23 = re + i im where the
// spin-plane power is power: no data where the power is not above the
// floor of spin_scale, where s23 is 0, or where any of them is not finite.
uint32_t phase_colour_of(double power, double re, double im,
                         const db_scale& spin_scale);

#endif  // PLOT_PLOT_SCALES_H_
