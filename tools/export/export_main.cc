// quorl-export: writes the entries of spectral product files to one
// netCDF-4 file with CF-style metadata, for Python (xarray), IDL and
// MATLAB. Dimensions time (one per entry with a time) and band (27).
// Times are int64 milliseconds since 1970-01-01T00:00:00Z built exactly
// from the entry's whole seconds and millisecond word, counting no leap
// seconds. The nine values of each band record are given in the matrix's
// own order p11 .. s13_im in every frame: the SR2 layout of the product
// file (components 2, 3, 1) is undone, which is exact.
//
// The export streams in two passes over the files, in chunks of entries,
// so that its memory does not grow with the files: the first reads and
// checks every entry of every file (nothing is written when one is bad)
// and notes the times; the second reads them again and writes them,
// kWriteEntries at a time, to a temporary file that takes the output's
// name only when it is whole. With --sort the first pass keeps the time
// and place of each entry (16 bytes an entry) and the second reads the
// entries in time order from their places. The netCDF file is written in
// a process of its own (product/netcdf_file.h), so that a crash of the
// library after a failed write (as HDF5's on a full disk) is reported like
// any other failure.
//
// Static state: the settings of the command line.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/program_version.h"
#include "export/export_cdf.h"
#include "product/metadata_file.h"
#include "product/netcdf_file.h"
#include "product/output_file.h"
#include "product/product_reader.h"
#include "product/product_stream.h"
#include "product/text_check.h"
#include "product/time_order.h"
#include "product/tool_options.h"
#include "quorl/time_tag.h"
#include "quorl/version.h"

constexpr const char* kProgram = "quorl-export";
constexpr double kPhaseFill = -1.0;  // spin_phase where it is not valid
// Entries written at a time, and the time length of the band variables'
// chunks: 4096 x 27 floats is 432 KiB, which the library's chunk cache
// holds whole, and each chunk is written once, whole.
constexpr long kWriteEntries = 4096;
// Each band variable's chunk cache holds the one chunk being written (the
// library's default cache of several MiB for each of the nine held about
// 70 MB of a day for nothing: every chunk is written once, whole).
constexpr size_t kChunkCacheBytes = 1 << 20;
constexpr size_t kChunkCacheSlots = 7;
// zlib level of the band variables by default: none. The values are
// noise-like single floats, which zlib (level 1, with the byte shuffle)
// makes only about a quarter smaller, at about 2 s of one core for a day
// against 0.3 s for the whole export without it; --deflate N chooses.
constexpr int kDefaultDeflate = 0;

static struct {
  const char* out_path;     // -o netCDF file
  int sort;                 // --sort: time order, exact duplicates dropped
  int deflate;              // --deflate: zlib level 0-9 (0: none)
  const char* power_units;  // --power-units of the band values, or null
  double bin_width_hz;      // --bin-width of one FFT bin [Hz], or 0
  const char* metadata;     // --metadata file, or null
  metadata_file meta;       // what it holds
  int format;               // --format, or kFormatByName
  int deflate_given;        // 1 after --deflate
  std::string command;      // the command line, for history
} exporter;

// Where an entry is (timed_place): its file (index in the command line's
// list, or -1 when dropped as a duplicate) and its index in the file; with
// its time for sorting.
using entry_place = timed_place;

// What the first pass found.
struct export_plan {
  time_order order;                 // times, their span and order
  std::vector<unsigned> versions;   // program versions, in order of finding
  std::vector<long> timed;          // entries with a time, per file
  std::vector<entry_place> places;  // with --sort: every timed entry
};

static void print_help() {
  std::printf(
      "Usage: quorl-export [options] -o OUTPUT.nc FILE...\n"
      "       quorl-export [options] -o OUTPUT.cdf FILE...\n"
      "Writes the entries of quorl spectral product files, in the order\n"
      "given, to a netCDF-4 file with CF-style metadata, or to a CDF file\n"
      "with the ISTP metadata (--format): time (int64 ms since\n"
      "1970-01-01T00:00:00Z, no leap seconds), the bands with their\n"
      "bin counts and first bins, the nine values p11 .. s13_im of every\n"
      "band record in the matrix's own order, the frame, spin phase (with a\n"
      "fill value and a validity flag), status word, span and calibration\n"
      "version of every entry. Entries without a time are left out. Times\n"
      "out of order or repeated are reported.\n"
      "\n"
      "  -o, --output FILE    the file to write (replaced only when it is\n"
      "                       whole; never one of the input files or the\n"
      "                       metadata file; a regular file, as the netCDF\n"
      "                       and CDF libraries seek in it)\n"
      "  --format F           netcdf or cdf (default: cdf for an output\n"
      "                       name ending in .cdf, else netcdf). CDF: Epoch\n"
      "                       (CDF_EPOCH), the band values as spectrograms\n"
      "                       on frequency (on band without a bin width)\n"
      "                       and the ISTP global attributes, which need\n"
      "                       a metadata file with project, platform,\n"
      "                       instrument, mission, creator_name,\n"
      "                       institution, product_version, Discipline,\n"
      "                       Instrument_type\n"
      "  --sort               write the entries in time order (equal times\n"
      "                       keep the order given) and drop every entry\n"
      "                       identical in every byte to an earlier one, so\n"
      "                       that overlapping files can be joined; a CDF\n"
      "                       file keeps the first entry of each time (its\n"
      "                       Epoch increases strictly; without --sort,\n"
      "                       entries out of order are refused)\n"
      "  --power-units TEXT   the unit of the calibrated powers and cross\n"
      "                       spectra, which the calibration table gives\n"
      "                       them (default \"1\": not named)\n"
      "  --bin-width HZ       the width of one FFT bin: adds frequency and\n"
      "                       frequency_bnds [Hz] of every band\n"
      "  --metadata FILE      KEY = VALUE lines: bin_width and power_units\n"
      "                       (the options above override them) and the\n"
      "                       mission's facts, written as global attributes\n"
      "                       (project, mission, platform, instrument,\n"
      "                       creator_name, creator_email, institution,\n"
      "                       references, product_version, acknowledgement,\n"
      "                       license)\n"
      "  --deflate N          zlib level 1-9 (with byte shuffle) of the band\n"
      "                       values, 0 for none (the default: compression\n"
      "                       saves about a quarter and takes 6 times as "
      "long)\n"
      "  --help               this text\n"
      "  --version            the program's name and version\n"
      "\n"
      "Exit status: 0 done, 1 bad product file or I/O failure, 2 bad usage\n"
      "or metadata file.\n");
}

// Reads the command line into exporter. Returns the index of the first
// file argument, 0 after --help or --version, -1 after a usage complaint, or -2
// when the version could not be written.
static int parse_export_options(int argc, char** argv) {
  exporter.out_path = nullptr;
  exporter.sort = 0;
  exporter.deflate = kDefaultDeflate;
  exporter.power_units = nullptr;
  exporter.bin_width_hz = 0;
  exporter.metadata = nullptr;
  exporter.format = kFormatByName;
  exporter.deflate_given = 0;
  const option longs[] = {{"output", required_argument, nullptr, 'o'},
                          {"sort", no_argument, nullptr, 's'},
                          {"deflate", required_argument, nullptr, 'd'},
                          {"power-units", required_argument, nullptr, 'u'},
                          {"bin-width", required_argument, nullptr, 'B'},
                          {"metadata", required_argument, nullptr, 'M'},
                          {"format", required_argument, nullptr, 'F'},
                          {"help", no_argument, nullptr, 'h'},
                          {"version", no_argument, nullptr, 'V'},
                          {nullptr, 0, nullptr, 0}};
  start_options();
  int c;
  while ((c = getopt_long(argc, argv, ":o:", longs, nullptr)) != -1) {
    switch (c) {
      case 'o':
        exporter.out_path = optarg;
        break;
      case 's':
        exporter.sort = 1;
        break;
      case 'd':
        if (parse_int_in(optarg, 0, 9, &exporter.deflate) != 0) {
          std::fprintf(stderr, "%s: --deflate needs a level 0-9, not '%s'\n",
                       kProgram, escaped_text(optarg).c_str());
          return -1;
        }
        exporter.deflate_given = 1;
        break;
      case 'F':
        if (parse_output_format(kProgram, optarg, &exporter.format) != 0)
          return -1;
        break;
      case 'u':
        if (parse_power_units(kProgram, optarg, &exporter.power_units) != 0)
          return -1;
        break;
      case 'B':
        if (parse_bin_width(kProgram, optarg, &exporter.bin_width_hz) != 0)
          return -1;
        break;
      case 'M':
        exporter.metadata = optarg;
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
  if (!exporter.out_path) {
    std::fprintf(stderr, "%s: no output file named (-o FILE.nc or FILE.cdf)\n",
                 kProgram);
    return -1;
  }
  exporter.format = output_format(exporter.out_path, exporter.format);
  const int cdf = exporter.format == kFormatCdf;
  if (cdf && exporter.deflate_given) {
    std::fprintf(stderr,
                 "%s: --deflate is for netCDF output; a CDF file is written "
                 "uncompressed\n",
                 kProgram);
    return -1;
  }
  return first_product_file(kProgram, argc);
}

// Reads the metadata file, after the output was checked against it, and
// checks the facts a CDF file needs. Returns 0, or -1 after the
// complaints (a usage failure).
static int read_export_metadata() {
  if (exporter.metadata &&
      take_metadata_settings(kProgram, exporter.metadata, &exporter.meta,
                             &exporter.bin_width_hz,
                             &exporter.power_units) != 0)
    return -1;
  if (exporter.format == kFormatCdf &&
      check_cdf_metadata(kProgram, exporter.out_path,
                         exporter.metadata ? &exporter.meta : nullptr) != 0)
    return -1;
  return 0;
}

// The time of the checked entry at p [ms since 1970], or -1 when it has
// none; *version gets its program version word.
static int64_t entry_bytes_time(const uint8_t* p, unsigned* version) {
  product_entry e;
  decode_entry_header(p, &e);
  *version = e.word[kWordVersion];
  return entry_has_time(e) ? entry_time_ms(e) : -1;
}

// Notes one timed entry of the first pass in plan: time span, versions,
// order against the entry before it.
static void note_entry(export_plan* plan, const entry_place& at,
                       unsigned version) {
  note_time(&plan->order, at);
  if (std::find(plan->versions.begin(), plan->versions.end(), version) ==
      plan->versions.end())
    plan->versions.push_back(version);
  if (exporter.sort) plan->places.push_back(at);
}

static bool place_earlier(const entry_place& a, const entry_place& b) {
  return a.t_ms < b.t_ms;
}

// With --sort: sorts the places by time (equal times keep their order)
// and notes the entries of the time of an earlier entry; the first in the
// order given is the first by file and entry index.
static void find_duplicates_sorted(export_plan* plan) {
  std::vector<entry_place>& places = plan->places;
  time_order& order = plan->order;
  std::stable_sort(places.begin(), places.end(), place_earlier);
  for (size_t i = 1; i < places.size(); ++i) {
    if (places[i].t_ms != places[i - 1].t_ms) continue;
    const entry_place& at = places[i];
    const entry_place& first = order.first_duplicated;
    if (order.duplicated++ == 0 || at.file < first.file ||
        (at.file == first.file && at.entry < first.entry))
      order.first_duplicated = at;
  }
}

// Counts the entries of the time of an earlier entry and finds the first
// of them: from the sorted places with --sort, else from the times kept.
// Returns 0, or -1 after the complaint of a file that cannot be read.
static int find_duplicates(int count, char** paths, export_plan* plan) {
  if (exporter.sort) {
    find_duplicates_sorted(plan);
    return 0;
  }
  const int status = finish_time_order(kProgram, count, paths, &plan->order);
  std::vector<int64_t>().swap(plan->order.times);
  return status;
}

// The first pass: reads and checks every entry of every file, names the
// entries without a time, and fills plan. Returns 0, or -1 after a
// complaint about each file that failed.
static int plan_export(int count, char** paths, export_plan* plan) {
  *plan = export_plan();
  start_time_order(&plan->order, !exporter.sort);
  plan->timed.assign(static_cast<size_t>(count), 0);
  int bad = 0;
  for (int f = 0; f < count; ++f) {
    product_stream s;
    if (open_product_stream(kProgram, paths[f], &s) != 0) {
      bad = 1;
      continue;
    }
    long n;
    while ((n = read_product_chunk(kProgram, &s)) > 0) {
      for (long i = 0; i < n; ++i) {
        const long index = s.first_entry + i;
        unsigned version = 0;
        const int64_t t =
            entry_bytes_time(s.chunk.data() + i * kEntryBytes, &version);
        if (t < 0) {
          std::fprintf(stderr,
                       "%s: %s: entry %ld: no time (date words 7-13 are 0), "
                       "left out\n",
                       kProgram, escaped_text(paths[f]).c_str(), index);
          continue;
        }
        ++plan->timed[f];
        note_entry(plan, {t, f, static_cast<int32_t>(index)}, version);
      }
    }
    if (n < 0) bad = 1;
    close_product_stream(&s);
  }
  return bad ? -1 : 0;
}
// The variables of the export, by their netCDF ids.
struct export_vars {
  int time;
  band_axis band;
  int frame;
  int spin_phase;
  int spin_phase_valid;
  int status_word;
  int span;
  int calibration_version;
  int archive_word6;
  int archive_word10;
  int source_file;
  int source_entry;
  frequency_axis frequency;  // with --bin-width
  int field[kBandFields];    // p11 .. s13_im
};

// Defines a variable of one dimension with its long name. Returns 1 on a
// netCDF failure.
static int define_1d(int ncid, const char* name, nc_type type, int dim,
                     const char* long_name, int* varid) {
  return define_var(ncid, name, type, 1, &dim, long_name, varid);
}

// Time, band and per-entry variables with their attributes.
static int define_axes(int ncid, int time_dim, int band_dim, export_vars* v) {
  if (define_time_axis(ncid, time_dim, "spectrum time", &v->time) ||
      define_band_axis(ncid, band_dim, &v->band))
    return 1;
  const signed char frames[kFrameCodes] = {0, 1, 2, 3};
  if (define_1d(ncid, "frame", NC_BYTE, time_dim,
                "frame of the spectral matrix", &v->frame) ||
      netcdf_failed(nc_put_att_schar(ncid, v->frame, "flag_values", NC_BYTE,
                                     kFrameCodes, frames),
                    "flag_values") ||
      put_att_text(ncid, v->frame, "flag_meanings",
                   "spinning_antenna despun_antenna SR2 "
                   "spinning_antenna_turned"))
    return 1;
  const double phase_range[2] = {0.0, kPhaseWordMax / kPhaseUnitsPerSpin};
  if (define_1d(ncid, "spin_phase", NC_DOUBLE, time_dim,
                "spin phase at the spectrum time", &v->spin_phase) ||
      put_att_text(ncid, v->spin_phase, "units", "1") ||
      put_att_text(
          ncid, v->spin_phase, "comment",
          "in spins; the product file holds it in 4096ths of a spin") ||
      netcdf_failed(nc_put_att_double(ncid, v->spin_phase, "_FillValue",
                                      NC_DOUBLE, 1, &kPhaseFill),
                    "_FillValue") ||
      netcdf_failed(nc_put_att_double(ncid, v->spin_phase, "valid_range",
                                      NC_DOUBLE, 2, phase_range),
                    "valid_range") ||
      put_att_text(ncid, v->spin_phase, "ancillary_variables",
                   "spin_phase_valid"))
    return 1;
  const signed char valid_flags[2] = {0, 1};
  if (define_1d(ncid, "spin_phase_valid", NC_BYTE, time_dim,
                "validity of the spin phase", &v->spin_phase_valid) ||
      netcdf_failed(nc_put_att_schar(ncid, v->spin_phase_valid, "flag_values",
                                     NC_BYTE, 2, valid_flags),
                    "flag_values") ||
      put_att_text(ncid, v->spin_phase_valid, "flag_meanings", "invalid valid"))
    return 1;
  if (define_1d(ncid, "status_word", NC_USHORT, time_dim,
                "FFT status word: packet byte 4 (gain bits 0-1, mode bits "
                "4-6, frame flags 0x68) times 256 plus byte 5 (FFT count)",
                &v->status_word) ||
      define_1d(ncid, "span", NC_USHORT, time_dim,
                "time covered by the packet's FFTs: FFT count times FFT "
                "interval",
                &v->span) ||
      put_att_text(ncid, v->span, "units", "ms") ||
      define_1d(ncid, "calibration_version", NC_USHORT, time_dim,
                "version of the calibration table, 0 for the unit "
                "calibration",
                &v->calibration_version) ||
      define_1d(ncid, "archive_word6", NC_USHORT, time_dim,
                "header word 6 of the packet archive record, 0 from "
                "housekeeping/science files",
                &v->archive_word6) ||
      define_1d(ncid, "archive_word10", NC_USHORT, time_dim,
                "header word 10 of the packet archive record, 0 from "
                "housekeeping/science files",
                &v->archive_word10) ||
      define_1d(ncid, "source_file", NC_SHORT, time_dim,
                "index from 0 of the entry's product file in the global "
                "attribute source_files",
                &v->source_file) ||
      define_1d(ncid, "source_entry", NC_INT, time_dim,
                "index from 0 of the entry in its product file",
                &v->source_entry))
    return 1;
  return 0;
}

// The nine band variables (time, band), chunked kWriteEntries entries by
// 27 bands (fewer entries when the export has fewer), compressed at
// exporter.deflate with the byte shuffle.
static int define_fields(int ncid, int time_dim, int band_dim, size_t entries,
                         export_vars* v) {
  const int dims[2] = {time_dim, band_dim};
  const size_t chunks[2] = {
      std::min(entries, static_cast<size_t>(kWriteEntries)),
      static_cast<size_t>(kBands)};
  const std::string units = exporter.power_units ? exporter.power_units : "1";
  const std::string unit_text =
      power_units_text(kProgram, exporter.power_units);
  for (int k = 0; k < kBandFields; ++k) {
    int* id = &v->field[k];
    const std::string long_name = kFieldLongNames[k] + unit_text;
    if (netcdf_failed(nc_def_var(ncid, kFieldNames[k], NC_FLOAT, 2, dims, id),
                      kFieldNames[k]) ||
        netcdf_failed(nc_def_var_chunking(ncid, *id, NC_CHUNKED, chunks),
                      "nc_def_var_chunking") ||
        netcdf_failed(nc_set_var_chunk_cache(ncid, *id, kChunkCacheBytes,
                                             kChunkCacheSlots, 1.0f),
                      "nc_set_var_chunk_cache") ||
        (exporter.deflate > 0 &&
         netcdf_failed(nc_def_var_deflate(ncid, *id, 1, 1, exporter.deflate),
                       "nc_def_var_deflate")) ||
        put_att_text(ncid, *id, "long_name", long_name.c_str()) ||
        put_att_text(ncid, *id, "units", units.c_str()) ||
        put_att_text(
            ncid, *id, "comment",
            "per FFT bin, calibrated by the table of calibration_version, "
            "in the frame of the entry (variable frame)") ||
        put_att_text(ncid, *id, "ancillary_variables", "frame") ||
        (exporter.bin_width_hz > 0 &&
         put_att_text(ncid, *id, "coordinates", "frequency")))
      return 1;
  }
  return 0;
}

// frequency and frequency_bnds of the bands, from the bin width, with
// the dimension nv of the two bounds.
static int define_frequency(int ncid, int band_dim, export_vars* v) {
  int nv_dim = -1;
  return netcdf_failed(nc_def_dim(ncid, "nv", 2, &nv_dim), "nv") ||
         define_frequency_axis(ncid, band_dim, nv_dim, exporter.bin_width_hz,
                               &v->frequency);
}

// Global attributes: conventions, the mission's facts of the metadata
// file, the source file names as given, the program versions that wrote
// the entries, the time covered, and when and how the file was made.
static int define_globals(int ncid, int count, char** paths,
                          const export_plan& plan) {
  return put_att_text(ncid, NC_GLOBAL, "Conventions", kNetcdfConventions) ||
         put_att_text(ncid, NC_GLOBAL, "title", "quorl spectral product") ||
         put_metadata_attributes(ncid, exporter.meta) ||
         put_att_text(ncid, NC_GLOBAL, "source",
                      "quorl spectral product files (1020-byte entries)") ||
         put_source_attributes(ncid,
                               std::vector<std::string>(paths, paths + count),
                               plan.versions) ||
         put_att_text(ncid, NC_GLOBAL, "exporter",
                      "quorl-export " QUORL_VERSION) ||
         put_att_text(
             ncid, NC_GLOBAL, "comment",
             "Every band record is given in the components 1, 2, 3 of "
             "its entry's frame; product files store SR2 (frame 2) "
             "entries in the order 2, 3, 1, undone here. Times count no "
             "leap seconds.") ||
         put_coverage_and_history(ncid, plan.order.t_min, plan.order.t_max,
                                  exporter.command);
}

// The band axis values: numbers, bin counts, first bins and, with a bin
// width, frequencies and their bounds.
static int write_bands(int ncid, const export_vars& v) {
  if (write_band_axis(ncid, v.band)) return 1;
  if (exporter.bin_width_hz <= 0) return 0;
  return write_frequency_axis(ncid, v.frequency, exporter.bin_width_hz);
}

// The entries written so far and the next kWriteEntries, buffered.
struct export_writer {
  export_cdf* cdf;  // the CDF file, or null for netCDF
  int ncid;
  export_vars v;
  size_t written;  // entries already in the file
  size_t n;        // entries in the buffers
  std::vector<long long> time;
  std::vector<signed char> frame;
  std::vector<signed char> valid;
  std::vector<double> phase;
  std::vector<unsigned short> status;
  std::vector<unsigned short> span;
  std::vector<unsigned short> cal;
  std::vector<unsigned short> word6;
  std::vector<unsigned short> word10;
  std::vector<short> source_file;
  std::vector<int> source_entry;
  std::vector<float> fields[kBandFields];  // kWriteEntries x kBands each
};

static void start_writer(int ncid, const export_vars& v, export_writer* w) {
  w->cdf = nullptr;
  w->ncid = ncid;
  w->v = v;
  w->written = 0;
  w->n = 0;
  const size_t n = kWriteEntries;
  w->time.resize(n);
  w->frame.resize(n);
  w->valid.resize(n);
  w->phase.resize(n);
  w->status.resize(n);
  w->span.resize(n);
  w->cal.resize(n);
  w->word6.resize(n);
  w->word10.resize(n);
  w->source_file.resize(n);
  w->source_entry.resize(n);
  for (std::vector<float>& f : w->fields) f.resize(n * kBands);
}

// Writes the buffered entries. Returns 1 on a netCDF failure.
static int flush_writer(export_writer* w) {
  if (w->cdf || w->n == 0) return 0;
  const int ncid = w->ncid;
  const export_vars& v = w->v;
  const size_t at = w->written;
  const size_t n = w->n;
  if (put_rows(ncid, v.time, "time", at, n, 0, w->time.data()) ||
      put_rows(ncid, v.frame, "frame", at, n, 0, w->frame.data()) ||
      put_rows(ncid, v.spin_phase, "spin_phase", at, n, 0, w->phase.data()) ||
      put_rows(ncid, v.spin_phase_valid, "spin_phase_valid", at, n, 0,
               w->valid.data()) ||
      put_rows(ncid, v.status_word, "status_word", at, n, 0,
               w->status.data()) ||
      put_rows(ncid, v.span, "span", at, n, 0, w->span.data()) ||
      put_rows(ncid, v.calibration_version, "calibration_version", at, n, 0,
               w->cal.data()) ||
      put_rows(ncid, v.archive_word6, "archive_word6", at, n, 0,
               w->word6.data()) ||
      put_rows(ncid, v.archive_word10, "archive_word10", at, n, 0,
               w->word10.data()) ||
      put_rows(ncid, v.source_file, "source_file", at, n, 0,
               w->source_file.data()) ||
      put_rows(ncid, v.source_entry, "source_entry", at, n, 0,
               w->source_entry.data()))
    return 1;
  for (int k = 0; k < kBandFields; ++k)
    if (put_rows(ncid, v.field[k], kFieldNames[k], at, n,
                 static_cast<size_t>(kBands), w->fields[k].data()))
      return 1;
  w->written += w->n;
  w->n = 0;
  return 0;
}

// Adds the checked, timed entry at p (entry index of file) to the
// buffers, writing them when full. Returns 1 on a failure.
static int add_entry(export_writer* w, const uint8_t* p, int file, long index) {
  product_entry e;
  decode_entry_bytes(p, &e);
  if (w->cdf) return add_export_cdf_entry(w->cdf, e, file, index) != 0;
  const size_t i = w->n;
  w->time[i] = entry_time_ms(e);
  w->frame[i] = static_cast<signed char>(e.word[kWordFrame]);
  w->valid[i] = e.word[kWordPhase] != kPhaseWordInvalid;
  w->phase[i] = w->valid[i] ? entry_spin_phase(e) : kPhaseFill;
  w->status[i] = static_cast<unsigned short>(e.word[kWordStatus]);
  w->span[i] = static_cast<unsigned short>(e.word[kWordSpan]);
  w->cal[i] = static_cast<unsigned short>(e.word[kWordCalVersion]);
  w->word6[i] = static_cast<unsigned short>(e.word[kWordArchive6]);
  w->word10[i] = static_cast<unsigned short>(e.word[kWordArchive10]);
  w->source_file[i] = static_cast<short>(file);
  w->source_entry[i] = static_cast<int>(index);
  for (int k = 0; k < kBandFields; ++k) {
    float* row = w->fields[k].data() + i * kBands;
    for (int b = 0; b < kBands; ++b) row[b] = matrix_value(e, b, k);
  }
  if (++w->n == static_cast<size_t>(kWriteEntries)) return flush_writer(w);
  return 0;
}

// The complaint about a file that no longer holds what the first pass
// found in it.
static void complain_changed(const char* path) {
  std::fprintf(stderr,
               "%s: %s: changed while it was exported (read again, it does "
               "not hold the entries checked before); nothing written\n",
               kProgram, escaped_text(path).c_str());
}

// The second pass in the order given: streams every file again, checks
// it again and adds its timed entries. Returns 0, or 1 after a
// complaint.
static int write_in_order(export_writer* w, int count, char** paths,
                          const export_plan& plan) {
  for (int f = 0; f < count; ++f) {
    product_stream s;
    if (open_product_stream(kProgram, paths[f], &s) != 0) return 1;
    long timed = 0;
    long n;
    int failed = 0;
    while (!failed && (n = read_product_chunk(kProgram, &s)) > 0) {
      for (long i = 0; i < n && !failed; ++i) {
        const uint8_t* p = s.chunk.data() + i * kEntryBytes;
        unsigned version = 0;
        if (entry_bytes_time(p, &version) < 0) continue;
        ++timed;
        failed = add_entry(w, p, f, s.first_entry + i);
      }
    }
    close_product_stream(&s);
    if (failed || n < 0) return 1;
    if (timed != plan.timed[f]) {
      complain_changed(paths[f]);
      return 1;
    }
  }
  return flush_writer(w);
}

// The product files opened for reading entries at their places.
struct entry_files {
  std::vector<FILE*> files;  // one per command-line file
};

static int open_entry_files(int count, char** paths, entry_files* ef) {
  ef->files.assign(static_cast<size_t>(count), nullptr);
  for (int f = 0; f < count; ++f) {
    ef->files[f] = std::fopen(paths[f], "rb");
    if (!ef->files[f]) {
      std::fprintf(stderr, "%s: %s: cannot open: %s\n", kProgram,
                   escaped_text(paths[f]).c_str(), std::strerror(errno));
      return -1;
    }
  }
  return 0;
}

static void close_entry_files(entry_files* ef) {
  for (FILE* f : ef->files)
    if (f) std::fclose(f);
  ef->files.clear();
}

// Reads the entry at place into bytes (kEntryBytes) and checks that it is
// the entry the first pass found there. Returns 0, or -1 after a
// complaint.
static int read_entry_at(const entry_files& ef, char** paths,
                         const entry_place& at, uint8_t* bytes) {
  FILE* f = ef.files[at.file];
  const int64_t offset = static_cast<int64_t>(at.entry) * kEntryBytes;
  unsigned version = 0;
  if (pread(fileno(f), bytes, kEntryBytes, offset) != kEntryBytes ||
      check_product_entries(kProgram, paths[at.file], at.entry, bytes, 1) !=
          0 ||
      entry_bytes_time(bytes, &version) != at.t_ms) {
    complain_changed(paths[at.file]);
    return -1;
  }
  return 0;
}

// What sorting found: exact duplicates dropped, different entries of
// one time kept (netCDF) or left out after the first (CDF).
struct sort_result {
  long dropped;
  entry_place first_dropped;
  long shared;
  entry_place first_shared;
  long later;  // CDF: entries of a time already written, left out
  entry_place first_later;
};

// Marks, in the places sorted by time (equal times in their order),
// (file -1) every entry identical in every byte to an earlier one of its
// time. Returns 0, or -1 after a complaint.
static int sort_places(const entry_files& ef, char** paths, export_plan* plan,
                       sort_result* r) {
  *r = sort_result();
  std::vector<entry_place>& places = plan->places;  // in time order
  std::vector<uint8_t> run;  // bytes of the kept entries of one time
  size_t i = 0;
  while (i < places.size()) {
    size_t j = i + 1;
    while (j < places.size() && places[j].t_ms == places[i].t_ms) ++j;
    if (j - i > 1) {
      run.clear();
      std::vector<uint8_t> bytes(kEntryBytes);
      for (size_t k = i; k < j; ++k) {
        if (read_entry_at(ef, paths, places[k], bytes.data()) != 0) return -1;
        int same = 0;
        for (size_t m = 0; m < run.size() && !same; m += kEntryBytes)
          same = std::memcmp(&run[m], bytes.data(), kEntryBytes) == 0;
        if (same) {
          if (r->dropped++ == 0) r->first_dropped = places[k];
          places[k].file = -1;
          continue;
        }
        if (!run.empty() && r->shared++ == 0) r->first_shared = places[k];
        run.insert(run.end(), bytes.begin(), bytes.end());
      }
    }
    i = j;
  }
  return 0;
}

// For a CDF file, whose Epoch increases strictly: marks (file -1), in the
// places sorted by time and marked by sort_places, every entry of the
// time of the one kept before it, so that the first of each time in the
// order given is written; counts them with the first in the order given.
static void keep_first_of_each_time(export_plan* plan, sort_result* r) {
  int64_t last = 0;
  int any = 0;
  for (entry_place& at : plan->places) {
    if (at.file < 0) continue;
    if (any && at.t_ms == last) {
      const entry_place& first = r->first_later;
      if (r->later++ == 0 || at.file < first.file ||
          (at.file == first.file && at.entry < first.entry))
        r->first_later = at;
      at.file = -1;
      continue;
    }
    last = at.t_ms;
    any = 1;
  }
  r->shared = 0;
}

// The second pass in time order: reads the kept entries at their places.
// Returns 0, or 1 after a complaint.
static int write_sorted(export_writer* w, const entry_files& ef, char** paths,
                        const export_plan& plan) {
  uint8_t bytes[kEntryBytes];
  for (const entry_place& at : plan.places) {
    if (at.file < 0) continue;
    if (read_entry_at(ef, paths, at, bytes) != 0 ||
        add_entry(w, bytes, at.file, at.entry))
      return 1;
  }
  return flush_writer(w);
}

// Reports times out of order and repeated times in the order given.
static void report_order(const export_plan& plan, char** paths) {
  report_time_order(kProgram, plan.order, paths,
                    exporter.sort ? "; written in time order (--sort)"
                                  : "; --sort writes the entries in time order",
                    exporter.sort ? ""
                                  : "; --sort drops entries identical in every "
                                    "byte to an earlier one");
}

// Reports what sorting dropped and what it kept of one time.
static void report_sort(const sort_result& r, char** paths) {
  char t[40];
  if (r.dropped) {
    format_iso_ms(r.first_dropped.t_ms, t, sizeof t);
    std::fprintf(stderr,
                 "%s: --sort: %ld entries identical in every byte to an "
                 "earlier one dropped, the first %s entry %d (%s)\n",
                 kProgram, r.dropped,
                 escaped_text(paths[r.first_dropped.file]).c_str(),
                 r.first_dropped.entry, t);
  }
  if (r.later) {
    format_iso_ms(r.first_later.t_ms, t, sizeof t);
    std::fprintf(stderr,
                 "%s: note: --sort: %ld entries of a time already written "
                 "left out, since the Epoch of a CDF file increases "
                 "strictly; the first %s entry %d (%s)\n",
                 kProgram, r.later, paths[r.first_later.file],
                 r.first_later.entry, t);
  }
  if (r.shared) {
    format_iso_ms(r.first_shared.t_ms, t, sizeof t);
    std::fprintf(stderr,
                 "%s: --sort: %ld entries differ from an earlier entry of "
                 "their time and are kept, the first %s entry %d (%s)\n",
                 kProgram, r.shared,
                 escaped_text(paths[r.first_shared.file]).c_str(),
                 r.first_shared.entry, t);
  }
}

// Writes the netCDF file at path (the temporary file of the output): the
// definitions, then the entries in the order given or, with --sort, in
// time order. Returns 0, or 1 after a complaint.
static int write_netcdf(const char* path, int count, char** paths,
                        export_plan* plan) {
  entry_files ef;
  sort_result sorted = sort_result();
  if (exporter.sort) {
    if (open_entry_files(count, paths, &ef) != 0 ||
        sort_places(ef, paths, plan, &sorted) != 0) {
      close_entry_files(&ef);
      return 1;
    }
  }
  const size_t entries =
      static_cast<size_t>(plan->order.entries - sorted.dropped);
  int ncid = -1;
  int failed = 0;
  if (create_netcdf(path, &ncid) == 0) {
    int time_dim = -1;
    int band_dim = -1;
    int old_fill = 0;
    export_vars vars;
    export_writer w;
    failed =
        netcdf_failed(nc_set_fill(ncid, NC_NOFILL, &old_fill), "nc_set_fill") ||
        netcdf_failed(nc_def_dim(ncid, "time", entries, &time_dim), "time") ||
        netcdf_failed(nc_def_dim(ncid, "band", kBands, &band_dim), "band") ||
        define_axes(ncid, time_dim, band_dim, &vars) ||
        (exporter.bin_width_hz > 0 &&
         define_frequency(ncid, band_dim, &vars)) ||
        define_fields(ncid, time_dim, band_dim, entries, &vars) ||
        define_globals(ncid, count, paths, *plan) ||
        netcdf_failed(nc_enddef(ncid), "nc_enddef") || write_bands(ncid, vars);
    if (!failed) {
      start_writer(ncid, vars, &w);
      failed = exporter.sort ? write_sorted(&w, ef, paths, *plan)
                             : write_in_order(&w, count, paths, *plan);
    }
    failed = close_netcdf(ncid, failed);
  }
  close_entry_files(&ef);
  if (report_netcdf_failure(kProgram, exporter.out_path, path)) return 1;
  if (failed) return 1;
  if (exporter.sort) report_sort(sorted, paths);
  return 0;
}

// Writes the CDF file (the temporary file of out), in the order given
// or, with --sort, in time order. Returns 0, or 1 after a complaint.
static int write_cdf(const output_file& out, int count, char** paths,
                     export_plan* plan) {
  entry_files ef;
  sort_result sorted = sort_result();
  int failed = exporter.sort && (open_entry_files(count, paths, &ef) != 0 ||
                                 sort_places(ef, paths, plan, &sorted) != 0);
  if (!failed && exporter.sort) keep_first_of_each_time(plan, &sorted);
  export_cdf x;
  if (!failed) {
    export_cdf_settings settings;
    settings.power_units = exporter.power_units;
    settings.bin_width_hz = exporter.bin_width_hz;
    settings.meta = exporter.metadata ? &exporter.meta : nullptr;
    settings.paths.assign(paths, paths + count);
    settings.versions = plan->versions;
    settings.first_ms = plan->order.t_min;
    settings.command_line = exporter.command;
    failed = begin_export_cdf(kProgram, out, settings, &x) != 0;
    if (!failed) {
      export_writer w;
      w.cdf = &x;
      w.n = 0;
      failed = exporter.sort ? write_sorted(&w, ef, paths, *plan)
                             : write_in_order(&w, count, paths, *plan);
      failed = finish_export_cdf(kProgram, out, &x, failed);
    }
  }
  close_entry_files(&ef);
  if (failed) return 1;
  if (exporter.sort) report_sort(sorted, paths);
  return 0;
}

int main(int argc, char** argv) {
  const int first_file = parse_export_options(argc, argv);
  if (first_file == 0) return 0;
  if (first_file == -2) return 1;
  if (first_file < 0) return usage_failure(kProgram);
  exporter.command = quoted_command_line(kProgram, argc, argv);
  const int count = argc - first_file;
  char** paths = argv + first_file;
  // An output that names an input, the metadata file among them, is
  // refused before anything is read.
  std::vector<std::string> inputs(paths, paths + count);
  if (exporter.metadata) inputs.push_back(exporter.metadata);
  output_file out;
  if (begin_output_file(kProgram, exporter.out_path, inputs, &out) != 0)
    return 1;
  if (read_export_metadata() != 0) {
    abandon_output_file(&out);
    return usage_failure(kProgram);
  }
  export_plan plan;
  int status = plan_export(count, paths, &plan) == 0 ? 0 : 1;
  if (status == 0 && plan.order.entries == 0) {
    std::fprintf(stderr, "%s: no entry has a time, nothing to export\n",
                 kProgram);
    status = 1;
  }
  if (status == 0 && find_duplicates(count, paths, &plan) != 0) status = 1;
  if (status == 0) {
    report_order(plan, paths);
    if (exporter.format == kFormatCdf && !exporter.sort &&
        (plan.order.backwards || plan.order.repeated)) {
      std::fprintf(stderr,
                   "%s: %s: not written: the Epoch of a CDF file must "
                   "increase strictly; --sort writes the entries in time "
                   "order, the first of each time\n",
                   kProgram, exporter.out_path);
      status = 1;
    } else if (exporter.format == kFormatCdf)
      status = write_cdf(out, count, paths, &plan);
    else if (begin_netcdf_writer(kProgram, exporter.out_path, &status))
      status = end_netcdf_writer(
          write_netcdf(out.temp_path.c_str(), count, paths, &plan));
  }
  if (status == 0) return finish_output_file(kProgram, &out) == 0 ? 0 : 1;
  abandon_output_file(&out);
  return status;
}
