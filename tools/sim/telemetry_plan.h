// The timeline of a simulated telemetry set: housekeeping records every
// 5.152 s, five FFT packets per housekeeping interval, one correlator
// packet per spin, the sun reference pulses, and the packets that carry
// the requested faults. Every packet time is the time quorl will compute
// for it (housekeeping record time as quorl decodes it + MC count / 900).
#ifndef SIM_TELEMETRY_PLAN_H_
#define SIM_TELEMETRY_PLAN_H_

#include <cstdint>
#include <vector>

#include "sim/sim_options.h"

constexpr double kHkStep = 5.152;  // between housekeeping records [s]
// A science record is stamped one housekeeping interval before its
// housekeeping record: quorl pairs a science record lying more than 4.152
// and at most 6.152 s before it, and reads exactly one per record [s].
constexpr double kSciLead = 5.152;
// The first housekeeping intervals carry only correlator packets, so that
// quorl knows the spin period from two correlator packets before the first
// FFT packet.
constexpr int kLeadIntervals = 2;
constexpr int kPacketsPerInterval = 5;   // FFT packets per interval
constexpr unsigned kFirstCounter = 100;  // EW5RSCNT of the first HK record
// Housekeeping intervals that the faults need after the lead-in: one each
// for six faults, one clean interval before them and one after.
constexpr int kFaultIntervals = 8;

struct planned_packet {
  int interval;          // housekeeping interval (index of its HK record)
  int index;             // FFT: 0-4 position in the interval; correlator: -1
  int source;            // 1 FFT packet, 5 correlator packet
  int mc_count;          // after the interval's HK record time [1/900 s]
  double time;           // packet time as quorl computes it [time tag]
  double spectrum_time;  // FFT: spectrum time of the packet [time tag]
  int sequence;          // correlator: sequence number 0-15
  int frame_flag;        // FFT: byte 4 bit 3, 1 sent in the spinning frame
  int spinning;          // FFT: 1 when quorl takes components 2, 3 as spinning
  int fault;             // fault the packet carries (kFault...), -1 for none
  std::vector<uint8_t> bytes;  // the packet as the instrument forms it
};

struct telemetry_plan {
  int hk_count;                         // housekeeping records
  std::vector<double> hk_written;       // their times as encoded [time tag]
  std::vector<double> hk_time;          // their times as quorl decodes them
  std::vector<unsigned> hk_counter;     // EW5RSCNT of each
  double srp0;                          // sun reference pulse of spin 0
  std::vector<double> srps;             // pulses of the spacecraft HK file
  std::vector<planned_packet> packets;  // in file order: by interval, MC
  int fft_packets;                      // FFT packets planned
  int correlator_packets;               // correlator packets planned
  int clamped_powers;  // powers outside the range of the power codes
};

// Plans the whole set for the settings: times, packets (encoded, faults
// applied) and pulses. Returns 0, or -1 after saying on standard error why
// the settings leave no room for it.
int build_plan(const sim_settings& settings, telemetry_plan* plan);

// Index into plan.packets of the packet that carries fault, or -1.
int fault_packet(const telemetry_plan& plan, int fault);

// The time quorl decodes from a ground record's header [time tag]; 0.0
// when the record cannot be read whole.
double decoded_ground_time(const std::vector<uint8_t>& record);

#endif  // SIM_TELEMETRY_PLAN_H_
