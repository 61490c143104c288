// quorl-dump: prints the entries of spectral product files readably, or as
// CSV for spreadsheets and pandas, or a one-screen summary of each file.
// Files are read in the order given and their entries numbered on from
// one file to the next (the first entry of the first file is 0);
// --entries and --band select, --frame keeps the entries of one frame
// code. The CSV gives the nine values of every band record in the
// matrix's own order p11 .. s13_im (the SR2 layout undone, which is
// exact), or with --stored-order as the entry stores them.
//
// The files are streamed twice in chunks of entries, so that memory does
// not grow with them: first every entry of every file is checked (and the
// frames or the summaries gathered), then the entries are printed.
//
// Static state: the settings of the command line and the stream written
// (standard output, or the temporary file of -o). Values are printed with
// nine significant digits, which gives every single float back exactly;
// non-finite values are printed as they are and flagged.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/program_version.h"
#include "product/entry_times.h"
#include "product/output_file.h"
#include "product/product_reader.h"
#include "product/product_stream.h"
#include "product/text_check.h"
#include "product/tool_options.h"

constexpr const char* kProgram = "quorl-dump";

static struct {
  int csv;               // 1: CSV instead of the readable form
  int stored_order;      // 1: CSV values in the order the entry stores them
  int summary;           // 1: the summary of each file instead of its entries
  const char* out_path;  // -o file, or null for standard output
  FILE* out;             // where the text goes
  long first_entry;      // first entry index shown (running over the files)
  long last_entry;       // last entry index shown, or -1 for the last there is
  const char* entries;   // --entries as given, or null
  int band;              // the one band shown, or -1 for all
  int frame;             // the one frame code shown, or -1 for all
} dump;

static void print_help() {
  std::fprintf(
      dump.out,
      "Usage: quorl-dump [options] FILE...\n"
      "Prints the entries of quorl spectral product files: time, FFT status\n"
      "word, span, spin phase, frame, versions and the 27 band records.\n"
      "Entries are numbered from 0 on over the files in the order given.\n"
      "\n"
      "  --csv           one header line, then one row per entry and band:\n"
      "                  time,seconds,entry,band,bins,frame, the nine values\n"
      "                  p11,p22,p33,s12_re,s12_im,s23_re,s23_im,s13_re,\n"
      "                  s13_im in the matrix's own order (SR2 entries\n"
      "                  undone exactly), nonfinite\n"
      "  --stored-order  with --csv: the nine values as the entries store\n"
      "                  them, named in their layout (SR2: p22,p33,p11,\n"
      "                  s23,s31,s21); the selected entries must then all\n"
      "                  have one layout\n"
      "  --summary       for each file: entries, time span, cadence, gaps,\n"
      "                  frames, spin phase, FFT modes, calibration\n"
      "                  versions, time order and non-finite values (of\n"
      "                  every entry: not with --entries, --band, --frame)\n"
      "  -o, --output FILE  write to FILE instead of standard output\n"
      "                  (replaced only when all is written; never one of\n"
      "                  the input files; a device or FIFO is written, not\n"
      "                  replaced; - is standard output)\n"
      "  --entries A:B   only entries A to B (both included; A: or :B open;\n"
      "                  A must be one of the entries the files hold)\n"
      "  --band N        only band N (0-26)\n"
      "  --frame N       only entries of frame code N (0-3)\n"
      "  --help          this text\n"
      "  --version       the program's name and version\n"
      "\n"
      "Exit status: 0 done, 1 bad product file or I/O failure, 2 bad usage.\n");
}

// Reads the command line into dump. Returns the index of the first file
// argument, 0 after --help or --version, -1 after a usage complaint, or -2 when
// the version could not be written.
static int parse_dump_options(int argc, char** argv) {
  dump.csv = 0;
  dump.stored_order = 0;
  dump.summary = 0;
  dump.out_path = nullptr;
  dump.out = stdout;
  dump.first_entry = 0;
  dump.last_entry = -1;
  dump.entries = nullptr;
  dump.band = -1;
  dump.frame = -1;
  const option longs[] = {{"csv", no_argument, nullptr, 'c'},
                          {"stored-order", no_argument, nullptr, 's'},
                          {"summary", no_argument, nullptr, 'S'},
                          {"output", required_argument, nullptr, 'o'},
                          {"entries", required_argument, nullptr, 'e'},
                          {"band", required_argument, nullptr, 'b'},
                          {"frame", required_argument, nullptr, 'f'},
                          {"help", no_argument, nullptr, 'h'},
                          {"version", no_argument, nullptr, 'V'},
                          {nullptr, 0, nullptr, 0}};
  start_options();
  int c;
  while ((c = getopt_long(argc, argv, ":o:", longs, nullptr)) != -1) {
    switch (c) {
      case 'c':
        dump.csv = 1;
        break;
      case 's':
        dump.stored_order = 1;
        break;
      case 'S':
        dump.summary = 1;
        break;
      case 'o':
        dump.out_path = optarg;
        break;
      case 'e':
        if (parse_entry_range(optarg, &dump.first_entry, &dump.last_entry) !=
            0) {
          std::fprintf(stderr,
                       "%s: --entries needs A:B with 0 <= A <= B, not '%s'\n",
                       kProgram, escaped_text(optarg).c_str());
          return -1;
        }
        dump.entries = optarg;
        break;
      case 'b':
        if (parse_int_in(optarg, 0, kBands - 1, &dump.band) != 0) {
          std::fprintf(stderr, "%s: --band needs a band 0-26, not '%s'\n",
                       kProgram, escaped_text(optarg).c_str());
          return -1;
        }
        break;
      case 'f':
        if (parse_int_in(optarg, 0, kFrameCodes - 1, &dump.frame) != 0) {
          std::fprintf(stderr, "%s: --frame needs a frame code 0-3, not '%s'\n",
                       kProgram, escaped_text(optarg).c_str());
          return -1;
        }
        break;
      case 'h':
        print_help();
        return 0;
      case 'V':
        return print_program_version(kProgram) == 0 ? 0 : -2;
      default:
        complain_option(kProgram, c, argv);
        return -1;
    }
  }
  if (dump.stored_order && !dump.csv) {
    std::fprintf(stderr, "%s: --stored-order goes with --csv\n", kProgram);
    return -1;
  }
  if (dump.summary && dump.csv) {
    std::fprintf(stderr, "%s: --summary and --csv exclude each other\n",
                 kProgram);
    return -1;
  }
  if (dump.summary && (dump.entries || dump.band >= 0 || dump.frame >= 0)) {
    std::fprintf(stderr,
                 "%s: --summary sums up every entry of each file: --entries, "
                 "--band and --frame do not apply to it\n",
                 kProgram);
    return -1;
  }
  return first_product_file(kProgram, argc);
}

// 1 when the entry of this running index and frame is selected (frame
// -1: by --entries alone).
static int entry_selected(long index, int frame) {
  if (index < dump.first_entry) return 0;
  if (dump.last_entry >= 0 && index > dump.last_entry) return 0;
  if (frame >= 0 && dump.frame >= 0 && frame != dump.frame) return 0;
  return 1;
}

// "1 2 3" style list of the components a mode holds; text holds at least
// 6 characters.
static void present_components(int mode, char* text, size_t size) {
  text[0] = '\0';
  size_t used = 0;
  for (int k = 1; k <= 3; ++k) {
    if (mode & (1 << (k - 1))) continue;
    if (used) text[used++] = ' ';
    text[used++] = static_cast<char>('0' + k);
    text[used] = '\0';
  }
  if (used == 0) std::snprintf(text, size, "none");
}

// The header lines of one entry in the readable form.
static void print_entry_header(const char* path, long i, long index,
                               const product_entry& e) {
  std::fprintf(dump.out, "entry %ld: %s entry %ld, byte offset %ld\n", index,
               escaped_text(path).c_str(), i, i * kEntryBytes);
  if (entry_has_time(e)) {
    char iso[40];
    char seconds[32];
    format_entry_iso(e, iso, sizeof iso);
    format_seconds_ms(entry_time_ms(e), seconds, sizeof seconds);
    std::fprintf(dump.out, "  time           %s (%s s)\n", iso, seconds);
  } else {
    std::fprintf(dump.out, "  time           none (date words 7-13 are 0)\n");
  }
  const status_fields s = decode_status(e.word[kWordStatus]);
  char components[16];
  present_components(s.mode, components, sizeof components);
  std::fprintf(
      dump.out,
      "  status word    0x%04X: gain bits %d, mode %d (components %s), "
      "frame flags 0x%02X (%s), FFT count %d\n",
      e.word[kWordStatus], s.gain_bits, s.mode, components, s.frame_flags,
      s.frame_flags ? "arrived spinning" : "arrived de-spun", s.fft_count);
  std::fprintf(dump.out, "  span           %u ms\n", e.word[kWordSpan]);
  if (e.word[kWordPhase] == kPhaseWordInvalid)
    std::fprintf(dump.out, "  spin phase     invalid (word 0x%04X)\n",
                 kPhaseWordInvalid);
  else
    std::fprintf(dump.out, "  spin phase     %.12g spins (word %u)\n",
                 entry_spin_phase(e), e.word[kWordPhase]);
  const int frame = static_cast<int>(e.word[kWordFrame]);
  if (frame == kFrameSr2)
    std::fprintf(dump.out,
                 "  frame          2 SR2 (components stored in the order 2, "
                 "3, 1)\n");
  else
    std::fprintf(dump.out, "  frame          %d %s\n", frame,
                 frame_name(frame));
  std::fprintf(dump.out, "  versions       program %u.%02u, calibration %u\n",
               e.word[kWordVersion] / 100, e.word[kWordVersion] % 100,
               e.word[kWordCalVersion]);
  std::fprintf(dump.out, "  archive words  6: 0x%04X, 10: 0x%04X\n",
               e.word[kWordArchive6], e.word[kWordArchive10]);
}

// One entry in the readable form: its header lines, then a table of its
// band records under the names of its layout.
static void print_entry_text(const char* path, long i, long index,
                             const product_entry& e) {
  print_entry_header(path, i, index, e);
  const int frame = static_cast<int>(e.word[kWordFrame]);
  std::fprintf(dump.out, "  band bins first");
  for (int k = 0; k < kBandFields; ++k)
    std::fprintf(dump.out, " %15s", stored_field_name(frame, k));
  std::fprintf(dump.out, "\n");
  int nonfinite = 0;
  for (int b = 0; b < kBands; ++b) {
    if (dump.band >= 0 && b != dump.band) continue;
    std::fprintf(dump.out, "  %4d %4d %5d", b, kBandWidth[b],
                 band_first_bin(b));
    for (int k = 0; k < kBandFields; ++k)
      std::fprintf(dump.out, " %15.8e", static_cast<double>(e.value[b][k]));
    const int n = band_nonfinite_count(e, b);
    nonfinite += n;
    if (n) std::fprintf(dump.out, "  non-finite");
    std::fprintf(dump.out, "\n");
  }
  if (nonfinite) std::fprintf(dump.out, "  non-finite values: %d\n", nonfinite);
  std::fprintf(dump.out, "\n");
}

// The CSV header line; names in the layout of frame with --stored-order,
// else in the matrix's own order.
static void print_csv_header(int frame) {
  std::fprintf(dump.out, "time,seconds,entry,band,bins,frame");
  for (int k = 0; k < kBandFields; ++k)
    std::fprintf(
        dump.out, ",%s",
        stored_field_name(dump.stored_order ? frame : kFrameSpinning, k));
  std::fprintf(dump.out, ",nonfinite\n");
}

// The CSV rows of one entry: one per selected band.
static void print_entry_csv(long index, const product_entry& e) {
  char iso[40] = "";
  char seconds[32] = "";
  if (entry_has_time(e)) {
    format_entry_iso(e, iso, sizeof iso);
    format_seconds_ms(entry_time_ms(e), seconds, sizeof seconds);
  }
  for (int b = 0; b < kBands; ++b) {
    if (dump.band >= 0 && b != dump.band) continue;
    std::fprintf(dump.out, "%s,%s,%ld,%d,%d,%u", iso, seconds, index, b,
                 kBandWidth[b], e.word[kWordFrame]);
    for (int k = 0; k < kBandFields; ++k) {
      const float v = dump.stored_order ? e.value[b][k] : matrix_value(e, b, k);
      std::fprintf(dump.out, ",%.9g", static_cast<double>(v));
    }
    std::fprintf(dump.out, ",%d\n", band_nonfinite_count(e, b));
  }
}

// "0 (spinning antenna): 2, 1 (de-spun antenna): 2": the entries of each
// frame code that has any.
static std::string frame_counts_text(const long counts[kFrameCodes]) {
  std::string present;
  for (int f = 0; f < kFrameCodes; ++f) {
    if (!counts[f]) continue;
    char item[64];
    std::snprintf(item, sizeof item, "%s%d (%s): %ld",
                  present.empty() ? "" : ", ", f, frame_name(f), counts[f]);
    present += item;
  }
  return present;
}

// Prints the selected entries of all files, streaming each again;
// counts holds the selected entries of each frame code. Returns 0, 1
// after a complaint when a file cannot be read again as it was checked,
// or 2 when CSV in the stored order is asked for entries of both layouts
// (one header line cannot name both), after naming the frame codes
// present.
static int print_entries(int count, char** paths,
                         const long counts[kFrameCodes]) {
  if (dump.csv) {
    int first = -1;
    int mixed = 0;
    for (int f = 0; f < kFrameCodes; ++f) {
      if (!counts[f]) continue;
      if (first < 0)
        first = f;
      else if (!same_layout(first, f))
        mixed = 1;
    }
    if (dump.stored_order && mixed) {
      std::fprintf(stderr,
                   "%s: --stored-order: the selected entries mix two "
                   "layouts (frame code 2 stores the components in the order "
                   "2, 3, 1, the others in the order 1, 2, 3): entries per "
                   "frame code %s; choose one layout with --frame, or leave "
                   "out --stored-order\n",
                   kProgram, frame_counts_text(counts).c_str());
      return kUsageStatus;
    }
    print_csv_header(first < 0 ? kFrameSpinning : first);
  }
  long index = 0;
  product_entry e;
  for (int f = 0; f < count; ++f) {
    product_stream s;
    if (open_product_stream(kProgram, paths[f], &s) != 0) return 1;
    long n;
    while ((n = read_product_chunk(kProgram, &s)) > 0) {
      for (long i = 0; i < n; ++i, ++index) {
        decode_entry_bytes(&s.chunk[i * kEntryBytes], &e);
        if (!entry_selected(index, static_cast<int>(e.word[kWordFrame])))
          continue;
        if (dump.csv)
          print_entry_csv(index, e);
        else
          print_entry_text(paths[f], s.first_entry + i, index, e);
      }
    }
    close_product_stream(&s);
    if (n < 0) return 1;
  }
  return 0;
}

// What the summary gathers over one file.
struct file_summary {
  std::string path;                    // as named on the command line
  long entries;                        // entries in the file
  std::vector<int64_t> times;          // times of its timed entries [ms]
  long timed;                          // entries with a time
  long frames[kFrameCodes];            // entries per frame code
  long valid_phase;                    // entries with a spin phase
  long modes[8];                       // entries per FFT mode
  std::vector<unsigned> cal_versions;  // calibration versions seen
  std::vector<long> cal_counts;        // entries of each
  long backwards;                      // entries earlier than the one before
  long first_backwards;                // the first of them, or -1
  long repeated;                       // entries of the same time as before
  long first_repeated;                 // the first of them, or -1
  long nonfinite_values;               // values that are not finite
  long nonfinite_entries;              // entries holding any of them
};

constexpr int kSummaryGapsListed = 5;  // gaps named one by one

// Starts the summary of the file at path.
static void start_summary(const char* path, file_summary* s) {
  *s = file_summary();
  s->path = path;
  s->first_backwards = -1;
  s->first_repeated = -1;
}

// Adds entry i of the file to its summary.
static void add_to_summary(file_summary* s, long i, const product_entry& e) {
  ++s->entries;
  ++s->frames[e.word[kWordFrame]];
  if (e.word[kWordPhase] != kPhaseWordInvalid) ++s->valid_phase;
  ++s->modes[decode_status(e.word[kWordStatus]).mode];
  const unsigned cal = e.word[kWordCalVersion];
  size_t c = 0;
  while (c < s->cal_versions.size() && s->cal_versions[c] != cal) ++c;
  if (c == s->cal_versions.size()) {
    s->cal_versions.push_back(cal);
    s->cal_counts.push_back(0);
  }
  ++s->cal_counts[c];
  int nonfinite = 0;
  for (int b = 0; b < kBands; ++b) nonfinite += band_nonfinite_count(e, b);
  s->nonfinite_values += nonfinite;
  if (nonfinite) ++s->nonfinite_entries;
  if (!entry_has_time(e)) return;
  const int64_t t = entry_time_ms(e);
  if (!s->times.empty() && t < s->times.back()) {
    if (s->backwards++ == 0) s->first_backwards = i;
  } else if (!s->times.empty() && t == s->times.back()) {
    if (s->repeated++ == 0) s->first_repeated = i;
  }
  s->times.push_back(t);
  ++s->timed;
}

// "83845 of 83845 (100.0%)"-style share of n in total.
static std::string share(long n, long total) {
  char text[64];
  std::snprintf(text, sizeof text, "%ld of %ld (%.1f%%)", n, total,
                total ? 100.0 * n / total : 0.0);
  return text;
}

// Prints the gaps of ascending times: steps longer than kGapCadences
// cadences, their count, the longest and the first few.
static void print_gaps(const std::vector<int64_t>& sorted, double cadence) {
  long count = 0;
  int64_t longest = 0;
  size_t longest_at = 0;
  std::string first_few;
  for (size_t i = 1; i < sorted.size(); ++i) {
    const int64_t step = sorted[i] - sorted[i - 1];
    if (step <= kGapCadences * cadence) continue;
    if (count < kSummaryGapsListed) {
      char from[40];
      char item[96];
      format_iso_ms(sorted[i - 1], from, sizeof from);
      std::snprintf(item, sizeof item, "\n                 after %s: %.3f s",
                    from, step / 1000.0);
      first_few += item;
    }
    if (step > longest) {
      longest = step;
      longest_at = i;
    }
    ++count;
  }
  if (count == 0) {
    std::fprintf(dump.out, "  gaps           none over %.1f cadences\n",
                 kGapCadences);
    return;
  }
  char from[40];
  format_iso_ms(sorted[longest_at - 1], from, sizeof from);
  std::fprintf(dump.out,
               "  gaps           %ld over %.1f cadences, longest %.3f s "
               "after %s; the first %s:%s\n",
               count, kGapCadences, longest / 1000.0, from,
               count < kSummaryGapsListed ? "ones" : "five", first_few.c_str());
}

// Prints the summary of one file (its times sorted on the way).
static void print_summary(file_summary* summary) {
  const file_summary& s = *summary;
  std::fprintf(dump.out, "%s: %ld entries (%ld bytes)\n",
               escaped_text(s.path).c_str(), s.entries,
               s.entries * kEntryBytes);
  std::vector<int64_t>& sorted = summary->times;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.empty()) {
    std::fprintf(dump.out, "  time span      none: no entry has a time\n");
  } else {
    char first[40];
    char last[40];
    format_iso_ms(sorted.front(), first, sizeof first);
    format_iso_ms(sorted.back(), last, sizeof last);
    std::fprintf(dump.out, "  time span      %s to %s (%.3f s)\n", first, last,
                 (sorted.back() - sorted.front()) / 1000.0);
  }
  if (s.timed != s.entries)
    std::fprintf(dump.out, "  without time   %ld (date words 7-13 are 0)\n",
                 s.entries - s.timed);
  if (sorted.size() >= 2) {
    const double cadence =
        cadence_ms(sorted.data(), static_cast<int>(sorted.size()), 0);
    if (cadence > 0) {
      std::fprintf(dump.out, "  cadence        %.3f s (median step)\n",
                   cadence / 1000);
      print_gaps(sorted, cadence);
    } else {
      std::fprintf(dump.out, "  cadence        none: all times are equal\n");
    }
  }
  const char* sep = "";
  std::fprintf(dump.out, "  frames         ");
  for (int c = 0; c < kFrameCodes; ++c) {
    if (!s.frames[c]) continue;
    std::fprintf(dump.out, "%s%d %s: %ld", sep, c, frame_name(c), s.frames[c]);
    sep = ", ";
  }
  std::fprintf(dump.out, "\n  spin phase     valid in %s\n",
               share(s.valid_phase, s.entries).c_str());
  sep = "";
  std::fprintf(dump.out, "  FFT modes      ");
  for (int m = 0; m < 8; ++m) {
    if (!s.modes[m]) continue;
    std::fprintf(dump.out, "%smode %d: %ld", sep, m, s.modes[m]);
    sep = ", ";
  }
  sep = "";
  std::fprintf(dump.out, "\n  calibration    ");
  for (size_t c = 0; c < s.cal_versions.size(); ++c) {
    std::fprintf(dump.out, "%sversion %u: %ld", sep, s.cal_versions[c],
                 s.cal_counts[c]);
    sep = ", ";
  }
  std::fprintf(dump.out, "\n");
  if (s.backwards)
    std::fprintf(dump.out,
                 "  time order     %ld entries earlier than the entry before "
                 "them, the first entry %ld\n",
                 s.backwards, s.first_backwards);
  else
    std::fprintf(dump.out, "  time order     ascending\n");
  if (s.repeated)
    std::fprintf(dump.out,
                 "  repeated times %ld entries of the time of the entry "
                 "before them, the first entry %ld\n",
                 s.repeated, s.first_repeated);
  std::fprintf(dump.out, "  non-finite     %ld values in %ld entries\n",
               s.nonfinite_values, s.nonfinite_entries);
}

// The first pass: streams and checks every file named, gathering with
// --summary the summary of each file into summaries, else the entries of
// each frame code within --entries into counts (whatever --frame keeps),
// and the entries of all files into *total. Returns 0, or -1 after a
// complaint about each file that failed.
static int check_files(int count, char** paths,
                       std::vector<file_summary>* summaries,
                       long counts[kFrameCodes], long* total) {
  int bad = 0;
  long index = 0;
  product_entry e;
  for (int f = 0; f < count; ++f) {
    product_stream s;
    if (open_product_stream(kProgram, paths[f], &s) != 0) {
      bad = 1;
      continue;
    }
    file_summary* summary = nullptr;
    if (dump.summary) {
      summaries->emplace_back();
      summary = &summaries->back();
      start_summary(paths[f], summary);
    }
    long n;
    while ((n = read_product_chunk(kProgram, &s)) > 0) {
      for (long i = 0; i < n; ++i, ++index) {
        const uint8_t* p = &s.chunk[i * kEntryBytes];
        if (summary) {
          decode_entry_bytes(p, &e);
          add_to_summary(summary, s.first_entry + i, e);
          continue;
        }
        decode_entry_header(p, &e);
        const int frame = static_cast<int>(e.word[kWordFrame]);
        if (entry_selected(index, -1)) ++counts[frame];
      }
    }
    if (n < 0) bad = 1;
    close_product_stream(&s);
  }
  *total = index;
  return bad ? -1 : 0;
}

int main(int argc, char** argv) {
  const int first_file = parse_dump_options(argc, argv);
  if (first_file == 0) return 0;
  if (first_file == -2) return 1;
  if (first_file < 0) return usage_failure(kProgram);
  // Standard output unless -o names a file, a device or a FIFO; "-o -" is
  // standard output too.
  output_file out;
  const std::vector<std::string> inputs(argv + first_file, argv + argc);
  if (begin_output_file(kProgram, dump.out_path ? dump.out_path : "-", inputs,
                        &out, kWritesStream) != 0)
    return 1;
  const int count = argc - first_file;
  char** paths = argv + first_file;
  std::vector<file_summary> summaries;
  long counts[kFrameCodes] = {};
  long total = 0;
  int status =
      check_files(count, paths, &summaries, counts, &total) == 0 ? 0 : 1;
  if (status == 0 && !dump.summary && dump.first_entry >= total) {
    std::fprintf(stderr,
                 "%s: --entries '%s' names no entry: the files hold %ld "
                 "entries, numbered 0 "
                 "to %ld; name entries within them\n",
                 kProgram, dump.entries, total, total - 1);
    status = kUsageStatus;
  }
  // A frame code that none of the entries within --entries has selects
  // nothing: refused as a range past the end is, naming the codes there.
  if (status == 0 && !dump.summary && dump.frame >= 0 &&
      counts[dump.frame] == 0) {
    if (dump.entries)
      std::fprintf(stderr,
                   "%s: --frame %d names no entry of --entries '%s': they "
                   "hold entries per frame code %s; name a frame code they "
                   "hold\n",
                   kProgram, dump.frame, dump.entries,
                   frame_counts_text(counts).c_str());
    else
      std::fprintf(stderr,
                   "%s: --frame %d names no entry: the files hold entries per "
                   "frame code %s; name a frame code they hold\n",
                   kProgram, dump.frame, frame_counts_text(counts).c_str());
    status = kUsageStatus;
  }
  // The entries printed: those of the one frame code kept.
  if (dump.frame >= 0)
    for (int f = 0; f < kFrameCodes; ++f)
      if (f != dump.frame) counts[f] = 0;
  dump.out = nullptr;
  if (status == 0) {
    dump.out = open_output_stream(kProgram, &out);
    if (!dump.out) status = 1;
  }
  if (status == 0) {
    if (dump.summary)
      for (size_t i = 0; i < summaries.size(); ++i) {
        if (i) std::fprintf(dump.out, "\n");
        print_summary(&summaries[i]);
      }
    else
      status = print_entries(count, paths, counts);
  }
  if (dump.out && close_output_stream(kProgram, out, dump.out) != 0 &&
      status == 0)
    status = 1;
  if (status == 0) return finish_output_file(kProgram, &out) == 0 ? 0 : 1;
  abandon_output_file(&out);
  return status;
}
