// Fuzz target of quorl-plot's reader of quorl-waves' netCDF files. The
// whole input is the bytes of one file, written to a file in a private
// directory (HDF5 does not open a memfd by its /proc name) and opened
// there by libnetcdf. Its bins are read twice, as quorl-plot reads them:
// times and entries alone, then with their values; each bin read is laid
// out on the picture's time axis as the view lays it out. What the reader
// lets through must keep its promises: the bins' times within the years
// drawn, within their bounds and in order, the same bins in both passes,
// a band either taken with finite values or filled, and every bin in the
// panel's pixel columns.
//
// quorl-plot reads each file first in a probe process forked off (see
// plot_bins): a failure of the netCDF or HDF5 library there is what the
// probe is for, so in that process a sanitizer's report ends it with a
// status of its own (which the reader takes as the library's failure)
// instead of the fuzzer's record of a finding.
//
// Static state: the file's name and its directory, made once.
#include <fcntl.h>
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "plot/plot_bins.h"
#include "plot/plot_layout.h"
#include "product/entry_times.h"
#include "waves/polarization.h"

static struct {
  char dir[64];   // private directory, in memory where /dev/shm is
  char path[80];  // the netCDF file in it
} waves;

// Removes the file and its directory at exit.
static void remove_waves_file() {
  unlink(waves.path);
  rmdir(waves.dir);
}

// In a probe process: a sanitizer's report ends it, unrecorded.
static void end_probe() { _exit(99); }
static void in_probe() { __sanitizer_set_death_callback(end_probe); }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (pthread_atfork(nullptr, nullptr, in_probe) != 0) std::abort();
  std::snprintf(waves.dir, sizeof waves.dir, "%s",
                access("/dev/shm", W_OK) == 0 ? "/dev/shm/fuzz-waves-XXXXXX"
                                              : "/tmp/fuzz-waves-XXXXXX");
  if (!mkdtemp(waves.dir)) std::abort();
  std::snprintf(waves.path, sizeof waves.path, "%s/w.nc", waves.dir);
  std::atexit(remove_waves_file);
  return 0;
}

// Reads every bin of the file with values 0 or 1 into times (start,
// centre, end of each), its bin into *average_s. Returns 0 when the file
// was read to its end, -1 after a complaint.
static int read_all(int values, std::vector<int64_t>* times,
                    double* average_s) {
  char* paths[1] = {waves.path};
  bin_source s;
  int status = open_bins("fuzz", 1, paths, 1, 16, 4, values, &s);
  waves_bin bin;
  int64_t last_end = -1;
  while (status == 0 && (status = next_bin(&s, &bin)) == 1) {
    status = 0;
    require(bin.start_ms >= 0 && bin.end_ms <= kLatestBinMs,
            "bin times within the years drawn");
    require(bin.start_ms <= bin.time_ms && bin.time_ms <= bin.end_ms,
            "bin centre within its bounds");
    require(bin.start_ms >= last_end, "bins in time order");
    last_end = bin.end_ms;
    times->push_back(bin.start_ms);
    times->push_back(bin.time_ms);
    times->push_back(bin.end_ms);
    for (int b = 0; values && b < kBands; ++b) {
      if (bin.trace[b] == kWaveFill) continue;
      require(bin.entries[b] >= 4, "a band taken averaged enough entries");
      require(std::isfinite(bin.trace[b]), "a band taken has a finite trace");
      for (int k = 0; k < kStokes; ++k)
        require(std::isfinite(bin.stokes[b][k]),
                "a band taken has finite Stokes parameters");
    }
  }
  *average_s = s.average_s;
  close_bins(&s);
  return status < 0 ? -1 : 0;
}

// Lays the bins out as the view does on a panel of 920 pixel columns.
static void lay_out(const std::vector<int64_t>& times, double average_s) {
  const int n = static_cast<int>(times.size() / 3);
  if (n == 0) return;
  std::vector<int64_t> centres;
  for (int i = 0; i < n; ++i) centres.push_back(times[3 * i + 1]);
  double t0 = static_cast<double>(times[0]);
  double t1 = static_cast<double>(times[3 * n - 1]);
  double cadence = 0;
  if (average_s == 0.0) {
    cadence = cadence_ms(centres.data(), n, 1000);
    t0 = column_of(centres.data(), n, 0, cadence).left_ms;
    t1 = column_of(centres.data(), n, n - 1, cadence).right_ms;
  }
  require(t1 > t0, "a time axis of some length");
  constexpr int kX0 = 90;
  constexpr int kX1 = 1010;
  for (int i = 0; i < n; ++i) {
    plot_column span = {static_cast<double>(times[3 * i]),
                        static_cast<double>(times[3 * i + 2])};
    if (average_s == 0.0) span = column_of(centres.data(), n, i, cadence);
    int first = 0;
    int last = 0;
    span_columns(span.left_ms, span.right_ms, static_cast<double>(centres[i]),
                 t0, t1, kX0, kX1, &first, &last);
    require(kX0 <= first && first < last && last <= kX1,
            "every bin in the panel's columns");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = open(waves.path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) ||
      close(fd) != 0)
    std::abort();
  // The reader's complaints are not wanted; the sanitizers' reports stay
  // on the real standard error.
  FILE* saved = stderr;
  FILE* sink = std::fopen("/dev/null", "w");
  if (!sink) std::abort();
  stderr = sink;
  std::vector<int64_t> times;
  std::vector<int64_t> again;
  double average_s = 0;
  double again_s = 0;
  const int first = read_all(0, &times, &average_s);
  const int second = first == 0 ? read_all(1, &again, &again_s) : -1;
  stderr = saved;
  std::fclose(sink);
  if (first != 0) return 0;
  // The values of a bin may be damaged where its times are not.
  if (second == 0) require(again == times, "the same bins in both passes");
  lay_out(times, average_s);
  return 0;
}
