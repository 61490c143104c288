// Encoder of FFT packets and inverses of their power and phase codes.
//
// No static state. Packet fields are written byte by byte: big-endian
// bytes 2-3, payload pairs exchanged as the instrument stores them. The
// decoded values are modelled here with the receiving side's arithmetic
// (log8 code offset by the FFT count's code, mid-step, per FFT, per bin,
// divided by 3579100000.0; tangent-coded phases with pi as 3.14159), so
// that the inverses pick the byte the receiver turns into the wanted value.
#include "telemetry/fft_encoder.h"

#include <cfloat>
#include <cmath>

#include "quorl/packet.h"

constexpr int kHeaderBytes = 6;  // bytes 0-3 block header, 4-5 status word
constexpr int kBlockBytes = 27;  // one byte per band [bytes]
constexpr double kPowerScale = 3579100000.0;  // raw power counts per unit
constexpr double kPi = 3.14159;               // the instrument's pi [rad]
constexpr double kHalfPi = 1.570795;          // half of it [rad]
constexpr double kTurn = 6.28318;             // twice it [rad]

// Pairs of components: pair 0 is 1-2, 1 is 2-3, 2 is 3-1 (components 0-2).
constexpr int kPairFirst[3] = {0, 1, 2};
constexpr int kPairSecond[3] = {1, 2, 0};

// 1 when component 0-2 is present in the mode, else 0.
static int component_present(int mode, int component) {
  return ((mode >> component) & 1) == 0;
}

std::vector<uint8_t> encode_fft_packet(const fft_packet_recipe& recipe) {
  const int mode = recipe.mode & 7;
  const int length = kModeLength[mode];
  std::vector<uint8_t> packet(length, 0);
  if (length < kHeaderBytes) return packet;

  // The payload in the receiver's byte order first.
  std::vector<uint8_t> payload(length - kHeaderBytes, 0);
  size_t pos = 0;
  for (int c = 0; c < 3; ++c) {
    if (!component_present(mode, c)) continue;
    for (int b = 0; b < kBands; ++b) payload[pos + b] = recipe.power[c][b];
    pos += kBlockBytes;
  }
  for (int pair = 0; pair < 3; ++pair) {
    if (!component_present(mode, kPairFirst[pair]) ||
        !component_present(mode, kPairSecond[pair]))
      continue;
    for (int b = 0; b < kBands; ++b) payload[pos + b] = recipe.phase[pair][b];
    pos += kBlockBytes;
  }

  const int words = (length - 2) / 2;  // the packet as one instrument block
  packet[0] = static_cast<uint8_t>(
      ((recipe.blkpos & 3) << 6) | ((recipe.source & 7) << 3) |
      ((recipe.udef1 & 1) << 2) | ((recipe.udef0 & 1) << 1) |
      ((words >> 8) & 1));
  packet[1] = static_cast<uint8_t>(words & 0xFF);
  packet[2] = static_cast<uint8_t>(((recipe.hk_slot & 7) << 5) |
                                   ((recipe.mc_count >> 8) & 0x1F));
  packet[3] = static_cast<uint8_t>(recipe.mc_count & 0xFF);
  packet[4] = static_cast<uint8_t>(
      (mode << 4) | ((recipe.frame_flag & 1) << 3) | (recipe.gain & 3));
  packet[5] = static_cast<uint8_t>(recipe.fft_count & 0xFF);
  for (size_t k = 0; k + 1 < payload.size(); k += 2) {
    packet[kHeaderBytes + k] = payload[k + 1];
    packet[kHeaderBytes + k + 1] = payload[k];
  }
  return packet;
}

// Value of a log8 code of 0 or more: (1 + (code mod 8) / 8) x 2^(code / 8).
static double log8_value(int code) {
  return std::ldexp((code % 8) / 8.0 + 1.0, code / 8);
}

// Log8 code of an FFT count 0-255: eight linear steps per octave, rounded
// down; 0 for a count of 0.
static int count_code(int fft_count) {
  if (fft_count <= 0) return 0;
  int octave = 0;
  double x = fft_count;
  while (x >= 2.0) {
    x = x * 0.5;
    octave = octave + 1;
  }
  return 8 * octave + static_cast<int>((x - 1.0) * 8.0);
}

double fft_power_value(int code, int fft_count, int gain, int band) {
  if (band < 0 || band >= kBands) return 0.0;
  const int n = fft_count & 0xFF;
  const int s = (code & 0xFF) + count_code(n);
  double v = (log8_value(s) + log8_value(s + 1)) / static_cast<double>(2 * n);
  if (gain & 2) v = v / 16.0;
  v = v / kBandWidth[band];
  return v / kPowerScale;
}

void fft_power_values(int fft_count, int gain, int band,
                      fft_code_values* values) {
  for (int code = 0; code < 256; ++code)
    values->value[code] = fft_power_value(code, fft_count, gain, band);
}

// Number of leading entries value[first..255] not above x; none for a
// not-a-number x. The entries rise with the index; the search walks from
// entry guess (first to 256), which only sets how long it takes.
static int leading_not_above(const fft_code_values& values, int first,
                             int guess, double x) {
  int n = guess;  // value[first..n-1] not above x once both walks end
  while (n > first && !(values.value[n - 1] <= x)) --n;
  while (n < 256 && values.value[n] <= x) ++n;
  return n - first;
}

int fft_power_code_in(const fft_code_values& values, double power) {
  // Eight codes per octave: the search starts from the first code of
  // power's octave above code 0's.
  int guess = 1;
  const double v0 = values.value[0];
  if (power > 0.0 && power <= DBL_MAX && v0 > 0.0 && v0 <= DBL_MAX) {
    const int octaves = std::ilogb(power) - std::ilogb(v0);
    guess = octaves < 0 ? 1 : (octaves >= 32 ? 256 : 1 + 8 * octaves);
  }
  // The last code not above power, then the next one when it lies
  // strictly nearer.
  int code = leading_not_above(values, 1, guess, power);
  const double below = values.value[code];
  if (code < 255 && power > below) {
    const double above = values.value[code + 1];
    if (above - power < power - below) ++code;
  }
  return code;
}

int fft_power_code(double power, int fft_count, int gain, int band) {
  // The decoded values rise with the code: find the last code not above
  // power, then take the next one when it lies strictly nearer.
  int code = 0;
  while (code < 255 &&
         fft_power_value(code + 1, fft_count, gain, band) <= power)
    ++code;
  const double below = fft_power_value(code, fft_count, gain, band);
  if (code < 255 && power > below) {
    const double above = fft_power_value(code + 1, fft_count, gain, band);
    if (above - power < power - below) ++code;
  }
  return code;
}

double fft_phase_value(int phase_byte) {
  const int q = (phase_byte >> 6) & 3;
  const int d = phase_byte & 0x3F;
  double x;
  if (d <= 32)
    x = std::atan(d / 32.0);
  else
    x = kHalfPi - std::atan((64 - d) / 32.0);
  return q * kPi / 2.0 + x;
}

void fft_phase_values(fft_phase_table* table) {
  for (int b = 0; b < 256; ++b) table->phases.value[b] = fft_phase_value(b);
  int n = 0;  // phases below the start of step j
  for (int j = 0; j < kPhaseSteps; ++j) {
    const double start = j * (kTurn / kPhaseSteps);  // [rad]
    while (n < 256 && table->phases.value[n] < start) ++n;
    table->below[j] = static_cast<uint16_t>(n);
  }
}

int fft_phase_byte_in(const fft_phase_table& table, double phase) {
  double wanted = std::fmod(phase, kTurn);
  if (wanted < 0.0) wanted = wanted + kTurn;
  const double step = wanted * (kPhaseSteps / kTurn);
  int guess = 0;
  if (step >= kPhaseSteps)
    guess = 256;
  else if (step >= 0.0)
    guess = table.below[static_cast<int>(step)];
  // The decoded phases rise with the byte and lie far apart, so the
  // nearest is one of the two around wanted or, round the circle, one of
  // the two ends; they are weighed in the order of their bytes.
  const int below = leading_not_above(table.phases, 0, guess, wanted) - 1;
  const int candidates[4] = {0, below, below + 1, 255};
  int best = 0;
  double best_distance = DBL_MAX;
  for (int b : candidates) {
    if (b < 0 || b > 255) continue;
    double distance = std::fabs(table.phases.value[b] - wanted);
    if (kTurn - distance < distance) distance = kTurn - distance;
    if (distance < best_distance) {
      best = b;
      best_distance = distance;
    }
  }
  return best;
}

int fft_phase_byte(double phase) {
  double wanted = std::fmod(phase, kTurn);
  if (wanted < 0.0) wanted = wanted + kTurn;
  int best = 0;
  double best_distance = DBL_MAX;
  for (int b = 0; b < 256; ++b) {
    double distance = std::fabs(fft_phase_value(b) - wanted);
    if (kTurn - distance < distance) distance = kTurn - distance;
    if (distance < best_distance) {
      best = b;
      best_distance = distance;
    }
  }
  return best;
}
