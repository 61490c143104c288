// Wave field model and its encoding into FFT packet codes.
//
// No static state (the noise comes from random_source). Amplitudes are in
// square roots of calibrated power units, angles in radians: the true
// 2 pi here, since this models the physics, not the instrument's
// arithmetic; the encoder library maps values to codes with the
// instrument's own constants.
#include "sim/wave_field.h"

#include <cmath>

#include "sim/random_source.h"

constexpr double kTwoPi = 6.283185307179586;  // [rad]
constexpr double kDegree = kTwoPi / 360.0;    // [rad/deg]
constexpr int kJitterDraws = 4;     // uniforms averaged into the noise jitter
constexpr int kAllBandsSteps = 26;  // steps from band 0 to band 26

void simulated_calibration(sim_calibration* cal) {
  for (int b = 0; b < kBands; ++b) {
    double* r = cal->row[b];
    r[0] = 0.5 + 0.02 * b;
    r[1] = 1.4 - 0.02 * b;
    r[2] = 0.3 - 0.015 * b;
    r[3] = 0.15;
    r[4] = -0.1 + 0.005 * b;
  }
}

void unit_calibration(sim_calibration* cal) {
  for (int b = 0; b < kBands; ++b) {
    double* r = cal->row[b];
    r[0] = 1.0;
    r[1] = 1.0;
    r[2] = 0.0;
    r[3] = 0.0;
    r[4] = 0.0;
  }
}

double band_noise_power(const sim_settings& settings, int band) {
  return settings.noise * std::pow(10.0, -settings.noise_slope_db * band /
                                             kAllBandsSteps / 10.0);
}

// Adds wave w to the spin-plane amplitudes of one band.
static void add_wave(const wave_setting& w, complex_value* e) {
  const double a = std::sqrt(w.power);
  if (w.sense == kSenseRight) {
    e[1].re += a;
    e[2].im -= a;
  } else if (w.sense == kSenseLeft) {
    e[1].re += a;
    e[2].im += a;
  } else {
    e[1].re += a * std::cos(w.angle_deg * kDegree);
    e[2].re += a * std::sin(w.angle_deg * kDegree);
  }
}

void fill_packet_tables(const sim_settings& settings, packet_tables* tables) {
  for (int b = 0; b < kBands; ++b) {
    tables->noise[b] = band_noise_power(settings, b);
    for (int gain = 0; gain < kGainCodes; ++gain)
      fft_power_values(settings.fft_count, gain, b, &tables->power[gain][b]);
  }
  fft_phase_values(&tables->phase);
}

void draw_field(const sim_settings& settings, const packet_tables& tables,
                field_bands* field) {
  for (int b = 0; b < kBands; ++b) {
    const double n = tables.noise[b];
    for (int k = 0; k < 3; ++k) {
      double sum = 0.0;
      for (int i = 0; i < kJitterDraws; ++i) sum += random_uniform();
      const double g = sum / 2.0;  // twice the mean: mean 1, 0 to 2
      double c, s;
      random_phasor(&c, &s);
      const double amplitude = std::sqrt(n * g);
      field->e[b][k].re = amplitude * c;
      field->e[b][k].im = amplitude * s;
    }
    for (int w = 0; w < settings.wave_count; ++w) {
      const wave_setting& wave = settings.waves[w];
      if (b >= wave.lo_band && b <= wave.hi_band) add_wave(wave, field->e[b]);
    }
  }
}

void scale_spin_plane(field_bands* field, int band, double factor) {
  for (int k = 1; k < 3; ++k) {
    field->e[band][k].re *= factor;
    field->e[band][k].im *= factor;
  }
}

double true_spin_angle(double t, double srp0, double period) {
  double turns = (t - srp0) / period;
  turns -= std::floor(turns);
  return kTwoPi * turns;
}

void turn_to_spinning(double theta, field_bands* field) {
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  for (int b = 0; b < kBands; ++b) {
    const complex_value e2 = field->e[b][1];
    const complex_value e3 = field->e[b][2];
    field->e[b][1].re = c * e2.re + s * e3.re;
    field->e[b][1].im = c * e2.im + s * e3.im;
    field->e[b][2].re = -s * e2.re + c * e3.re;
    field->e[b][2].im = -s * e2.im + c * e3.im;
  }
}

static complex_value times(complex_value a, complex_value b) {
  return complex_value{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// Phase difference to - from of two arguments brought into [0, 2 pi) [rad].
static double phase_from_to(double from, double to) {
  double d = to - from;
  if (d < 0.0) d += kTwoPi;
  if (d >= kTwoPi) d -= kTwoPi;
  return d;
}

// Power code of a raw power among values; counts a power outside the
// codes' range.
static uint8_t power_code(double power, const fft_code_values& values,
                          int* clamped) {
  if (power < values.value[0] || power > values.value[255]) ++*clamped;
  return static_cast<uint8_t>(fft_power_code_in(values, power));
}

int encode_field(const field_bands& field, const sim_calibration& cal,
                 int spinning, const packet_tables& tables,
                 fft_packet_recipe* recipe) {
  int clamped = 0;
  const int gain = recipe->gain & (kGainCodes - 1);
  for (int b = 0; b < kBands; ++b) {
    const double* col = cal.row[b];
    complex_value c2{col[1], col[2]};
    complex_value c3{col[1], col[2]};
    if (spinning) {
      c2 = complex_value{col[1] + col[3], col[2] + col[4]};
      c3 = complex_value{col[1] - col[3], col[2] - col[4]};
    }
    const complex_value raw[3] = {
        times(field.e[b][0], complex_value{col[0], 0.0}),
        times(field.e[b][1], c2), times(field.e[b][2], c3)};
    double arg[3];  // [rad]
    for (int k = 0; k < 3; ++k) {
      const double power = raw[k].re * raw[k].re + raw[k].im * raw[k].im;
      // Mode bit k set: component k + 1 is absent and not counted.
      int ignored = 0;
      int* count = ((recipe->mode >> k) & 1) ? &ignored : &clamped;
      recipe->power[k][b] = power_code(power, tables.power[gain][b], count);
      arg[k] = std::atan2(raw[k].im, raw[k].re);
    }
    // Pair 0 is component 2 relative to 1, pair 1 is 3 relative to 2,
    // pair 2 is 1 relative to 3.
    recipe->phase[0][b] = static_cast<uint8_t>(
        fft_phase_byte_in(tables.phase, phase_from_to(arg[0], arg[1])));
    recipe->phase[1][b] = static_cast<uint8_t>(
        fft_phase_byte_in(tables.phase, phase_from_to(arg[1], arg[2])));
    recipe->phase[2][b] = static_cast<uint8_t>(
        fft_phase_byte_in(tables.phase, phase_from_to(arg[2], arg[0])));
  }
  return clamped;
}
