// quorl-plot: draws a quick-look spectrogram of spectral product files as
// a PNG picture with cairo. Three panels share the UTC time axis: the
// power p11 along the spin axis, the spin-plane power p22 + p33 (both in
// dB, each with its colour bar and its stated floor) and the phase of the
// spin-plane cross spectrum s23. The 27 bands run up the y axis, each
// between its true FFT bin edges, so its height is its bin count. A gap in
// time of more than 1.5 cadences stays empty; non-finite values are drawn
// as the no-data grey, and so is the phase where the spin-plane power is
// at or below its floor. --thumbnail draws the spin-plane power panel
// alone, small, by the same rules, for a page that shows many days.
//
// The parts: plot_layout (where panels, columns and ticks lie),
// plot_scales (colours of powers and phases), plot_panels (cells and
// colour bars, written straight into the picture's pixels) and plot_axes
// (ticks and labels through cairo). This file reads the command line,
// chooses the entries and the scales, writes the titles and the picture.
//
// Static state: the settings of the command line.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/program_version.h"
#include "plot/plot_axes.h"
#include "plot/plot_bins.h"
#include "plot/plot_layout.h"
#include "plot/plot_panels.h"
#include "plot/plot_waves.h"
#include "plot/png_file.h"
#include "product/metadata_file.h"
#include "product/output_file.h"
#include "product/product_reader.h"
#include "product/product_stream.h"
#include "product/text_check.h"
#include "product/time_order.h"
#include "product/tool_options.h"
#include "quorl/time_tag.h"

constexpr const char* kProgram = "quorl-plot";
constexpr uint32_t kPictureColour = 0xFFFFFFFF;  // white, outside panels
constexpr double kTopPercentile = 99.5;          // of a power scale's top [%]

static struct {
  const char* out_path;     // -o PNG file
  int width;                // picture width [px]
  int height;               // picture height [px]
  double floor_db;          // --floor of both power panels [dB]
  int has_floor;            // 1 when --floor is given
  double range_db;          // --range of the colour scales [dB]
  double top_db;            // --top of both power panels [dB]
  int has_top;              // 1 when --top is given
  double bin_width_hz;      // --bin-width of one FFT bin [Hz], or 0
  const char* power_units;  // --power-units, or the metadata file's, or null
  const char* metadata;     // --metadata file, or null
  metadata_file meta;       // what it holds
  int waves;                // --waves: the polarization view
  double average_s;         // --average bin of the polarization view [s]
  int average_given;        // 1 when --average is given
  double min_dop;           // --min-dop of the ellipticity panel
  int min_entries;          // --min-entries of a band of a bin to be shown
  int waves_only;           // 1 when an option of the view is given
  int thumbnail;            // --thumbnail: the spin-plane power panel alone
  const char* width_arg;    // --width as given, or null
  const char* height_arg;   // --height as given, or null
  int aggregate;            // --aggregate: kAggregateMean or kAggregateMax
} plot;

static void print_help() {
  std::printf(
      "Usage: quorl-plot [options] -o PICTURE.png FILE...\n"
      "Draws a quick-look spectrogram of quorl spectral product files: time\n"
      "(UTC) to the right, the 27 bands upwards, each as high as its FFT bin\n"
      "count; panels for p11, p22 + p33 (dB) and the phase of s23.\n"
      "\n"
      "  -o, --output FILE  the PNG picture to write, named *.png (replaced\n"
      "                     only when the whole picture is written; never\n"
      "                     one of the input files or the metadata file; a\n"
      "                     device or FIFO is written, not replaced; - is\n"
      "                     standard output)\n"
      "  --width PX         picture width, 400-10000 (default 1200; with\n"
      "                     --thumbnail 160-10000, default 320)\n"
      "  --height PX        picture height, 400-10000 (default 1000; with\n"
      "                     --thumbnail 48-10000, default 64)\n"
      "  --floor DB         floor of both power scales (default: each\n"
      "                     scale's top minus its range)\n"
      "  --range DB         span of the power scales (default 60)\n"
      "  --top DB           top of both power scales (default: from the\n"
      "                     values, below)\n"
      "  --bin-width HZ     width of one FFT bin: the band axis in Hz\n"
      "  --aggregate RULE   how the entries that fall into one pixel column\n"
      "                     make its colour: mean (default) of their linear\n"
      "                     powers, or max, the largest, which keeps a short\n"
      "                     spike visible; the phase is always that of their\n"
      "                     summed s23. With --waves: mean gives a column\n"
      "                     the polarization of its bins' summed entries x\n"
      "                     Stokes parameters, max that of its bin of the\n"
      "                     largest dop (and the largest trace)\n"
      "  --power-units TEXT the unit of the calibrated powers, as UDUNITS-2\n"
      "                     reads it (nT^2/Hz): the colour bars in dB re 1\n"
      "                     TEXT (default: dB of the calibration table's\n"
      "                     unit, not named)\n"
      "  --metadata FILE    KEY = VALUE lines, as quorl-export reads them:\n"
      "                     its bin_width and power_units (which\n"
      "                     --bin-width and --power-units override)\n"
      "  --thumbnail        a small picture of the p22 + p33 panel alone,\n"
      "                     for a page of many days: band labels, one line\n"
      "                     of time labels, a colour bar labelled with its\n"
      "                     top and floor (dB); no title or legend\n"
      "  --waves            the polarization view instead: the entries of\n"
      "                     one de-spun frame averaged as quorl-waves does,\n"
      "                     panels for the trace (dB), the spin-plane\n"
      "                     ellipticity (-1 left- to +1 right-handed about\n"
      "                     component 1) and the spin-plane degree of\n"
      "                     polarization (dop)\n"
      "  --average S        its bin of S seconds (default 16; 0: every\n"
      "                     entry alone); not for quorl-waves' files,\n"
      "                     drawn in their own bins\n"
      "  --min-dop X        its ellipticity is drawn where dop >= X\n"
      "                     (default 0.5), elsewhere grey\n"
      "  --min-entries N    a band of a bin averaged from fewer than N\n"
      "                     entries is grey, as quorl-waves leaves it\n"
      "                     without polarization (default 4)\n"
      "  --help             this text\n"
      "  --version          the program's name and version\n"
      "\n"
      "Every entry counts: each pixel column shows all the entries that fall\n"
      "into it, by the --aggregate rule. A scale's top is the next multiple\n"
      "of 10 dB at or above the 99.5th percentile (nearest rank) of the\n"
      "finite positive powers of all entries, so that a few spikes do not\n"
      "set it; values above the top take the highest colour, values at or\n"
      "below the floor the lowest. Grey is no data: no entry in the column\n"
      "(a time gap: neighbours more than 1.5 cadences apart, the cadence\n"
      "being the median time step), no finite value, or a phase where\n"
      "p22 + p33 is at or below its floor. Times out of order and repeated\n"
      "times are reported on standard error.\n"
      "\n"
      "Exit status: 0 done, 1 bad product or quorl-waves file, nothing to\n"
      "draw or I/O failure, 2 bad usage or metadata file.\n");
}

// 1 when path ends in ".png" (any case) after at least one character of
// its own name.
static int ends_in_png(const char* path) {
  const size_t n = std::strlen(path);
  if (n < 5 || path[n - 5] == '/') return 0;
  const char* tail = path + n - 4;
  return tail[0] == '.' && std::tolower(tail[1]) == 'p' &&
         std::tolower(tail[2]) == 'n' && std::tolower(tail[3]) == 'g';
}

// Sets plot.width and plot.height from --width and --height, or to the
// defaults of the picture or the thumbnail. Returns 0, or -1 after the
// complaint of a size out of its limits.
static int check_picture_size() {
  if (plot.thumbnail) {
    plot.width = kThumbDefaultWidth;
    plot.height = kThumbDefaultHeight;
    if (plot.width_arg && parse_int_in(plot.width_arg, kThumbMinWidth,
                                       kPlotMaxSize, &plot.width) != 0) {
      std::fprintf(stderr,
                   "%s: --width needs 160-10000 pixels with --thumbnail, not "
                   "'%s'\n",
                   kProgram, escaped_text(plot.width_arg).c_str());
      return -1;
    }
    if (plot.height_arg && parse_int_in(plot.height_arg, kThumbMinHeight,
                                        kPlotMaxSize, &plot.height) != 0) {
      std::fprintf(stderr,
                   "%s: --height needs 48-10000 pixels with --thumbnail, not "
                   "'%s'\n",
                   kProgram, escaped_text(plot.height_arg).c_str());
      return -1;
    }
    return 0;
  }
  if (plot.width_arg && parse_int_in(plot.width_arg, kPlotMinSize, kPlotMaxSize,
                                     &plot.width) != 0) {
    std::fprintf(stderr, "%s: --width needs 400-10000 pixels, not '%s'\n",
                 kProgram, escaped_text(plot.width_arg).c_str());
    return -1;
  }
  if (plot.height_arg && parse_int_in(plot.height_arg, kPlotMinSize,
                                      kPlotMaxSize, &plot.height) != 0) {
    std::fprintf(stderr, "%s: --height needs 400-10000 pixels, not '%s'\n",
                 kProgram, escaped_text(plot.height_arg).c_str());
    return -1;
  }
  return 0;
}

// Reads the command line into plot. Returns the index of the first file
// argument, 0 after --help or --version, -1 after a usage complaint, or -2 when
// the version could not be written.
static int parse_plot_options(int argc, char** argv) {
  plot.out_path = nullptr;
  plot.width = kPlotDefaultWidth;
  plot.height = kPlotDefaultHeight;
  plot.floor_db = 0;
  plot.has_floor = 0;
  plot.range_db = kDefaultRangeDb;
  plot.top_db = 0;
  plot.has_top = 0;
  plot.bin_width_hz = 0;
  plot.power_units = nullptr;
  plot.metadata = nullptr;
  plot.waves = 0;
  plot.average_s = kAverageDefault;
  plot.average_given = 0;
  plot.min_dop = kDefaultMinDop;
  plot.min_entries = kMinEntriesDefault;
  plot.waves_only = 0;
  plot.aggregate = kAggregateMean;
  plot.thumbnail = 0;
  plot.width_arg = nullptr;
  plot.height_arg = nullptr;
  const option longs[] = {{"output", required_argument, nullptr, 'o'},
                          {"width", required_argument, nullptr, 'w'},
                          {"height", required_argument, nullptr, 'H'},
                          {"floor", required_argument, nullptr, 'f'},
                          {"range", required_argument, nullptr, 'r'},
                          {"top", required_argument, nullptr, 't'},
                          {"bin-width", required_argument, nullptr, 'B'},
                          {"power-units", required_argument, nullptr, 'U'},
                          {"aggregate", required_argument, nullptr, 'g'},
                          {"metadata", required_argument, nullptr, 'M'},
                          {"waves", no_argument, nullptr, 'W'},
                          {"thumbnail", no_argument, nullptr, 'T'},
                          {"average", required_argument, nullptr, 'A'},
                          {"min-dop", required_argument, nullptr, 'm'},
                          {"min-entries", required_argument, nullptr, 'E'},
                          {"help", no_argument, nullptr, 'h'},
                          {"version", no_argument, nullptr, 'V'},
                          {nullptr, 0, nullptr, 0}};
  start_options();
  int c;
  while ((c = getopt_long(argc, argv, ":o:", longs, nullptr)) != -1) {
    switch (c) {
      case 'o':
        plot.out_path = optarg;
        break;
      case 'w':
        plot.width_arg = optarg;
        break;
      case 'H':
        plot.height_arg = optarg;
        break;
      case 'f':
        if (parse_number(optarg, &plot.floor_db) != 0) {
          std::fprintf(stderr, "%s: --floor needs a number of dB, not '%s'\n",
                       kProgram, escaped_text(optarg).c_str());
          return -1;
        }
        plot.has_floor = 1;
        break;
      case 'r':
        if (parse_number(optarg, &plot.range_db) != 0 || plot.range_db <= 0) {
          std::fprintf(stderr,
                       "%s: --range needs a positive number of dB, not '%s'\n",
                       kProgram, escaped_text(optarg).c_str());
          return -1;
        }
        break;
      case 't':
        if (parse_number(optarg, &plot.top_db) != 0) {
          std::fprintf(stderr, "%s: --top needs a number of dB, not '%s'\n",
                       kProgram, escaped_text(optarg).c_str());
          return -1;
        }
        plot.has_top = 1;
        break;
      case 'B':
        if (parse_bin_width(kProgram, optarg, &plot.bin_width_hz) != 0)
          return -1;
        break;
      case 'g':
        if (std::strcmp(optarg, "mean") == 0) {
          plot.aggregate = kAggregateMean;
        } else if (std::strcmp(optarg, "max") == 0) {
          plot.aggregate = kAggregateMax;
        } else {
          std::fprintf(stderr, "%s: --aggregate needs mean or max, not '%s'\n",
                       kProgram, escaped_text(optarg).c_str());
          return -1;
        }
        break;
      case 'U':
        if (parse_power_units(kProgram, optarg, &plot.power_units) != 0)
          return -1;
        break;
      case 'M':
        plot.metadata = optarg;
        break;
      case 'W':
        plot.waves = 1;
        break;
      case 'T':
        plot.thumbnail = 1;
        break;
      case 'A':
        if (parse_average(kProgram, optarg, &plot.average_s) != 0) return -1;
        plot.average_given = 1;
        plot.waves_only = 1;
        break;
      case 'E':
        if (parse_min_entries(kProgram, optarg, &plot.min_entries) != 0)
          return -1;
        plot.waves_only = 1;
        break;
      case 'm':
        if (parse_number(optarg, &plot.min_dop) != 0 || plot.min_dop < 0 ||
            plot.min_dop > 1) {
          std::fprintf(stderr, "%s: --min-dop needs a number 0-1, not '%s'\n",
                       kProgram, escaped_text(optarg).c_str());
          return -1;
        }
        plot.waves_only = 1;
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
  if (check_picture_size() != 0) return -1;
  if (plot.thumbnail && plot.waves) {
    std::fprintf(stderr,
                 "%s: --thumbnail draws the spectrogram's p22 + p33 panel, "
                 "not the --waves view\n",
                 kProgram);
    return -1;
  }
  if (plot.waves_only && !plot.waves) {
    std::fprintf(stderr,
                 "%s: --average, --min-dop and --min-entries need --waves\n",
                 kProgram);
    return -1;
  }
  if (!plot.out_path) {
    std::fprintf(stderr, "%s: no picture named (-o FILE.png)\n", kProgram);
    return -1;
  }
  if (!ends_in_png(plot.out_path) && !names_a_stream(plot.out_path)) {
    std::fprintf(stderr,
                 "%s: %s: the picture is written as PNG, so its name must "
                 "end in .png\n",
                 kProgram, escaped_text(plot.out_path).c_str());
    return -1;
  }
  if (plot.has_floor && plot.has_top && plot.floor_db >= plot.top_db) {
    std::fprintf(stderr, "%s: --floor %g dB is not below --top %g dB\n",
                 kProgram, plot.floor_db, plot.top_db);
    return -1;
  }
  const int first = first_product_file(kProgram, argc);
  if (first > 0 && plot.metadata &&
      take_metadata_settings(kProgram, plot.metadata, &plot.meta,
                             &plot.bin_width_hz, &plot.power_units) != 0)
    return -1;
  for (int f = first; first > 0 && plot.average_given && f < argc; ++f) {
    if (!is_netcdf_file(argv[f])) continue;
    std::fprintf(stderr,
                 "%s: --average does not apply to %s, a netCDF file, whose "
                 "bins are drawn as quorl-waves made them (its "
                 "averaging_seconds); leave --average out\n",
                 kProgram, escaped_text(argv[f]).c_str());
    return -1;
  }
  return first;
}

// What the first pass over the files found.
struct plot_plan {
  time_order order;         // the times, ascending, each once
  int frames[kFrameCodes];  // 1 for each frame code of a timed entry
  double span_ms;           // span word of the earliest entry [ms]
  double cadence;           // median time step [ms]
  double t0;                // start of the time axis [ms since 1970]
  double t1;                // end of the time axis [ms since 1970]
};

// "frame 2 (SR2)" or "frames 0 (spinning antenna), 2 (SR2)": the frame
// codes of the entries drawn, with their names when named is 1.
static std::string title_frames(const int* frames, int named) {
  int count = 0;
  for (int f = 0; f < kFrameCodes; ++f) count += frames[f];
  std::string text = count == 1 ? "frame " : "frames ";
  int listed = 0;
  for (int f = 0; f < kFrameCodes; ++f) {
    if (!frames[f]) continue;
    if (listed++) text += ", ";
    text += std::to_string(f);
    if (named) text += std::string(" (") + frame_name(f) + ")";
  }
  return text;
}

// Title, panel labels, axes, colour bar labels and the legend, which
// states how the columns were made.
static void draw_text(cairo_t* cr, int count, char** paths,
                      const plot_plan& plan, const spectrogram_cells& cells,
                      const db_scale* scales) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_source_rgb(cr, 0, 0, 0);
  const std::string files_text = "Spectrogram of " + title_files(count, paths);
  const char* const title_forms[1] = {files_text.c_str()};
  const double line_room = plot.width - kTextEdge - kPlotMarginLeft;
  put_fitted_text(cr, kPlotMarginLeft, 24, line_room, kTitleFont, title_forms,
                  1);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  char first[40];
  char last[40];
  format_iso_ms(plan.order.t_min, first, sizeof first);
  format_iso_ms(plan.order.t_max, last, sizeof last);
  const std::string entries_text =
      std::to_string(plan.order.entries) + " entries, ";
  const std::string span_text = std::string(first) + " to " + last + ", " +
                                entries_text + title_frames(plan.frames, 1);
  const std::string short_span_text =
      std::string(first, 19) + " to " + std::string(last, 19) + ", " +
      entries_text + title_frames(plan.frames, 0);
  const char* const span_forms[2] = {span_text.c_str(),
                                     short_span_text.c_str()};
  put_fitted_text(cr, kPlotMarginLeft, 44, line_room, kLabelFont, span_forms,
                  2);

  const char* const panel_titles[kPlotPanels][2] = {
      {"p11: power along the spin axis (dB)", "p11 (dB)"},
      {"p22 + p33: power in the spin plane (dB)", "p22 + p33 (dB)"},
      {"phase of s23, the spin-plane cross spectrum (deg)",
       "phase of s23 (deg)"}};
  const int with_date = span_crosses_midnight(plan.t0, plan.t1);
  for (int panel = 0; panel < kPlotPanels; ++panel) {
    const plot_rect r = panel_rect(plot.width, plot.height, panel);
    put_fitted_text(cr, r.x0, r.y0 - 8, r.x1 - r.x0, kLabelFont,
                    panel_titles[panel], 2);
    draw_panel_axes(cr, r, panel, plan.t0, plan.t1, with_date,
                    plot.bin_width_hz);
    draw_bar_labels(cr, r, panel, scales[panel == 2 ? 1 : panel],
                    plot.power_units);
  }
  const plot_rect bottom = panel_rect(plot.width, plot.height, 2);
  char day[40];
  format_iso_ms(plan.order.t_min, day, sizeof day);
  day[10] = '\0';
  char axis_text[64];
  std::snprintf(axis_text, sizeof axis_text, "UTC (from %s)", day);
  cairo_set_font_size(cr, kLabelFont);
  put_text(cr, (bottom.x0 + bottom.x1) / 2.0, bottom.y1 + (with_date ? 54 : 40),
           1, axis_text);
  const std::string counted =
      column_count_text(cells.entries, "entry", "entries");
  const char* per_column = counted.c_str();
  const char* rule = plot.aggregate == kAggregateMax ? "largest" : "mean";
  char legend[320];
  std::snprintf(legend, sizeof legend,
                "each column: the %s linear power of its %s, the "
                "phase of their summed s23; grey: no data (no entry, as in "
                "a time gap over 1.5 cadences of %.3f s; no finite value; "
                "phase where p22 + p33 is at or below its floor)",
                rule, per_column, plan.cadence / 1000);
  char short_legend[160];
  std::snprintf(short_legend, sizeof short_legend,
                "column: %s power of %s, phase of summed s23; grey: "
                "no data",
                rule, per_column);
  char shortest_legend[120];
  std::snprintf(shortest_legend, sizeof shortest_legend,
                "%s of %s a column; grey: no data", rule, per_column);
  const char* const legend_forms[3] = {legend, short_legend, shortest_legend};
  put_fitted_text(cr, bottom.x0, plot.height - 10,
                  plot.width - kTextEdge - bottom.x0, kSmallFont, legend_forms,
                  3);
}

// The first pass: reads and checks every entry of every file, names the
// entries without a time and notes the times, frames and time axis of
// the others in plan. Returns 0, 1 after the complaint of a bad file, or
// 2 when no entry has a time (after saying so).
static int plan_picture(int count, char** paths, plot_plan* plan) {
  start_time_order(&plan->order, 1);
  std::fill(plan->frames, plan->frames + kFrameCodes, 0);
  plan->span_ms = 1000;
  int bad = 0;
  product_entry e;
  for (int f = 0; f < count; ++f) {
    if (is_netcdf_file(paths[f])) {
      std::fprintf(stderr,
                   "%s: %s: a netCDF file, not a product file: quorl-plot "
                   "--waves draws the files of quorl-waves; a file of "
                   "quorl-export is drawn from its product file\n",
                   kProgram, escaped_text(paths[f]).c_str());
      bad = 1;
      continue;
    }
    product_stream s;
    if (open_product_stream(kProgram, paths[f], &s) != 0) {
      bad = 1;
      continue;
    }
    long n;
    while ((n = read_product_chunk(kProgram, &s)) > 0) {
      for (long i = 0; i < n; ++i) {
        decode_entry_header(s.chunk.data() + i * kEntryBytes, &e);
        const long index = s.first_entry + i;
        if (!entry_has_time(e)) {
          std::fprintf(stderr,
                       "%s: %s: entry %ld: no time (date words 7-13 are 0), "
                       "left out\n",
                       kProgram, escaped_text(paths[f]).c_str(), index);
          continue;
        }
        const int64_t t = entry_time_ms(e);
        if (plan->order.entries == 0 || t < plan->order.t_min)
          plan->span_ms = e.word[kWordSpan] > 0 ? e.word[kWordSpan] : 1000;
        note_time(&plan->order, {t, f, static_cast<int32_t>(index)});
        plan->frames[e.word[kWordFrame]] = 1;
      }
    }
    if (n < 0) bad = 1;
    close_product_stream(&s);
  }
  if (bad) return 1;
  if (finish_time_order(kProgram, count, paths, &plan->order) != 0) return 1;
  report_time_order(kProgram, plan->order, paths, "; drawn in time order",
                    "; each counts in the column of its time");
  const std::vector<int64_t>& t = plan->order.times;
  if (t.empty()) {
    std::fprintf(stderr, "%s: no entry has a time, nothing to draw\n",
                 kProgram);
    return 2;
  }
  const int n = static_cast<int>(t.size());
  plan->cadence = cadence_ms(t.data(), n, plan->span_ms);
  plan->t0 = column_of(t.data(), n, 0, plan->cadence).left_ms;
  plan->t1 = column_of(t.data(), n, n - 1, plan->cadence).right_ms;
  return 0;
}

// The second pass: adds every timed entry to the cells of its column.
// Returns 0, or 1 after the complaint of a file that cannot be read again.
static int fill_cells(int count, char** paths, const plot_plan& plan,
                      spectrogram_cells* cells) {
  const std::vector<int64_t>& t = plan.order.times;
  const int n = static_cast<int>(t.size());
  product_entry e;
  for (int f = 0; f < count; ++f) {
    product_stream s;
    if (open_product_stream(kProgram, paths[f], &s) != 0) return 1;
    long got;
    while ((got = read_product_chunk(kProgram, &s)) > 0) {
      for (long i = 0; i < got; ++i) {
        decode_entry_bytes(s.chunk.data() + i * kEntryBytes, &e);
        if (!entry_has_time(e)) continue;
        const int64_t ti = entry_time_ms(e);
        const int k = static_cast<int>(
            std::lower_bound(t.begin(), t.end(), ti) - t.begin());
        add_spectrogram_entry(cells, e, ti,
                              column_of(t.data(), n, k, plan.cadence));
      }
    }
    close_product_stream(&s);
    if (got < 0) return 1;
  }
  return 0;
}

// Draws the spectrogram of the files, or its thumbnail, and writes it to
// temp_path, the temporary file of plot.out_path. Returns 0, or 1 after a
// complaint (a bad file, no entry with a time, cairo or the write failed).
static int draw_picture(int count, char** paths, const char* temp_path) {
  plot_plan plan;
  if (plan_picture(count, paths, &plan) != 0) return 1;
  const plot_rect area =
      plot.thumbnail
          ? thumbnail_rect(plot.width, plot.height, plot.bin_width_hz > 0)
          : panel_rect(plot.width, plot.height, 0);
  spectrogram_cells cells;
  start_spectrogram_cells(&cells, area.x0, area.x1, plan.t0, plan.t1,
                          plot.aggregate);
  if (fill_cells(count, paths, plan, &cells) != 0) return 1;
  db_scale scales[2];
  for (int panel = 0; panel < 2; ++panel) {
    double value_db = 0;
    const int have =
        counted_top_db(cells.tops[panel], kTopPercentile, &value_db);
    scales[panel] = choose_scale(value_db, have, plot.floor_db, plot.has_floor,
                                 plot.top_db, plot.has_top, plot.range_db);
  }

  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, plot.width, plot.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "%s: cannot make the picture: %s\n", kProgram,
                 cairo_status_to_string(cairo_surface_status(surface)));
    cairo_surface_destroy(surface);
    return 1;
  }
  cairo_surface_flush(surface);
  pixel_plane pixels;
  pixels.data =
      reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
  pixels.stride = cairo_image_surface_get_stride(surface) / 4;
  pixels.width = plot.width;
  pixels.height = plot.height;
  fill_pixels(pixels, 0, 0, plot.width, plot.height, kPictureColour);
  const int bar_x0 = area.x1 + kThumbBarOffset;
  const int bar_x1 = bar_x0 + kThumbBarWidth;
  if (plot.thumbnail) {
    draw_panel_cells(pixels, cells, area, 1, scales);
    draw_bar(pixels, bar_x0, area.y0, bar_x1, area.y1, 0);
  } else {
    draw_cells(pixels, cells, scales);
    draw_bars(pixels);
  }
  cairo_surface_mark_dirty(surface);

  cairo_t* cr = cairo_create(surface);
  if (plot.thumbnail) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    draw_thumbnail_axes(cr, area, plan.t0, plan.t1, plot.bin_width_hz);
    draw_thumbnail_bar_labels(cr, bar_x0, bar_x1, area, scales[1],
                              plot.power_units);
  } else {
    draw_text(cr, count, paths, plan, cells, scales);
  }
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  return write_picture(kProgram, surface, status, plot.out_path, temp_path);
}

int main(int argc, char** argv) {
  const int first_file = parse_plot_options(argc, argv);
  if (first_file == 0) return 0;
  if (first_file == -2) return 1;
  if (first_file < 0) return usage_failure(kProgram);
  std::vector<std::string> inputs(argv + first_file, argv + argc);
  if (plot.metadata) inputs.push_back(plot.metadata);
  output_file out;
  if (begin_output_file(kProgram, plot.out_path, inputs, &out, kWritesNamed) !=
      0)
    return 1;
  const int count = argc - first_file;
  char** paths = argv + first_file;
  int status = 1;
  if (plot.waves) {
    const waves_view view = {
        plot.width,      plot.height,       plot.average_s, plot.min_dop,
        plot.floor_db,   plot.has_floor,    plot.top_db,    plot.has_top,
        plot.range_db,   plot.bin_width_hz, plot.aggregate, plot.min_entries,
        plot.power_units};
    status = draw_waves_picture(kProgram, count, paths, view, plot.out_path,
                                out.temp_path.c_str());
  } else {
    status = draw_picture(count, paths, out.temp_path.c_str());
  }
  if (status == 0)
    status = finish_output_file(kProgram, &out) == 0 ? 0 : 1;
  else
    abandon_output_file(&out);
  // cairo's and fontconfig's font caches live until exit; freeing them
  // keeps leak checkers quiet about memory that is not ours.
  cairo_debug_reset_static_data();
  FcFini();
  return status;
}
