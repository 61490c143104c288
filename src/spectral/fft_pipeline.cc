// The FFT packet pipeline. Each packet that may be an FFT packet goes
// through its stages in a fixed order: kind and length intake, work copy,
// spin reference, phase and reset spike tests, mixed gain, spectrum time
// and spin phase, calibrated spectral matrix, power limit, frame and
// rotation, product entry, per-packet line, band summary.
//
// No static state of its own: the counters, the spin reference and the
// running mean power live with their owners. Everything of one packet is
// in this call's local storage.
#include "spectral/fft_pipeline.h"

#include <cstdio>

#include "output/band_summary.h"
#include "output/product_file.h"
#include "quorl/packet.h"
#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "quorl/time_tag.h"
#include "reference/spin_reference.h"
#include "spectral/frame.h"
#include "spectral/matrix_builder.h"
#include "spectral/screening.h"
#include "spectral/work_copy.h"

// Counts a screened packet. Returns 0, the pipeline's result for it.
static int skip_packet() {
  count_packet_skipped();
  return 0;
}

int ProcFFT(const uint8_t* packet, int length, double time) {
  // Intake: only FFT packets with UDEF0 set and the length of their mode;
  // anything else is dropped silently and uncounted.
  if (length < kFftHeaderBytes) return 0;
  if (!packet_udef0(packet)) return 0;
  const int mode = fft_mode(packet);
  if (length != kModeLength[mode]) return 0;

  uint8_t work[kWorkCopyBytes];
  make_work_copy(packet, length, work);
  update_spin_phase(time);
  const spin_state& spin = get_spin_state();
  const run_options& opt = get_run_options();
  const int interval = kModeInterval[mode];  // [ms]

  if (!packet_udef1(packet)) {
    const int phase = check_phase_spike(work, time);
    if (phase != 0) {
      if (opt.verbosity & kVerboseSpike)
        std::printf(
            "ProcFFT: %s de-spin bug or sun pulse spike skipped, phase %d\n",
            format_time(time), phase);
      return skip_packet();
    }
    const int mc = check_reset_spike(work);
    if (mc != 0) {
      if (opt.verbosity & kVerboseSpike)
        std::printf("ProcFFT: %s reset spike skipped, MC count %d\n",
                    format_time(time), mc);
      return skip_packet();
    }
  }
  if (is_mixed_gain(work)) {
    if (opt.verbosity & kVerboseGain)
      std::printf("ProcFFT: %s mixed gain skipped\n", format_time(time));
    return skip_packet();
  }

  const int count = fft_count(work);
  // Half the span of (count - 1) FFT intervals before the packet time, and
  // 25 ms earlier still.
  const double spectrum_time =
      time - ((count - 1) * interval) / 2000.0 - 0.025;  // [s]
  const double spin_phase =
      spin.phase_valid ? (spectrum_time - spin.srp_time) / spin.spin_period
                       : 0.0;  // [spins]

  spectral_matrix matrix;
  int plain = 0;  // 1: its not-a-numbers are all the default one
  build_spectral_matrix_plain(work, &matrix, &plain);
  double diff_db;
  if (check_power_limit(matrix, &diff_db)) {
    if (opt.verbosity & kVerboseSpike)
      std::printf("ProcFFT: %s power limit spike skipped, power %3.1f\n",
                  format_time(time), diff_db);
    return skip_packet();
  }
  count_packet_output();

  const frame_choice frame =
      select_frame(fft_frame_flags(work), spin.phase_valid, spin_phase,
                   opt.transform, opt.rotation_deg);
  if (plain)
    rotate_matrix_plain(&matrix, frame.angle);
  else
    rotate_matrix(&matrix, frame.angle);
  if (product_file_is_open())
    write_product_record(work, interval, spectrum_time, spin_phase, frame.code,
                         matrix);
  if (opt.verbosity & kVerbosePacket) {
    std::printf("ProcFFT: Pkt time %s,", format_time(time));
    std::printf(" MC count %4d, VS %1d, spinphase %7.4lf, FFT count %2d\n",
                packet_mc_count(work), spin.phase_valid, spin_phase, count);
  }
  if (opt.verbosity & kVerboseBands)
    print_band_sums(spectrum_time, frame.code, matrix);
  return 1;
}
