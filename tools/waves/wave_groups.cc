// Averaging of product entries into bins of time, band by band, in one
// de-spun frame; the sorting out of entries that cannot be used.
//
// No static state. Sums in double precision of the single floats of the
// product file, in the matrix's own order (the SR2 layout undone).
#include "waves/wave_groups.h"

#include <cmath>

constexpr double kMsPerSecond = 1000.0;

void start_grouping(grouping* g, double average_s, int frame, int sum_values) {
  g->average_s = average_s;
  g->sum_values = sum_values;
  g->frame = frame;
  g->open = 0;
  g->bin = 0.0;
  g->first_ms = 0;
  g->entries = 0;
  g->counts = group_counts{0, 0, 0, 0, 0, 0, 0};
  for (entry_place& p : g->out_of_order) p = entry_place{-1, -1};
}

double entry_seconds(const product_entry& e) {
  const int64_t ms = entry_time_ms(e);
  const int64_t whole = ms / 1000;
  return static_cast<double>(whole) + e.word[kWordMillisecond] / kMsPerSecond;
}

// Clears the sums of the open group.
static void clear_sums(grouping* g) {
  g->entries = 0;
  for (int b = 0; b < kBands; ++b) {
    g->count[b] = 0;
    for (int k = 0; k < kBandFields; ++k) g->sum[b][k] = 0.0;
  }
}

// Adds the band records of e without a non-finite value to the sums, in
// the matrix's own order (e is of the frame used).
static void add_to_sums(grouping* g, const product_entry& e) {
  const int sr2 = g->frame == kFrameSr2;
  for (int b = 0; b < kBands; ++b) {
    double x[kBandFields];
    int finite = 1;
    for (int k = 0; k < kBandFields; ++k) {
      const float v = e.value[b][sr2 ? kSr2Position[k] : k];
      finite &= std::isfinite(v);
      x[k] = sr2 && kSr2Negated[k] ? -v : v;
    }
    if (!finite) continue;
    double* sum = g->sum[b];
    for (int k = 0; k < kBandFields; ++k) sum[k] += x[k];
    ++g->count[b];
  }
}

// Milliseconds of a time of s seconds, to the nearest.
static int64_t to_ms(double s) {
  return static_cast<int64_t>(std::llround(s * kMsPerSecond));
}

// Writes the open group's means and times into done and closes it.
static void close_group(grouping* g, wave_group* done) {
  if (g->average_s > 0.0) {
    const double s = g->average_s;
    done->time_ms = to_ms((g->bin + 0.5) * s);
    done->start_ms = to_ms(g->bin * s);
    done->end_ms = to_ms((g->bin + 1.0) * s);
  } else {
    done->time_ms = done->start_ms = done->end_ms = g->first_ms;
  }
  done->entries = g->entries;
  for (int b = 0; b < kBands; ++b) {
    const int n = g->count[b];
    done->count[b] = n;
    double m[kBandFields];
    for (int k = 0; k < kBandFields; ++k) m[k] = n > 0 ? g->sum[b][k] / n : 0.0;
    band_record& r = done->mean[b];
    r.p11 = m[kFieldP11];
    r.p22 = m[kFieldP22];
    r.p33 = m[kFieldP33];
    r.s12_re = m[kFieldS12Re];
    r.s12_im = m[kFieldS12Im];
    r.s23_re = m[kFieldS23Re];
    r.s23_im = m[kFieldS23Im];
    r.s13_re = m[kFieldS13Re];
    r.s13_im = m[kFieldS13Im];
  }
  g->open = 0;
  ++g->counts.groups;
}

// Sorts out an entry that cannot be used. Returns 1 when e is in the
// frame used and has a time, else 0 after counting why not.
static int usable(grouping* g, const product_entry& e) {
  if (!entry_has_time(e)) {
    ++g->counts.no_time;
    return 0;
  }
  const int frame = static_cast<int>(e.word[kWordFrame]);
  if (frame != kFrameDespun && frame != kFrameSr2) {
    if (e.word[kWordPhase] == kPhaseWordInvalid)
      ++g->counts.no_phase;
    else
      ++g->counts.spinning;
    return 0;
  }
  if (g->frame == kFrameFirstDespun) g->frame = frame;
  if (frame != g->frame) {
    ++g->counts.other_frame;
    return 0;
  }
  return 1;
}

int add_group_entry(grouping* g, const product_entry& e, entry_place place,
                    wave_group* done) {
  if (!usable(g, e)) return 0;
  const double t = entry_seconds(e);
  const double bin = g->average_s > 0.0 ? std::floor(t / g->average_s) : t;
  if (g->open && bin < g->bin) {
    if (g->counts.out_of_order < kNamedOutOfOrder)
      g->out_of_order[g->counts.out_of_order] = place;
    ++g->counts.out_of_order;
    return 0;
  }
  int closed = 0;
  if (g->open && (bin > g->bin || g->average_s == 0.0)) {
    close_group(g, done);
    closed = 1;
  }
  if (!g->open) {
    clear_sums(g);
    g->open = 1;
    g->bin = bin;
    g->first_ms = entry_time_ms(e);
  }
  if (g->sum_values) add_to_sums(g, e);
  ++g->entries;
  ++g->counts.used;
  return closed;
}

int finish_grouping(grouping* g, wave_group* done) {
  if (!g->open) return 0;
  close_group(g, done);
  return 1;
}
