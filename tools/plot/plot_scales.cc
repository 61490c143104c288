// Colours of quorl-plot's panels: the power map, the phase circle and
// the colour of each cell's power or phase.
//
// No state. Opaque 32-bit ARGB pixels; scales in dB.
#include "plot/plot_scales.h"

#include <algorithm>
#include <cmath>

// Turns values into pixels in two steps. power_colour and phase_colour_of grey out what cannot be
// shown and reduce the rest to a position; power_colour_at and phase_colour_at map that position
// to a colour. Colour bars call the second step directly, so they match the cells.
constexpr double kDegreesPerRadian = 57.29577951308232;  // 180 / pi

// One 8-bit colour channel of v in 0..1 (clamped).
static uint32_t channel(double v) {
  // Rounds to nearest, so 0.5 becomes 128; the clamp keeps a channel from spilling into its
  // neighbour's bits.
  return static_cast<uint32_t>(
      std::floor(std::min(1.0, std::max(0.0, v)) * 255 + 0.5));
}

uint32_t rgb_pixel(double r, double g, double b) {
  return 0xFF000000u | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

uint32_t power_colour_at(double f) {
  constexpr double kMap[9][3] = {
      {68, 1, 84},    {72, 40, 120},  {62, 73, 137},
      {49, 104, 142}, {38, 130, 142}, {31, 158, 137},
      {53, 183, 121}, {110, 206, 88}, {253, 231, 37}};
  f = std::min(1.0, std::max(0.0, f));
  const double x = f * 8;
  // At f = 1, x is 8; the cap keeps i + 1 inside the table, and u = 1 then gives the last colour.
  const int i = std::min(7, static_cast<int>(x));
  const double u = x - i;
  double c[3];
  for (int k = 0; k < 3; ++k)
    c[k] = (kMap[i][k] + (kMap[i + 1][k] - kMap[i][k]) * u) / 255;
  return rgb_pixel(c[0], c[1], c[2]);
}

uint32_t phase_colour_at(double f) {
  constexpr double kSaturation = 0.8;
  constexpr double kValue = 0.9;
  // Keeps only the fraction, so f = 1 lands on the colour of f = 0.
  const double h = (f - std::floor(f)) * 6;
  // A tiny negative f can round to a fraction of exactly 1, which would otherwise index a seventh
  // sector.
  const int sector = std::min(5, static_cast<int>(h));
  const double u = h - sector;
  const double p = kValue * (1 - kSaturation);
  const double q = kValue * (1 - kSaturation * u);
  const double t = kValue * (1 - kSaturation * (1 - u));
  const double rgb[6][3] = {{kValue, t, p}, {q, kValue, p}, {p, kValue, t},
                            {p, q, kValue}, {t, p, kValue}, {kValue, p, q}};
  return rgb_pixel(rgb[sector][0], rgb[sector][1], rgb[sector][2]);
}

double panel_power(const product_entry& e, int b, int panel) {
  if (panel == 0) return matrix_value(e, b, kFieldP11);
  return static_cast<double>(matrix_value(e, b, kFieldP22)) +
         matrix_value(e, b, kFieldP33);
}

uint32_t power_colour(double power, const db_scale& s) {
  if (!std::isfinite(power)) return kNoDataColour;
  if (power <= 0) return power_colour_at(0);
  const double db = 10 * std::log10(power);
  // With a floor of -60 and a top of 0 dB, power 0.001 is -30 dB and lands at 0.5.
  return power_colour_at((db - s.floor_db) / (s.top_db - s.floor_db));
}

uint32_t phase_colour_of(double power, double re, double im,
                         const db_scale& spin_scale) {
  if (!std::isfinite(power) || !std::isfinite(re) || !std::isfinite(im))
    return kNoDataColour;
  if (power <= 0 || 10 * std::log10(power) <= spin_scale.floor_db)
    return kNoDataColour;
  // atan2(0, 0) returns 0, which would pass for a real phase.
  if (re == 0 && im == 0) return kNoDataColour;
  const double degrees = std::atan2(im, re) * kDegreesPerRadian;
  // For re = 0, im = 1 the angle is 90 degrees, giving 0.75.
  return phase_colour_at((degrees + 180) / 360);
}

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
