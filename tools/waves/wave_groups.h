// Averaging of product entries into groups for the polarization analysis.
// Entries come in the order of their files; only those of one de-spun
// frame (code 1 or 2) that have a time are used. With a bin of S seconds
// an entry of time t (whole seconds since 1970 + millisecond word / 1000)
// falls into bin k = floor(t / S); the entries of a bin form one group,
// whose matrices are summed band by band (a band record holding a
// non-finite value left out of its band) and divided by the number
// summed. An entry whose bin lies before the current one is out of time
// order: left out and counted. With S = 0 every entry is a group of its
// own, and one earlier than the entry before it is out of time order.
//
// No static state: the caller owns a grouping. Times of groups in
// milliseconds since 1970-01-01T00:00:00Z.
#ifndef WAVES_WAVE_GROUPS_H_
#define WAVES_WAVE_GROUPS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "product/product_reader.h"
#include "quorl/spectral_matrix.h"

constexpr int kFrameFirstDespun = -1;  // frame setting: that of the first
                                       // de-spun entry with a time
constexpr int kNamedOutOfOrder = 5;    // out-of-order entries remembered

// Why entries were left out, and how many were used.
struct group_counts {
  long used;          // entries averaged into a group
  long no_phase;      // frame codes 0 and 3 without a spin phase: quorl
                      // had no sun pulse to de-spin them by
  long spinning;      // frame codes 0 and 3 with a spin phase
  long other_frame;   // the de-spun code not chosen
  long no_time;       // date words all 0
  long out_of_order;  // bin before the current one
  long groups;        // groups closed
};

// Where an entry lies: its file (index into the files given) and its
// index in that file.
struct entry_place {
  int file;
  long entry;
};

// One closed group.
struct wave_group {
  int64_t time_ms;           // centre of the bin, (k + 0.5) S, to the ms
  int64_t start_ms;          // k S, to the ms
  int64_t end_ms;            // (k + 1) S, to the ms
  int entries;               // entries averaged
  band_record mean[kBands];  // averaged matrix of each band
  int count[kBands];         // band records averaged into each band
};

// The state of the averaging.
struct grouping {
  double average_s;  // bin length S [s], 0: every entry alone
  int sum_values;    // 0: only sort the entries and count the groups
  int frame;         // frame code used, or kFrameFirstDespun until known
  int open;          // 1 while a group is being summed
  double bin;        // k of the open group; with S = 0 its time t [s]
  int64_t first_ms;  // time of the open group's first entry
  int entries;       // entries of the open group
  double sum[kBands][kBandFields];  // sums of the open group
  int count[kBands];
  group_counts counts;
  entry_place out_of_order[kNamedOutOfOrder];  // the first ones
};

// Starts an averaging over bins of average_s >= 0 seconds in the frame
// code 1 or 2, or kFrameFirstDespun. With sum_values 0 the groups are
// only counted: their means and counts are not made (the entries' band
// records need not be decoded).
void start_grouping(grouping* g, double average_s, int frame, int sum_values);

// Takes entry e from place. Returns 1 when it closed the open group into
// done (e itself then opens the next), 0 otherwise.
int add_group_entry(grouping* g, const product_entry& e, entry_place place,
                    wave_group* done);

// Closes the open group into done at the end of the input. Returns 1 when
// there was one, else 0.
int finish_grouping(grouping* g, wave_group* done);

// Time of an entry with a time [s since 1970]: its whole seconds plus its
// millisecond word / 1000.
double entry_seconds(const product_entry& e);

// The percentage of part in whole (0 < part <= whole) to one decimal,
// never rounded to 0 or to 100 when it is neither.
std::string percent_text(long part, long whole);

// What the averaging left out and why, for standard error, without the
// program's name: "warning: N of M entries (P%) left out: REASONS" when
// they are most of the entries, "note: ..." otherwise, "" when none;
// paths name the files of the out-of-order places.
std::string left_out_report(const grouping& g,
                            const std::vector<std::string>& paths);

#endif  // WAVES_WAVE_GROUPS_H_
