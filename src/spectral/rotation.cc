// Rotation of band records about component 1, the spin axis, by the angle
// that select_frame chose. A matrix is turned with one cosine and sine of
// its angle for all 27 bands; a matrix whose not-a-numbers are all the
// processor's default one also with the four products of them that the
// formulas share, taken once.
//
// No static state. Angles in radians.
#include <cmath>

#include "spectral/frame.h"

// Turns the axes of components 2 and 3 about component 1 by the angle whose
// cosine is c and sine is s: new 2 = c x 2 + s x 3, new 3 = -s x 2 + c x 3.
// The trace p22 + p33 and s23_im are invariant. Every right-hand side uses
// the values before the call. Kept out of line, so that g++ compiles it
// once and rotate_about_axis1 and rotate_matrix share one operand order,
// that of the per-band rotation (bench/reference/per_band.cc), down to
// which of two not-a-numbers a product passes on.
static void turn_record(band_record* record, double c, double s) {
  const band_record o = *record;
  record->p22 = c * c * o.p22 + 2 * c * s * o.s23_re + s * s * o.p33;
  record->p33 = c * c * o.p33 - 2 * c * s * o.s23_re + s * s * o.p22;
  record->s12_re = c * o.s12_re + s * o.s13_re;
  record->s12_im = c * o.s12_im + s * o.s13_im;
  record->s23_re =
      c * c * o.s23_re + c * s * (o.p33 - o.p22) - s * s * o.s23_re;
  record->s13_re = c * o.s13_re - s * o.s12_re;
  record->s13_im = c * o.s13_im - s * o.s12_im;
}

int rotate_about_axis1(band_record* record, double angle) {
  turn_record(record, std::cos(angle), std::sin(angle));
  return 1;
}

// The angle is the same for every band, so its cosine and sine are taken
// once for the packet.
void rotate_matrix(spectral_matrix* matrix, double angle) {
  if (angle == 0.0) return;
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  for (int b = 0; b < kBands; ++b) turn_record(&matrix->band[b], c, s);
}

// The factors of one turn: the cosine and sine of its angle and the
// products of them that every band record uses, each the double of the
// formula's own left-to-right product (2 x c x s is (2 x c) x s).
struct turn_factors {
  double c;    // cos
  double s;    // sin
  double cc;   // c x c
  double cs2;  // 2 x c x s
  double ss;   // s x s
  double cs;   // c x s
};

// turn_record with the factors taken once: every term is the formula's
// product, c x c x p22 being (c x c) x p22. Where two not-a-numbers that
// differ could meet, in a sum, the operand order would choose between
// them; rotate_matrix_plain takes this form only where they cannot.
static inline void turn_record_by(band_record* record, const turn_factors& f) {
  const band_record o = *record;
  record->p22 = f.cc * o.p22 + f.cs2 * o.s23_re + f.ss * o.p33;
  record->p33 = f.cc * o.p33 - f.cs2 * o.s23_re + f.ss * o.p22;
  record->s12_re = f.c * o.s12_re + f.s * o.s13_re;
  record->s12_im = f.c * o.s12_im + f.s * o.s13_im;
  record->s23_re = f.cc * o.s23_re + f.cs * (o.p33 - o.p22) - f.ss * o.s23_re;
  record->s13_re = f.c * o.s13_re - f.s * o.s12_re;
  record->s13_im = f.c * o.s13_im - f.s * o.s12_im;
}

// With a cosine and sine that are numbers, and not-a-numbers in the matrix
// that are all the default one, every not-a-number any term or sum can
// meet is that one, whatever the order of the operands.
void rotate_matrix_plain(spectral_matrix* matrix, double angle) {
  if (angle == 0.0) return;
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  if (std::isnan(c) || std::isnan(s)) {
    for (int b = 0; b < kBands; ++b) turn_record(&matrix->band[b], c, s);
    return;
  }
  turn_factors f;
  f.c = c;
  f.s = s;
  f.cc = c * c;
  f.cs2 = 2 * c * s;
  f.ss = s * s;
  f.cs = c * s;
  for (int b = 0; b < kBands; ++b) turn_record_by(&matrix->band[b], f);
}
