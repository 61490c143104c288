// quorl-dump: prints the entries of spectral product files readably, or as
// CSV for spreadsheets and pandas. Files are read in the order given and
// their entries numbered on from one file to the next (the first entry of
// the first file is 0); --entries and --band select, --frame keeps the
// entries of one frame code.
//
// Static state: the settings of the command line. Values are printed with
// nine significant digits, which gives every single float back exactly;
// non-finite values are printed as they are and flagged.
#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "product/product_reader.h"
#include "product/tool_options.h"

constexpr const char* kProgram = "quorl-dump";

static struct {
  int csv;           // 1: CSV instead of the readable form
  long first_entry;  // first entry index shown (running over the files)
  long last_entry;   // last entry index shown, or -1 for the last there is
  int band;          // the one band shown, or -1 for all 27
  int frame;         // the one frame code shown, or -1 for all
} dump;

static void print_help() {
  std::printf(
      "Usage: quorl-dump [options] FILE...\n"
      "Prints the entries of quorl spectral product files: time, FFT status\n"
      "word, span, spin phase, frame, versions and the 27 band records.\n"
      "Entries are numbered from 0 on over the files in the order given.\n"
      "\n"
      "  --csv           one header line, then one row per entry and band:\n"
      "                  time,seconds,entry,band,bins,frame, the nine values\n"
      "                  named in the layout of the entries, nonfinite\n"
      "  --entries A:B   only entries A to B (both included; A: or :B open)\n"
      "  --band N        only band N (0-26)\n"
      "  --frame N       only entries of frame code N (0-3)\n"
      "  --help          this text\n"
      "\n"
      "Exit status: 0 done, 1 bad product file or I/O failure, 2 bad usage.\n");
}

// Reads the command line into dump. Returns the index of the first file
// argument, 0 after --help, or -1 after a usage complaint.
static int parse_dump_options(int argc, char** argv) {
  dump.csv = 0;
  dump.first_entry = 0;
  dump.last_entry = -1;
  dump.band = -1;
  dump.frame = -1;
  const option longs[] = {{"csv", no_argument, nullptr, 'c'},
                          {"entries", required_argument, nullptr, 'e'},
                          {"band", required_argument, nullptr, 'b'},
                          {"frame", required_argument, nullptr, 'f'},
                          {"help", no_argument, nullptr, 'h'},
                          {nullptr, 0, nullptr, 0}};
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, ":", longs, nullptr)) != -1) {
    switch (c) {
      case 'c':
        dump.csv = 1;
        break;
      case 'e':
        if (parse_entry_range(optarg, &dump.first_entry, &dump.last_entry) !=
            0) {
          std::fprintf(stderr,
                       "%s: --entries needs A:B with 0 <= A <= B, not '%s'\n",
                       kProgram, optarg);
          return -1;
        }
        break;
      case 'b':
        if (parse_int_in(optarg, 0, kBands - 1, &dump.band) != 0) {
          std::fprintf(stderr, "%s: --band needs a band 0-26, not '%s'\n",
                       kProgram, optarg);
          return -1;
        }
        break;
      case 'f':
        if (parse_int_in(optarg, 0, kFrameCodes - 1, &dump.frame) != 0) {
          std::fprintf(stderr, "%s: --frame needs a frame code 0-3, not '%s'\n",
                       kProgram, optarg);
          return -1;
        }
        break;
      case 'h':
        print_help();
        return 0;
      default:
        complain_option(kProgram, c, argv);
        return -1;
    }
  }
  if (optind >= argc) {
    std::fprintf(stderr, "%s: no product file named\n", kProgram);
    return -1;
  }
  return optind;
}

// 1 when the entry of this running index and frame is selected.
static int entry_selected(long index, int frame) {
  if (index < dump.first_entry) return 0;
  if (dump.last_entry >= 0 && index > dump.last_entry) return 0;
  if (dump.frame >= 0 && frame != dump.frame) return 0;
  return 1;
}

// The frame code of the first selected entry, or -1 when none is
// selected; *mixed is set to 1 when the selected entries use both layouts.
static int first_selected_frame(const std::vector<product_file>& files,
                                int* mixed) {
  int first = -1;
  long index = 0;
  *mixed = 0;
  product_entry e;
  for (const product_file& f : files) {
    for (long i = 0; i < f.entries; ++i, ++index) {
      decode_entry(f, i, &e);
      const int frame = static_cast<int>(e.word[kWordFrame]);
      if (!entry_selected(index, frame)) continue;
      if (first < 0)
        first = frame;
      else if (!same_layout(first, frame))
        *mixed = 1;
    }
  }
  return first;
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
static void print_entry_header(const product_file& f, long i, long index,
                               const product_entry& e) {
  std::printf("entry %ld: %s entry %ld, byte offset %ld\n", index,
              f.path.c_str(), i, i * kEntryBytes);
  if (entry_has_time(e)) {
    char iso[40];
    char seconds[32];
    format_entry_iso(e, iso, sizeof iso);
    format_seconds_ms(entry_time_ms(e), seconds, sizeof seconds);
    std::printf("  time           %s (%s s)\n", iso, seconds);
  } else {
    std::printf("  time           none (date words 7-13 are 0)\n");
  }
  const status_fields s = decode_status(e.word[kWordStatus]);
  char components[16];
  present_components(s.mode, components, sizeof components);
  std::printf(
      "  status word    0x%04X: gain bits %d, mode %d (components %s), "
      "frame flags 0x%02X (%s), FFT count %d\n",
      e.word[kWordStatus], s.gain_bits, s.mode, components, s.frame_flags,
      s.frame_flags ? "arrived spinning" : "arrived de-spun", s.fft_count);
  std::printf("  span           %u ms\n", e.word[kWordSpan]);
  if (e.word[kWordPhase] == kPhaseWordInvalid)
    std::printf("  spin phase     invalid (word 0xFFFF)\n");
  else
    std::printf("  spin phase     %.12g spins (word %u)\n", entry_spin_phase(e),
                e.word[kWordPhase]);
  const int frame = static_cast<int>(e.word[kWordFrame]);
  if (frame == kFrameSr2)
    std::printf(
        "  frame          2 SR2 (components stored in the order 2, "
        "3, 1)\n");
  else
    std::printf("  frame          %d %s\n", frame, frame_name(frame));
  std::printf("  versions       program %u.%02u, calibration %u\n",
              e.word[kWordVersion] / 100, e.word[kWordVersion] % 100,
              e.word[kWordCalVersion]);
  std::printf("  archive words  6: 0x%04X, 10: 0x%04X\n", e.word[kWordArchive6],
              e.word[kWordArchive10]);
}

// One entry in the readable form: its header lines, then a table of its
// band records under the names of its layout.
static void print_entry_text(const product_file& f, long i, long index,
                             const product_entry& e) {
  print_entry_header(f, i, index, e);
  const int frame = static_cast<int>(e.word[kWordFrame]);
  std::printf("  band bins first");
  for (int k = 0; k < kBandFields; ++k)
    std::printf(" %15s", stored_field_name(frame, k));
  std::printf("\n");
  int nonfinite = 0;
  for (int b = 0; b < kBands; ++b) {
    if (dump.band >= 0 && b != dump.band) continue;
    std::printf("  %4d %4d %5d", b, kBandWidth[b], band_first_bin(b));
    for (int k = 0; k < kBandFields; ++k)
      std::printf(" %15.8e", static_cast<double>(e.value[b][k]));
    const int n = band_nonfinite_count(e, b);
    nonfinite += n;
    if (n) std::printf("  non-finite");
    std::printf("\n");
  }
  if (nonfinite) std::printf("  non-finite values: %d\n", nonfinite);
  std::printf("\n");
}

static void print_csv_header(int frame) {
  std::printf("time,seconds,entry,band,bins,frame");
  for (int k = 0; k < kBandFields; ++k)
    std::printf(",%s", stored_field_name(frame, k));
  std::printf(",nonfinite\n");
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
    std::printf("%s,%s,%ld,%d,%d,%u", iso, seconds, index, b, kBandWidth[b],
                e.word[kWordFrame]);
    for (int k = 0; k < kBandFields; ++k)
      std::printf(",%.9g", static_cast<double>(e.value[b][k]));
    std::printf(",%d\n", band_nonfinite_count(e, b));
  }
}

// Prints the selected entries of all files. Returns 0, or 2 when CSV is
// asked for entries of both layouts (one header line cannot name both).
static int print_entries(const std::vector<product_file>& files) {
  if (dump.csv) {
    int mixed = 0;
    const int frame = first_selected_frame(files, &mixed);
    if (mixed) {
      std::fprintf(stderr,
                   "%s: --csv: the selected entries mix frame code 2 (SR2, "
                   "stored in the order 2, 3, 1) with frame codes 0, 1, 3; "
                   "choose one with --frame\n",
                   kProgram);
      return 2;
    }
    print_csv_header(frame < 0 ? kFrameSpinning : frame);
  }
  long index = 0;
  product_entry e;
  for (const product_file& f : files) {
    for (long i = 0; i < f.entries; ++i, ++index) {
      decode_entry(f, i, &e);
      if (!entry_selected(index, static_cast<int>(e.word[kWordFrame])))
        continue;
      if (dump.csv)
        print_entry_csv(index, e);
      else
        print_entry_text(f, i, index, e);
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  const int first_file = parse_dump_options(argc, argv);
  if (first_file == 0) return 0;
  if (first_file < 0) {
    std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
    return 2;
  }
  std::vector<product_file> files;
  if (load_product_files(kProgram, argc - first_file, argv + first_file,
                         &files) != 0)
    return 1;
  const int status = print_entries(files);
  if (status != 0) return status;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: cannot write standard output\n", kProgram);
    return 1;
  }
  return 0;
}
