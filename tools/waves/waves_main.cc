// quorl-waves: polarization analysis of spectral product files. The
// entries of one de-spun frame are averaged over bins of time, band by
// band, and each band's averaged matrix is turned into the trace, the
// spin-plane Stokes parameters with their degree of polarization,
// ellipticity and orientation, Samson's degree of polarization and the
// planarity, signed ellipticity and normal of the singular value
// decomposition; written as netCDF-4 (dimensions time and band, as
// quorl-export writes them) or CSV.
//
// Two passes over the files, each reading a chunk of entries at a time:
// the first checks every file whole and counts the groups, the second
// analyses and writes them, so that memory does not grow with the input
// and nothing is written for a bad file. The netCDF file is written in a
// process of its own (product/netcdf_file.h), so that a crash of the
// library after a failed write is reported like any other failure.
//
// Static state: the settings of the command line.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/program_version.h"
#include "product/metadata_file.h"
#include "product/netcdf_file.h"
#include "product/output_file.h"
#include "product/product_reader.h"
#include "product/product_stream.h"
#include "product/text_check.h"
#include "product/tool_options.h"
#include "quorl/version.h"
#include "waves/polarization.h"
#include "waves/wave_groups.h"
#include "waves/waves_cdf.h"

constexpr const char* kProgram = "quorl-waves";
constexpr int kBlockGroups = 512;  // groups written at once

static struct {
  const char* out_path;     // -o netCDF or CSV file, or null (CSV to stdout)
  int csv;                  // --csv
  double average_s;         // --average bin [s]
  int frame;                // --frame 1 or 2, or kFrameFirstDespun
  int min_entries;          // --min-entries of a band to be analysed
  const char* power_units;  // --power-units of the powers, or null
  double bin_width_hz;      // --bin-width of one FFT bin [Hz], or 0
  const char* metadata;     // --metadata file, or null
  metadata_file meta;       // what it holds
  int format;               // --format, or kFormatByName
} waves;

static void print_help() {
  std::printf(
      "Usage: quorl-waves [options] -o OUTPUT.nc FILE...\n"
      "       quorl-waves [options] -o OUTPUT.cdf FILE...\n"
      "       quorl-waves --csv [options] [-o OUTPUT.csv] FILE...\n"
      "Polarization analysis of quorl spectral product files, taken in the\n"
      "order given: the entries of one de-spun frame are averaged over bins\n"
      "of time, band by band, and each averaged band matrix gives trace,\n"
      "stokes_i/q/u/v, dop_spin_plane, ellipticity_spin_plane,\n"
      "orientation_spin_plane (spin plane: components 2, 3), dop_3d\n"
      "(Samson), planarity, ellipticity, normal_theta, normal_phi (SVD of\n"
      "[Re S; Im S]) and n_entries, written as netCDF-4, CDF (with the ISTP\n"
      "metadata) or CSV.\n"
      "\n"
      "  -o, --output FILE   the file to write (replaced only when it is\n"
      "                      whole; never an input, the metadata file\n"
      "                      included); with --csv a device or FIFO is\n"
      "                      written, not replaced, and - is standard output\n"
      "  --format F          netcdf or cdf (default: cdf for an output name\n"
      "                      ending in .cdf, else netcdf); a CDF file needs\n"
      "                      the ISTP facts of a metadata file, as\n"
      "                      quorl-export's\n"
      "  --csv               CSV, one row per group and band, instead of\n"
      "                      netCDF; to standard output without -o (not\n"
      "                      with --power-units, --bin-width, --metadata)\n"
      "  -a, --average S     bin of S seconds (default 16): entries with\n"
      "                      floor(t / S) = k are averaged into one group\n"
      "                      at (k + 0.5) S; 0 keeps every entry alone\n"
      "  -f, --frame N       use the entries of frame code N (1 de-spun\n"
      "                      antenna, 2 SR2); default the code of the first\n"
      "                      de-spun entry\n"
      "  --min-entries N     a band of a bin averaged from fewer than N\n"
      "                      entries gets the fill value in every derived\n"
      "                      field; n_entries still counts them (default %d:\n"
      "                      the fewest with which pure noise has a mean\n"
      "                      dop_3d below 0.5; one entry alone has 1)\n"
      "  --power-units TEXT  the unit of the calibrated powers, which the\n"
      "                      calibration table gives them (default \"1\":\n"
      "                      not named)\n"
      "  --bin-width HZ      the width of one FFT bin: adds frequency and\n"
      "                      frequency_bnds [Hz] of every band\n"
      "  --metadata FILE     KEY = VALUE lines: bin_width and power_units\n"
      "                      (the options above override them) and the\n"
      "                      mission's facts, written as global attributes\n"
      "                      (as quorl-export's)\n"
      "  --help              this text\n"
      "  --version           the program's name and version\n"
      "\n"
      "Notes about entries left out and bins of too few entries go to\n"
      "standard error, as warnings when they are most.\n"
      "Exit status: 0 done, 1 bad product file, nothing to analyse or I/O\n"
      "failure, 2 bad usage or metadata file.\n",
      kMinEntriesDefault);
}

// Reads the command line into waves. Returns the index of the first file
// argument, 0 after --help or --version, -1 after a usage complaint, or -2 when
// the version could not be written.
static int parse_waves_options(int argc, char** argv) {
  waves.out_path = nullptr;
  waves.csv = 0;
  waves.average_s = kAverageDefault;
  waves.frame = kFrameFirstDespun;
  waves.min_entries = kMinEntriesDefault;
  waves.power_units = nullptr;
  waves.bin_width_hz = 0;
  waves.metadata = nullptr;
  waves.format = kFormatByName;
  const option longs[] = {{"output", required_argument, nullptr, 'o'},
                          {"csv", no_argument, nullptr, 'c'},
                          {"format", required_argument, nullptr, 'F'},
                          {"average", required_argument, nullptr, 'a'},
                          {"frame", required_argument, nullptr, 'f'},
                          {"min-entries", required_argument, nullptr, 'm'},
                          {"power-units", required_argument, nullptr, 'u'},
                          {"bin-width", required_argument, nullptr, 'B'},
                          {"metadata", required_argument, nullptr, 'M'},
                          {"help", no_argument, nullptr, 'h'},
                          {"version", no_argument, nullptr, 'V'},
                          {nullptr, 0, nullptr, 0}};
  start_options();
  int c;
  while ((c = getopt_long(argc, argv, ":o:a:f:", longs, nullptr)) != -1) {
    switch (c) {
      case 'o':
        waves.out_path = optarg;
        break;
      case 'c':
        waves.csv = 1;
        break;
      case 'F':
        if (parse_output_format(kProgram, optarg, &waves.format) != 0)
          return -1;
        break;
      case 'a':
        if (parse_average(kProgram, optarg, &waves.average_s) != 0) return -1;
        break;
      case 'f':
        if (parse_int_in(optarg, kFrameDespun, kFrameSr2, &waves.frame) != 0) {
          std::fprintf(stderr,
                       "%s: --frame needs 1 (de-spun antenna) or 2 (SR2), "
                       "not '%s'\n",
                       kProgram, escaped_text(optarg).c_str());
          return -1;
        }
        break;
      case 'm':
        if (parse_min_entries(kProgram, optarg, &waves.min_entries) != 0)
          return -1;
        break;
      case 'u':
        if (parse_power_units(kProgram, optarg, &waves.power_units) != 0)
          return -1;
        break;
      case 'B':
        if (parse_bin_width(kProgram, optarg, &waves.bin_width_hz) != 0)
          return -1;
        break;
      case 'M':
        waves.metadata = optarg;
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
  if (!waves.out_path && !waves.csv) {
    std::fprintf(
        stderr, "%s: no output file named (-o FILE.nc or FILE.cdf, or --csv)\n",
        kProgram);
    return -1;
  }
  if (waves.csv && waves.format != kFormatByName) {
    std::fprintf(stderr, "%s: --csv and --format: choose one\n", kProgram);
    return -1;
  }
  if (waves.csv &&
      (waves.power_units || waves.bin_width_hz > 0 || waves.metadata)) {
    std::fprintf(stderr,
                 "%s: --csv has no units, frequencies or global attributes: "
                 "--power-units, --bin-width and --metadata do not apply to "
                 "it\n",
                 kProgram);
    return -1;
  }
  if (!waves.csv) waves.format = output_format(waves.out_path, waves.format);
  return first_product_file(kProgram, argc);
}

// Reads the metadata file, after the output was checked against it, and
// checks the facts a CDF file needs. Returns 0, or -1 after the
// complaints (a usage failure).
static int read_waves_metadata() {
  if (waves.metadata &&
      take_metadata_settings(kProgram, waves.metadata, &waves.meta,
                             &waves.bin_width_hz, &waves.power_units) != 0)
    return -1;
  if (!waves.csv && waves.format == kFormatCdf &&
      check_cdf_metadata(kProgram, waves.out_path,
                         waves.metadata ? &waves.meta : nullptr) != 0)
    return -1;
  return 0;
}

// What the first pass found.
struct survey {
  grouping groups;                 // counts, frame and out-of-order places
  std::vector<unsigned> versions;  // program versions of the entries used
  long short_groups;               // groups of fewer than --min-entries
  int64_t first_start_ms;          // start of the first group's bin
  int64_t last_end_ms;             // end of the last group's bin
};

// The note about the bins of fewer entries than --min-entries, whose
// polarization is not given: a warning when they are most of the bins.
static void print_short_groups(const survey& sv) {
  const long groups = sv.groups.counts.groups;
  if (sv.short_groups == 0 || groups == 0) return;
  std::fprintf(stderr,
               "%s: %s: %ld of %ld bins (%s) average fewer than %d entries "
               "(--min-entries): their polarization is the fill value, "
               "n_entries gives the count; a longer --average or a smaller "
               "--min-entries keeps them\n",
               kProgram, 2 * sv.short_groups > groups ? "warning" : "note",
               sv.short_groups, groups,
               percent_text(sv.short_groups, groups).c_str(),
               waves.min_entries);
}

// Where the groups go, and the groups of a block not yet written.
struct group_sink {
  FILE* csv;                            // CSV output, or null for netCDF
  waves_cdf* cdf;                       // CDF output, or null
  int ncid;                             // netCDF file
  long written;                         // groups written
  long expected;                        // groups the first pass counted
  int var_time, var_bounds, var_count;  // netCDF ids
  int var_par[kWaveParameters];
  int block;                                 // groups in the block
  std::vector<long long> time;               // [kBlockGroups]
  std::vector<long long> bounds;             // [kBlockGroups][2]
  std::vector<int> count;                    // [kBlockGroups][kBands]
  std::vector<double> par[kWaveParameters];  // [kBlockGroups][kBands]
};

// Writes the block's groups to the netCDF file.
static int write_block(group_sink* s) {
  if (s->cdf || s->block == 0) return 0;
  const size_t at = static_cast<size_t>(s->written);
  const size_t n = static_cast<size_t>(s->block);
  const int ncid = s->ncid;
  if (put_rows(ncid, s->var_time, "time", at, n, 0, s->time.data()) ||
      put_rows(ncid, s->var_bounds, "time_bnds", at, n, 2, s->bounds.data()) ||
      put_rows(ncid, s->var_count, "n_entries", at, n, kBands, s->count.data()))
    return -1;
  for (int p = 0; p < kWaveParameters; ++p)
    if (put_rows(ncid, s->var_par[p], kWaveParameterInfo[p].name, at, n, kBands,
                 s->par[p].data()))
      return -1;
  s->written += s->block;
  s->block = 0;
  return 0;
}

// The parameters of every band of a group, kWaveFill where fewer than
// --min-entries (at least 1) band records were averaged.
static void analyse_group(const wave_group& g,
                          double values[kBands][kWaveParameters]) {
  for (int b = 0; b < kBands; ++b) {
    if (g.count[b] >= waves.min_entries) {
      analyse_band(g.mean[b], values[b]);
    } else {
      for (int p = 0; p < kWaveParameters; ++p) values[b][p] = kWaveFill;
    }
  }
}

// The complaint about a failed write of the CSV output.
static void complain_csv_write() {
  std::fprintf(stderr, "%s: %s: cannot write: %s\n", kProgram,
               waves.out_path && std::strcmp(waves.out_path, "-") != 0
                   ? escaped_text(waves.out_path).c_str()
                   : "standard output",
               std::strerror(errno));
}

// Writes a group's rows of CSV.
static int write_csv_group(group_sink* s, const wave_group& g,
                           double values[kBands][kWaveParameters]) {
  char iso[40];
  char seconds[32];
  format_iso_ms(g.time_ms, iso, sizeof iso);
  format_seconds_ms(g.time_ms, seconds, sizeof seconds);
  for (int b = 0; b < kBands; ++b) {
    std::fprintf(s->csv, "%s,%s,%d,%d", iso, seconds, b, g.count[b]);
    for (int p = 0; p < kWaveParameters; ++p) {
      if (values[b][p] == kWaveFill)
        std::fputs(",", s->csv);
      else
        std::fprintf(s->csv, ",%.17g", values[b][p]);
    }
    std::fputs("\n", s->csv);
  }
  return std::ferror(s->csv) ? -1 : 0;
}

static int sink_group(group_sink* s, const wave_group& g) {
  double values[kBands][kWaveParameters];
  analyse_group(g, values);
  if (s->csv) {
    if (write_csv_group(s, g, values) != 0) {
      complain_csv_write();
      return -1;
    }
    ++s->written;
    return 0;
  }
  if (s->written + s->block >= s->expected) {
    std::fprintf(stderr,
                 "%s: the product files changed while being read: more "
                 "groups than at first\n",
                 kProgram);
    return -1;
  }
  if (s->cdf) {
    if (add_waves_cdf_group(s->cdf, g, values) != 0) return -1;
    ++s->written;
    return 0;
  }
  const int i = s->block;
  s->time[i] = g.time_ms;
  s->bounds[2 * i] = g.start_ms;
  s->bounds[2 * i + 1] = g.end_ms;
  for (int b = 0; b < kBands; ++b) {
    s->count[i * kBands + b] = g.count[b];
    for (int p = 0; p < kWaveParameters; ++p)
      s->par[p][i * kBands + b] = values[b][p];
  }
  ++s->block;
  if (s->block == kBlockGroups) return write_block(s);
  return 0;
}

// Counts a closed group of the first pass in sv.
static void survey_group(survey* sv, const wave_group& g) {
  if (g.entries < waves.min_entries) ++sv->short_groups;
  if (sv->groups.counts.groups == 1) sv->first_start_ms = g.start_ms;
  sv->last_end_ms = g.end_ms;
}

// Runs the entries of every file through g, the closed groups to sink
// (when not null) or, in the first pass, to sv (when not null), which
// also gets the program versions of the entries used. Returns 0, or -1
// after a complaint about each file that failed or about the output.
static int run_files(const std::vector<std::string>& paths, grouping* g,
                     survey* sv, group_sink* sink) {
  int bad = 0;
  product_entry e;
  wave_group done;
  for (size_t f = 0; f < paths.size(); ++f) {
    product_stream s;
    if (open_product_stream(kProgram, paths[f].c_str(), &s) != 0) {
      bad = 1;
      continue;
    }
    long n;
    while ((n = read_product_chunk(kProgram, &s)) > 0) {
      if (bad) continue;  // a bad file before: check the rest only
      for (long i = 0; i < n; ++i) {
        // Without a sink only the header words matter.
        const uint8_t* p = s.chunk.data() + i * kEntryBytes;
        if (sink)
          decode_entry_bytes(p, &e);
        else
          decode_entry_header(p, &e);
        const long used = g->counts.used;
        const entry_place place = {static_cast<int>(f), s.first_entry + i};
        if (add_group_entry(g, e, place, &done)) {
          if (sv) survey_group(sv, done);
          if (sink && sink_group(sink, done) != 0) {
            close_product_stream(&s);
            return -1;
          }
        }
        if (sv && g->counts.used != used) {
          int known = 0;
          for (unsigned v : sv->versions)
            if (v == e.word[kWordVersion]) known = 1;
          if (!known) sv->versions.push_back(e.word[kWordVersion]);
        }
      }
    }
    close_product_stream(&s);
    if (n < 0) bad = 1;
  }
  if (bad) return -1;
  if (finish_grouping(g, &done)) {
    if (sv) survey_group(sv, done);
    if (sink && sink_group(sink, done) != 0) return -1;
  }
  return 0;
}

// The dimensions, variables and attributes of the netCDF file.
static int define_netcdf(group_sink* s, const survey& sv,
                         const std::vector<std::string>& paths,
                         const std::string& command_line) {
  const int ncid = s->ncid;
  const long n = sv.groups.counts.groups;
  int time_dim, band_dim, nv_dim;
  if (netcdf_failed(nc_def_dim(ncid, "time", static_cast<size_t>(n), &time_dim),
                    "time") ||
      netcdf_failed(nc_def_dim(ncid, "band", kBands, &band_dim), "band") ||
      netcdf_failed(nc_def_dim(ncid, "nv", 2, &nv_dim), "nv"))
    return 1;
  const int tb[2] = {time_dim, band_dim};
  const int tv[2] = {time_dim, nv_dim};
  band_axis band;
  frequency_axis frequency;
  const int with_frequency = waves.bin_width_hz > 0;
  // A bounds variable takes its long name and units from its axis.
  if (define_time_axis(ncid, time_dim, "centre of the averaging bin",
                       &s->var_time) ||
      put_att_text(ncid, s->var_time, "bounds", "time_bnds") ||
      netcdf_failed(
          nc_def_var(ncid, "time_bnds", NC_INT64, 2, tv, &s->var_bounds),
          "time_bnds") ||
      define_band_axis(ncid, band_dim, &band) ||
      (with_frequency &&
       define_frequency_axis(ncid, band_dim, nv_dim, waves.bin_width_hz,
                             &frequency)) ||
      define_var(ncid, "n_entries", NC_INT, 2, tb,
                 "number of band matrices averaged (band records with a "
                 "non-finite value left out)",
                 &s->var_count))
    return 1;
  // The powers (the parameters without a unit of their own) are in the
  // unit of the calibration table, named by --power-units.
  const std::string power_units = waves.power_units ? waves.power_units : "1";
  const std::string power_text = power_units_text(kProgram, waves.power_units);
  for (int p = 0; p < kWaveParameters; ++p) {
    const wave_parameter_info& info = kWaveParameterInfo[p];
    int* id = &s->var_par[p];
    const std::string long_name =
        info.units ? info.long_name : info.long_name + power_text;
    const char* units = info.units ? info.units : power_units.c_str();
    if (define_var(ncid, info.name, NC_DOUBLE, 2, tb, long_name.c_str(), id) ||
        put_att_text(ncid, *id, "units", units) ||
        netcdf_failed(nc_put_att_double(ncid, *id, "_FillValue", NC_DOUBLE, 1,
                                        &kWaveFill),
                      "_FillValue") ||
        (with_frequency && put_att_text(ncid, *id, "coordinates", "frequency")))
      return 1;
  }
  const int frame = sv.groups.frame;
  const double average = waves.average_s;
  if (put_att_text(ncid, NC_GLOBAL, "Conventions", kNetcdfConventions) ||
      put_att_text(ncid, NC_GLOBAL, "title", "quorl polarization analysis") ||
      put_metadata_attributes(ncid, waves.meta) ||
      put_source_attributes(ncid, paths, sv.versions) ||
      put_att_text(ncid, NC_GLOBAL, "program", "quorl-waves " QUORL_VERSION) ||
      put_att_text(ncid, NC_GLOBAL, "command_line", command_line.c_str()) ||
      netcdf_failed(nc_put_att_int(ncid, NC_GLOBAL, "frame", NC_INT, 1, &frame),
                    "frame") ||
      put_att_text(ncid, NC_GLOBAL, "frame_name", frame_name(frame)) ||
      netcdf_failed(nc_put_att_double(ncid, NC_GLOBAL, "averaging_seconds",
                                      NC_DOUBLE, 1, &average),
                    "averaging_seconds") ||
      netcdf_failed(nc_put_att_int(ncid, NC_GLOBAL, "min_entries", NC_INT, 1,
                                   &waves.min_entries),
                    "min_entries") ||
      put_att_text(
          ncid, NC_GLOBAL, "comment",
          "Components 1 (spin axis), 2, 3 of the frame; s_jk is component "
          "j times the conjugate of component k. Matrices of a bin are "
          "averaged band by band. Rotation from component 2 towards 3 "
          "(right-handed about component 1) is positive. References: "
          "Samson, Geophys. J. R. astr. Soc. 34 (1973); Santolik, Parrot "
          "and Lefeuvre, Radio Sci. 38 (2003).") ||
      put_coverage_and_history(ncid, sv.first_start_ms, sv.last_end_ms,
                               command_line))
    return 1;
  if (netcdf_failed(nc_enddef(ncid), "nc_enddef")) return 1;
  return write_band_axis(ncid, band) ||
         (with_frequency &&
          write_frequency_axis(ncid, frequency, waves.bin_width_hz));
}

// The CSV header line.
static void write_csv_header(FILE* f) {
  std::fputs("time,seconds,band,n_entries", f);
  for (const wave_parameter_info& info : kWaveParameterInfo)
    std::fprintf(f, ",%s", info.name);
  std::fputs("\n", f);
}

// Second pass into CSV (the file, device, FIFO or standard output of
// out). Returns 0 or 1.
static int write_csv(const std::vector<std::string>& paths, output_file* out) {
  group_sink s;
  s.cdf = nullptr;
  s.csv = open_output_stream(kProgram, out);
  s.written = 0;
  if (!s.csv) return 1;
  write_csv_header(s.csv);
  grouping g;
  start_grouping(&g, waves.average_s, waves.frame, 1);
  int failed = run_files(paths, &g, nullptr, &s) != 0;
  if (close_output_stream(kProgram, *out, s.csv) != 0) failed = 1;
  return failed;
}

// Second pass into the netCDF file. Returns 0 or 1.
static int write_netcdf(const std::vector<std::string>& paths, const survey& sv,
                        const output_file& out,
                        const std::string& command_line) {
  group_sink s;
  s.csv = nullptr;
  s.cdf = nullptr;
  s.written = 0;
  s.block = 0;
  s.expected = sv.groups.counts.groups;
  s.time.assign(kBlockGroups, 0);
  s.bounds.assign(2 * kBlockGroups, 0);
  s.count.assign(kBlockGroups * kBands, 0);
  for (std::vector<double>& p : s.par) p.assign(kBlockGroups * kBands, 0.0);
  int failed = create_netcdf(out.temp_path.c_str(), &s.ncid) ||
               define_netcdf(&s, sv, paths, command_line);
  if (!failed) {
    grouping g;
    start_grouping(&g, waves.average_s, waves.frame, 1);
    failed = run_files(paths, &g, nullptr, &s) != 0 || write_block(&s) != 0;
    if (!failed && s.written != s.expected) {
      std::fprintf(stderr,
                   "%s: the product files changed while being read: fewer "
                   "groups than at first\n",
                   kProgram);
      failed = 1;
    }
  }
  if (s.ncid >= 0) failed = close_netcdf(s.ncid, failed);
  if (!failed) return 0;
  report_netcdf_failure(kProgram, waves.out_path, out.temp_path.c_str());
  return 1;
}

// Second pass into the CDF file. Returns 0 or 1.
static int write_cdf(const std::vector<std::string>& paths, const survey& sv,
                     const output_file& out, const std::string& command_line) {
  waves_cdf_settings settings;
  settings.power_units = waves.power_units;
  settings.bin_width_hz = waves.bin_width_hz;
  settings.meta = waves.metadata ? &waves.meta : nullptr;
  settings.paths = paths;
  settings.versions = sv.versions;
  settings.first_ms = sv.first_start_ms;
  settings.frame = sv.groups.frame;
  settings.average_s = waves.average_s;
  settings.min_entries = waves.min_entries;
  settings.command_line = command_line;
  waves_cdf c;
  if (begin_waves_cdf(kProgram, out, settings, &c) != 0) return 1;
  group_sink s;
  s.csv = nullptr;
  s.cdf = &c;
  s.written = 0;
  s.block = 0;
  s.expected = sv.groups.counts.groups;
  grouping g;
  start_grouping(&g, waves.average_s, waves.frame, 1);
  int failed = run_files(paths, &g, nullptr, &s) != 0;
  if (!failed && s.written != s.expected) {
    std::fprintf(stderr,
                 "%s: the product files changed while being read: fewer "
                 "groups than at first\n",
                 kProgram);
    failed = 1;
  }
  return finish_waves_cdf(kProgram, out, &c, failed);
}

int main(int argc, char** argv) {
  // As typed: getopt_long moves the file names behind the options.
  const std::string command_line = quoted_command_line(kProgram, argc, argv);
  const int first_file = parse_waves_options(argc, argv);
  if (first_file == 0) return 0;
  if (first_file == -2) return 1;
  if (first_file < 0) return usage_failure(kProgram);
  const std::vector<std::string> paths(argv + first_file, argv + argc);
  // An output that names an input, the metadata file among them, is
  // refused before anything is read; CSV goes to standard output without
  // -o.
  std::vector<std::string> inputs = paths;
  if (waves.metadata) inputs.push_back(waves.metadata);
  output_file out;
  if (begin_output_file(kProgram, waves.out_path ? waves.out_path : "-", inputs,
                        &out, waves.csv ? kWritesStream : kWritesSeekable) != 0)
    return 1;
  if (read_waves_metadata() != 0) {
    abandon_output_file(&out);
    return usage_failure(kProgram);
  }
  // First pass: check every file, choose the frame, count the groups.
  survey sv;
  sv.short_groups = 0;
  sv.first_start_ms = 0;
  sv.last_end_ms = 0;
  start_grouping(&sv.groups, waves.average_s, waves.frame, 0);
  int failed = run_files(paths, &sv.groups, &sv, nullptr) != 0;
  if (!failed) {
    const std::string left_out = left_out_report(sv.groups, paths);
    if (!left_out.empty())
      std::fprintf(stderr, "%s: %s\n", kProgram, left_out.c_str());
    print_short_groups(sv);
    if (sv.groups.counts.used == 0) {
      std::fprintf(stderr,
                   "%s: no entry to analyse: none in a de-spun frame (1 or 2) "
                   "with a time\n",
                   kProgram);
      failed = 1;
    }
  }
  // Second pass: analyse and write.
  if (!failed) {
    waves.frame = sv.groups.frame;
    if (waves.csv)
      failed = write_csv(paths, &out);
    else if (waves.format == kFormatCdf)
      failed = write_cdf(paths, sv, out, command_line);
    else if (begin_netcdf_writer(kProgram, waves.out_path, &failed))
      failed = end_netcdf_writer(write_netcdf(paths, sv, out, command_line));
  }
  if (failed) {
    abandon_output_file(&out);
    return 1;
  }
  return finish_output_file(kProgram, &out) == 0 ? 0 : 1;
}
