// Encoder of FFT packets as the instrument sends them, from a readable
// recipe, and the inverses of the power and phase codes that a simulator
// needs to turn wanted values into packet bytes.
#ifndef TELEMETRY_FFT_ENCODER_H_
#define TELEMETRY_FFT_ENCODER_H_

#include <cstdint>
#include <vector>

#include "quorl/spectral_matrix.h"

// What one FFT packet carries. Arrays of absent components and pairs are
// ignored.
struct fft_packet_recipe {
  int blkpos = 0;                 // byte 0 bits 7-6: 0 single block
  int source = 1;                 // byte 0 bits 5-3: 1 FFT packet
  int udef0 = 1;                  // byte 0 bit 1
  int udef1 = 0;                  // byte 0 bit 2
  int hk_slot = 0;                // byte 2 bits 7-5, 0-7
  int mc_count = 0;               // low 13 bits of bytes 2-3 [1/900 s]
  int mode = 0;                   // byte 4 bits 4-6: components 1, 2, 3 absent
  int gain = 0;                   // byte 4 bits 0-1
  int frame_flag = 0;             // byte 4 bit 3
  int fft_count = 1;              // byte 5, 0-255
  uint8_t power[3][kBands] = {};  // power codes of components 1, 2, 3
  uint8_t phase[3][kBands] = {};  // phase bytes of pairs 1-2, 2-3, 3-1
};

// The packet's bytes, of its mode's expected length (empty for mode 7):
// bytes 0-5 header and status word (byte 1 the word count of the packet as
// one instrument block), then the power blocks of the present components
// and the phase blocks of the present pairs, 27 bytes each, zero-padded to
// the payload length and stored with the two bytes of every pair exchanged.
std::vector<uint8_t> encode_fft_packet(const fft_packet_recipe& recipe);

// Uncalibrated power [instrument units] that a power code decodes to with
// the given FFT count (0-255), gain bits (bit 1 divides by 16) and band
// (0-26; 0.0 for any other).
double fft_power_value(int code, int fft_count, int gain, int band);

// The power code 0-255 whose decoded value lies nearest to power (the
// lower code on a tie): 0 below the smallest value and for not-a-number,
// 255 above the largest.
int fft_power_code(double power, int fft_count, int gain, int band);

// The decoded values of the 256 power codes of one FFT count, gain and
// band, or of the 256 phase bytes, by code; they rise with the code.
struct fft_code_values {
  double value[256];  // [instrument units] or [rad]
};

// Fills values with fft_power_value of every code.
void fft_power_values(int fft_count, int gain, int band,
                      fft_code_values* values);

// fft_power_code for the FFT count, gain and band of values (filled by
// fft_power_values), searched from the code of power's octave.
int fft_power_code_in(const fft_code_values& values, double power);

// Phase [rad] that a phase byte decodes to: quadrant (bits 7-6) and
// tangent code (bits 5-0).
double fft_phase_value(int phase_byte);

// The phase byte whose decoded phase lies nearest to phase [rad], measured
// around the circle of 6.28318 rad (the lower byte on a tie).
int fft_phase_byte(double phase);

constexpr int kPhaseSteps = 512;  // equal steps of the circle

// The decoded phases of the 256 phase bytes and, for each equal step of
// the circle of 6.28318 rad, the number of them below the step's start:
// where a search for a phase starts.
struct fft_phase_table {
  fft_code_values phases;       // [rad]
  uint16_t below[kPhaseSteps];  // 0-256
};

// Fills table with fft_phase_value of every phase byte.
void fft_phase_values(fft_phase_table* table);

// fft_phase_byte with the decoded phases of table (filled by
// fft_phase_values), searched from the step of phase.
int fft_phase_byte_in(const fft_phase_table& table, double phase);

#endif  // TELEMETRY_FFT_ENCODER_H_
