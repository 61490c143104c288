// Writing of the netCDF-4 files of quorl-export and quorl-waves, in a
// writer process of their own (see the header for why).
//
// Static state: the first netCDF failure of the file being written and
// whether this process is the writer forked off.
#include "product/netcdf_file.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "product/output_file.h"
#include "product/product_reader.h"
#include "product/text_check.h"
#include "quorl/time_tag.h"

// Runs the writing of one netCDF file, from the fork of the writer to the closing of the file, and
// supplies the attributes, axes and rows its callers put in it. Each library status goes through
// netcdf_failed, which keeps the first failure until create_netcdf clears it, so a chain of calls
// can stop at once and report_netcdf_failure can still name the cause. This record belongs to one
// process: failures are reported by the process that wrote, and only its exit status reaches the
// parent. A caller goes through begin_netcdf_writer, create, define, write, close, report and
// end_netcdf_writer.
static struct {
  int error;         // first netCDF failure, or NC_NOERR
  const char* call;  // what failed
  int in_writer;     // 1 in the writer process forked off
} netcdf = {NC_NOERR, "", 0};

int begin_netcdf_writer(const char* program, const char* out_path,
                        int* status) {
  *status = 0;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return 1;  // written here
  if (child == 0) {
    // The writing ends with the program, even when only the program is
    // stopped (SIGTERM to its process alone).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) _exit(1);
    netcdf.in_writer = 1;
    return 1;
  }
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "%s: %s: cannot follow the writing: %s\n", program,
                   escaped_text(out_path).c_str(), std::strerror(errno));
      *status = 1;
      return 0;
    }
  }
  if (WIFEXITED(wait_status)) {
    *status = WEXITSTATUS(wait_status) == 0 ? 0 : 1;
    return 0;
  }
  std::fprintf(stderr,
               "%s: %s: the netCDF library ended with signal %d while "
               "writing (a full disk?); nothing written\n",
               program, escaped_text(out_path).c_str(),
               WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0);
  *status = 1;
  return 0;
}

// In the writer this does not return. _exit skips the exit handlers and static destructors
// inherited from the parent, which would otherwise run in both processes; it does not flush stdio
// either, hence the fflush before it.
int end_netcdf_writer(int status) {
  if (!netcdf.in_writer) return status;
  std::fflush(nullptr);
  _exit(status);
}

// Returns 1 once anything has failed, even when this status is good, so later calls cannot hide an
// earlier failure. Only the pointer call is kept, so its text must live until
// report_netcdf_failure has run.
int netcdf_failed(int status, const char* call) {
  if (netcdf.error == NC_NOERR && status != NC_NOERR) {
    netcdf.error = status;
    netcdf.call = call;
  }
  return netcdf.error != NC_NOERR;
}

int create_netcdf(const char* path, int* ncid) {
  netcdf.error = NC_NOERR;
  netcdf.call = "";
  // On failure the id becomes -1, so that no caller goes on with an unset one.
  if (netcdf_failed(nc_create(path, NC_NETCDF4 | NC_CLOBBER, ncid),
                    "nc_create")) {
    *ncid = -1;
    return 1;
  }
  return 0;
}

// The file is closed even after a failure. When failed is already set, an error of the close is
// not recorded, so it is not reported as the cause of a failure that lay outside netCDF.
int close_netcdf(int ncid, int failed) {
  const int closed = nc_close(ncid);
  if (!failed) failed = netcdf_failed(closed, "nc_close");
  return failed;
}

int report_netcdf_failure(const char* program, const char* out_path,
                          const char* temp_path) {
  if (netcdf.error == NC_NOERR) return 0;
  const std::string why = write_room_note(temp_path);
  if (why.empty())
    std::fprintf(stderr, "%s: %s: netCDF error at %s: %s\n", program,
                 escaped_text(out_path).c_str(), netcdf.call,
                 nc_strerror(netcdf.error));
  else
    std::fprintf(stderr, "%s: %s: cannot write: %s (netCDF error at %s: %s)\n",
                 program, escaped_text(out_path).c_str(), why.c_str(),
                 netcdf.call, nc_strerror(netcdf.error));
  return 1;
}

// The length leaves out the final NUL, so the attribute holds the characters alone. The
// attribute's name stands as the failed call in a report.
int put_att_text(int ncid, int varid, const char* name, const char* text) {
  return netcdf_failed(
      nc_put_att_text(ncid, varid, name, std::strlen(text), text), name);
}

int put_source_attributes(int ncid, const std::vector<std::string>& paths,
                          const std::vector<unsigned>& versions) {
  std::string names;
  for (const std::string& path : paths) {
    if (!names.empty()) names += ", ";
    names += escaped_text(path);
  }
  std::string version_text;
  for (unsigned v : versions) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", v / 100, v % 100);
    if (!version_text.empty()) version_text += ", ";
    version_text += text;
  }
  return put_att_text(ncid, NC_GLOBAL, "source_files", names.c_str()) ||
         put_att_text(ncid, NC_GLOBAL, "quorl_version", version_text.c_str());
}

int define_var(int ncid, const char* name, nc_type type, int ndims,
               const int* dims, const char* long_name, int* varid) {
  if (netcdf_failed(nc_def_var(ncid, name, type, ndims, dims, varid), name))
    return 1;
  return put_att_text(ncid, *varid, "long_name", long_name);
}

int define_time_axis(int ncid, int time_dim, const char* long_name,
                     int* varid) {
  // The || runs from left to right and stops at the first failure, so *varid is read only after
  // define_var has set it. The other define functions rely on the same order.
  return define_var(ncid, "time", NC_INT64, 1, &time_dim, long_name, varid) ||
         put_att_text(ncid, *varid, "standard_name", "time") ||
         put_att_text(ncid, *varid, "units", kNetcdfTimeUnits) ||
         put_att_text(ncid, *varid, "calendar", "standard") ||
         put_att_text(ncid, *varid, "units_metadata", "leap_seconds: none") ||
         put_att_text(ncid, *varid, "axis", "T");
}

int define_band_axis(int ncid, int band_dim, band_axis* axis) {
  return define_var(ncid, "band", NC_SHORT, 1, &band_dim,
                    "frequency band number", &axis->band) ||
         put_att_text(ncid, axis->band, "units", "1") ||
         define_var(ncid, "band_bins", NC_SHORT, 1, &band_dim,
                    "number of FFT bins in the band", &axis->bins) ||
         put_att_text(ncid, axis->bins, "units", "1") ||
         define_var(ncid, "band_first_bin", NC_SHORT, 1, &band_dim,
                    "first FFT bin of the band, bins counted from 0 over the "
                    "199 bins of the 27 bands",
                    &axis->first_bin) ||
         put_att_text(ncid, axis->first_bin, "units", "1");
}

int define_frequency_axis(int ncid, int band_dim, int nv_dim,
                          double bin_width_hz, frequency_axis* axis) {
  const int bounds_dims[2] = {band_dim, nv_dim};
  // The bin width in the fewest digits that give it back exactly.
  char width[32];
  // 0.1 comes back from 15 digits and is written as "0.1"; one third needs 16. 17 digits give back
  // any finite double, so the loop ends with an exact text at the latest there.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(width, sizeof width, "%.*g", digits, bin_width_hz);
    if (std::strtod(width, nullptr) == bin_width_hz) break;
  }
  char comment[200];
  std::snprintf(comment, sizeof comment,
                "FFT bin k, counted from 0 over the 199 bins of the 27 bands, "
                "covers k to k + 1 bin widths of %s Hz (--bin-width)",
                width);
  return define_var(ncid, "frequency", NC_DOUBLE, 1, &band_dim,
                    "frequency of the middle of the band", &axis->frequency) ||
         put_att_text(ncid, axis->frequency, "units", "Hz") ||
         put_att_text(ncid, axis->frequency, "bounds", "frequency_bnds") ||
         put_att_text(ncid, axis->frequency, "comment", comment) ||
         netcdf_failed(nc_def_var(ncid, "frequency_bnds", NC_DOUBLE, 2,
                                  bounds_dims, &axis->bounds),
                       "frequency_bnds");
}

int write_frequency_axis(int ncid, const frequency_axis& axis,
                         double bin_width_hz) {
  double middle[kBands];
  double bounds[kBands][2];
  for (int b = 0; b < kBands; ++b)
    band_frequencies(b, bin_width_hz, &bounds[b][0], &middle[b], &bounds[b][1]);
  return netcdf_failed(nc_put_var_double(ncid, axis.frequency, middle),
                       "frequency") ||
         netcdf_failed(nc_put_var_double(ncid, axis.bounds, &bounds[0][0]),
                       "frequency_bnds");
}

// An argument holding a byte that escaped_text shows as \xHH, in the
// $'...' quoting that bash reads again as it was: those bytes as \xHH,
// a backslash and a quote each after a backslash, the rest as it is.
static std::string dollar_quoted(const char* arg) {
  std::string quoted = "$'";
  std::string run;  // bytes up to the next backslash or quote
  for (const char* p = arg;; ++p) {
    if (*p != '\0' && *p != '\\' && *p != '\'') {
      run += *p;
      continue;
    }
    quoted += escaped_text(run);
    run.clear();
    if (*p == '\0') break;
    quoted += '\\';
    quoted += *p;
  }
  return quoted + "'";
}

std::string quoted_command_line(const char* program, int argc, char** argv) {
  std::string command;
  for (int a = 0; a < argc; ++a) {
    const char* arg = a == 0 ? program : argv[a];
    int plain = *arg != '\0';
    for (const char* p = arg; *p; ++p)
      if (!std::strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                       "0123456789-_./:=,+",
                       *p))
        plain = 0;
    if (a) command += ' ';
    if (plain) {
      command += arg;
      continue;
    }
    if (escaped_text(arg) != arg) {
      command += dollar_quoted(arg);
      continue;
    }
    command += '\'';
    for (const char* p = arg; *p; ++p) {
      if (*p == '\'')
        command += "'\\''";
      else
        command += *p;
    }
    command += '\'';
  }
  return command;
}

// The key's text may be kept by netcdf_failed as the name of the failed call, so m must outlive
// the report.
int put_metadata_attributes(int ncid, const metadata_file& m) {
  for (const metadata_entry* e : metadata_attributes(m))
    if (put_att_text(ncid, NC_GLOBAL, e->key.c_str(), e->value.c_str()))
      return 1;
  return 0;
}

int put_coverage_and_history(int ncid, int64_t first_ms, int64_t last_ms,
                             const std::string& command_line) {
  char start[40];
  char end[40];
  format_iso_ms(first_ms, start, sizeof start);
  format_iso_ms(last_ms, end, sizeof end);
  // The time is taken once, so date_created and the stamp in history agree.
  const calendar_record c = gmtime_or_hms(output_writing_time());
  char created[48];
  std::snprintf(created, sizeof created, "%04d-%02d-%02dT%02d:%02d:%02dZ",
                c.year + 1900, c.month + 1, c.day, c.hour, c.minute, c.second);
  const std::string history = std::string(created) + ": " + command_line;
  return put_att_text(ncid, NC_GLOBAL, "time_coverage_start", start) ||
         put_att_text(ncid, NC_GLOBAL, "time_coverage_end", end) ||
         put_att_text(ncid, NC_GLOBAL, "date_created", created) ||
         put_att_text(ncid, NC_GLOBAL, "history", history.c_str());
}

// The arrays hold kBands values and each call writes a whole variable, so the band dimension must
// have that length.
int write_band_axis(int ncid, const band_axis& axis) {
  short bands[kBands];
  short bins[kBands];
  short first_bins[kBands];
  for (int b = 0; b < kBands; ++b) {
    bands[b] = static_cast<short>(b);
    bins[b] = static_cast<short>(kBandWidth[b]);
    first_bins[b] = static_cast<short>(band_first_bin(b));
  }
  return netcdf_failed(nc_put_var_short(ncid, axis.band, bands), "band") ||
         netcdf_failed(nc_put_var_short(ncid, axis.bins, bins), "band_bins") ||
         netcdf_failed(nc_put_var_short(ncid, axis.first_bin, first_bins),
                       "band_first_bin");
}

// The netCDF call that writes values of each C type.
static int put_vara(int ncid, int varid, const size_t* start,
                    const size_t* count, const signed char* values) {
  return nc_put_vara_schar(ncid, varid, start, count, values);
}
static int put_vara(int ncid, int varid, const size_t* start,
                    const size_t* count, const short* values) {
  return nc_put_vara_short(ncid, varid, start, count, values);
}
static int put_vara(int ncid, int varid, const size_t* start,
                    const size_t* count, const unsigned short* values) {
  return nc_put_vara_ushort(ncid, varid, start, count, values);
}
static int put_vara(int ncid, int varid, const size_t* start,
                    const size_t* count, const int* values) {
  return nc_put_vara_int(ncid, varid, start, count, values);
}
static int put_vara(int ncid, int varid, const size_t* start,
                    const size_t* count, const long long* values) {
  return nc_put_vara_longlong(ncid, varid, start, count, values);
}
static int put_vara(int ncid, int varid, const size_t* start,
                    const size_t* count, const float* values) {
  return nc_put_vara_float(ncid, varid, start, count, values);
}
static int put_vara(int ncid, int varid, const size_t* start,
                    const size_t* count, const double* values) {
  return nc_put_vara_double(ncid, varid, start, count, values);
}

// Writes rows first to first + rows - 1 from column 0; values holds them one after another, rows *
// columns in all. With first 100, rows 50 and columns 27 it fills rows 100 to 149 from 1350
// values. For a variable of one dimension the library reads only the first element of start and
// count, so columns has no effect.
template <typename T>
int put_rows(int ncid, int varid, const char* name, size_t first, size_t rows,
             size_t columns, const T* values) {
  const size_t start[2] = {first, 0};
  const size_t count[2] = {rows, columns};
  return netcdf_failed(put_vara(ncid, varid, start, count, values), name);
}

// The template's body is in this source file, so other files can link only to the types listed
// here. A new type needs a put_vara overload and a line of its own below.
template int put_rows(int, int, const char*, size_t, size_t, size_t,
                      const signed char*);
template int put_rows(int, int, const char*, size_t, size_t, size_t,
                      const short*);
template int put_rows(int, int, const char*, size_t, size_t, size_t,
                      const unsigned short*);
template int put_rows(int, int, const char*, size_t, size_t, size_t,
                      const int*);
template int put_rows(int, int, const char*, size_t, size_t, size_t,
                      const long long*);
template int put_rows(int, int, const char*, size_t, size_t, size_t,
                      const float*);
template int put_rows(int, int, const char*, size_t, size_t, size_t,
                      const double*);
