// The files of a simulated telemetry set, built from its plan: the packet
// archive, the instrument housekeeping and science files with their
// telemetry blocks, the spacecraft housekeeping file with the sun
// reference pulses, and the calibration file; the block and record faults
// are applied here.
#ifndef SIM_TELEMETRY_FILES_H_
#define SIM_TELEMETRY_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_options.h"
#include "sim/telemetry_plan.h"

constexpr int kTelemetryBlockBytes = 200;  // [bytes]
constexpr int kTelemetryBlocks = 10;       // per science record
constexpr int kMaxBlockWords = 40;  // payload words of one instrument block

struct telemetry_files {
  std::vector<uint8_t> arx;   // packet archive
  std::vector<uint8_t> hk;    // instrument housekeeping records
  std::vector<uint8_t> sci;   // instrument science records
  std::vector<uint8_t> schk;  // spacecraft housekeeping records
  std::string cal;            // calibration file text
  int arx_records;
  int hk_records;
  int sci_records;
  int schk_records;
  int fill_record;  // science record whose telemetry block is filled, or -1
  int fill_block;   // that telemetry block, 0-9, or -1
  int fill_lost_correlators;  // correlator packets lost with it
  int hk_sci_lost;            // FFT packets the housekeeping/science path loses
};

// Builds every file of the set from the plan. The fill fault may move to
// another packet of its interval when the planned one shares its telemetry
// block; the plan then marks the FFT packets actually lost. Returns 0, or
// -1 after saying why a science record could not hold its packets.
int build_files(const sim_settings& settings, telemetry_plan* plan,
                telemetry_files* files);

// Writes the files whose options are given. Returns 0, or -1 after naming
// the file that could not be written.
int write_files(const sim_settings& settings, const telemetry_files& files);

#endif  // SIM_TELEMETRY_FILES_H_
