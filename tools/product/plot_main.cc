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
// Static state: the settings of the command line. Cells and colour bars
// are written straight into the picture's 32-bit pixels (opaque ARGB, no
// smoothing, so every cell is exactly its colour); lines and text go
// through cairo.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "product/plot_layout.h"
#include "product/product_reader.h"
#include "product/tool_options.h"
#include "quorl/time_tag.h"

constexpr const char* kProgram = "quorl-plot";
constexpr uint32_t kPictureColour = 0xFFFFFFFF;  // white, outside panels
constexpr uint32_t kNoDataColour = 0xFFD0D0D0;   // grey: nothing to show
constexpr double kDegreesPerRadian = 57.29577951308232;  // 180 / pi
constexpr int kBarOffset = 16;            // colour bar from panel edge [px]
constexpr int kBarWidth = 20;             // [px]
constexpr int kTickLength = 5;            // [px]
constexpr double kTitleFont = 15;         // [px]
constexpr double kLabelFont = 12;         // [px]
constexpr double kSmallFont = 11;         // [px]
constexpr size_t kTitleFilesChars = 110;  // file names in the title

static struct {
  const char* out_path;  // -o PNG file
  int width;             // picture width [px]
  int height;            // picture height [px]
  double floor_db;       // --floor of both power panels [dB]
  int has_floor;         // 1 when --floor is given
  double range_db;       // --range of the colour scales [dB]
} plot;

// One entry to draw, in time order.
struct plot_entry {
  int64_t t_ms;  // entry time [ms since 1970]
  int file;      // index of its file
  long entry;    // entry index in its file
};

static void print_help() {
  std::printf(
      "Usage: quorl-plot [options] -o PICTURE.png FILE...\n"
      "Draws a quick-look spectrogram of quorl spectral product files: time\n"
      "(UTC) to the right, the 27 bands upwards, each as high as its FFT bin\n"
      "count; panels for p11, p22 + p33 (dB) and the phase of s23.\n"
      "\n"
      "  -o, --output FILE  the PNG picture to write (replaced)\n"
      "  --width PX         picture width, 400-10000 (default 1200)\n"
      "  --height PX        picture height, 400-10000 (default 1000)\n"
      "  --floor DB         floor of both power scales (default: each\n"
      "                     scale's top minus its range)\n"
      "  --range DB         span of the power scales (default 60)\n"
      "  --help             this text\n"
      "\n"
      "A scale's top is the next multiple of 10 dB at or above its largest\n"
      "value. Values at or below the floor take the lowest colour. Grey is\n"
      "no data: a time gap (neighbours more than 1.5 cadences apart, the\n"
      "cadence being the median time step), a non-finite value, or a phase\n"
      "where p22 + p33 is at or below its floor.\n"
      "\n"
      "Exit status: 0 done, 1 bad product file or I/O failure, 2 bad usage.\n");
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
  const option longs[] = {{"output", required_argument, nullptr, 'o'},
                          {"width", required_argument, nullptr, 'w'},
                          {"height", required_argument, nullptr, 'H'},
                          {"floor", required_argument, nullptr, 'f'},
                          {"range", required_argument, nullptr, 'r'},
                          {"help", no_argument, nullptr, 'h'},
                          {nullptr, 0, nullptr, 0}};
  opterr = 0;
  optind = 1;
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
      case 'h':
        print_help();
        return 0;
      default:
        complain_option(kProgram, c, argv);
        return -1;
    }
  }
  if (!plot.out_path) {
    std::fprintf(stderr, "%s: no picture named (-o FILE.png)\n", kProgram);
    return -1;
  }
  if (optind >= argc) {
    std::fprintf(stderr, "%s: no product file named\n", kProgram);
    return -1;
  }
  return optind;
}

// One 8-bit colour channel of v in 0..1 (clamped).
static uint32_t channel(double v) {
  return static_cast<uint32_t>(
      std::floor(std::min(1.0, std::max(0.0, v)) * 255 + 0.5));
}

// Opaque pixel of colour channels r, g, b in 0..1.
static uint32_t rgb_pixel(double r, double g, double b) {
  return 0xFF000000u | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// Colour of a power scale position f (0 floor .. 1 top, clamped): a
// dark-blue-green-yellow map of nine steps, even in lightness.
static uint32_t power_colour_at(double f) {
  constexpr double kMap[9][3] = {
      {68, 1, 84},    {72, 40, 120},  {62, 73, 137},
      {49, 104, 142}, {38, 130, 142}, {31, 158, 137},
      {53, 183, 121}, {110, 206, 88}, {253, 231, 37}};
  f = std::min(1.0, std::max(0.0, f));
  const double x = f * 8;
  const int i = std::min(7, static_cast<int>(x));
  const double u = x - i;
  double c[3];
  for (int k = 0; k < 3; ++k)
    c[k] = (kMap[i][k] + (kMap[i + 1][k] - kMap[i][k]) * u) / 255;
  return rgb_pixel(c[0], c[1], c[2]);
}

// Colour of a phase position f (0 at -180 deg .. 1 at +180 deg): a hue
// circle, so -180 and +180 deg meet.
static uint32_t phase_colour_at(double f) {
  constexpr double kSaturation = 0.8;
  constexpr double kValue = 0.9;
  const double h = (f - std::floor(f)) * 6;
  const int sector = std::min(5, static_cast<int>(h));
  const double u = h - sector;
  const double p = kValue * (1 - kSaturation);
  const double q = kValue * (1 - kSaturation * u);
  const double t = kValue * (1 - kSaturation * (1 - u));
  const double rgb[6][3] = {{kValue, t, p}, {q, kValue, p}, {p, kValue, t},
                            {p, q, kValue}, {t, p, kValue}, {kValue, p, q}};
  return rgb_pixel(rgb[sector][0], rgb[sector][1], rgb[sector][2]);
}

// Power of panel 0 (p11) or 1 (p22 + p33) in band b of an entry.
static double panel_power(const product_entry& e, int b, int panel) {
  if (panel == 0) return matrix_value(e, b, kFieldP11);
  return static_cast<double>(matrix_value(e, b, kFieldP22)) +
         matrix_value(e, b, kFieldP33);
}

// Colour of a power: no data when it is not finite, the floor colour when
// it is not positive, else its place on the scale.
static uint32_t power_colour(double power, const db_scale& s) {
  if (!std::isfinite(power)) return kNoDataColour;
  if (power <= 0) return power_colour_at(0);
  const double db = 10 * std::log10(power);
  return power_colour_at((db - s.floor_db) / (s.top_db - s.floor_db));
}

// Colour of the phase of s23 in band b: no data where the spin-plane
// power is not above its floor, where s23 is 0, or where any of them is
// not finite.
static uint32_t phase_colour(const product_entry& e, int b,
                             const db_scale& spin_scale) {
  const double power = panel_power(e, b, 1);
  const double re = matrix_value(e, b, kFieldS23Re);
  const double im = matrix_value(e, b, kFieldS23Im);
  if (!std::isfinite(power) || !std::isfinite(re) || !std::isfinite(im))
    return kNoDataColour;
  if (power <= 0 || 10 * std::log10(power) <= spin_scale.floor_db)
    return kNoDataColour;
  if (re == 0 && im == 0) return kNoDataColour;
  const double degrees = std::atan2(im, re) * kDegreesPerRadian;
  return phase_colour_at((degrees + 180) / 360);
}

// The picture's pixels for direct writes.
struct pixel_plane {
  uint32_t* data;  // first pixel of row 0
  int stride;      // pixels per row
  int width;       // [px]
  int height;      // [px]
};

// Fills the pixels [x0, x1) x [y0, y1), clipped to the picture.
static void fill_pixels(const pixel_plane& p, int x0, int y0, int x1, int y1,
                        uint32_t colour) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, p.width);
  y1 = std::min(y1, p.height);
  for (int y = y0; y < y1; ++y) {
    uint32_t* row = p.data + static_cast<size_t>(y) * p.stride;
    for (int x = x0; x < x1; ++x) row[x] = colour;
  }
}

// Largest finite power of a panel in dB over all entries and bands.
// Returns 1 and sets *max_db, or 0 when there is no positive finite power.
static int largest_db(const std::vector<product_file>& files,
                      const std::vector<plot_entry>& entries, int panel,
                      double* max_db) {
  int have = 0;
  product_entry e;
  for (const plot_entry& pe : entries) {
    decode_entry(files[pe.file], pe.entry, &e);
    for (int b = 0; b < kBands; ++b) {
      const double p = panel_power(e, b, panel);
      if (!std::isfinite(p) || p <= 0) continue;
      const double db = 10 * std::log10(p);
      if (!have || db > *max_db) *max_db = db;
      have = 1;
    }
  }
  return have;
}

// Draws the cells of all entries into the three panels.
static void draw_cells(const pixel_plane& pixels,
                       const std::vector<product_file>& files,
                       const std::vector<plot_entry>& entries,
                       const std::vector<plot_column>& columns,
                       const db_scale* scales) {
  const double t0 = columns.front().left_ms;
  const double t1 = columns.back().right_ms;
  product_entry e;
  for (int panel = 0; panel < kPlotPanels; ++panel) {
    const plot_rect r = panel_rect(pixels.width, pixels.height, panel);
    fill_pixels(pixels, r.x0, r.y0, r.x1, r.y1, kNoDataColour);
    for (size_t i = 0; i < entries.size(); ++i) {
      const int xl = time_to_pixel(columns[i].left_ms, t0, t1, r.x0, r.x1);
      const int xr = time_to_pixel(columns[i].right_ms, t0, t1, r.x0, r.x1);
      if (xl >= xr) continue;
      decode_entry(files[entries[i].file], entries[i].entry, &e);
      for (int b = 0; b < kBands; ++b) {
        const int first = band_first_bin(b);
        const int top = bin_edge_to_pixel(first + kBandWidth[b], r.y0, r.y1);
        const int bottom = bin_edge_to_pixel(first, r.y0, r.y1);
        const uint32_t colour =
            panel == 2 ? phase_colour(e, b, scales[1])
                       : power_colour(panel_power(e, b, panel), scales[panel]);
        fill_pixels(pixels, xl, top, xr, bottom, colour);
      }
    }
  }
}

// Draws the colour bars beside the three panels.
static void draw_bars(const pixel_plane& pixels) {
  for (int panel = 0; panel < kPlotPanels; ++panel) {
    const plot_rect r = panel_rect(pixels.width, pixels.height, panel);
    const int x0 = r.x1 + kBarOffset;
    for (int y = r.y0; y < r.y1; ++y) {
      const double f = (r.y1 - y - 0.5) / (r.y1 - r.y0);
      const uint32_t colour =
          panel == 2 ? phase_colour_at(f) : power_colour_at(f);
      fill_pixels(pixels, x0, y, x0 + kBarWidth, y + 1, colour);
    }
  }
}

// Writes text with its left end (align 0), middle (1) or right end (2)
// at x and its baseline at y.
static void put_text(cairo_t* cr, double x, double y, int align,
                     const char* text) {
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text, &ext);
  const double dx = align == 0   ? 0
                    : align == 1 ? ext.x_advance / 2
                                 : ext.x_advance;
  cairo_move_to(cr, x - dx, y);
  cairo_show_text(cr, text);
}

// A one-pixel line between pixel centres (x0, y0) and (x1, y1).
static void put_line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
  cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
  cairo_stroke(cr);
}

// Band numbers labelled on the y axes, at the middle of their bins.
constexpr int kLabelledBands[] = {0, 10, 15, 20, 23, 26};

// Frame, band axis, band labels and time ticks of one panel; time labels
// under the bottom panel only.
static void draw_panel_axes(cairo_t* cr, const plot_rect& r, int panel,
                            double t0, double t1) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, r.x0 - 0.5, r.y0 - 0.5, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
  cairo_stroke(cr);
  cairo_set_font_size(cr, kSmallFont);
  for (int b = 0; b <= kBands; ++b) {
    const int bin = b == kBands ? kTotalBins : band_first_bin(b);
    const int y = bin_edge_to_pixel(bin, r.y0, r.y1);
    put_line(cr, r.x0 - 1 - kTickLength / 2, y, r.x0 - 2, y);
  }
  for (int b : kLabelledBands) {
    const double middle = band_first_bin(b) + kBandWidth[b] / 2.0;
    const double y =
        r.y1 - middle * (r.y1 - r.y0) / kTotalBins + kSmallFont / 2 - 1;
    char label[8];
    std::snprintf(label, sizeof label, "%d", b);
    put_text(cr, r.x0 - kTickLength - 4, y, 2, label);
  }
  const double step = time_tick_step_ms(t1 - t0);
  for (double t = std::ceil(t0 / step) * step; t <= t1; t += step) {
    const int x = time_to_pixel(t, t0, t1, r.x0, r.x1);
    put_line(cr, x, r.y1, x, r.y1 + kTickLength - 1);
    if (panel != kPlotPanels - 1) continue;
    const calendar_record c =
        gmtime_or_hms(static_cast<int64_t>(std::floor(t / 1000)));
    char label[16];
    std::snprintf(label, sizeof label, "%02d:%02d:%02d", c.hour, c.minute,
                  c.second);
    put_text(cr, x, r.y1 + kTickLength + kSmallFont + 2, 1, label);
  }
  cairo_save(cr);
  cairo_set_font_size(cr, kLabelFont);
  cairo_translate(cr, 28, (r.y0 + r.y1) / 2.0);
  cairo_rotate(cr, -1.5707963267948966);
  put_text(cr, 0, 0, 1, "band (height: bins)");
  cairo_restore(cr);
}

// Ticks, labels and floor statement of the colour bar of one panel.
static void draw_bar_labels(cairo_t* cr, const plot_rect& r, int panel,
                            const db_scale& s) {
  const int x0 = r.x1 + kBarOffset;
  const int x1 = x0 + kBarWidth;
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, x0 - 0.5, r.y0 - 0.5, kBarWidth + 1, r.y1 - r.y0 + 1);
  cairo_stroke(cr);
  cairo_set_font_size(cr, kSmallFont);
  const double lo = panel == 2 ? -180 : s.floor_db;
  const double hi = panel == 2 ? 180 : s.top_db;
  const double step = panel == 2 ? 90 : 10;
  for (double v = std::ceil(lo / step) * step; v <= hi; v += step) {
    const double y = r.y1 - (v - lo) / (hi - lo) * (r.y1 - r.y0);
    const int row = static_cast<int>(std::floor(y + 0.5));
    put_line(cr, x1 + 1, row, x1 + kTickLength, row);
    char label[24];
    std::snprintf(label, sizeof label, "%.0f", v);
    put_text(cr, x1 + kTickLength + 4, row + kSmallFont / 2 - 1, 0, label);
  }
  if (panel == 2) {
    put_text(cr, x0, r.y0 - 8, 0, "deg");
    return;
  }
  char title[48];
  std::snprintf(title, sizeof title, "dB, floor %.1f dB", s.floor_db);
  put_text(cr, x0, r.y0 - 8, 0, title);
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
// codes of the entries drawn.
static std::string title_frames(const std::vector<product_file>& files,
                                const std::vector<plot_entry>& entries) {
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
    text += std::to_string(f) + " (" + frame_name(f) + ")";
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
  cairo_set_font_size(cr, kTitleFont);
  const std::string files_text = "Spectrogram of " + title_files(files);
  put_text(cr, kPlotMarginLeft, 24, 0, files_text.c_str());
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kLabelFont);
  char first[40];
  char last[40];
  format_iso_ms(entries.front().t_ms, first, sizeof first);
  format_iso_ms(entries.back().t_ms, last, sizeof last);
  const std::string span_text = std::string(first) + " to " + last + ", " +
                                std::to_string(entries.size()) + " entries, " +
                                title_frames(files, entries);
  put_text(cr, kPlotMarginLeft, 44, 0, span_text.c_str());

  const char* panel_titles[kPlotPanels] = {
      "p11: power along the spin axis (dB)",
      "p22 + p33: power in the spin plane (dB)",
      "phase of s23, the spin-plane cross spectrum (deg)"};
  const double t0 = columns.front().left_ms;
  const double t1 = columns.back().right_ms;
  for (int panel = 0; panel < kPlotPanels; ++panel) {
    const plot_rect r = panel_rect(plot.width, plot.height, panel);
    cairo_set_font_size(cr, kLabelFont);
    put_text(cr, r.x0, r.y0 - 8, 0, panel_titles[panel]);
    draw_panel_axes(cr, r, panel, t0, t1);
    draw_bar_labels(cr, r, panel, scales[panel == 2 ? 1 : panel]);
  }
  const plot_rect bottom = panel_rect(plot.width, plot.height, 2);
  char day[40];
  format_iso_ms(entries.front().t_ms, day, sizeof day);
  day[10] = '\0';
  char axis_text[64];
  std::snprintf(axis_text, sizeof axis_text, "UTC (from %s)", day);
  cairo_set_font_size(cr, kLabelFont);
  put_text(cr, (bottom.x0 + bottom.x1) / 2.0, bottom.y1 + 40, 1, axis_text);
  char legend[200];
  std::snprintf(legend, sizeof legend,
                "grey: no data (time gap over 1.5 cadences of %.3f s, "
                "non-finite value, phase where p22 + p33 is at or below its "
                "floor)",
                cadence / 1000);
  cairo_set_font_size(cr, kSmallFont);
  put_text(cr, bottom.x0, plot.height - 10, 0, legend);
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

// Draws the picture of the entries and writes it to plot.out_path.
// Returns 0, or 1 after a complaint when cairo or the write fails.
static int draw_picture(const std::vector<product_file>& files,
                        const std::vector<plot_entry>& entries) {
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
    double max_db = 0;
    const int have = largest_db(files, entries, panel, &max_db);
    scales[panel] = choose_scale(max_db, have, plot.floor_db, plot.has_floor,
                                 plot.range_db);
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
    status = cairo_surface_write_to_png(surface, plot.out_path);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "%s: %s: cannot write the picture: %s\n", kProgram,
                 plot.out_path, cairo_status_to_string(status));
    std::remove(plot.out_path);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const int first_file = parse_plot_options(argc, argv);
  if (first_file == 0) return 0;
  if (first_file < 0) {
    std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
    return 2;
  }
  std::vector<product_file> files;
  if (load_product_files(kProgram, argc - first_file, argv + first_file,
                         &files) != 0)
    return 1;
  const std::vector<plot_entry> entries = timed_entries(files);
  if (entries.empty()) {
    std::fprintf(stderr, "%s: no entry has a time, nothing to draw\n",
                 kProgram);
    return 1;
  }
  const int status = draw_picture(files, entries);
  // cairo's and fontconfig's font caches live until exit; freeing them
  // keeps leak checkers quiet about memory that is not ours.
  cairo_debug_reset_static_data();
  FcFini();
  return status;
}
