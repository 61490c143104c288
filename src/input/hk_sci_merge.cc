// Housekeeping and science merge. Reads the instrument housekeeping file
// and the instrument science file, both of ground records, in step by
// time: science records are read until they catch up with each housekeeping
// record, every housekeeping record sets one of the eight housekeeping time
// slots, and a science record that lies 4.152 to 6.152 s before its
// housekeeping record is cut into telemetry blocks and walked instrument
// block by instrument block.
//
// Static state: the current housekeeping and science records with their
// times and the count of excess science records; the slot times live with
// the slots (hk_slots.cc). Record fields big-endian.
#include "input/hk_sci_merge.h"

#include <cstdint>
#include <cstring>

#include "input/ground_record.h"
#include "input/hk_slots.h"
#include "input/reassembly.h"
#include "output/product_file.h"
#include "quorl/packet.h"
#include "quorl/run_options.h"
#include "quorl/time_tag.h"
#include "reference/spin_reference.h"

constexpr int kHkRecordBytes = 256;     // [bytes]
constexpr int kSciRecordBytes = 65536;  // [bytes]
// A science record is read while it lies more than this before the
// housekeeping record [s].
constexpr double kCatchUpBound = 6.152;
// A science record is walked with a housekeeping record lying more than
// this after it [s].
constexpr double kPairingBound = 4.152;
// Science records of at least these lengths hold 10 and 62 telemetry
// blocks; shorter ones hold one [bytes].
constexpr int kTenBlockLength = 1000;
constexpr int kSixtyTwoBlockLength = 18972;

static struct {
  // The one housekeeping buffer of the run: bytes beyond the current
  // record's data keep what earlier records left there.
  uint8_t hk_record[kHkRecordBytes];
  double hk_time;  // time of the current HK record [s]
  uint8_t sci_record[kSciRecordBytes];
  int sci_length;    // data of the current science record [bytes]
  double sci_time;   // time of the current science record [s]
  int excess_count;  // science minus HK records since resync
} merge;

void reset_hk_sci_merge() { std::memset(&merge, 0, sizeof merge); }

// Walks one telemetry block of length bytes, handing every instrument block
// that lies wholly inside it to the re-assembly. Returns 1 when the product
// file has failed meanwhile, else 0.
static int walk_telemetry_block(const uint8_t* start, int length) {
  const int verbose = get_run_options().verbosity & kVerboseTelemetry;
  const uint8_t* position = start;
  int remaining = length;  // [bytes]
  // A header needs two bytes inside the telemetry block.
  while (remaining >= 2) {
    const int size = 2 + 2 * block_word_count(position);
    // An empty header ends the walk, unless it opens a packet.
    if (size <= 2 && packet_blkpos(position) != kBlkposFirst) break;
    if (position[0] == 0xFF && position[1] == 0xFF) break;  // fill marker
    if (size <= remaining) {
      reassemble_block(position, size, merge.sci_time);
      if (product_file_failed()) return 1;
    } else if (verbose) {
      report_error(merge.sci_time, "Instrument block overruns telemetry block");
    }
    remaining -= size;
    if (remaining <= 0) break;
    position += size;
  }
  return 0;
}

// Cuts the current science record into 1, 10 or 62 telemetry blocks of
// equal length and walks each; the bytes left over by the division belong
// to none. Returns 1 when the product file has failed, else 0.
static int walk_science_record() {
  int count = 1;                  // telemetry blocks
  int length = merge.sci_length;  // of each [bytes]
  if (merge.sci_length >= kSixtyTwoBlockLength) {
    count = 62;
    length = merge.sci_length / 62;
  } else if (merge.sci_length >= kTenBlockLength) {
    count = 10;
    length = merge.sci_length / 10;
  }
  for (int i = 0; i < count; ++i)
    if (walk_telemetry_block(merge.sci_record + i * length, length)) return 1;
  return 0;
}

// Reads science records while they lie more than the catch-up bound before
// the housekeeping record. Returns 0, or the negative result of the read
// that ended the file or failed.
static int catch_up_science(FILE* sci_file) {
  while (merge.hk_time - kCatchUpBound > merge.sci_time) {
    const int r = read_ground_record(sci_file, kSciRecordBytes,
                                     merge.sci_record, &merge.sci_time);
    if (r < 0) return r;
    merge.sci_length = r;
    ++merge.excess_count;
  }
  return 0;
}

int proc_file(FILE* hk_file, FILE* sci_file, int start_sod, int end_sod) {
  const run_options& opt = get_run_options();
  merge.hk_time = 0.0;
  merge.sci_time = 0.0;
  merge.excess_count = 0;
  for (;;) {
    int r = read_ground_record(hk_file, kHkRecordBytes, merge.hk_record,
                               &merge.hk_time);
    if (r < 0) {
      // A run whose product writes run ahead stops at a failed write
      // before its last line.
      if (wait_product_writes()) return 1;
      std::printf("proc_file_def: status %ld on HK file.\n",
                  static_cast<long>(r));
      return r == -1 ? 1 : 0;
    }
    --merge.excess_count;
    r = catch_up_science(sci_file);
    if (r < 0) {
      if (wait_product_writes()) return 1;
      std::printf("proc_file: status %ld on science file.\n",
                  static_cast<long>(r));
      return r == -1 ? 1 : 0;
    }
    set_hk_time_slot(merge.hk_record[2] * 256 + merge.hk_record[3],
                     merge.hk_time);
    const int64_t sod = seconds_of_day(merge.hk_time);  // [s]

    // Without a science record close enough before it, the housekeeping
    // record only sets its slot.
    if (!(merge.hk_time - kPairingBound > merge.sci_time)) continue;
    if (sod >= start_sod && proc_hk(merge.hk_record, merge.hk_time) != 0) {
      if (merge.excess_count != 0 && (opt.verbosity & kVerboseTelemetry)) {
        std::printf("Resync: (%s) %d excess science blocks read.\n",
                    format_hms(merge.hk_time), merge.excess_count);
        merge.excess_count = 0;
      }
      // The driver reports a failed product file itself.
      if (walk_science_record()) return 1;
    }
    if (sod > end_sod) return 1;
  }
}
