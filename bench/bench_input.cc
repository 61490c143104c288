// quorl-bench-input: writes the inputs of the throughput benchmark and of
// the before/after identity runs. The same FFT packets go into a packet
// archive and, cut into instrument blocks and telemetry blocks, into an
// instrument housekeeping file and a science file; a spacecraft
// housekeeping file carries the sun reference pulses of the same spin, and
// three calibration files (non-trivial, with zero factors, with
// not-a-number and infinite factors) go with them.
//
// Timeline: housekeeping record i at start + i x 5.152 s, its science
// record stamped 5.152 s before it and holding the interval's packets in
// MC count order: five FFT packets and the correlator packets of the sun
// pulses (one every 4.0 s) that fall in the interval. Archive records
// carry the same packets at their packet time rounded to the millisecond.
//
// Two kinds of packets: "bench" (mode 0, FFT count 5, varied powers and
// phases; the status word and UDEF flags change every 500 packets, as an
// instrument switches between the spinning and de-spun frames and its
// gains) and "varied" (every mode, FFT count, gain, frame flag and UDEF
// case changing from packet to packet, a few packets of a wrong length). The
// random source is a fixed-seed 64-bit generator; files are written record by
// record, so memory stays small for any packet count.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quorl/packet.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/calibration_writer.h"
#include "telemetry/fft_encoder.h"
#include "telemetry/ground_encoder.h"
#include "telemetry/srp_encoder.h"

constexpr double kStartTime = 983440800.0;  // 2001-03-01T10:00:00 [s]
constexpr double kHkStep = 5.152;           // between HK records [s]
constexpr double kSciLead = 5.152;          // science record before HK [s]
constexpr double kSpinPeriod = 4.0;         // [s]
constexpr double kFirstPulse = 0.5;         // after the start [s]
constexpr int kPacketsPerInterval = 5;      // FFT packets per HK interval
constexpr int kMcStep = 930;                // between FFT packets [1/900 s]
constexpr unsigned kFirstCounter = 100;     // EW5RSCNT of HK record 0
constexpr unsigned kSrpDelay = 1024;        // [1/4096 spin]
constexpr int kMaxBlockWords = 40;          // instrument block payload
constexpr int kTelemetryBlocks = 10;        // per science record
constexpr int kTelemetryBlockBytes = 200;   // [bytes]
constexpr int kArchivePacketHeader = 4;     // packet bytes the reader makes
constexpr int kFileBufferBytes = 1 << 20;   // stdio buffer per file [bytes]
constexpr long kStatusRun = 500;  // bench packets of one status [packets]

// Where the output of one run goes; a null file is not written.
struct bench_files {
  FILE* arx;   // packet archive
  FILE* hk;    // instrument housekeeping records
  FILE* sci;   // instrument science records
  FILE* schk;  // spacecraft housekeeping records
};

struct bench_settings {
  long packets;     // FFT packets to write
  int varied;       // 1: the varied kind, 0: the bench kind
  uint64_t seed;    // of the random source
  const char* arx;  // paths, or null
  const char* hk;
  const char* sci;
  const char* schk;
  const char* cal;       // non-trivial calibration
  const char* cal_zero;  // calibration with zero factors
  const char* cal_nan;   // calibration with not-a-number and infinite ones
};

// Random source: splitmix64 [state of the sequence].
struct random_source {
  uint64_t state;
};

// Next 64 random bits.
static uint64_t next_bits(random_source* r) {
  uint64_t z = (r->state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A random integer in lo..hi (inclusive).
static int next_int(random_source* r, int lo, int hi) {
  return lo +
         static_cast<int>(next_bits(r) % static_cast<uint64_t>(hi - lo + 1));
}

// A random double in [lo, hi), rounded to 1/1000 so that the calibration
// file's rows stay short.
static double next_value(random_source* r, double lo, double hi) {
  const double u = static_cast<double>(next_bits(r) >> 11) / 9007199254740992.0;
  return std::round((lo + (hi - lo) * u) * 1000.0) / 1000.0;
}

// FFT count of a varied packet: often the small counts of the instrument,
// sometimes 0 (infinite powers) and anything up to 255.
static int varied_fft_count(random_source* r) {
  const int pick = next_int(r, 0, 9);
  if (pick == 0) return 0;
  if (pick <= 3) return next_int(r, 1, 8);
  return next_int(r, 0, 255);
}

// The recipe of FFT packet k (counted from 0) in housekeeping slot hk_slot
// at MC count mc.
static fft_packet_recipe packet_recipe(const bench_settings& s,
                                       random_source* r, long k, int hk_slot,
                                       int mc) {
  fft_packet_recipe p;
  p.hk_slot = hk_slot;
  p.mc_count = mc;
  if (s.varied) {
    p.mode = next_int(r, 0, 3) == 0 ? 0 : next_int(r, 0, 6);
    p.fft_count = varied_fft_count(r);
    p.gain = next_int(r, 0, 3);
    p.frame_flag = next_int(r, 0, 1);
    p.udef0 = next_int(r, 0, 7) != 0;
    p.udef1 = next_int(r, 0, 1);
  } else {
    // The status of the run of packets that k belongs to.
    random_source run{s.seed * 1000003 + static_cast<uint64_t>(k / kStatusRun)};
    p.mode = 0;
    p.fft_count = 5;
    p.gain = next_int(&run, 0, 3) == 0 ? 2 : 0;
    p.frame_flag = next_int(&run, 0, 1);
    p.udef1 = next_int(&run, 0, 3) == 0;
  }
  for (int c = 0; c < 3; ++c)
    for (int b = 0; b < kBands; ++b) {
      p.power[c][b] = static_cast<uint8_t>(s.varied ? next_int(r, 0, 255)
                                                    : next_int(r, 30, 200));
      p.phase[c][b] = static_cast<uint8_t>(next_int(r, 0, 255));
    }
  return p;
}

// The packet's bytes; varied packets also get the unused bits of byte 4
// and, rarely, a wrong length.
static std::vector<uint8_t> packet_bytes(const bench_settings& s,
                                         random_source* r,
                                         const fft_packet_recipe& recipe) {
  std::vector<uint8_t> bytes = encode_fft_packet(recipe);
  if (!s.varied || bytes.size() < 6) return bytes;
  if (next_int(r, 0, 3) == 0) bytes[4] |= 0x04;
  if (next_int(r, 0, 3) == 0) bytes[4] |= 0x80;
  if (next_int(r, 0, 63) == 0) bytes.resize(bytes.size() - 2);
  return bytes;
}

// Writes bytes to file when it is open. Returns 0, or -1 on a short write.
static int put_bytes(FILE* file, const std::vector<uint8_t>& bytes) {
  if (!file) return 0;
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() ? 0
                                                                          : -1;
}

// One archive record of an FFT packet at its packet time.
static std::vector<uint8_t> archive_record(const std::vector<uint8_t>& packet,
                                           double time, random_source* r,
                                           int varied) {
  archive_fields f;
  set_archive_time(time, &f);
  f.master_clock = (static_cast<unsigned>(packet[2]) << 8) | packet[3];
  f.udef_flags = (packet[0] >> 1) & 3;
  f.word6 = static_cast<unsigned>(next_int(r, 0, 65535));
  f.word10 = varied ? static_cast<unsigned>(next_int(r, 0, 65535)) : 7;
  f.payload.assign(packet.begin() + kArchivePacketHeader, packet.end());
  if (f.payload.size() % 2) f.payload.push_back(0);
  return encode_archive_record(f);
}

// Packs instrument blocks into the telemetry blocks of one science record:
// a block that does not fit in the rest of a telemetry block starts the
// next one. Returns 0, or -1 when the record's telemetry blocks overflow.
static int pack_blocks(const std::vector<std::vector<uint8_t>>& blocks,
                       std::vector<uint8_t>* data) {
  std::vector<std::vector<uint8_t>> telemetry(1);
  int used = 0;  // [bytes] of the current telemetry block
  for (const std::vector<uint8_t>& b : blocks) {
    const int size = static_cast<int>(b.size());
    if (used + size > kTelemetryBlockBytes) {
      telemetry.push_back({});
      used = 0;
    }
    telemetry.back().insert(telemetry.back().end(), b.begin(), b.end());
    used += size;
  }
  if (telemetry.size() > static_cast<size_t>(kTelemetryBlocks)) return -1;
  std::vector<std::vector<uint8_t>> filled;
  for (int j = 0; j < kTelemetryBlocks; ++j) {
    const std::vector<std::vector<uint8_t>> one =
        j < static_cast<int>(telemetry.size())
            ? std::vector<std::vector<uint8_t>>{telemetry[j]}
            : std::vector<std::vector<uint8_t>>{};
    filled.push_back(
        encode_telemetry_block(one, kTelemetryBlockBytes, kFillMarker));
  }
  *data = encode_science_data(filled);
  return 0;
}

// One event of an interval: an FFT packet or a correlator packet.
struct interval_packet {
  int mc;                      // [1/900 s] after the HK record
  std::vector<uint8_t> bytes;  // the packet
  int fft;                     // 1 FFT packet, 0 correlator packet
};

// Writes every file of the run. Returns 0, or 1 after a message.
static int write_bench_files(const bench_settings& s, const bench_files& f) {
  random_source r{s.seed};
  const long intervals =
      (s.packets + kPacketsPerInterval - 1) / kPacketsPerInterval;
  long written = 0;  // FFT packets so far
  long pulse = 0;    // next sun pulse index
  int sequence = 0;  // correlator sequence number
  for (long i = 0; i < intervals; ++i) {
    const double hk_time = kStartTime + static_cast<double>(i) * kHkStep;
    const unsigned counter =
        (kFirstCounter + static_cast<unsigned>(i)) & 0xFFFF;
    const int slot = static_cast<int>(counter % 8);
    std::vector<interval_packet> events;
    for (int j = 0; j < kPacketsPerInterval && written < s.packets; ++j) {
      const int mc = 60 + j * kMcStep + next_int(&r, 0, 50);
      const fft_packet_recipe recipe = packet_recipe(s, &r, written, slot, mc);
      events.push_back({mc, packet_bytes(s, &r, recipe), 1});
      ++written;
    }
    for (;;) {
      const double t =
          kStartTime + kFirstPulse + static_cast<double>(pulse) * kSpinPeriod;
      if (t >= hk_time + kHkStep) break;
      ++pulse;
      if (t < hk_time) continue;
      const int mc = static_cast<int>(std::lround((t - hk_time) * 900.0));
      events.push_back({mc, encode_correlator_packet(slot, mc, sequence), 0});
      sequence = (sequence + 1) % 16;
    }
    // File order: by MC count (a stable insertion sort: few events).
    for (size_t a = 1; a < events.size(); ++a)
      for (size_t b = a; b > 0 && events[b].mc < events[b - 1].mc; --b)
        std::swap(events[b], events[b - 1]);

    std::vector<std::vector<uint8_t>> blocks;
    for (const interval_packet& e : events) {
      if (e.fft && f.arx &&
          put_bytes(f.arx, archive_record(e.bytes, hk_time + e.mc / 900.0, &r,
                                          s.varied)) != 0)
        return 1;
      const std::vector<std::vector<uint8_t>> split =
          split_packet(e.bytes, kMaxBlockWords);
      blocks.insert(blocks.end(), split.begin(), split.end());
    }
    std::vector<uint8_t> data;
    if (pack_blocks(blocks, &data) != 0) {
      std::fprintf(stderr, "quorl-bench-input: interval %ld overflows\n", i);
      return 1;
    }
    if (put_bytes(f.sci, encode_ground_record(hk_time - kSciLead, data)) != 0 ||
        put_bytes(f.hk, encode_ground_record(
                            hk_time, encode_hk_data(counter, 0, kSrpDelay))) !=
            0)
      return 1;
  }
  // Spacecraft housekeeping: two pulses a record, stamped with the second.
  for (long k = 0; f.schk && k + 1 < pulse; k += 2) {
    const double p1 =
        kStartTime + kFirstPulse + static_cast<double>(k) * kSpinPeriod;
    const double p2 = p1 + kSpinPeriod;
    if (put_bytes(f.schk, encode_srp_record(p2, p1, p2)) != 0) return 1;
  }
  return 0;
}

// Writes the calibration files: per band a component 1 factor, a complex
// spin-plane factor and a complex half-difference, all from the random
// source; the zero file has a zero component 1 factor in band 3, a zero
// spin-plane factor in band 5 and c2 = 0 in the spinning frame in band 7;
// the not-a-number file has two to four of nan, -nan, inf, -inf and 0 in
// every row.
static int write_calibrations(const bench_settings& s) {
  random_source r{s.seed ^ 0xC0FFEEULL};
  double rows[kBands][kCalFileColumns];
  for (int b = 0; b < kBands; ++b) {
    rows[b][0] = next_value(&r, 0.5, 2.0);
    rows[b][1] = next_value(&r, -2.0, 2.0);
    rows[b][2] = next_value(&r, -2.0, 2.0);
    rows[b][3] = next_value(&r, -0.5, 0.5);
    rows[b][4] = next_value(&r, -0.5, 0.5);
  }
  if (s.cal && write_calibration_file(s.cal, rows, 3) != 0) return 1;
  double odd[kBands][kCalFileColumns];
  std::memcpy(odd, rows, sizeof odd);
  const double specials[5] = {std::nan(""), -std::nan(""), HUGE_VAL, -HUGE_VAL,
                              0.0};
  for (int b = 0; b < kBands; ++b)
    for (int k = 0; k < 2 + b % 3; ++k)
      odd[b][next_int(&r, 0, 4)] = specials[next_int(&r, 0, 4)];
  if (s.cal_nan && write_calibration_file(s.cal_nan, odd, 7) != 0) return 1;
  rows[3][0] = 0.0;
  rows[5][1] = 0.0;
  rows[5][2] = 0.0;
  rows[7][3] = -rows[7][1];
  rows[7][4] = -rows[7][2];
  if (s.cal_zero && write_calibration_file(s.cal_zero, rows, 9) != 0) return 1;
  return 0;
}

static void print_help() {
  std::printf(
      "usage: quorl-bench-input --packets N [--varied] [--seed S]\n"
      "         [--arx FILE] [--hk FILE] [--sci FILE] [--schk FILE]\n"
      "         [--cal FILE] [--cal-zero FILE] [--cal-nan FILE]\n"
      "Writes N FFT packets as a packet archive and as housekeeping and\n"
      "science files, the sun pulses as spacecraft housekeeping records,\n"
      "and three calibration files. Default kind: mode 0, FFT count 5.\n");
}

// Opens path for writing with a large buffer, or gives null for no path.
// Returns 0, or -1 when it cannot be opened.
static int open_output(const char* path, std::vector<char>* buffer,
                       FILE** file) {
  *file = nullptr;
  if (!path) return 0;
  *file = std::fopen(path, "wb");
  if (!*file) {
    std::fprintf(stderr, "quorl-bench-input: cannot write %s\n", path);
    return -1;
  }
  buffer->resize(kFileBufferBytes);
  std::setvbuf(*file, buffer->data(), _IOFBF, buffer->size());
  return 0;
}

// Closes file when open. Returns 0, or -1 when the close failed.
static int close_output(FILE* file) {
  if (!file) return 0;
  return std::fclose(file) == 0 ? 0 : -1;
}

int main(int argc, char** argv) {
  bench_settings s = {0,       0,       1,       nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr};
  for (int k = 1; k < argc; ++k) {
    const char* a = argv[k];
    const char* v = k + 1 < argc ? argv[k + 1] : nullptr;
    if (std::strcmp(a, "--varied") == 0) {
      s.varied = 1;
      continue;
    }
    if (!v || std::strncmp(a, "--", 2) != 0) {
      print_help();
      return 2;
    }
    ++k;
    if (std::strcmp(a, "--packets") == 0)
      s.packets = std::strtol(v, nullptr, 10);
    else if (std::strcmp(a, "--seed") == 0)
      s.seed = std::strtoull(v, nullptr, 10);
    else if (std::strcmp(a, "--arx") == 0)
      s.arx = v;
    else if (std::strcmp(a, "--hk") == 0)
      s.hk = v;
    else if (std::strcmp(a, "--sci") == 0)
      s.sci = v;
    else if (std::strcmp(a, "--schk") == 0)
      s.schk = v;
    else if (std::strcmp(a, "--cal") == 0)
      s.cal = v;
    else if (std::strcmp(a, "--cal-zero") == 0)
      s.cal_zero = v;
    else if (std::strcmp(a, "--cal-nan") == 0)
      s.cal_nan = v;
    else {
      print_help();
      return 2;
    }
  }
  if (s.packets <= 0) {
    print_help();
    return 2;
  }
  std::vector<char> buffers[4];
  bench_files f;
  if (open_output(s.arx, &buffers[0], &f.arx) != 0 ||
      open_output(s.hk, &buffers[1], &f.hk) != 0 ||
      open_output(s.sci, &buffers[2], &f.sci) != 0 ||
      open_output(s.schk, &buffers[3], &f.schk) != 0)
    return 1;
  int status = write_bench_files(s, f);
  if (status == 0) status = write_calibrations(s);
  if (close_output(f.arx) != 0 || close_output(f.hk) != 0 ||
      close_output(f.sci) != 0 || close_output(f.schk) != 0)
    status = 1;
  if (status != 0) std::fprintf(stderr, "quorl-bench-input: write failed\n");
  return status;
}
