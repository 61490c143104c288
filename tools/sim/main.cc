// quorl-sim: writes a consistent synthetic telemetry set for quorl (packet
// archive, instrument housekeeping and science files, spacecraft
// housekeeping file, calibration file) and prints what it wrote, with the
// quorl options that show each fault put in.
//
// No static state. Times are printed as quorl prints them (UTC).
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "product/text_check.h"
#include "quorl/packet.h"
#include "quorl/time_tag.h"
#include "sim/sim_options.h"
#include "sim/telemetry_files.h"
#include "sim/telemetry_plan.h"

// Runs the simulator from command line to printed summary: options become settings, settings a
// plan of packets, and both together the telemetry files, which are written before their contents
// are printed. Each step needs the result of the one before, and a failure ends the run with a
// non-zero status. Figures such as the spin phase and MC count in the fault texts are literals, so
// they must be changed together with the code that plants the faults.
constexpr int kStatusWriteFailed = 1;
// Also the status when the plan or the files cannot be built, though without the hint to try
// --help.
constexpr int kStatusBadUsage = 2;

// Time of the packet that carries fault, or 0.0 when there is none.
static double fault_time(const telemetry_plan& plan, int fault) {
  // A negative index means that no packet carries the fault, and must not be used to index
  // packets.
  const int k = fault_packet(plan, fault);
  return k >= 0 ? plan.packets[k].time : 0.0;
}

// Prints the settings, the files written and their contents.
static void print_contents(const sim_settings& s, const telemetry_plan& plan,
                           const telemetry_files& files) {
  std::printf("quorl-sim: start %s,", format_time(s.start_time));
  std::printf(
      " %.3f s, spin period %.4f s, mode %d, FFT count %d, %s frame, seed "
      "%llu\n",
      s.duration, s.spin_period, s.mode, s.fft_count,
      s.despun ? "de-spun antenna" : "spinning antenna",
      static_cast<unsigned long long>(s.seed));
  std::printf(
      "%d housekeeping intervals of 5.152 s, %d FFT packets, %d correlator "
      "packets, %zu sun reference pulses\n",
      plan.hk_count, plan.fft_packets, plan.correlator_packets,
      plan.srps.size());
  if (s.arx_path)
    std::printf("wrote %s: %d packet archive records (quorl -d)\n",
                escaped_text(s.arx_path).c_str(), files.arx_records);
  if (s.hk_path)
    std::printf("wrote %s: %d instrument housekeeping records (quorl -h)\n",
                escaped_text(s.hk_path).c_str(), files.hk_records);
  if (s.sci_path)
    std::printf("wrote %s: %d instrument science records (quorl -n)\n",
                escaped_text(s.sci_path).c_str(), files.sci_records);
  if (s.schk_path)
    std::printf("wrote %s: %d spacecraft housekeeping records (quorl -p)\n",
                escaped_text(s.schk_path).c_str(), files.schk_records);
  if (s.cal_path)
    std::printf("wrote %s: calibration version 3 (quorl -c)\n",
                escaped_text(s.cal_path).c_str());
  if (plan.clamped_powers > 0)
    std::printf(
        "note: %d of the power values lay outside the range of the power "
        "codes and were clamped to it (raise --noise or lower "
        "--noise-slope)\n",
        plan.clamped_powers);
  const int truncated = (s.faults & (1 << kFaultTruncate)) ? 1 : 0;
  std::printf(
      "FFT packets reaching quorl whole: %d on the archive path, %d on the "
      "housekeeping/science path\n",
      files.arx_records - truncated, plan.fft_packets - files.hk_sci_lost);
}

// Prints one line per fault: the packet that carries it and the quorl
// options that show it.
static void print_faults(const sim_settings& s, const telemetry_plan& plan,
                         const telemetry_files& files) {
  // s.faults is a set of bits with the kFault constants as bit numbers, so one run can report
  // several faults. Phase 2043/4096 is about 179.6 degrees, just short of half a spin.
  if (s.faults & (1 << kFaultSunSpike)) {
    std::printf("fault sun-spike: de-spun packet at %s,",
                format_time(fault_time(plan, kFaultSunSpike)));
    std::printf(
        " first FFT at spin phase 2043/4096: quorl -v 32 with -p, or on the "
        "housekeeping/science path, prints \"de-spin bug or sun pulse spike "
        "skipped\"\n");
  }
  if (s.faults & (1 << kFaultResetSpike)) {
    std::printf("fault reset-spike: packet at %s,",
                format_time(fault_time(plan, kFaultResetSpike)));
    std::printf(
        " MC count 4600: quorl -a 4590:4610 -v 32 prints \"reset spike "
        "skipped\"\n");
  }
  if (s.faults & (1 << kFaultMixedGain)) {
    std::printf("fault mixed-gain: packet at %s,",
                format_time(fault_time(plan, kFaultMixedGain)));
    std::printf(
        " both gain bits set: quorl -c with a calibration file -v 64 prints "
        "\"mixed gain skipped\"\n");
  }
  if (s.faults & (1 << kFaultPowerSpike)) {
    std::printf("fault power-spike: packet at %s,",
                format_time(fault_time(plan, kFaultPowerSpike)));
    std::printf(
        " 10^4 times the band-2 spin-plane power: quorl -l 20 -v 32 prints "
        "\"power limit spike skipped\"\n");
  }
  if (s.faults & (1 << kFaultLostBlock)) {
    std::printf("fault lost-block: packet at %s,",
                format_time(fault_time(plan, kFaultLostBlock)));
    std::printf(
        " middle block dropped from the science file: quorl -v 16 prints "
        "\"One or more sub-blocks appear to be missing\" and drops the "
        "packet\n");
  }
  if (s.faults & (1 << kFaultFill)) {
    // A packet's fault is a single fault number, not a set of bits, so it is compared directly and
    // each match adds 1. Correlator packets are left out because fill_lost_correlators already
    // counts them.
    int lost = 0;  // FFT packets lost with the telemetry block
    for (const planned_packet& p : plan.packets)
      lost += p.source == kSourceFft && p.fault == kFaultFill;
    std::printf(
        "fault fill: telemetry block %d of science record %d replaced by "
        "0xFF fill, losing %d FFT and %d correlator packets,",
        files.fill_block, files.fill_record, lost, files.fill_lost_correlators);
    std::printf(
        " the first at %s: fewer packets on the housekeeping/science path, "
        "without a message\n",
        format_time(fault_time(plan, kFaultFill)));
  }
  // This fault damages files rather than one packet, so there is no packet time to print.
  if (s.faults & (1 << kFaultTruncate))
    std::printf(
        "fault truncate: the last record of each file cut short: quorl -d "
        "ends with \"Fatal error -4 processing ARX file ...\", quorl -h -n "
        "with \"proc_file: status -2 on science file.\" and \"Fatal error "
        "processing HK/SCI files.\" (status 1)\n");
}

// The number of files named "-", standard output.
static int standard_outputs(const sim_settings& s) {
  int n = 0;
  for (const char* path :
       {s.arx_path, s.hk_path, s.sci_path, s.schk_path, s.cal_path})
    n += path && std::strcmp(path, "-") == 0;
  return n;
}

int main(int argc, char** argv) {
  sim_settings settings;
  const int parsed = parse_sim_options(argc, argv, &settings);
  if (parsed == 1) return 0;
  if (parsed == 2) return kStatusWriteFailed;
  if (parsed < 0) {
    std::fprintf(stderr, "Try 'quorl-sim --help'.\n");
    return kStatusBadUsage;
  }
  const int to_stdout = standard_outputs(settings);
  if (to_stdout > 1) {
    std::fprintf(stderr,
                 "quorl-sim: %d files named '-': only one can go to standard "
                 "output\nTry 'quorl-sim --help'.\n",
                 to_stdout);
    return kStatusBadUsage;
  }
  telemetry_plan plan;
  if (build_plan(settings, &plan) != 0) return kStatusBadUsage;
  telemetry_files files;
  if (build_files(settings, &plan, &files) != 0) return kStatusBadUsage;
  if (write_files(settings, files) != 0) return kStatusWriteFailed;
  // A file that went to standard output is not followed there by the
  // report, which then goes to standard error.
  if (to_stdout &&
      (std::fflush(stdout) != 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)) {
    std::fprintf(stderr, "quorl-sim: cannot write standard output\n");
    return kStatusWriteFailed;
  }
  print_contents(settings, plan, files);
  print_faults(settings, plan, files);
  return 0;
}
