// quorl-plot: draws a quick-look spectrogram of spectral product files as
// a PNG picture with cairo. Three panels share the UTC time axis: the
// power p11 along the spin axis, the spin-plane power p22 + p33 (both in
// dB, each with its colour bar and its stated floor) and the phase of the
// spin-plane cross spectrum s23. The 27 bands run up the y axis, each
// between its true FFT bin edges, so its height is its bin count. A gap in
// time of more than 1.5 cadences stays empty; non-finite values are drawn
// as the no-data grey, and so is the phase where the spin-plane power is
// at or below its floor.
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

#include "plot/plot_axes.h"
#include "plot/plot_layout.h"
#include "plot/plot_panels.h"
#include "plot/plot_waves.h"
#include "product/metadata_file.h"
#include "product/output_file.h"
#include "product/product_reader.h"
#include "product/tool_options.h"
#include "quorl/time_tag.h"

constexpr const char* kProgram = "quorl-plot";
constexpr uint32_t kPictureColour = 0xFFFFFFFF;  // white, outside panels
constexpr double kTopPercentile = 99.5;          // of a power scale's top [%]
constexpr size_t kTitleFilesChars = 110;         // file names in the title

static struct {
  const char* out_path;  // -o PNG file
  int width;             // picture width [px]
  int height;            // picture height [px]
  double floor_db;       // --floor of both power panels [dB]
  int has_floor;         // 1 when --floor is given
  double range_db;       // --range of the colour scales [dB]
  double top_db;         // --top of both power panels [dB]
  int has_top;           // 1 when --top is given
  double bin_width_hz;   // --bin-width of one FFT bin [Hz], or 0
  const char* metadata;  // --metadata file, or null
  metadata_file meta;    // what it holds
  int waves;             // --waves: the polarization view
  double average_s;      // --average bin of the polarization view [s]
  double min_dop;        // --min-dop of the ellipticity panel
  int waves_only;        // 1 when --average or --min-dop is given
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
      "                     one of the input files)\n"
      "  --width PX         picture width, 400-10000 (default 1200)\n"
      "  --height PX        picture height, 400-10000 (default 1000)\n"
      "  --floor DB         floor of both power scales (default: each\n"
      "                     scale's top minus its range)\n"
      "  --range DB         span of the power scales (default 60)\n"
      "  --top DB           top of both power scales (default: from the\n"
      "                     values, below)\n"
      "  --bin-width HZ     width of one FFT bin: the band axis in Hz\n"
      "  --metadata FILE    KEY = VALUE lines, as quorl-export reads them:\n"
      "                     its bin_width (which --bin-width overrides)\n"
      "  --waves            the polarization view instead: the entries of\n"
      "                     one de-spun frame averaged as quorl-waves does,\n"
      "                     panels for the trace (dB), the spin-plane\n"
      "                     ellipticity (-1 left- to +1 right-handed about\n"
      "                     component 1) and the spin-plane degree of\n"
      "                     polarization (dop)\n"
      "  --average S        its bin of S seconds (default 16; 0: every\n"
      "                     entry alone)\n"
      "  --min-dop X        its ellipticity is drawn where dop >= X\n"
      "                     (default 0.5), elsewhere grey\n"
      "  --help             this text\n"
      "\n"
      "A scale's top is the next multiple of 10 dB at or above the 99.5th\n"
      "percentile (nearest rank) of its finite positive powers, so that a\n"
      "few spikes do not set it; values above the top take the highest\n"
      "colour, values at or below the floor the lowest. Grey is\n"
      "no data: a time gap (neighbours more than 1.5 cadences apart, the\n"
      "cadence being the median time step), a non-finite value, or a phase\n"
      "where p22 + p33 is at or below its floor.\n"
      "\n"
      "Exit status: 0 done, 1 bad product file or I/O failure, 2 bad usage\n"
      "or metadata file.\n");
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

// Reads the command line into plot. Returns the index of the first file
// argument, 0 after --help, or -1 after a usage complaint.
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
  plot.metadata = nullptr;
  plot.waves = 0;
  plot.average_s = kAverageDefault;
  plot.min_dop = kDefaultMinDop;
  plot.waves_only = 0;
  const option longs[] = {{"output", required_argument, nullptr, 'o'},
                          {"width", required_argument, nullptr, 'w'},
                          {"height", required_argument, nullptr, 'H'},
                          {"floor", required_argument, nullptr, 'f'},
                          {"range", required_argument, nullptr, 'r'},
                          {"top", required_argument, nullptr, 't'},
                          {"bin-width", required_argument, nullptr, 'B'},
                          {"metadata", required_argument, nullptr, 'M'},
                          {"waves", no_argument, nullptr, 'W'},
                          {"average", required_argument, nullptr, 'A'},
                          {"min-dop", required_argument, nullptr, 'm'},
                          {"help", no_argument, nullptr, 'h'},
                          {nullptr, 0, nullptr, 0}};
  start_options();
  int c;
  while ((c = getopt_long(argc, argv, ":o:", longs, nullptr)) != -1) {
    switch (c) {
      case 'o':
        plot.out_path = optarg;
        break;
      case 'w':
        if (parse_int_in(optarg, kPlotMinSize, kPlotMaxSize, &plot.width) !=
            0) {
          std::fprintf(stderr, "%s: --width needs 400-10000 pixels, not '%s'\n",
                       kProgram, optarg);
          return -1;
        }
        break;
      case 'H':
        if (parse_int_in(optarg, kPlotMinSize, kPlotMaxSize, &plot.height) !=
            0) {
          std::fprintf(stderr,
                       "%s: --height needs 400-10000 pixels, not '%s'\n",
                       kProgram, optarg);
          return -1;
        }
        break;
      case 'f':
        if (parse_number(optarg, &plot.floor_db) != 0) {
          std::fprintf(stderr, "%s: --floor needs a number of dB, not '%s'\n",
                       kProgram, optarg);
          return -1;
        }
        plot.has_floor = 1;
        break;
      case 'r':
        if (parse_number(optarg, &plot.range_db) != 0 || plot.range_db <= 0) {
          std::fprintf(stderr,
                       "%s: --range needs a positive number of dB, not '%s'\n",
                       kProgram, optarg);
          return -1;
        }
        break;
      case 't':
        if (parse_number(optarg, &plot.top_db) != 0) {
          std::fprintf(stderr, "%s: --top needs a number of dB, not '%s'\n",
                       kProgram, optarg);
          return -1;
        }
        plot.has_top = 1;
        break;
      case 'B':
        if (parse_bin_width(kProgram, optarg, &plot.bin_width_hz) != 0)
          return -1;
        break;
      case 'M':
        plot.metadata = optarg;
        break;
      case 'W':
        plot.waves = 1;
        break;
      case 'A':
        if (parse_average(kProgram, optarg, &plot.average_s) != 0) return -1;
        plot.waves_only = 1;
        break;
      case 'm':
        if (parse_number(optarg, &plot.min_dop) != 0 || plot.min_dop < 0 ||
            plot.min_dop > 1) {
          std::fprintf(stderr, "%s: --min-dop needs a number 0-1, not '%s'\n",
                       kProgram, optarg);
          return -1;
        }
        plot.waves_only = 1;
        break;
      case 'h':
        print_help();
        return 0;
      default:
        complain_option(kProgram, c, argv);
        return -1;
    }
  }
  if (plot.waves_only && !plot.waves) {
    std::fprintf(stderr, "%s: --average and --min-dop need --waves\n",
                 kProgram);
    return -1;
  }
  if (!plot.out_path) {
    std::fprintf(stderr, "%s: no picture named (-o FILE.png)\n", kProgram);
    return -1;
  }
  if (!ends_in_png(plot.out_path)) {
    std::fprintf(stderr,
                 "%s: %s: the picture is written as PNG, so its name must "
                 "end in .png\n",
                 kProgram, plot.out_path);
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
                             &plot.bin_width_hz, nullptr) != 0)
    return -1;
  return first;
}

// The file names for the title: base names, joined, shortened when long.
static std::string title_files(const std::vector<product_file>& files) {
  std::string names;
  for (const product_file& f : files) {
    const size_t slash = f.path.find_last_of('/');
    if (!names.empty()) names += ", ";
    names += slash == std::string::npos ? f.path : f.path.substr(slash + 1);
  }
  if (names.size() > kTitleFilesChars)
    names = names.substr(0, kTitleFilesChars - 3) + "...";
  return names;
}

// "frame 2 (SR2)" or "frames 0 (spinning antenna), 2 (SR2)": the frame
// codes of the entries drawn, with their names when named is 1.
static std::string title_frames(const std::vector<product_file>& files,
                                const std::vector<plot_entry>& entries,
                                int named) {
  int present[kFrameCodes] = {};
  int count = 0;
  product_entry e;
  for (const plot_entry& pe : entries) {
    decode_entry(files[pe.file], pe.entry, &e);
    const int frame = static_cast<int>(e.word[kWordFrame]);
    if (!present[frame]) ++count;
    present[frame] = 1;
  }
  std::string text = count == 1 ? "frame " : "frames ";
  int listed = 0;
  for (int f = 0; f < kFrameCodes; ++f) {
    if (!present[f]) continue;
    if (listed++) text += ", ";
    text += std::to_string(f);
    if (named) text += std::string(" (") + frame_name(f) + ")";
  }
  return text;
}

// Title, panel labels, axes, colour bar labels and the legend.
static void draw_text(cairo_t* cr, const std::vector<product_file>& files,
                      const std::vector<plot_entry>& entries,
                      const std::vector<plot_column>& columns,
                      const db_scale* scales, double cadence) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_source_rgb(cr, 0, 0, 0);
  const std::string files_text = "Spectrogram of " + title_files(files);
  const char* const title_forms[1] = {files_text.c_str()};
  const double line_room = plot.width - kTextEdge - kPlotMarginLeft;
  put_fitted_text(cr, kPlotMarginLeft, 24, line_room, kTitleFont, title_forms,
                  1);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  char first[40];
  char last[40];
  format_iso_ms(entries.front().t_ms, first, sizeof first);
  format_iso_ms(entries.back().t_ms, last, sizeof last);
  const std::string entries_text =
      std::to_string(entries.size()) + " entries, ";
  const std::string span_text = std::string(first) + " to " + last + ", " +
                                entries_text + title_frames(files, entries, 1);
  const std::string short_span_text =
      std::string(first, 19) + " to " + std::string(last, 19) + ", " +
      entries_text + title_frames(files, entries, 0);
  const char* const span_forms[2] = {span_text.c_str(),
                                     short_span_text.c_str()};
  put_fitted_text(cr, kPlotMarginLeft, 44, line_room, kLabelFont, span_forms,
                  2);

  const char* const panel_titles[kPlotPanels][2] = {
      {"p11: power along the spin axis (dB)", "p11 (dB)"},
      {"p22 + p33: power in the spin plane (dB)", "p22 + p33 (dB)"},
      {"phase of s23, the spin-plane cross spectrum (deg)",
       "phase of s23 (deg)"}};
  const double t0 = columns.front().left_ms;
  const double t1 = columns.back().right_ms;
  const int with_date = span_crosses_midnight(t0, t1);
  for (int panel = 0; panel < kPlotPanels; ++panel) {
    const plot_rect r = panel_rect(plot.width, plot.height, panel);
    put_fitted_text(cr, r.x0, r.y0 - 8, r.x1 - r.x0, kLabelFont,
                    panel_titles[panel], 2);
    draw_panel_axes(cr, r, panel, t0, t1, with_date, plot.bin_width_hz);
    draw_bar_labels(cr, r, panel, scales[panel == 2 ? 1 : panel]);
  }
  const plot_rect bottom = panel_rect(plot.width, plot.height, 2);
  char day[40];
  format_iso_ms(entries.front().t_ms, day, sizeof day);
  day[10] = '\0';
  char axis_text[64];
  std::snprintf(axis_text, sizeof axis_text, "UTC (from %s)", day);
  cairo_set_font_size(cr, kLabelFont);
  put_text(cr, (bottom.x0 + bottom.x1) / 2.0, bottom.y1 + (with_date ? 54 : 40),
           1, axis_text);
  char legend[200];
  std::snprintf(legend, sizeof legend,
                "grey: no data (time gap over 1.5 cadences of %.3f s, "
                "non-finite value, phase where p22 + p33 is at or below its "
                "floor)",
                cadence / 1000);
  const char* const legend_forms[2] = {legend, "grey: no data"};
  put_fitted_text(cr, bottom.x0, plot.height - 10,
                  plot.width - kTextEdge - bottom.x0, kSmallFont, legend_forms,
                  2);
}

// Time order of the entries to draw.
static bool entry_earlier(const plot_entry& a, const plot_entry& b) {
  return a.t_ms < b.t_ms;
}

// The entries of all files that have a time, in time order (entries of
// equal time keep their file order). Entries without a time are named on
// standard error and left out.
static std::vector<plot_entry> timed_entries(
    const std::vector<product_file>& files) {
  std::vector<plot_entry> entries;
  product_entry e;
  for (size_t f = 0; f < files.size(); ++f) {
    for (long i = 0; i < files[f].entries; ++i) {
      decode_entry(files[f], i, &e);
      if (!entry_has_time(e)) {
        std::fprintf(stderr,
                     "%s: %s: entry %ld: no time (date words 7-13 are 0), "
                     "left out\n",
                     kProgram, files[f].path.c_str(), i);
        continue;
      }
      entries.push_back({entry_time_ms(e), static_cast<int>(f), i});
    }
  }
  std::stable_sort(entries.begin(), entries.end(), entry_earlier);
  return entries;
}

// Draws the picture of the entries and writes it to temp_path, the
// temporary file of plot.out_path. Returns 0, or 1 after a complaint when
// cairo or the write fails.
static int draw_picture(const std::vector<product_file>& files,
                        const std::vector<plot_entry>& entries,
                        const char* temp_path) {
  std::vector<int64_t> times(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) times[i] = entries[i].t_ms;
  product_entry e;
  decode_entry(files[entries[0].file], entries[0].entry, &e);
  const double span = e.word[kWordSpan] > 0 ? e.word[kWordSpan] : 1000;
  const double cadence =
      cadence_ms(times.data(), static_cast<int>(times.size()), span);
  std::vector<plot_column> columns(entries.size());
  lay_out_columns(times.data(), static_cast<int>(times.size()), cadence,
                  columns.data());
  db_scale scales[2];
  for (int panel = 0; panel < 2; ++panel) {
    double value_db = 0;
    const int have =
        percentile_db(files, entries, panel, kTopPercentile, &value_db);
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
  draw_cells(pixels, files, entries, columns, scales);
  draw_bars(pixels);
  cairo_surface_mark_dirty(surface);

  cairo_t* cr = cairo_create(surface);
  draw_text(cr, files, entries, columns, scales, cadence);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS)
    status = cairo_surface_write_to_png(surface, temp_path);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "%s: %s: cannot write the picture: %s\n", kProgram,
                 plot.out_path, cairo_status_to_string(status));
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const int first_file = parse_plot_options(argc, argv);
  if (first_file == 0) return 0;
  if (first_file < 0) return usage_failure(kProgram);
  const std::vector<std::string> inputs(argv + first_file, argv + argc);
  output_file out;
  if (begin_output_file(kProgram, plot.out_path, inputs, &out) != 0) return 1;
  std::vector<product_file> files;
  int status = 1;
  const int loaded = load_product_files(kProgram, argc - first_file,
                                        argv + first_file, &files) == 0;
  if (loaded && plot.waves) {
    const waves_view view = {plot.width,       plot.height,   plot.average_s,
                             plot.min_dop,     plot.floor_db, plot.has_floor,
                             plot.top_db,      plot.has_top,  plot.range_db,
                             plot.bin_width_hz};
    status = draw_waves_picture(kProgram, files, view, plot.out_path,
                                out.temp_path.c_str());
  } else if (loaded) {
    const std::vector<plot_entry> entries = timed_entries(files);
    if (entries.empty())
      std::fprintf(stderr, "%s: no entry has a time, nothing to draw\n",
                   kProgram);
    else
      status = draw_picture(files, entries, out.temp_path.c_str());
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
