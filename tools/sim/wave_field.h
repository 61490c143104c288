// The simulated wave field of one FFT packet and its encoding: per band,
// the complex amplitudes of the three components in the de-spun frame
// (background noise plus polarised waves), turned into the spinning
// antenna frame when the packet is, then passed through the inverse of the
// calibration into power codes and phase bytes.
#ifndef SIM_WAVE_FIELD_H_
#define SIM_WAVE_FIELD_H_

#include "quorl/spectral_matrix.h"
#include "sim/sim_options.h"
#include "telemetry/calibration_writer.h"
#include "telemetry/fft_encoder.h"

constexpr int kSimCalVersion = 3;  // version of the calibration file written

struct complex_value {
  double re;
  double im;
};

// Amplitudes of components 1, 2, 3 (index 0-2) in each band
// [sqrt(calibrated units)]. Component 1 lies along the spin axis.
struct field_bands {
  complex_value e[kBands][3];
};

// Calibration rows: col0 component 1 (real), col1-col2 the shared
// spin-plane calibration, col3-col4 the half-difference of components 2
// and 3 (as in the calibration file).
struct sim_calibration {
  double row[kBands][kCalFileColumns];
};

// The calibration that --cal writes: every column varies over the bands,
// the spin-plane calibrations are complex and differ between components 2
// and 3, so that a calibration applied wrongly shows.
void simulated_calibration(sim_calibration* cal);

// The unit calibration that quorl uses without -c.
void unit_calibration(sim_calibration* cal);

// Background power of band b per component [calibrated units]: the band-0
// power falling by the slope over the 27 bands.
double band_noise_power(const sim_settings& settings, int band);

constexpr int kGainCodes = 4;  // gain bits 0-3

// What every packet of a set shares, worked out once: the background power
// of each band and the decoded values of the power codes (at the set's FFT
// count, per gain and band) and of the phase bytes.
struct packet_tables {
  double noise[kBands];                       // [calibrated units]
  fft_code_values power[kGainCodes][kBands];  // [instrument units]
  fft_phase_table phase;
};

// Fills tables for the settings.
void fill_packet_tables(const sim_settings& settings, packet_tables* tables);

// Draws the next packet's field: noise of power band_noise_power x g (g a
// mean-1 jitter, 0 to 2) with a uniform phase in every component and
// band, plus the waves of the settings; tables filled for them.
void draw_field(const sim_settings& settings, const packet_tables& tables,
                field_bands* field);

// Multiplies the spin-plane amplitudes of one band by factor.
void scale_spin_plane(field_bands* field, int band, double factor);

// True spin angle at time t [rad, 0 to 2 pi]: the turn since the sun
// reference pulse srp0 of a spin of the given period [s].
double true_spin_angle(double t, double srp0, double period);

// Turns components 2 and 3 from the de-spun frame into the spinning
// antenna frame at spin angle theta [rad].
void turn_to_spinning(double theta, field_bands* field);

// Fills the power codes and phase bytes of recipe (whose mode, FFT count
// and gain are set) with the raw values of field under the calibration:
// raw = calibrated x calibration, the spin-plane calibration per component
// when spinning is 1, shared when 0; tables filled for the recipe's FFT
// count. Returns the number of powers that lay outside the range of the
// power codes and were clamped to its ends.
int encode_field(const field_bands& field, const sim_calibration& cal,
                 int spinning, const packet_tables& tables,
                 fft_packet_recipe* recipe);

#endif  // SIM_WAVE_FIELD_H_
