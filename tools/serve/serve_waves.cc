// The polarization files of quorl-waves, read through libnetcdf with
// every call under one lock.
#include "serve/serve_waves.h"

#include <hdf5.h>
#include <netcdf.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "product/text_check.h"

static std::mutex netcdf_lock;  // held around every netCDF call

// Holds the netCDF lock and keeps HDF5, below netCDF, from printing its
// own stack of errors on the thread of the call when netCDF looks for an
// attribute that is not there (netCDF turns that printing off only on
// the thread that first used it).
struct netcdf_call {
  std::lock_guard<std::mutex> hold;
  netcdf_call() : hold(netcdf_lock) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  }
};

const char* waves_variable_name(int v) {
  return v < kWaveParameters ? kWaveParameterInfo[v].name : "n_entries";
}

// Writes the complaint about path. Returns -1.
static int waves_complaint(const char* path, const char* what, int status) {
  std::fprintf(stderr, "quorl-serve: %s: %s: %s\n", escaped_text(path).c_str(),
               what, nc_strerror(status));
  return -1;
}

// The text attribute name of variable var, or "".
static std::string text_attribute(int ncid, int var, const char* name) {
  size_t length = 0;
  nc_type type;
  if (nc_inq_att(ncid, var, name, &type, &length) != NC_NOERR ||
      type != NC_CHAR)
    return "";
  std::string text(length, '\0');
  if (nc_get_att_text(ncid, var, name, &text[0]) != NC_NOERR) return "";
  return text;
}

int open_waves(const char* path, waves_file* w) {
  const netcdf_call call;
  w->ncid = -1;
  int ncid = -1;
  int status = nc_open(path, NC_NOWRITE, &ncid);
  if (status != NC_NOERR) return waves_complaint(path, "cannot open", status);
  int time_dim = -1, band_dim = -1;
  size_t bins = 0, bands = 0;
  if ((status = nc_inq_dimid(ncid, "time", &time_dim)) != NC_NOERR ||
      (status = nc_inq_dimlen(ncid, time_dim, &bins)) != NC_NOERR ||
      (status = nc_inq_dimid(ncid, "band", &band_dim)) != NC_NOERR ||
      (status = nc_inq_dimlen(ncid, band_dim, &bands)) != NC_NOERR ||
      (status = nc_inq_varid(ncid, "time", &w->time_var)) != NC_NOERR) {
    nc_close(ncid);
    return waves_complaint(path, "not a polarization file", status);
  }
  if (bands != static_cast<size_t>(kBands)) {
    nc_close(ncid);
    std::fprintf(stderr, "quorl-serve: %s: %zu bands, not %d\n",
                 escaped_text(path).c_str(), bands, kBands);
    return -1;
  }
  for (int v = 0; v < kWavesVariables; ++v) {
    int dims[NC_MAX_VAR_DIMS];
    int ndims = 0;
    if ((status = nc_inq_varid(ncid, waves_variable_name(v), &w->var[v])) !=
            NC_NOERR ||
        (status = nc_inq_varndims(ncid, w->var[v], &ndims)) != NC_NOERR ||
        ndims != 2 ||
        (status = nc_inq_vardimid(ncid, w->var[v], dims)) != NC_NOERR ||
        dims[0] != time_dim || dims[1] != band_dim) {
      nc_close(ncid);
      std::fprintf(stderr, "quorl-serve: %s: no variable %s(time, band)\n",
                   escaped_text(path).c_str(), waves_variable_name(v));
      return -1;
    }
    w->units[v] = text_attribute(ncid, w->var[v], "units");
    w->long_name[v] = text_attribute(ncid, w->var[v], "long_name");
  }
  if (nc_get_att_int(ncid, NC_GLOBAL, "frame", &w->frame) != NC_NOERR)
    w->frame = -1;
  if (nc_get_att_double(ncid, NC_GLOBAL, "averaging_seconds", &w->average_s) !=
      NC_NOERR)
    w->average_s = 0;
  if (nc_get_att_double(ncid, w->var[0], "_FillValue", &w->fill) != NC_NOERR)
    w->fill = NC_FILL_DOUBLE;
  w->ncid = ncid;
  w->bins = static_cast<long>(bins);
  return 0;
}

int read_waves_times(const waves_file& w, const char* path, long from, long n,
                     int64_t* t) {
  const netcdf_call call;
  const size_t start[1] = {static_cast<size_t>(from)};
  const size_t count[1] = {static_cast<size_t>(n)};
  std::vector<long long> v(n);
  const int status =
      nc_get_vara_longlong(w.ncid, w.time_var, start, count, v.data());
  if (status != NC_NOERR) return waves_complaint(path, "cannot read", status);
  for (long i = 0; i < n; ++i) t[i] = v[i];
  return 0;
}

int read_waves_values(const waves_file& w, const char* path, int v, long from,
                      long n, double* values) {
  const netcdf_call call;
  const size_t start[2] = {static_cast<size_t>(from), 0};
  const size_t count[2] = {static_cast<size_t>(n), kBands};
  const int status = nc_get_vara_double(w.ncid, w.var[v], start, count, values);
  if (status != NC_NOERR) return waves_complaint(path, "cannot read", status);
  return 0;
}

void close_waves(waves_file* w) {
  const netcdf_call call;
  if (w->ncid >= 0) nc_close(w->ncid);
  w->ncid = -1;
}
