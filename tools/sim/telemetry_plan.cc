// Timeline of a simulated telemetry set. Housekeeping (HK) record i lies at
// start + i x 5.152 s; FFT packets sit at MC counts 450, 1350, 2250, 3150
// and 4050 of every HK interval after the lead-in, correlator packets at
// srp_n + delay x period, one per spin, in the interval that holds them.
// Packets de-spun on board are nudged off the sun pulse window, and the
// fault packets are moved or altered as their faults need.
//
// No static state. Times are time tags [s since 1970 UTC]; MC counts are
// in 1/900 s after the decoded time of the packet's HK record; spin phases
// in 1/4096 spin.
#include "sim/telemetry_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "input/ground_record.h"
#include "quorl/packet.h"
#include "quorl/time_tag.h"
#include "sim/random_source.h"
#include "sim/wave_field.h"
#include "telemetry/fft_encoder.h"
#include "telemetry/ground_encoder.h"
#include "telemetry/srp_encoder.h"

constexpr int kFirstMc = 450;           // first FFT packet [1/900 s]
constexpr int kMcStep = 900;            // between FFT packets [1/900 s]
constexpr double kMcPerSecond = 900.0;  // MC counts per second
// Moved packets stay well inside their interval, which ends 4636.8 counts
// after its HK record [1/900 s].
constexpr int kEarliestMc = 100;
constexpr int kLatestMc = 4500;
constexpr int kHkDataBytes = 64;  // instrument HK record data [bytes]
constexpr int kHkSlots = 8;       // housekeeping time slots of quorl

// quorl's FFT offsets within a packet, for its spike tests: times [s] and
// MC counts [1/900 s] of FFTs 0-4, and the MC count period.
constexpr double kFftTimeOffset[5] = {0.0, 0.1911, 0.3933, 0.5956, 0.7978};
constexpr int kFftMcOffset[5] = {0, 172, 354, 536, 718};
constexpr int kMcPeriod = 4637;
constexpr int kSpikeTestFfts = 5;

constexpr double kPhaseUnits = 4096.0;  // spin phase units per spin
// quorl's default sun pulse window is 2038:2048; de-spun mode-0 packets
// are kept out of it with a margin of 8 units for the timing error of the
// pulse sources (at most 3.5 units with correlator pulses) [1/4096 spin].
constexpr double kPhaseWindowLow = 2030.0;
constexpr double kPhaseWindowHigh = 2056.0;
// The sun-spike packet's first FFT aims at the middle of unit 2043 and is
// accepted within 2.5 units of it [1/4096 spin].
constexpr double kSunSpikePhase = 2043.5;
constexpr double kSunSpikeTolerance = 2.5;
// The reset fault is shown with quorl -a 4590:4610; every other packet
// keeps its wrapped MC counts 10 counts clear of it [1/900 s].
constexpr int kResetSpikeMc = 4600;
constexpr int kResetWindowLow = 4580;
constexpr int kResetWindowHigh = 4620;
// Nudges of a de-spun packet that would fall in the sun pulse window.
constexpr int kNudgeStep = 30;  // [1/900 s], about 34 phase units at 4 s
constexpr int kMaxNudges = 10;

constexpr int kPowerSpikeBand = 2;              // band quorl's limit watches
constexpr double kPowerSpikeAmplitude = 100.0;  // 10^4 in power
constexpr int kMixedGain = 3;                   // both gain bits
constexpr int kSrpMarginSpins = 3;  // pulses before the start and after the end
constexpr int kSequenceCount = 16;  // correlator sequence numbers 0-15
constexpr double kSrpDelayUnits = 4096.0;  // SRP delay counts per spin

// Where each fault sits: HK interval after the lead-in, and packet index
// within it (the packet moved, altered, cut or lost). truncate concerns
// the last records instead.
struct fault_place {
  int interval;  // after the first interval with FFT packets
  int index;     // 0-4
};
constexpr fault_place kFaultPlace[kFaultCount] = {
    {1, 2},    // sun-spike: moved to the sun pulse phase
    {2, 4},    // reset-spike: moved to MC count 4600
    {3, 1},    // mixed-gain
    {4, 3},    // power-spike
    {5, 2},    // lost-block: its middle block dropped
    {6, 2},    // fill: its telemetry block filled
    {-1, -1},  // truncate
};

double decoded_ground_time(const std::vector<uint8_t>& record) {
  double time = 0.0;
  std::vector<uint8_t> copy = record;
  std::vector<uint8_t> data(record.size() + 1);
  FILE* file = fmemopen(copy.data(), copy.size(), "rb");
  if (file == nullptr) return 0.0;
  const int length = read_ground_record(file, static_cast<int>(data.size()),
                                        data.data(), &time);
  std::fclose(file);
  return length > 0 ? time : 0.0;
}

int fault_packet(const telemetry_plan& plan, int fault) {
  for (size_t k = 0; k < plan.packets.size(); ++k)
    if (plan.packets[k].fault == fault) return static_cast<int>(k);
  return -1;
}

// Spin phase at time t [1/4096 spin, 0 to 4096).
static double phase_units(double t, double srp0, double period) {
  double turns = (t - srp0) / period;
  turns -= std::floor(turns);
  return turns * kPhaseUnits;
}

// 1 when one of the packet's first five FFTs, for a packet at time t, lies
// in the widened sun pulse window, else 0.
static int in_phase_window(double t, const sim_settings& s, double srp0) {
  for (int i = 0; i < s.fft_count && i < kSpikeTestFfts; ++i) {
    const double u = phase_units(t - kFftTimeOffset[i], srp0, s.spin_period);
    if (u >= kPhaseWindowLow && u <= kPhaseWindowHigh) return 1;
  }
  return 0;
}

// 1 when one of the first five FFTs of a packet at MC count mc has a
// wrapped MC count in the widened reset window, else 0.
static int in_reset_window(int mc, int fft_count) {
  for (int i = 0; i < fft_count && i < kSpikeTestFfts; ++i) {
    int d = mc - kFftMcOffset[i];
    if (d < 0) d += kMcPeriod;
    if (d >= kResetWindowLow && d <= kResetWindowHigh) return 1;
  }
  return 0;
}

// Packet time that quorl computes for MC count mc in interval i.
static double packet_time(const telemetry_plan& plan, int i, int mc) {
  return mc / kMcPerSecond + plan.hk_time[i];
}

// Moves FFT packet p so that its first FFT lies at the sun-spike phase,
// choosing among the pulses around it the MC count nearest its own.
// Returns 0, or -1 when no MC count in its interval suits.
static int move_to_sun_spike(const telemetry_plan& plan, const sim_settings& s,
                             planned_packet* p) {
  const double h = plan.hk_time[p->interval];
  const double spin =
      std::floor((packet_time(plan, p->interval, p->mc_count) - plan.srp0) /
                 s.spin_period);
  long best = -1;
  for (int dn = -1; dn <= 1; ++dn) {
    const double target = plan.srp0 + (spin + dn) * s.spin_period +
                          kSunSpikePhase / kPhaseUnits * s.spin_period;
    const long mc = std::lround((target - h) * kMcPerSecond);
    if (mc < kEarliestMc || mc > kLatestMc) continue;
    const double u = phase_units(packet_time(plan, p->interval, mc), plan.srp0,
                                 s.spin_period);
    if (std::fabs(u - kSunSpikePhase) > kSunSpikeTolerance) continue;
    if (in_reset_window(static_cast<int>(mc), s.fft_count)) continue;
    if (best < 0 || std::labs(mc - p->mc_count) < std::labs(best - p->mc_count))
      best = mc;
  }
  if (best < 0) return -1;
  p->mc_count = static_cast<int>(best);
  return 0;
}

// Moves a de-spun mode-0 packet by the smallest nudge that takes all its
// FFTs out of the sun pulse window and keeps them out of the reset window.
// Returns 0, or -1 when no nudge helps.
static int nudge_off_windows(const telemetry_plan& plan, const sim_settings& s,
                             planned_packet* p) {
  const int home = p->mc_count;
  for (int step = 0; step <= kMaxNudges; ++step) {
    for (int sign = 1; sign >= -1; sign -= 2) {
      const int mc = home + sign * step * kNudgeStep;
      if (mc < kEarliestMc || mc > kLatestMc) continue;
      if (in_phase_window(packet_time(plan, p->interval, mc), s, plan.srp0))
        continue;
      if (in_reset_window(mc, s.fft_count)) continue;
      p->mc_count = mc;
      return 0;
    }
  }
  return -1;
}

// Sets the HK record times, written and decoded, and their counters.
static void plan_housekeeping(const sim_settings& s, telemetry_plan* plan) {
  plan->hk_count = 0;
  while (plan->hk_count * kHkStep < s.duration) ++plan->hk_count;
  for (int i = 0; i < plan->hk_count; ++i) {
    const double written = s.start_time + i * kHkStep;
    const unsigned counter = kFirstCounter + static_cast<unsigned>(i);
    plan->hk_written.push_back(written);
    plan->hk_counter.push_back(counter);
    plan->hk_time.push_back(decoded_ground_time(encode_ground_record(
        written,
        encode_hk_data(counter, s.hk_mode, static_cast<unsigned>(s.srp_delay),
                       kHkDataBytes))));
  }
}

// The sun reference pulses of the spacecraft HK file: whole spins from a
// few before the start to a few after the end of the last interval, an
// even number of them (two per record).
static void plan_pulses(const sim_settings& s, telemetry_plan* plan) {
  plan->srp0 = s.start_time;
  const double end = plan->hk_time.back() + kHkStep;  // [time tag]
  for (int n = -kSrpMarginSpins;; ++n) {
    const double t = plan->srp0 + n * s.spin_period;
    if (t > end + kSrpMarginSpins * s.spin_period && plan->srps.size() % 2 == 0)
      break;
    plan->srps.push_back(t);
  }
}

// The FFT packet at (interval after the lead-in, index 0-4) of made.
static planned_packet* packet_at(std::vector<planned_packet>* made,
                                 int interval, int index) {
  return &(*made)[static_cast<size_t>(interval * kPacketsPerInterval + index)];
}

// True when packet a comes before packet b in the science file: by
// interval, then by MC count.
static bool earlier_in_file(const planned_packet& a, const planned_packet& b) {
  if (a.interval != b.interval) return a.interval < b.interval;
  return a.mc_count < b.mc_count;
}

// The FFT packets of every interval after the lead-in, at their home MC
// counts, in the frame the settings ask for.
static std::vector<planned_packet> home_packets(const sim_settings& s,
                                                const telemetry_plan& plan) {
  std::vector<planned_packet> made;
  for (int i = kLeadIntervals; i < plan.hk_count; ++i) {
    for (int k = 0; k < kPacketsPerInterval; ++k) {
      planned_packet p{};
      p.interval = i;
      p.index = k;
      p.source = kSourceFft;
      p.mc_count = kFirstMc + k * kMcStep;
      p.frame_flag = s.despun ? 0 : 1;
      p.fault = -1;
      made.push_back(p);
    }
  }
  return made;
}

// Marks the fault packets and moves the sun-spike and reset-spike ones.
// Returns 0, or -1 after saying why the sun-spike packet found no place.
static int place_faults(const sim_settings& s, const telemetry_plan& plan,
                        std::vector<planned_packet>* made) {
  for (int f = 0; f < kFaultCount; ++f) {
    if (!(s.faults & (1 << f)) || kFaultPlace[f].interval < 0) continue;
    packet_at(made, kFaultPlace[f].interval, kFaultPlace[f].index)->fault = f;
  }
  if (s.faults & (1 << kFaultSunSpike)) {
    const fault_place home = kFaultPlace[kFaultSunSpike];
    // The packet nearest the middle of its interval that can be moved.
    constexpr int kOrder[kPacketsPerInterval] = {2, 1, 3, 0, 4};
    planned_packet* chosen = nullptr;
    for (int k : kOrder) {
      planned_packet* p = packet_at(made, home.interval, k);
      if (chosen == nullptr && move_to_sun_spike(plan, s, p) == 0) chosen = p;
    }
    if (chosen == nullptr) {
      std::fprintf(stderr,
                   "quorl-sim: no MC count of its interval puts the "
                   "sun-spike packet at the sun pulse phase\n");
      return -1;
    }
    packet_at(made, home.interval, home.index)->fault = -1;
    chosen->fault = kFaultSunSpike;
    chosen->frame_flag = 0;  // the sun pulse test looks at de-spun packets
  }
  if (s.faults & (1 << kFaultResetSpike)) {
    const fault_place home = kFaultPlace[kFaultResetSpike];
    planned_packet* p = packet_at(made, home.interval, home.index);
    p->mc_count = kResetSpikeMc;
    // Only the reset test may catch it: a de-spun packet in the sun pulse
    // window goes out in the spinning frame, where that test passes it.
    if (p->frame_flag == 0 &&
        in_phase_window(packet_time(plan, p->interval, p->mc_count), s,
                        plan.srp0))
      p->frame_flag = 1;
  }
  return 0;
}

// Nudges the de-spun mode-0 packets off the sun pulse window, the only
// packets quorl's sun pulse test looks at. Returns 0, or -1 after saying
// that a packet found no place.
static int keep_off_windows(const sim_settings& s, const telemetry_plan& plan,
                            std::vector<planned_packet>* made) {
  for (planned_packet& p : *made) {
    if (p.frame_flag != 0 || s.mode != 0 || p.fault == kFaultSunSpike ||
        p.fault == kFaultResetSpike)
      continue;
    if (nudge_off_windows(plan, s, &p) != 0) {
      std::fprintf(stderr,
                   "quorl-sim: no MC count near its own keeps a de-spun "
                   "packet out of the sun pulse window\n");
      return -1;
    }
  }
  return 0;
}

// Times the packets of made, draws their fields in this order (so that the
// noise of a packet does not depend on the faults elsewhere), encodes them
// through the calibration and adds them to the plan.
static void encode_packets(const sim_settings& s,
                           std::vector<planned_packet>* made,
                           telemetry_plan* plan) {
  sim_calibration cal;
  if (s.cal_path != nullptr)
    simulated_calibration(&cal);
  else
    unit_calibration(&cal);
  std::vector<packet_tables> tables(1);  // about 220 KB, off the stack
  fill_packet_tables(s, &tables[0]);
  const int interval_ms = kModeInterval[s.mode];
  for (planned_packet& p : *made) {
    p.time = packet_time(*plan, p.interval, p.mc_count);
    p.spectrum_time =
        p.time - ((s.fft_count - 1) * interval_ms) / 2000.0 - 0.025;
    // A mode without component 2 or 3 sets a frame flag of quorl's too.
    p.spinning = (p.frame_flag != 0 || (s.mode & 6) != 0) ? 1 : 0;
    field_bands field;
    draw_field(s, tables[0], &field);
    if (p.fault == kFaultPowerSpike)
      scale_spin_plane(&field, kPowerSpikeBand, kPowerSpikeAmplitude);
    if (p.spinning)
      turn_to_spinning(
          true_spin_angle(p.spectrum_time, plan->srp0, s.spin_period), &field);
    fft_packet_recipe recipe;
    recipe.hk_slot = static_cast<int>(plan->hk_counter[p.interval] % kHkSlots);
    recipe.mc_count = p.mc_count;
    recipe.mode = s.mode;
    recipe.gain = p.fault == kFaultMixedGain ? kMixedGain : 0;
    recipe.frame_flag = p.frame_flag;
    recipe.fft_count = s.fft_count;
    plan->clamped_powers +=
        encode_field(field, cal, p.spinning, tables[0], &recipe);
    p.bytes = encode_fft_packet(recipe);
    plan->packets.push_back(p);
  }
  plan->fft_packets = static_cast<int>(made->size());
}

// Adds one correlator packet per spin at srp_n + delay x period, in the
// interval that holds that time; twice each with a nonzero HK mode, so
// that quorl sees the sequence number change between spins.
static void plan_correlators(const sim_settings& s, telemetry_plan* plan) {
  const double delay = s.srp_delay / kSrpDelayUnits;  // [spins]
  const double end = plan->hk_time.back() + kHkStep;  // [time tag]
  // The interval of the last pulse: the times rise with n, so the search
  // for the next one goes on from there.
  int i = 0;
  for (int n = 0;; ++n) {
    const double t =
        plan->srp0 + n * s.spin_period + delay * s.spin_period;  // [time tag]
    if (t >= end) break;
    if (t < plan->hk_time[0]) continue;
    while (i + 1 < plan->hk_count && plan->hk_time[i + 1] <= t) ++i;
    planned_packet c{};
    c.interval = i;
    c.index = -1;
    c.source = kSourceCorrelator;
    c.mc_count =
        static_cast<int>(std::lround((t - plan->hk_time[i]) * kMcPerSecond));
    c.time = packet_time(*plan, i, c.mc_count);
    c.sequence = (n + 1) % kSequenceCount;
    c.fault = -1;
    c.bytes = encode_correlator_packet(
        static_cast<int>(plan->hk_counter[i] % kHkSlots), c.mc_count,
        c.sequence);
    plan->packets.push_back(c);
    ++plan->correlator_packets;
    if (s.hk_mode != 0) {
      plan->packets.push_back(c);
      ++plan->correlator_packets;
    }
  }
}

int build_plan(const sim_settings& s, telemetry_plan* plan) {
  *plan = telemetry_plan{};
  plan_housekeeping(s, plan);
  const int needed =
      kLeadIntervals + (s.faults != 0 ? kFaultIntervals : 1);  // HK records
  if (plan->hk_count < needed && s.faults != 0) {
    std::fprintf(stderr,
                 "quorl-sim: --duration must exceed %.3f s for %d "
                 "housekeeping records (the faults need them)\n",
                 (needed - 1) * kHkStep, needed);
    return -1;
  }
  if (plan->hk_count < needed) {
    std::fprintf(stderr,
                 "quorl-sim: --duration must exceed %.3f s for %d "
                 "housekeeping records\n",
                 (needed - 1) * kHkStep, needed);
    return -1;
  }
  plan_pulses(s, plan);
  const double epoch = parse_iso_time("2000-01-01T00:00:00.000Z");
  if (!(plan->srps.front() > epoch)) {
    std::fprintf(stderr,
                 "quorl-sim: --start lies too close to 2000-01-01T00:00:00: "
                 "the sun pulses before it must be later than that epoch\n");
    return -1;
  }
  std::vector<planned_packet> made = home_packets(s, *plan);
  if (place_faults(s, *plan, &made) != 0) return -1;
  if (keep_off_windows(s, *plan, &made) != 0) return -1;
  seed_random(s.seed);
  encode_packets(s, &made, plan);
  plan_correlators(s, plan);
  std::stable_sort(plan->packets.begin(), plan->packets.end(), earlier_in_file);
  return 0;
}
