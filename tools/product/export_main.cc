// quorl-export: writes the entries of spectral product files to one
// netCDF-4 file with CF-style metadata, for Python (xarray), IDL and
// MATLAB. Dimensions time (one per entry with a time) and band (27).
// Times are int64 milliseconds since 1970-01-01T00:00:00Z built exactly
// from the entry's whole seconds and millisecond word, counting no leap
// seconds. The nine values of each band record are given in the matrix's
// own order p11 .. s13_im in every frame: the SR2 layout of the product
// file (components 2, 3, 1) is undone, which is exact.
//
// Static state: the settings of the command line and the first netCDF
// error of the export.
#include <getopt.h>
#include <netcdf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "product/product_reader.h"
#include "product/tool_options.h"

// Gathers the timed entries of the loaded product files and writes them as variables of one
// netCDF-4 file. main builds a list of export_entry references, and define_globals and
// write_values decode those entries again, so the loaded files must stay in memory and in order
// until the end. write_netcdf creates the file, defines dimensions, variables and attributes, ends
// define mode, then writes the values. The steps pass their results through nc_failed, which keeps
// the first error in the static exporter; || chains skip what follows a failure, and write_netcdf
// reports it once.
constexpr const char* kProgram = "quorl-export";
// Lies below the valid range, which starts at 0, so a reader cannot take it for a phase. It serves
// both as the _FillValue attribute and as the number write_values stores where the phase word is
// invalid.
constexpr double kPhaseFill = -1.0;  // spin_phase where it is not valid
constexpr int kDeflateLevel = 4;     // zlib level of the band variables

static struct {
  const char* out_path;  // -o netCDF file
  int nc_error;          // first netCDF error, or NC_NOERR
  // Only the pointer is kept, so the text given to nc_failed must outlive the export; the callers
  // pass string literals or entries of kFieldNames.
  const char* nc_call;   // what failed
} exporter;

// One entry to export.
struct export_entry {
  int file;    // index of its file
  // Counts the entries left out for want of a time as well, so that source_entry leads back to the
  // right record of the product file.
  long entry;  // entry index in its file
};

static void print_help() {
  std::printf(
      "Usage: quorl-export [options] -o OUTPUT.nc FILE...\n"
      "Writes the entries of quorl spectral product files, in the order\n"
      "given, to a netCDF-4 file with CF-style metadata: time (int64 ms\n"
      "since 1970-01-01T00:00:00Z, no leap seconds), the bands with their\n"
      "bin counts and first bins, the nine values p11 .. s13_im of every\n"
      "band record in the matrix's own order, the frame, spin phase (with a\n"
      "fill value and a validity flag), status word, span and calibration\n"
      "version of every entry. Entries without a time are left out.\n"
      "\n"
      "  -o, --output FILE  the netCDF file to write (replaced)\n"
      "  --help             this text\n"
      "\n"
      "Exit status: 0 done, 1 bad product file or I/O failure, 2 bad usage.\n");
}

// Reads the command line into exporter. Returns the index of the first
// file argument, 0 after --help, or -1 after a usage complaint.
static int parse_export_options(int argc, char** argv) {
  exporter.out_path = nullptr;
  const option longs[] = {{"output", required_argument, nullptr, 'o'},
                          {"help", no_argument, nullptr, 'h'},
                          {nullptr, 0, nullptr, 0}};
  // With opterr at 0 and the leading ':' in the option string, getopt_long prints nothing itself
  // and tells a missing argument (':') from an unknown option ('?'); complain_option gets that
  // code.
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, ":o:", longs, nullptr)) != -1) {
    switch (c) {
      case 'o':
        exporter.out_path = optarg;
        break;
      case 'h':
        print_help();
        return 0;
      default:
        complain_option(kProgram, c, argv);
        return -1;
    }
  }
  if (!exporter.out_path) {
    std::fprintf(stderr, "%s: no output file named (-o FILE.nc)\n", kProgram);
    return -1;
  }
  if (optind >= argc) {
    std::fprintf(stderr, "%s: no product file named\n", kProgram);
    return -1;
  }
  // GNU getopt_long has moved the file arguments behind the options, so they run from optind to
  // argc. The index is at least 1, as argv[0] is the program, which leaves 0 free to mean --help.
  return optind;
}

// Keeps the first failing netCDF result and what it was for. Returns 1
// when status is a failure (or an earlier call failed), else 0.
static int nc_failed(int status, const char* call) {
  // Once an error is kept, later results cannot replace it, and the return value stays 1 even for
  // a call that succeeded. The netCDF call is an argument and so has already run by now; it is the
  // || chains of the callers that stop further calls.
  if (exporter.nc_error == NC_NOERR && status != NC_NOERR) {
    exporter.nc_error = status;
    exporter.nc_call = call;
  }
  return exporter.nc_error != NC_NOERR;
}

// Returns 1 on failure like nc_failed, so that it fits into the same || chains. The attribute is
// stored without the terminating zero, and its name doubles as the place given in the complaint.
static int put_text(int ncid, int varid, const char* name, const char* text) {
  return nc_failed(nc_put_att_text(ncid, varid, name, std::strlen(text), text),
                   name);
}

// The variables of the export, by their netCDF ids.
struct export_vars {
  int time;
  int band;
  int band_bins;
  int band_first_bin;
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
  // Index k means the same value here, in kFieldNames, in kFieldLongNames and in matrix_value, so
  // a change of order must be made in all of them.
  int field[kBandFields];  // p11 .. s13_im
};

// Names and long names of the nine band values, in the matrix's order.
constexpr const char* kFieldNames[kBandFields] = {"p11",    "p22",    "p33",
                                                  "s12_re", "s12_im", "s23_re",
                                                  "s23_im", "s13_re", "s13_im"};
constexpr const char* kFieldLongNames[kBandFields] = {
    "power of component 1 (along the spin axis)",
    "power of component 2 (spin plane)",
    "power of component 3 (spin plane)",
    "real part of the cross spectrum of components 1 and 2 (component 1 "
    "times the conjugate of component 2)",
    "imaginary part of the cross spectrum of components 1 and 2 (component "
    "1 times the conjugate of component 2)",
    "real part of the cross spectrum of components 2 and 3 (component 2 "
    "times the conjugate of component 3)",
    "imaginary part of the cross spectrum of components 2 and 3 (component "
    "2 times the conjugate of component 3)",
    "real part of the cross spectrum of components 1 and 3 (component 1 "
    "times the conjugate of component 3)",
    "imaginary part of the cross spectrum of components 1 and 3 (component "
    "1 times the conjugate of component 3)"};

// Defines a variable of one dimension with its long name. Returns 1 on a
// netCDF failure.
static int define_1d(int ncid, const char* name, nc_type type, int dim,
                     const char* long_name, int* varid) {
  if (nc_failed(nc_def_var(ncid, name, type, 1, &dim, varid), name)) return 1;
  return put_text(ncid, *varid, "long_name", long_name);
}

// Time, band and per-entry variables with their attributes.
static int define_axes(int ncid, int time_dim, int band_dim, export_vars* v) {
  if (define_1d(ncid, "time", NC_INT64, time_dim, "spectrum time", &v->time) ||
      put_text(ncid, v->time, "standard_name", "time") ||
      put_text(ncid, v->time, "units",
               "milliseconds since 1970-01-01T00:00:00Z") ||
      put_text(ncid, v->time, "calendar", "standard") ||
      put_text(ncid, v->time, "units_metadata", "leap_seconds: none") ||
      put_text(ncid, v->time, "axis", "T"))
    return 1;
  if (define_1d(ncid, "band", NC_SHORT, band_dim, "frequency band number",
                &v->band) ||
      define_1d(ncid, "band_bins", NC_SHORT, band_dim,
                "number of FFT bins in the band", &v->band_bins) ||
      define_1d(ncid, "band_first_bin", NC_SHORT, band_dim,
                "first FFT bin of the band, bins counted from 0 over the 199 "
                "bins of the 27 bands",
                &v->band_first_bin))
    return 1;
  // The flags are signed char to match the NC_BYTE variable, and their order pairs them with the
  // words of flag_meanings: 2 goes with the third word, SR2.
  const signed char frames[kFrameCodes] = {0, 1, 2, 3};
  if (define_1d(ncid, "frame", NC_BYTE, time_dim,
                "frame of the spectral matrix", &v->frame) ||
      nc_failed(nc_put_att_schar(ncid, v->frame, "flag_values", NC_BYTE,
                                 kFrameCodes, frames),
                "flag_values") ||
      put_text(ncid, v->frame, "flag_meanings",
               "spinning_antenna despun_antenna SR2 "
               "spinning_antenna_turned"))
    return 1;
  // The largest phase is 4095 units, one unit short of a full spin, since a whole spin is phase 0
  // again. With 4096 units to a spin that is 0.999755859375.
  const double phase_range[2] = {0.0, 4095 / kPhaseUnitsPerSpin};
  // _FillValue must have the variable's own type and be set before any data are written, so it is
  // defined here together with the variable. spin_phase_valid tells the same as a flag, for
  // readers that do not apply fill values.
  if (define_1d(ncid, "spin_phase", NC_DOUBLE, time_dim,
                "spin phase at the spectrum time", &v->spin_phase) ||
      put_text(ncid, v->spin_phase, "units", "1") ||
      put_text(ncid, v->spin_phase, "comment",
               "in spins; the product file holds it in 4096ths of a spin") ||
      nc_failed(nc_put_att_double(ncid, v->spin_phase, "_FillValue", NC_DOUBLE,
                                  1, &kPhaseFill),
                "_FillValue") ||
      nc_failed(nc_put_att_double(ncid, v->spin_phase, "valid_range", NC_DOUBLE,
                                  2, phase_range),
                "valid_range") ||
      put_text(ncid, v->spin_phase, "ancillary_variables", "spin_phase_valid"))
    return 1;
  const signed char valid_flags[2] = {0, 1};
  if (define_1d(ncid, "spin_phase_valid", NC_BYTE, time_dim,
                "validity of the spin phase", &v->spin_phase_valid) ||
      nc_failed(nc_put_att_schar(ncid, v->spin_phase_valid, "flag_values",
                                 NC_BYTE, 2, valid_flags),
                "flag_values") ||
      put_text(ncid, v->spin_phase_valid, "flag_meanings", "invalid valid"))
    return 1;
  // NC_USHORT keeps words up to 0xFFFF unsigned; in a signed short a status word of 0x8001 would
  // read as -32767 instead of 32769.
  if (define_1d(ncid, "status_word", NC_USHORT, time_dim,
                "FFT status word: packet byte 4 (gain bits 0-1, mode bits "
                "4-6, frame flags 0x68) times 256 plus byte 5 (FFT count)",
                &v->status_word) ||
      define_1d(ncid, "span", NC_USHORT, time_dim,
                "time covered by the packet's FFTs: FFT count times FFT "
                "interval",
                &v->span) ||
      put_text(ncid, v->span, "units", "ms") ||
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

// The nine band variables (time, band), compressed.
static int define_fields(int ncid, int time_dim, int band_dim, export_vars* v) {
  // Time comes first and so varies slowest, which is the layout write_values fills: the bands of
  // one entry lie next to each other.
  const int dims[2] = {time_dim, band_dim};
  for (int k = 0; k < kBandFields; ++k) {
    int* id = &v->field[k];
    // Compression can be set only while the variable has no data, hence directly after its
    // definition. The two ones switch on the byte shuffle and the deflate filter; shuffling puts
    // corresponding bytes of the floats together, which usually makes them compress better.
    if (nc_failed(nc_def_var(ncid, kFieldNames[k], NC_FLOAT, 2, dims, id),
                  kFieldNames[k]) ||
        nc_failed(nc_def_var_deflate(ncid, *id, 1, 1, kDeflateLevel),
                  "nc_def_var_deflate") ||
        put_text(ncid, *id, "long_name", kFieldLongNames[k]) ||
        put_text(ncid, *id, "comment",
                 "per FFT bin, calibrated by the table of calibration_version, "
                 "in the frame of the entry (variable frame)") ||
        put_text(ncid, *id, "ancillary_variables", "frame"))
      return 1;
  }
  return 0;
}

// Global attributes: conventions, the source file names as given, and
// the program versions that wrote the entries.
static int define_globals(int ncid, const std::vector<product_file>& files,
                          const std::vector<export_entry>& entries) {
  // The names are joined in the order of files, so source_file counts along this list: with
  // "a.dat, b.dat" the value 1 means b.dat.
  std::string names;
  for (const product_file& f : files) {
    if (!names.empty()) names += ", ";
    names += f.path;
  }
  // Distinct version words in order of first appearance: entries with 102, 103, 102 give the text
  // "1.02, 1.03". Entries left out of the export do not count.
  std::vector<unsigned> versions;
  product_entry e;
  for (const export_entry& x : entries) {
    decode_entry(files[x.file], x.entry, &e);
    int known = 0;
    for (unsigned v : versions)
      if (v == e.word[kWordVersion]) known = 1;
    if (!known) versions.push_back(e.word[kWordVersion]);
  }
  std::string version_text;
  for (unsigned v : versions) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", v / 100, v % 100);
    if (!version_text.empty()) version_text += ", ";
    version_text += text;
  }
  return put_text(ncid, NC_GLOBAL, "Conventions", "CF-1.11") ||
         put_text(ncid, NC_GLOBAL, "title", "quorl spectral product") ||
         put_text(ncid, NC_GLOBAL, "source",
                  "quorl spectral product files (1020-byte entries)") ||
         put_text(ncid, NC_GLOBAL, "source_files", names.c_str()) ||
         put_text(ncid, NC_GLOBAL, "quorl_version", version_text.c_str()) ||
         put_text(ncid, NC_GLOBAL, "exporter",
                  "quorl-export " QUORL_TOOLS_VERSION) ||
         put_text(ncid, NC_GLOBAL, "comment",
                  "Every band record is given in the components 1, 2, 3 of "
                  "its entry's frame; product files store SR2 (frame 2) "
                  "entries in the order 2, 3, 1, undone here. Times count no "
                  "leap seconds.");
}

// Writes the values of all variables.
static int write_values(int ncid, const export_vars& v,
                        const std::vector<product_file>& files,
                        const std::vector<export_entry>& entries) {
  short bands[kBands];
  short bins[kBands];
  short first_bins[kBands];
  for (int b = 0; b < kBands; ++b) {
    bands[b] = static_cast<short>(b);
    bins[b] = static_cast<short>(kBandWidth[b]);
    first_bins[b] = static_cast<short>(band_first_bin(b));
  }
  if (nc_failed(nc_put_var_short(ncid, v.band, bands), "band") ||
      nc_failed(nc_put_var_short(ncid, v.band_bins, bins), "band_bins") ||
      nc_failed(nc_put_var_short(ncid, v.band_first_bin, first_bins),
                "band_first_bin"))
    return 1;
  const size_t n = entries.size();
  std::vector<long long> time(n);
  std::vector<signed char> frame(n), valid(n);
  std::vector<double> phase(n);
  std::vector<unsigned short> status(n), span(n), cal(n), word6(n), word10(n);
  std::vector<short> source_file(n);
  std::vector<int> source_entry(n);
  // Everything is gathered before writing because each nc_put_var call takes a whole variable at
  // once. The fields alone need 9 * 27 floats, 972 bytes, for each entry.
  std::vector<std::vector<float>> fields(kBandFields,
                                         std::vector<float>(n * kBands));
  product_entry e;
  for (size_t i = 0; i < n; ++i) {
    decode_entry(files[entries[i].file], entries[i].entry, &e);
    time[i] = entry_time_ms(e);
    frame[i] = static_cast<signed char>(e.word[kWordFrame]);
    // The flag and the phase below come from the same test, so they always agree: an invalid word
    // gives 0 and the fill value, and entry_spin_phase is not called for it.
    valid[i] = e.word[kWordPhase] != kPhaseWordInvalid;
    phase[i] = valid[i] ? entry_spin_phase(e) : kPhaseFill;
    status[i] = static_cast<unsigned short>(e.word[kWordStatus]);
    span[i] = static_cast<unsigned short>(e.word[kWordSpan]);
    cal[i] = static_cast<unsigned short>(e.word[kWordCalVersion]);
    word6[i] = static_cast<unsigned short>(e.word[kWordArchive6]);
    word10[i] = static_cast<unsigned short>(e.word[kWordArchive10]);
    source_file[i] = static_cast<short>(entries[i].file);
    source_entry[i] = static_cast<int>(entries[i].entry);
    // matrix_value gives the matrix's own order whatever the frame, so the storage order of SR2
    // entries ends here. The flat index puts time first: band 5 of entry 2 goes to 2 * 27 + 5 =
    // 59.
    for (int k = 0; k < kBandFields; ++k)
      for (int b = 0; b < kBands; ++b)
        fields[k][i * kBands + b] = matrix_value(e, b, k);
  }
  if (nc_failed(nc_put_var_longlong(ncid, v.time, time.data()), "time") ||
      nc_failed(nc_put_var_schar(ncid, v.frame, frame.data()), "frame") ||
      nc_failed(nc_put_var_double(ncid, v.spin_phase, phase.data()),
                "spin_phase") ||
      nc_failed(nc_put_var_schar(ncid, v.spin_phase_valid, valid.data()),
                "spin_phase_valid") ||
      nc_failed(nc_put_var_ushort(ncid, v.status_word, status.data()),
                "status_word") ||
      nc_failed(nc_put_var_ushort(ncid, v.span, span.data()), "span") ||
      nc_failed(nc_put_var_ushort(ncid, v.calibration_version, cal.data()),
                "calibration_version") ||
      nc_failed(nc_put_var_ushort(ncid, v.archive_word6, word6.data()),
                "archive_word6") ||
      nc_failed(nc_put_var_ushort(ncid, v.archive_word10, word10.data()),
                "archive_word10") ||
      nc_failed(nc_put_var_short(ncid, v.source_file, source_file.data()),
                "source_file") ||
      nc_failed(nc_put_var_int(ncid, v.source_entry, source_entry.data()),
                "source_entry"))
    return 1;
  for (int k = 0; k < kBandFields; ++k)
    if (nc_failed(nc_put_var_float(ncid, v.field[k], fields[k].data()),
                  kFieldNames[k]))
      return 1;
  return 0;
}

// Writes the netCDF file of the entries. Returns 0, or 1 after a
// complaint; a file begun is removed again.
static int write_netcdf(const std::vector<product_file>& files,
                        const std::vector<export_entry>& entries) {
  exporter.nc_error = NC_NOERR;
  exporter.nc_call = "";
  // A negative id stands for no file begun; the removal at the end depends on it.
  int ncid = -1;
  if (!nc_failed(nc_create(exporter.out_path, NC_NETCDF4 | NC_CLOBBER, &ncid),
                 "nc_create")) {
    int time_dim = -1;
    int band_dim = -1;
    export_vars vars;
    // The order matters: dimensions before the variables that use them, all definitions before
    // nc_enddef, the values after it. entries must not be empty, because nc_def_dim takes a length
    // of 0 as an unlimited dimension.
    const int failed =
        nc_failed(nc_def_dim(ncid, "time", entries.size(), &time_dim),
                  "time") ||
        nc_failed(nc_def_dim(ncid, "band", kBands, &band_dim), "band") ||
        define_axes(ncid, time_dim, band_dim, &vars) ||
        define_fields(ncid, time_dim, band_dim, &vars) ||
        define_globals(ncid, files, entries) ||
        nc_failed(nc_enddef(ncid), "nc_enddef") ||
        write_values(ncid, vars, files, entries);
    // The file is closed after a failure too, so that it is released before it is removed. Closing
    // writes out buffered data, so its own result decides when all steps before it went well.
    const int closed = nc_close(ncid);
    if (!failed) nc_failed(closed, "nc_close");
  }
  if (exporter.nc_error == NC_NOERR) return 0;
  std::fprintf(stderr, "%s: %s: netCDF error at %s: %s\n", kProgram,
               exporter.out_path, exporter.nc_call,
               nc_strerror(exporter.nc_error));
  // NC_CLOBBER has already replaced a former file of this name, so after a failure neither the old
  // file nor a partial new one is left.
  if (ncid >= 0) std::remove(exporter.out_path);
  return 1;
}

int main(int argc, char** argv) {
  const int first_file = parse_export_options(argc, argv);
  if (first_file == 0) return 0;
  if (first_file < 0) {
    std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
    return 2;
  }
  std::vector<product_file> files;
  // A product file that fails to load ends the run before nc_create, so an existing output file is
  // still untouched.
  if (load_product_files(kProgram, argc - first_file, argv + first_file,
                         &files) != 0)
    return 1;
  // The order of this list becomes the order along the time dimension: files as given, entries as
  // stored. Nothing is sorted or merged, so times may step back or repeat when the files overlap.
  std::vector<export_entry> entries;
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
      entries.push_back({static_cast<int>(f), i});
    }
  }
  // Stops before an existing output file would be replaced, and keeps the length of the time
  // dimension above 0.
  if (entries.empty()) {
    std::fprintf(stderr, "%s: no entry has a time, nothing to export\n",
                 kProgram);
    return 1;
  }
  return write_netcdf(files, entries);
}
