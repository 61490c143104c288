// Builds and writes the files of a simulated telemetry set.
//
// Science records: the packets of one housekeeping interval, in MC order,
// cut into instrument blocks of at most 40 payload words, packed in order
// into 10 telemetry blocks of 200 bytes; a block that does not fit in the
// rest of a telemetry block starts the next one, and the rest is 0xFF
// fill. Archive records: the same FFT packets, with the packet time
// rounded to the millisecond as calendar time and the MC count as master
// clock.
//
// No static state. Every multi-byte field is written big-endian by the
// encoder library.
#include "sim/telemetry_files.h"

#include <cstdio>

#include "product/output_file.h"
#include "quorl/packet.h"
#include "sim/wave_field.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/calibration_writer.h"
#include "telemetry/ground_encoder.h"
#include "telemetry/srp_encoder.h"

constexpr int kGroundHeaderBytes = 15;   // [bytes]
constexpr int kArchivePacketHeader = 4;  // packet bytes the reader makes
constexpr int kHkDataBytes = 64;         // instrument HK record data [bytes]
constexpr uint8_t kFillByte = 0xFF;

// One telemetry block being packed: its instrument blocks and, for each,
// the index of its packet in the plan.
struct packed_block {
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<int> owners;
  int used;  // [bytes]
};

// A record cut short: the header and half of what follows it.
static void cut_short(std::vector<uint8_t>* record, int header_bytes) {
  record->resize(header_bytes + (record->size() - header_bytes) / 2);
}

static void append(std::vector<uint8_t>* file,
                   const std::vector<uint8_t>& bytes) {
  file->insert(file->end(), bytes.begin(), bytes.end());
}

// Indices into plan.packets grouped by interval, each group in plan
// order: the packets of interval i are order[start[i]] to
// order[start[i + 1] - 1].
struct interval_index {
  std::vector<int> order;
  std::vector<size_t> start;  // hk_count + 1 entries
};

// Groups the packets of plan by their interval (a counting sort).
static void index_intervals(const telemetry_plan& plan, interval_index* index) {
  index->start.assign(static_cast<size_t>(plan.hk_count) + 1, 0);
  for (const planned_packet& p : plan.packets) ++index->start[p.interval + 1];
  for (int i = 0; i < plan.hk_count; ++i)
    index->start[i + 1] += index->start[i];
  std::vector<size_t> next(index->start.begin(), index->start.end() - 1);
  index->order.assign(plan.packets.size(), 0);
  for (size_t k = 0; k < plan.packets.size(); ++k)
    index->order[next[plan.packets[k].interval]++] = static_cast<int>(k);
}

// Packs the packets of interval i into telemetry blocks. Returns 0, or -1
// when they need more than the record's 10 telemetry blocks.
static int pack_interval(const telemetry_plan& plan,
                         const interval_index& index, int i,
                         std::vector<packed_block>* out) {
  out->clear();
  for (size_t n = index.start[i]; n < index.start[i + 1]; ++n) {
    const int k = index.order[n];
    const planned_packet& p = plan.packets[k];
    std::vector<std::vector<uint8_t>> blocks =
        split_packet(p.bytes, kMaxBlockWords);
    if (p.fault == kFaultLostBlock && blocks.size() >= 3)
      blocks.erase(blocks.begin() + 1);  // the first middle block
    for (const std::vector<uint8_t>& b : blocks) {
      const int size = static_cast<int>(b.size());
      if (out->empty() || out->back().used + size > kTelemetryBlockBytes)
        out->push_back(packed_block{{}, {}, 0});
      out->back().blocks.push_back(b);
      out->back().owners.push_back(k);
      out->back().used += size;
    }
  }
  return out->size() <= static_cast<size_t>(kTelemetryBlocks) ? 0 : -1;
}

// The one packet whose blocks fill telemetry block j alone, holding none
// of its blocks elsewhere, and which is an FFT packet; -1 otherwise.
static int sole_fft_packet(const telemetry_plan& plan,
                           const std::vector<packed_block>& packed, size_t j) {
  const std::vector<int>& owners = packed[j].owners;
  if (owners.empty()) return -1;
  for (int o : owners)
    if (o != owners[0]) return -1;
  for (size_t other = 0; other < packed.size(); ++other)
    for (int o : packed[other].owners)
      if (other != j && o == owners[0]) return -1;
  return plan.packets[owners[0]].source == kSourceFft ? owners[0] : -1;
}

// The telemetry block of an interval to fill: the one holding the planned
// fill packet when it holds nothing else, otherwise the first that holds a
// single FFT packet alone, otherwise the one where the planned packet
// begins. Every packet with a block in it is lost: the fill fault moves in
// the plan to the FFT packets lost, and the correlator packets lost are
// counted. Returns the telemetry block.
static int choose_fill_block(telemetry_plan* plan,
                             const std::vector<packed_block>& packed,
                             telemetry_files* files) {
  const int planned = fault_packet(*plan, kFaultFill);
  int chosen = -1;
  for (size_t j = 0; j < packed.size() && chosen < 0; ++j)
    if (sole_fft_packet(*plan, packed, j) == planned)
      chosen = static_cast<int>(j);
  for (size_t j = 0; j < packed.size() && chosen < 0; ++j)
    if (sole_fft_packet(*plan, packed, j) >= 0) chosen = static_cast<int>(j);
  for (size_t j = 0; j < packed.size() && chosen < 0; ++j)
    for (int o : packed[j].owners)
      if (o == planned) chosen = static_cast<int>(j);
  plan->packets[planned].fault = -1;
  std::vector<int> lost;  // packets with a block in the chosen one
  for (int o : packed[chosen].owners)
    if (lost.empty() || lost.back() != o) lost.push_back(o);
  for (int o : lost) {
    if (plan->packets[o].source == kSourceFft)
      plan->packets[o].fault = kFaultFill;
    else
      ++files->fill_lost_correlators;
  }
  return chosen;
}

// The science file: one record per housekeeping record, stamped one
// interval before it. Returns 0, or -1 after saying which record overflowed.
static int build_science(const sim_settings& s, telemetry_plan* plan,
                         telemetry_files* files) {
  const int fill = fault_packet(*plan, kFaultFill);
  const int fill_interval = fill >= 0 ? plan->packets[fill].interval : -1;
  interval_index index;
  index_intervals(*plan, &index);
  std::vector<packed_block> packed;
  for (int i = 0; i < plan->hk_count; ++i) {
    if (pack_interval(*plan, index, i, &packed) != 0) {
      std::fprintf(stderr,
                   "quorl-sim: the packets of housekeeping interval %d do "
                   "not fit in one science record\n",
                   i);
      return -1;
    }
    int filled = -1;
    if (i == fill_interval) {
      filled = choose_fill_block(plan, packed, files);
      files->fill_record = i;
      files->fill_block = filled;
    }
    std::vector<std::vector<uint8_t>> telemetry_blocks;
    for (int j = 0; j < kTelemetryBlocks; ++j) {
      if (j == filled || j >= static_cast<int>(packed.size()))
        telemetry_blocks.push_back(
            std::vector<uint8_t>(kTelemetryBlockBytes, kFillByte));
      else
        telemetry_blocks.push_back(encode_telemetry_block(
            packed[j].blocks, kTelemetryBlockBytes, kFillMarker));
    }
    std::vector<uint8_t> record = encode_ground_record(
        plan->hk_written[i] - kSciLead, encode_science_data(telemetry_blocks));
    if ((s.faults & (1 << kFaultTruncate)) && i == plan->hk_count - 1)
      cut_short(&record, kGroundHeaderBytes);
    append(&files->sci, record);
    ++files->sci_records;
  }
  return 0;
}

// The housekeeping file. With the truncate fault one record more follows,
// cut short: quorl reaches the cut science record first and reports that.
static void build_housekeeping(const sim_settings& s,
                               const telemetry_plan& plan,
                               telemetry_files* files) {
  const int records =
      plan.hk_count + ((s.faults & (1 << kFaultTruncate)) ? 1 : 0);
  for (int i = 0; i < records; ++i) {
    const double written = s.start_time + i * kHkStep;  // [time tag]
    std::vector<uint8_t> record = encode_ground_record(
        written,
        encode_hk_data(kFirstCounter + static_cast<unsigned>(i), s.hk_mode,
                       static_cast<unsigned>(s.srp_delay), kHkDataBytes));
    if (i == plan.hk_count) cut_short(&record, kGroundHeaderBytes);
    append(&files->hk, record);
    ++files->hk_records;
  }
}

// The packet archive: one record per FFT packet, in time order.
static void build_archive(const sim_settings& s, const telemetry_plan& plan,
                          telemetry_files* files) {
  int last = -1;  // offset of the last record [bytes]
  for (const planned_packet& p : plan.packets) {
    if (p.source != kSourceFft) continue;
    archive_fields f;
    set_archive_time(p.time, &f);
    f.master_clock = static_cast<unsigned>(p.mc_count);
    f.udef_flags = 1;
    f.payload.assign(p.bytes.begin() + kArchivePacketHeader, p.bytes.end());
    last = static_cast<int>(files->arx.size());
    append(&files->arx, encode_archive_record(f));
    ++files->arx_records;
  }
  if ((s.faults & (1 << kFaultTruncate)) && last >= 0) {
    std::vector<uint8_t> record(files->arx.begin() + last, files->arx.end());
    cut_short(&record, kArchiveHeaderBytes);
    files->arx.resize(static_cast<size_t>(last));
    append(&files->arx, record);
  }
}

// The spacecraft housekeeping file: two sun reference pulses per record,
// the record stamped with the second.
static void build_spacecraft(const sim_settings& s, const telemetry_plan& plan,
                             telemetry_files* files) {
  for (size_t k = 0; k + 1 < plan.srps.size(); k += 2) {
    std::vector<uint8_t> record =
        encode_srp_record(plan.srps[k + 1], plan.srps[k], plan.srps[k + 1]);
    if ((s.faults & (1 << kFaultTruncate)) && k + 3 >= plan.srps.size())
      cut_short(&record, kGroundHeaderBytes);
    append(&files->schk, record);
    ++files->schk_records;
  }
}

// FFT packets of the plan that never reach quorl whole on the
// housekeeping/science path: the packet of the lost block, the packet of
// the filled telemetry block, and those of the cut last science record.
static int count_hk_sci_losses(const sim_settings& s,
                               const telemetry_plan& plan) {
  int lost = 0;
  for (const planned_packet& p : plan.packets) {
    if (p.source != kSourceFft) continue;
    if (p.fault == kFaultLostBlock || p.fault == kFaultFill)
      ++lost;
    else if ((s.faults & (1 << kFaultTruncate)) &&
             p.interval == plan.hk_count - 1)
      ++lost;
  }
  return lost;
}

int build_files(const sim_settings& s, telemetry_plan* plan,
                telemetry_files* files) {
  *files = telemetry_files{};
  files->fill_record = -1;
  files->fill_block = -1;
  if (build_science(s, plan, files) != 0) return -1;
  build_housekeeping(s, *plan, files);
  build_archive(s, *plan, files);
  build_spacecraft(s, *plan, files);
  sim_calibration cal;
  simulated_calibration(&cal);
  files->cal = calibration_file_text(cal.row, kSimCalVersion);
  files->hk_sci_lost = count_hk_sci_losses(s, *plan);
  return 0;
}

// Writes bytes to path as the product tools write their outputs: a
// regular file (or a new name) through a temporary file renamed into
// place, a device or FIFO as it is, "-" to standard output. Returns 0, or
// -1 after naming the file and the reason.
static int write_bytes(const char* path, const void* bytes, size_t size) {
  output_file out;
  if (begin_output_file("quorl-sim", path, {}, &out, kWritesStream) != 0)
    return -1;
  FILE* file = open_output_stream("quorl-sim", &out);
  if (file == nullptr) {
    abandon_output_file(&out);
    return -1;
  }
  std::fwrite(bytes, 1, size, file);
  if (close_output_stream("quorl-sim", out, file) != 0) {
    abandon_output_file(&out);
    return -1;
  }
  return finish_output_file("quorl-sim", &out);
}

int write_files(const sim_settings& s, const telemetry_files& files) {
  if (s.arx_path && write_bytes(s.arx_path, files.arx.data(), files.arx.size()))
    return -1;
  if (s.hk_path && write_bytes(s.hk_path, files.hk.data(), files.hk.size()))
    return -1;
  if (s.sci_path && write_bytes(s.sci_path, files.sci.data(), files.sci.size()))
    return -1;
  if (s.schk_path &&
      write_bytes(s.schk_path, files.schk.data(), files.schk.size()))
    return -1;
  if (s.cal_path && write_bytes(s.cal_path, files.cal.data(), files.cal.size()))
    return -1;
  return 0;
}
