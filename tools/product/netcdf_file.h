// Writing of the netCDF-4 files of quorl-export and quorl-waves: the file
// created, the time and band axes that both give their files, variables
// with their long names and text attributes defined, rows of entries or
// groups written a block at a time, the first netCDF failure kept and
// reported in one wording, and the writing done in a process of its own.
//
// Why a process of its own: HDF5, under the netCDF library, is not sound
// after a write has failed (a full disk, the file size limit). nc_close
// then fails, and the library's clean-up at the exit of the process
// crashes on the file it could not close (a segmentation fault in its
// termination handler, after main has returned). So the file is written
// by a child process tied to the program: the child writes, reports its
// own failures and ends with _exit, past the library's clean-up; the
// program, which never calls the library, waits for it, removes the
// temporary file when it failed and exits as usual. A crash anywhere in
// the library (in a write, in nc_close or at exit) thus ends as a failure
// with a message and status 1, the older output whole and no temporary
// file left. Ending the program itself with _exit after a failure would
// only cover the crash at exit, and would skip the program's own end.
//
// Static state: the first netCDF failure of the file being written (its
// status and the call it came from), and whether this process is the
// writer forked off.
#ifndef PRODUCT_NETCDF_FILE_H_
#define PRODUCT_NETCDF_FILE_H_

#include <netcdf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "product/metadata_file.h"

// The conventions the files follow, and the unit of their times: int64
// milliseconds since 1970 counting no leap seconds. CF-1.12 is the first
// version with units_metadata, by which the time axis says that it counts
// no leap seconds ("leap_seconds: none").
constexpr const char* kNetcdfConventions = "CF-1.12";
constexpr const char* kNetcdfTimeUnits =
    "milliseconds since 1970-01-01T00:00:00Z";

// Starts the writing of a netCDF file (the temporary file of out_path) in
// a process of its own. Returns 1 where the caller is to write: in that
// process, or in this one when no process can be made; there the caller
// writes and hands its result to end_netcdf_writer. Returns 0 in the
// program once the writer has ended, with *status its result: 0, or 1
// after a complaint (the writer's own, "program: out_path: cannot follow
// the writing: ..." or that the library ended the writer with a signal).
int begin_netcdf_writer(const char* program, const char* out_path, int* status);

// Ends the writer process with status (0, or 1 after a complaint), which
// begin_netcdf_writer then gives the program; where the writing was done
// in the program itself, returns status.
int end_netcdf_writer(int status);

// Keeps the first failing netCDF result status and the call it came from
// (a fixed text: the variable, attribute or function). Returns 1 when
// status is a failure or an earlier call of this file failed, else 0.
int netcdf_failed(int status, const char* call);

// Creates path as a netCDF-4 file, replacing it, and forgets any earlier
// failure. Returns 0 with *ncid, or 1 (the failure kept, *ncid -1).
int create_netcdf(const char* path, int* ncid);

// Closes the file. A failure of the close is kept only when the writing
// had not failed (failed 0) before. Returns 1 when either failed, else 0.
int close_netcdf(int ncid, int failed);

// When a netCDF failure was kept: reports it after "program: out_path: ",
// with the reason first when the disk or the file size limit gives one
// for the temporary file temp_path (the library's own text then says
// little: "Permission denied", "HDF error"), and returns 1; else 0.
int report_netcdf_failure(const char* program, const char* out_path,
                          const char* temp_path);

// The global attributes source_files, the product files as named joined
// by ", " (a byte of a name that is not printable UTF-8 written as \xHH,
// escaped_text), and quorl_version, the versions of quorl that wrote the
// entries used ("1.06, 1.05", in the order found; version words of 100 x the
// major number plus the minor).
int put_source_attributes(int ncid, const std::vector<std::string>& paths,
                          const std::vector<unsigned>& versions);

// A text attribute of variable varid (NC_GLOBAL for the file). Returns 1
// on a failure (kept), else 0; likewise the functions below.
int put_att_text(int ncid, int varid, const char* name, const char* text);

// A variable of ndims dimensions dims with its long_name.
int define_var(int ncid, const char* name, nc_type type, int ndims,
               const int* dims, const char* long_name, int* varid);

// The time variable (int64, dimension time_dim) with its long name and
// the attributes of a CF time axis.
int define_time_axis(int ncid, int time_dim, const char* long_name, int* varid);

// The frequency axis of the bands for FFT bins of bin_width_hz > 0: the
// variables frequency (the middle of each band, with a comment that names
// the bin width) and its bounds frequency_bnds
// (dimensions band_dim, nv_dim of length 2; a bounds variable has no
// attributes of its own), then (write_frequency_axis, after nc_enddef)
// their values: bin k covers k to k + 1 bin widths.
struct frequency_axis {
  int frequency;  // middle of the band [Hz]
  int bounds;     // lowest and highest frequency of the band [Hz]
};
int define_frequency_axis(int ncid, int band_dim, int nv_dim,
                          double bin_width_hz, frequency_axis* axis);
int write_frequency_axis(int ncid, const frequency_axis& axis,
                         double bin_width_hz);

// The command line as typed, for history: program for argv[0], the
// arguments joined by spaces, each holding anything but letters, digits
// and -_./:=,+ in single quotes as a shell reads it again; one holding a
// byte that is not printable UTF-8 (a control character, an invalid
// byte) in $'...' with that byte as \xHH (escaped_text), so that the
// text stays one line of UTF-8 and bash reads it again as typed.
std::string quoted_command_line(const char* program, int argc, char** argv);

// The global attributes of the mission's facts in the metadata file m, in
// the order of its table of keys.
int put_metadata_attributes(int ncid, const metadata_file& m);

// The global attributes time_coverage_start and time_coverage_end (from
// first_ms to last_ms [ms since 1970], to the millisecond), date_created
// (the time of writing: SOURCE_DATE_EPOCH when it holds a whole number of
// seconds, for reproducible files, else the clock; to the second) and
// history ("date_created: command_line").
int put_coverage_and_history(int ncid, int64_t first_ms, int64_t last_ms,
                             const std::string& command_line);

// The band axis: the variables band, band_bins and band_first_bin of
// dimension band_dim, then (write_band_axis, after nc_enddef) their
// values.
struct band_axis {
  int band;       // band number 0 .. 26
  int bins;       // FFT bins in the band
  int first_bin;  // first FFT bin of the band
};
int define_band_axis(int ncid, int band_dim, band_axis* axis);
int write_band_axis(int ncid, const band_axis& axis);

// Writes rows first .. first + rows - 1 of variable varid (named name)
// from values: a variable of dimension time alone, or of (time, X) with
// columns values a row. T is the C type of the variable's own: signed
// char, short, unsigned short, int, long long, float or double.
template <typename T>
int put_rows(int ncid, int varid, const char* name, size_t first, size_t rows,
             size_t columns, const T* values);

#endif  // PRODUCT_NETCDF_FILE_H_
