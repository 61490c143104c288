// The averaging bins of the polarization view, from product files or from
// quorl-waves netCDF files. No static state.
#include "plot/plot_bins.h"

#include <netcdf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "product/product_reader.h"
#include "product/text_check.h"
#include "waves/polarization.h"

int is_netcdf_file(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  unsigned char head[4] = {};
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (got != sizeof head) return 0;
  const int classic = head[0] == 'C' && head[1] == 'D' && head[2] == 'F' &&
                      (head[3] == 1 || head[3] == 2 || head[3] == 5);
  const int hdf5 =
      head[0] == 0x89 && head[1] == 'H' && head[2] == 'D' && head[3] == 'F';
  return classic || hdf5;
}

// Complains about a netCDF failure of the file being read. Returns -1.
static int netcdf_complaint(const bin_source* s, const char* what, int status) {
  std::fprintf(stderr, "%s: %s: %s: %s\n", s->program,
               escaped_text(s->paths[s->file]).c_str(), what,
               nc_strerror(status));
  return -1;
}

// Opens netCDF file s->file and checks that quorl-waves wrote it: its
// variables, its frame and bin, which must be those of the files before.
// Returns 0, or -1 after the complaint.
static int open_netcdf(bin_source* s) {
  const char* path = s->paths[s->file];
  int status = nc_open(path, NC_NOWRITE, &s->ncid);
  if (status != NC_NOERR) {
    s->ncid = -1;
    return netcdf_complaint(s, "cannot open", status);
  }
  struct {
    const char* name;
    int* id;
  } const vars[] = {{"time", &s->var_time},
                    {"time_bnds", &s->var_bounds},
                    {"n_entries", &s->var_count},
                    {"trace", &s->var_trace},
                    {"ellipticity_spin_plane", &s->var_ellipticity},
                    {"dop_spin_plane", &s->var_dop}};
  for (const auto& v : vars) {
    if (nc_inq_varid(s->ncid, v.name, v.id) != NC_NOERR) {
      std::fprintf(stderr,
                   "%s: %s: no variable %s: not a polarization file of "
                   "quorl-waves\n",
                   s->program, escaped_text(path).c_str(), v.name);
      return -1;
    }
  }
  int time_dim = 0;
  size_t bins = 0;
  int frame = 0;
  double average_s = 0;
  if ((status = nc_inq_dimid(s->ncid, "time", &time_dim)) != NC_NOERR ||
      (status = nc_inq_dimlen(s->ncid, time_dim, &bins)) != NC_NOERR)
    return netcdf_complaint(s, "time", status);
  if (nc_get_att_int(s->ncid, NC_GLOBAL, "frame", &frame) != NC_NOERR ||
      nc_get_att_double(s->ncid, NC_GLOBAL, "averaging_seconds", &average_s) !=
          NC_NOERR) {
    std::fprintf(stderr,
                 "%s: %s: no frame or averaging_seconds attribute: not a "
                 "polarization file of quorl-waves\n",
                 s->program, escaped_text(path).c_str());
    return -1;
  }
  if (s->file > 0 && (frame != s->frame || average_s != s->average_s)) {
    std::fprintf(stderr,
                 "%s: %s: frame %d in bins of %g s, not frame %d in bins of "
                 "%g s as %s\n",
                 s->program, escaped_text(path).c_str(), frame, average_s,
                 s->frame, s->average_s, escaped_text(s->paths[0]).c_str());
    return -1;
  }
  s->frame = frame;
  s->average_s = average_s;
  s->bins = static_cast<long>(bins);
  s->next_bin = 0;
  s->chunk_first = 0;
  s->chunk_bins = 0;
  return 0;
}

// Reads the chunk of bins from s->next_bin of the open netCDF file.
// Returns 0, or -1 after the complaint.
static int read_netcdf_chunk(bin_source* s) {
  const long n = std::min(kNetcdfBinChunk, s->bins - s->next_bin);
  const size_t start[2] = {static_cast<size_t>(s->next_bin), 0};
  const size_t bands[2] = {static_cast<size_t>(n), kBands};
  const size_t pairs[2] = {static_cast<size_t>(n), 2};
  s->time.resize(static_cast<size_t>(n));
  s->bounds.resize(static_cast<size_t>(n) * 2);
  int status =
      nc_get_vara_longlong(s->ncid, s->var_time, start, bands, s->time.data());
  if (status == NC_NOERR)
    status = nc_get_vara_longlong(s->ncid, s->var_bounds, start, pairs,
                                  s->bounds.data());
  if (status == NC_NOERR && s->values) {
    const size_t cells = static_cast<size_t>(n) * kBands;
    s->entries.resize(cells);
    s->trace.resize(cells);
    s->ellipticity.resize(cells);
    s->dop.resize(cells);
    status =
        nc_get_vara_int(s->ncid, s->var_count, start, bands, s->entries.data());
    if (status == NC_NOERR)
      status = nc_get_vara_double(s->ncid, s->var_trace, start, bands,
                                  s->trace.data());
    if (status == NC_NOERR)
      status = nc_get_vara_double(s->ncid, s->var_ellipticity, start, bands,
                                  s->ellipticity.data());
    if (status == NC_NOERR)
      status =
          nc_get_vara_double(s->ncid, s->var_dop, start, bands, s->dop.data());
  }
  if (status != NC_NOERR) return netcdf_complaint(s, "cannot read", status);
  s->chunk_first = s->next_bin;
  s->chunk_bins = n;
  return 0;
}

// The next bin of the netCDF files. Returns 1, 0 after the last, or -1.
static int next_netcdf_bin(bin_source* s, waves_bin* bin) {
  while (s->ncid < 0 || s->next_bin >= s->bins) {
    if (s->ncid >= 0) {
      nc_close(s->ncid);
      s->ncid = -1;
      ++s->file;
    }
    if (s->file >= s->count) return 0;
    if (open_netcdf(s) != 0) return -1;
  }
  if (s->next_bin >= s->chunk_first + s->chunk_bins &&
      read_netcdf_chunk(s) != 0)
    return -1;
  const long i = s->next_bin++ - s->chunk_first;
  bin->time_ms = s->time[i];
  bin->start_ms = s->bounds[2 * i];
  bin->end_ms = s->bounds[2 * i + 1];
  if (!s->values) return 1;
  int most = 0;
  for (int b = 0; b < kBands; ++b) {
    const size_t k = static_cast<size_t>(i) * kBands + b;
    const int shown = s->entries[k] >= s->min_entries;
    bin->entries[b] = s->entries[k];
    bin->trace[b] = shown ? s->trace[k] : kWaveFill;
    bin->ellipticity[b] = shown ? s->ellipticity[k] : kWaveFill;
    bin->dop[b] = shown ? s->dop[k] : kWaveFill;
    most = std::max(most, s->entries[k]);
  }
  s->entries_used += most;
  return 1;
}

// The bin of a closed group: its times and, when values are read, the
// analysis of each band that averaged a matrix.
static void group_bin(const bin_source* s, const wave_group& g,
                      waves_bin* bin) {
  bin->time_ms = g.time_ms;
  bin->start_ms = g.start_ms;
  bin->end_ms = g.end_ms;
  if (!s->values) return;
  for (int b = 0; b < kBands; ++b) {
    double v[kWaveParameters];
    if (g.count[b] > 0 && g.count[b] >= s->min_entries) {
      analyse_band(g.mean[b], v);
    } else {
      for (double& x : v) x = kWaveFill;
    }
    bin->trace[b] = v[kParTrace];
    bin->ellipticity[b] = v[kParEllipticitySpinPlane];
    bin->dop[b] = v[kParDopSpinPlane];
    bin->entries[b] = g.count[b];
  }
}

// The next bin of the product files. Returns 1, 0 after the last, or -1.
static int next_product_bin(bin_source* s, waves_bin* bin) {
  wave_group done;
  product_entry e;
  while (!s->finished) {
    if (s->stream_open && s->next_entry >= s->chunk_entries) {
      s->chunk_entries = read_product_chunk(s->program, &s->stream);
      s->next_entry = 0;
      if (s->chunk_entries < 0) return -1;
      if (s->chunk_entries == 0) {
        close_product_stream(&s->stream);
        s->stream_open = 0;
        ++s->file;
      }
      continue;
    }
    if (!s->stream_open) {
      if (s->file >= s->count) {
        s->finished = 1;
        if (!finish_grouping(&s->groups, &done)) return 0;
        group_bin(s, done, bin);
        return 1;
      }
      if (open_product_stream(s->program, s->paths[s->file], &s->stream) != 0)
        return -1;
      s->stream_open = 1;
      s->chunk_entries = 0;
      s->next_entry = 0;
      continue;
    }
    const long i = s->next_entry++;
    const uint8_t* p = s->stream.chunk.data() + i * kEntryBytes;
    if (s->values)
      decode_entry_bytes(p, &e);
    else
      decode_entry_header(p, &e);
    const entry_place place = {s->file, s->stream.first_entry + i};
    if (add_group_entry(&s->groups, e, place, &done)) {
      group_bin(s, done, bin);
      return 1;
    }
  }
  return 0;
}

int open_bins(const char* program, int count, char** paths, int netcdf,
              double average_s, int min_entries, int values, bin_source* s) {
  s->program = program;
  s->count = count;
  s->paths = paths;
  s->netcdf = netcdf;
  s->values = values;
  s->average_s = average_s;
  s->min_entries = min_entries;
  s->frame = kFrameFirstDespun;
  s->file = 0;
  s->stream_open = 0;
  s->next_entry = 0;
  s->chunk_entries = 0;
  s->finished = 0;
  s->ncid = -1;
  s->bins = 0;
  s->next_bin = 0;
  s->chunk_first = 0;
  s->chunk_bins = 0;
  s->entries_used = 0;
  start_grouping(&s->groups, average_s, kFrameFirstDespun, values);
  if (!netcdf) return 0;
  if (count == 0) return 0;
  return open_netcdf(s);
}

int next_bin(bin_source* s, waves_bin* bin) {
  return s->netcdf ? next_netcdf_bin(s, bin) : next_product_bin(s, bin);
}

const group_counts& bin_group_counts(const bin_source& s) {
  return s.groups.counts;
}

void close_bins(bin_source* s) {
  if (s->stream_open) close_product_stream(&s->stream);
  s->stream_open = 0;
  if (s->ncid >= 0) nc_close(s->ncid);
  s->ncid = -1;
}
