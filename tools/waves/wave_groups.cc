// Averaging of product entries into bins of time, band by band, in one
// de-spun frame; the sorting out of entries that cannot be used.
//
// No static state. Sums in double precision of the single floats of the
// product file, in the matrix's own order (the SR2 layout undone).
#include "waves/wave_groups.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "product/text_check.h"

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

std::string percent_text(long part, long whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * part / whole);
  if (part < whole && std::strcmp(text, "100.0%") == 0)
    return "more than 99.9%";
  if (std::strcmp(text, "0.0%") == 0) return "less than 0.1%";
  return text;
}

// Appends one reason of the entries left out, when it counts any.
static void add_reason(std::string* reasons, long count, const char* text) {
  if (count == 0) return;
  if (!reasons->empty()) *reasons += "; ";
  *reasons += std::to_string(count) + " " + text;
}

std::string left_out_report(const grouping& g,
                            const std::vector<std::string>& paths) {
  const group_counts& c = g.counts;
  const long left_out =
      c.no_phase + c.spinning + c.other_frame + c.no_time + c.out_of_order;
  if (left_out == 0) return std::string();
  const long entries = c.used + left_out;
  std::string reasons;
  add_reason(&reasons, c.no_phase,
             "in the spinning frame without a spin phase (quorl de-spins "
             "with -t 1 or -t 2 only when it has sun pulses: -p, or "
             "correlator packets on the housekeeping/science path)");
  add_reason(&reasons, c.spinning,
             "in a spinning frame (codes 0, 3; quorl -t 1 or -t 2 writes "
             "de-spun entries)");
  if (c.other_frame > 0) {
    char text[80];
    std::snprintf(text, sizeof text,
                  "in frame %d (frame %d is used; choose with --frame)",
                  g.frame == kFrameSr2 ? kFrameDespun : kFrameSr2, g.frame);
    add_reason(&reasons, c.other_frame, text);
  }
  add_reason(&reasons, c.no_time, "without a time (date words 7-13 are 0)");
  if (c.out_of_order > 0) {
    std::string places;
    for (long k = 0; k < c.out_of_order && k < kNamedOutOfOrder; ++k) {
      char text[48];
      std::snprintf(text, sizeof text, " entry %ld", g.out_of_order[k].entry);
      if (!places.empty()) places += ", ";
      places += escaped_text(paths[g.out_of_order[k].file]) + text;
    }
    if (c.out_of_order > kNamedOutOfOrder) places += ", ...";
    add_reason(&reasons, c.out_of_order,
               ("entries out of time order (their bin lies before the one "
                "being averaged): " +
                places)
                   .c_str());
  }
  return std::string(2 * left_out > entries ? "warning" : "note") + ": " +
         std::to_string(left_out) + " of " + std::to_string(entries) +
         " entries (" + percent_text(left_out, entries) +
         ") left out: " + reasons;
}
