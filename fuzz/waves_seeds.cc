// Writes the seed corpus of fuzz_waves_file: small netCDF files of the
// variables and attributes quorl-plot reads in quorl-waves' files, one of
// bins of 16 s and one of every entry alone, as netCDF-4 (HDF5), which
// quorl-waves writes and quorl-plot alone reads.
//   waves_seeds DIR
#include <netcdf.h>

#include <cstdio>
#include <string>
#include <vector>

constexpr int kSeedBands = 27;

// Writes a file of bins bins of average_s seconds in format. Returns 0,
// or 1 after a complaint.
static int write_seed(const std::string& path, int format, double average_s,
                      int bins) {
  int nc = -1;
  int status = nc_create(path.c_str(), format | NC_CLOBBER, &nc);
  int time = -1, band = -1, nv = -1;
  if (status == NC_NOERR) status = nc_def_dim(nc, "time", bins, &time);
  if (status == NC_NOERR) status = nc_def_dim(nc, "band", kSeedBands, &band);
  if (status == NC_NOERR) status = nc_def_dim(nc, "nv", 2, &nv);
  const char* names[] = {"time",     "time_bnds", "n_entries", "trace",
                         "stokes_i", "stokes_q",  "stokes_u",  "stokes_v"};
  int ids[8] = {};
  for (int k = 0; k < 8 && status == NC_NOERR; ++k) {
    const nc_type type = k < 2 ? NC_INT64 : k == 2 ? NC_INT : NC_DOUBLE;
    const int dims[2] = {time, k == 1 ? nv : band};
    status = nc_def_var(nc, names[k], type, k == 0 ? 1 : 2, dims, &ids[k]);
  }
  const int frame = 2;
  if (status == NC_NOERR)
    status = nc_put_att_int(nc, NC_GLOBAL, "frame", NC_INT, 1, &frame);
  if (status == NC_NOERR)
    status = nc_put_att_double(nc, NC_GLOBAL, "averaging_seconds", NC_DOUBLE, 1,
                               &average_s);
  if (status == NC_NOERR) status = nc_enddef(nc);
  std::vector<long long> t, bounds;
  std::vector<int> entries;
  std::vector<double> values[5];
  const long long step = average_s > 0 ? 16000 : 1030;
  for (int i = 0; i < bins; ++i) {
    const long long start = 983404800000LL + i * step;
    t.push_back(average_s > 0 ? start + step / 2 : start);
    bounds.push_back(start);
    bounds.push_back(average_s > 0 ? start + step : start);
    for (int b = 0; b < kSeedBands; ++b) {
      entries.push_back(average_s > 0 ? 16 : 1);
      values[0].push_back(3.0 + b);
      values[1].push_back(2.0 + b);
      values[2].push_back(0.5);
      values[3].push_back(-0.25 * i);
      values[4].push_back(b % 2 ? 1.5 : -1.5);
    }
  }
  if (status == NC_NOERR) status = nc_put_var_longlong(nc, ids[0], t.data());
  if (status == NC_NOERR)
    status = nc_put_var_longlong(nc, ids[1], bounds.data());
  if (status == NC_NOERR) status = nc_put_var_int(nc, ids[2], entries.data());
  for (int k = 0; k < 5 && status == NC_NOERR; ++k)
    status = nc_put_var_double(nc, ids[3 + k], values[k].data());
  if (nc >= 0) nc_close(nc);
  if (status == NC_NOERR) return 0;
  std::fprintf(stderr, "waves_seeds: %s: %s\n", path.c_str(),
               nc_strerror(status));
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: waves_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  int bad = 0;
  bad |= write_seed(dir + "/bins16.nc", NC_NETCDF4, 16, 3);
  bad |= write_seed(dir + "/alone.nc", NC_NETCDF4, 0, 4);
  return bad;
}
