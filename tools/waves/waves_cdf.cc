// quorl-waves' CDF file: its variables with their ISTP metadata, and the
// bins written a chunk at a time.
//
// No static state.
#include "waves/waves_cdf.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cdf/cdf_epoch.h"
#include "cdf/istp.h"
#include "product/product_reader.h"
#include "product/tool_options.h"
#include "quorl/version.h"

// Bins a chunk: one VVR of each variable, about 3 MB of parameters held.
constexpr long kChunkGroups = 1024;
// The fill value -1e31 lies below even -kValueLimit, so it stays outside the range of the signed
// powers too. The limit is metadata only: add_waves_cdf_group stores a larger power unclipped.
constexpr double kValueLimit = 1e30;  // VALIDMAX of the powers

cdf_product_facts waves_cdf_facts(const char* program) {
  cdf_product_facts f;
  f.data_type = "POL>Polarization parameters";
  // The 27 is typed into the text, so a change of kBands needs this string changed as well.
  f.description =
      "Polarization analysis of the waves in 27 frequency bands: spectral "
      "matrices of one de-spun frame averaged over bins of time";
  f.text =
      "Polarization parameters of a three-component wave instrument of a "
      "spinning spacecraft, from quorl's spectral product files: the "
      "matrices of one de-spun frame averaged band by band over bins of "
      "time, and of each averaged matrix the trace, the Stokes parameters "
      "of the spin plane (components 2, 3) with their degree of "
      "polarization, ellipticity and orientation, the degree of "
      "polarization in three dimensions, and the planarity, ellipticity "
      "and wave normal of the singular value decomposition of [Re S; Im "
      "S]. Components 1 (spin axis), 2, 3 of the frame; s_jk is component "
      "j times the conjugate of component k. Rotation from component 2 "
      "towards 3 (right-handed about component 1) is positive. Times are "
      "UTC and count no leap seconds. Method: Samson, Geophys. J. R. "
      "astr. Soc. 34 (1973); Santolik, Parrot and Lefeuvre, Radio Sci. 38 "
      "(2003).";
  // The std::string around program is needed because two C strings cannot be joined with +.
  f.generated_by = std::string(program) + " " + QUORL_VERSION;
  return f;
}

// The valid range, format and scale of each parameter, by its table's
// order: powers (no unit of their own) positive or signed, ratios 0 to
// 1 or -1 to 1, angles in degrees.
struct parameter_range {
  double lo, hi;
  const char* format;
  const char* scaletyp;
};
// make_header reads row p together with kWaveParameterInfo[p], so a parameter added or moved there
// needs the same change here. A row missing at the end still compiles and leaves null format and
// scale pointers.
static const parameter_range kRanges[kWaveParameters] = {
    {0, kValueLimit, "E12.5", "log"},                // trace
    {0, kValueLimit, "E12.5", "log"},                // stokes_i
    {-kValueLimit, kValueLimit, "E12.5", "linear"},  // stokes_q
    {-kValueLimit, kValueLimit, "E12.5", "linear"},  // stokes_u
    {-kValueLimit, kValueLimit, "E12.5", "linear"},  // stokes_v
    {0, 1, "F8.5", "linear"},                        // dop_spin_plane
    {-1, 1, "F8.5", "linear"},                       // ellipticity_spin_plane
    {-90, 90, "F8.3", "linear"},                     // orientation_spin_plane
    {0, 1, "F8.5", "linear"},                        // dop_3d
    {0, 1, "F8.5", "linear"},                        // planarity
    {-1, 1, "F8.5", "linear"},                       // ellipticity
    {0, 90, "F8.3", "linear"},                       // normal_theta
    {-180, 180, "F8.3", "linear"},                   // normal_phi
};

// The CATDESC of each parameter, by its table's order: at most
// kIstpCatdescMax characters; the long name goes into VAR_NOTES.
static const char* const kCatdesc[kWaveParameters] = {
    "Trace of the spectral matrix, p11 + p22 + p33",
    "Stokes I of the spin plane (components 2, 3): p22 + p33",
    "Stokes Q of the spin plane: p22 - p33",
    "Stokes U of the spin plane: 2 Re s23",
    "Stokes V of the spin plane: 2 Im s23",
    "Degree of polarization in the spin plane: sqrt(Q^2 + U^2 + V^2) / I",
    "Ellipticity in the spin plane, tan(chi), positive from component 2 to 3",
    "Orientation of the major axis in the spin plane, atan2(U, Q) / 2",
    "Degree of polarization in three dimensions (Samson)",
    "Planarity of the polarization, 1 - sqrt(w3 / w1)",
    "Ellipticity w2 / w1 of the polarization ellipse, signed by its rotation",
    "Angle of the wave normal from component 1 (the spin axis)",
    "Azimuth of the wave normal in the spin plane, from component 2 to 3",
};

// A record-varying scalar of the bin's half widths [ms].
static int add_half_width(cdf_header* h, const char* name,
                          const char* catdesc) {
  const int v = cdf_add_variable(h, name, kCdfReal8, 1, {}, 1);
  istp_variable d{};
  d.var_type = "support_data";
  d.catdesc = catdesc;
  d.fieldnam = name;
  d.depend_0 = "Epoch";
  d.units = "ms";
  d.format = "F14.1";
  d.has_fill = 1;
  d.has_range = 1;
  d.validmin = 0;
  d.validmax = kAverageMax * 1000;
  istp_describe_variable(h, v, d);
  return v;
}

// A band variable of the analysis: data with DEPEND_0 and DEPEND_1.
static istp_variable band_data(const std::string& name,
                               const std::string& catdesc,
                               const char* depend_1) {
  // Units, format, scale and the two range limits are left to the caller, which must set them
  // because has_range is already 1 on return.
  istp_variable d{};
  d.var_type = "data";
  d.catdesc = catdesc;
  // The long names start in lower case for netCDF, so "number of band matrices" becomes "Number of
  // band matrices" here. The test for empty keeps the write to character 0 inside the string.
  if (!d.catdesc.empty())
    d.catdesc[0] = static_cast<char>(std::toupper(d.catdesc[0]));
  d.fieldnam = name;
  d.depend_0 = "Epoch";
  d.depend_1 = depend_1;
  d.lablaxis = name;
  d.display_type = "spectrogram";
  d.has_fill = 1;
  d.has_range = 1;
  return d;
}

// The variables and attributes of the file.
static int make_header(const char* program, const waves_cdf_settings& s,
                       cdf_header* h, cdf_band_axis* axis, waves_cdf* c) {
  c->epoch = add_cdf_epoch(h, "Centre of the averaging bin, UTC");
  cdf_add_entry(h, "DELTA_PLUS_VAR", c->epoch, cdf_text("Epoch_delta_plus"));
  cdf_add_entry(h, "DELTA_MINUS_VAR", c->epoch, cdf_text("Epoch_delta_minus"));
  c->plus = add_half_width(h, "Epoch_delta_plus",
                           "End of the averaging bin minus its centre");
  c->minus = add_half_width(h, "Epoch_delta_minus",
                            "Centre of the averaging bin minus its start");
  add_cdf_band_axis(h, s.bin_width_hz, program, axis);

  c->count = cdf_add_variable(h, "n_entries", kCdfInt4, 1, {kBands}, 1);
  istp_variable d = band_data("n_entries", "number of band matrices averaged",
                              axis->depend_1);
  d.var_notes = "Band records with a non-finite value left out";
  d.units = " ";
  d.format = "I10";
  d.scaletyp = "linear";
  d.validmin = 0;
  d.validmax = 2147483647.0;
  istp_describe_variable(h, c->count, d);

  const std::string power_units = s.power_units ? s.power_units : "1";
  const std::string power_text = power_units_text(program, s.power_units);
  char notes[200];
  std::snprintf(notes, sizeof notes,
                "The fill value where the band of the bin averaged fewer "
                "than %d entries (--min-entries; n_entries counts them), "
                "where the parameter is undefined or not finite",
                s.min_entries);
  for (int p = 0; p < kWaveParameters; ++p) {
    const wave_parameter_info& info = kWaveParameterInfo[p];
    c->par[p] = cdf_add_variable(h, info.name, kCdfReal8, 1, {kBands}, 1);
    d = band_data(info.name, kCatdesc[p], axis->depend_1);
    d.units = info.units
                  ? (std::strcmp(info.units, "1") == 0 ? " " : info.units)
                  : power_units;
    d.format = kRanges[p].format;
    d.scaletyp = kRanges[p].scaletyp;
    d.validmin = kRanges[p].lo;
    d.validmax = kRanges[p].hi;
    std::string long_name = info.long_name;
    long_name[0] = static_cast<char>(std::toupper(long_name[0]));
    d.var_notes = long_name + ". " + notes +
                  (info.units ? "" : "; " + power_text.substr(2));
    istp_describe_variable(h, c->par[p], d);
  }
  if (add_cdf_product_globals(program, s.meta, waves_cdf_facts(program),
                              s.first_ms, h) != 0)
    return -1;
  add_cdf_source_attributes(h, s.paths, s.versions, s.command_line);
  cdf_add_global(h, "frame", cdf_number(kCdfInt4, s.frame));
  cdf_add_global(h, "frame_name", cdf_text(frame_name(s.frame)));
  cdf_add_global(h, "averaging_seconds", cdf_number(kCdfReal8, s.average_s));
  cdf_add_global(h, "min_entries", cdf_number(kCdfInt4, s.min_entries));
  return 0;
}

int begin_waves_cdf(const char* program, const output_file& out,
                    const waves_cdf_settings& s, waves_cdf* c) {
  cdf_header h;
  cdf_band_axis axis;
  c->n = 0;
  c->fd = -1;
  c->program = program;
  c->path = out.path;
  c->last_ms = -1;
  if (make_header(program, s, &h, &axis, c) != 0) return -1;
  c->fd = open_cdf_output(program, out);
  if (c->fd < 0) return -1;
  if (cdf_begin(program, out.path.c_str(), c->fd, h, &c->writer) != 0 ||
      write_cdf_band_axis(&c->writer, axis, s.bin_width_hz) != 0) {
    close_cdf_output(program, out, c->fd, 1);
    c->fd = -1;
    return -1;
  }
  if (s.bin_width_hz <= 0) note_cdf_band_index(program, out.path.c_str());
  c->time.resize(kChunkGroups);
  c->delta_plus.resize(kChunkGroups);
  c->delta_minus.resize(kChunkGroups);
  c->counts.resize(kChunkGroups * kBands);
  for (std::vector<double>& v : c->values) v.resize(kChunkGroups * kBands);
  return 0;
}

// Writes the buffered bins as one VVR of each variable.
static int write_chunk(waves_cdf* c) {
  cdf_writer* w = &c->writer;
  const long n = c->n;
  // An empty buffer is normal at the end: 2048 bins leave as two full chunks and finish_waves_cdf
  // finds nothing, while 2500 leave 452 for it.
  if (n == 0) return 0;
  // n keeps the count for the writes below, while the buffer already starts again at bin 0.
  c->n = 0;
  if (cdf_write_double(w, c->epoch, c->time.data(), n) != 0 ||
      cdf_write_double(w, c->plus, c->delta_plus.data(), n) != 0 ||
      cdf_write_double(w, c->minus, c->delta_minus.data(), n) != 0 ||
      cdf_write_int32(w, c->count, c->counts.data(), n) != 0)
    return -1;
  for (int p = 0; p < kWaveParameters; ++p)
    if (cdf_write_double(w, c->par[p], c->values[p].data(), n) != 0) return -1;
  return 0;
}

int add_waves_cdf_group(waves_cdf* c, const wave_group& g,
                        const double values[kBands][kWaveParameters]) {
  if (c->last_ms >= 0 && g.time_ms <= c->last_ms) {
    char t[40];
    format_iso_ms(g.time_ms, t, sizeof t);
    std::fprintf(stderr,
                 "%s: %s: not written: two bins have the time %s (entries "
                 "of one time with --average 0), and the Epoch of a CDF file "
                 "must increase strictly; an --average of 0.001 s or more "
                 "averages them in one bin\n",
                 c->program, c->path.c_str(), t);
    return -1;
  }
  c->last_ms = g.time_ms;
  const long i = c->n;
  c->time[i] = cdf_epoch_from_unix_ms(g.time_ms);
  c->delta_plus[i] = static_cast<double>(g.end_ms - g.time_ms);
  c->delta_minus[i] = static_cast<double>(g.time_ms - g.start_ms);
  const double fill = istp_fill_value(kCdfReal8);
  for (int b = 0; b < kBands; ++b) {
    c->counts[i * kBands + b] = g.count[b];
    for (int p = 0; p < kWaveParameters; ++p)
      c->values[p][i * kBands + b] =
          values[b][p] == kWaveFill || !std::isfinite(values[b][p])
              ? fill
              : values[b][p];
  }
  if (++c->n == kChunkGroups) return write_chunk(c);
  return 0;
}

int finish_waves_cdf(const char* program, const output_file& out, waves_cdf* c,
                     int failed) {
  // No file is open when begin_waves_cdf failed or this function has already run; both count as
  // failure.
  if (c->fd < 0) return 1;
  // The buffered bins must go out before cdf_finish completes the file, and a failed chunk skips
  // that step. After an earlier failure neither is tried, but the file is still closed below.
  if (!failed) failed = write_chunk(c) != 0 || cdf_finish(&c->writer) != 0;
  const int status = close_cdf_output(program, out, c->fd, failed);
  c->fd = -1;
  return status;
}
