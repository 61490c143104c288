// The averaging bins of the polarization view, from product files or from
// quorl-waves netCDF files, each of which is checked before it is read.
// No static state.
#include "plot/plot_bins.h"

#include <fcntl.h>
#include <netcdf.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "product/product_reader.h"
#include "product/text_check.h"
#include "product/tool_options.h"
#include "waves/polarization.h"

// What the file at path starts as: 1 a classic netCDF file, 2 an HDF5
// file (netCDF-4), 0 neither or unreadable.
static int netcdf_kind(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  unsigned char head[4] = {};
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (got != sizeof head) return 0;
  if (head[0] == 'C' && head[1] == 'D' && head[2] == 'F' &&
      (head[3] == 1 || head[3] == 2 || head[3] == 5))
    return 1;
  if (head[0] == 0x89 && head[1] == 'H' && head[2] == 'D' && head[3] == 'F')
    return 2;
  return 0;
}

int is_netcdf_file(const char* path) { return netcdf_kind(path) != 0; }

long long hdf5_stated_size(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  unsigned char b[64] = {};
  const size_t got = std::fread(b, 1, sizeof b, f);
  std::fclose(f);
  constexpr unsigned char kSignature[8] = {0x89, 'H',  'D',  'F',
                                           '\r', '\n', 0x1a, '\n'};
  if (got < 16 || std::memcmp(b, kSignature, 8) != 0) return -1;
  // Superblock versions 0 and 1 hold the sizes of addresses at byte 13
  // and the base address at 24 (28 in version 1), versions 2 and 3 at 9
  // and 12; the end-of-file address follows the base address and one
  // more address, little-endian.
  const int version = b[8];
  size_t offsets = 0;
  size_t base_at = 0;
  if (version == 0 || version == 1) {
    offsets = b[13];
    base_at = version == 0 ? 24 : 28;
  } else if (version == 2 || version == 3) {
    offsets = b[9];
    base_at = 12;
  } else {
    return -1;
  }
  if (offsets != 4 && offsets != 8) return -1;
  const size_t end_at = base_at + 2 * offsets;
  if (end_at + offsets > got) return -1;
  unsigned long long base = 0;
  unsigned long long end = 0;
  for (size_t k = 0; k < offsets; ++k) {
    base |= static_cast<unsigned long long>(b[base_at + k]) << (8 * k);
    end |= static_cast<unsigned long long>(b[end_at + k]) << (8 * k);
  }
  constexpr unsigned long long kLargest = 1ULL << 62;
  if (base >= kLargest || end >= kLargest) return -1;
  return static_cast<long long>(base + end);
}

// Complains about a netCDF failure of the file being read. Returns -1.
static int netcdf_complaint(const bin_source* s, const char* what, int status) {
  std::fprintf(stderr, "%s: %s: %s: %s\n", s->program,
               escaped_text(s->paths[s->file]).c_str(), what,
               nc_strerror(status));
  return -1;
}

// Complains that the file being read is not what quorl-waves writes:
// "what: not a polarization file of quorl-waves". Returns -1.
static int not_waves_file(const bin_source* s, const std::string& what) {
  std::fprintf(stderr, "%s: %s: %s: not a polarization file of quorl-waves\n",
               s->program, escaped_text(s->paths[s->file]).c_str(),
               what.c_str());
  return -1;
}

// Name of a netCDF type.
static const char* type_name(nc_type type) {
  switch (type) {
    case NC_BYTE:
      return "byte";
    case NC_CHAR:
      return "char";
    case NC_SHORT:
      return "short";
    case NC_INT:
      return "int";
    case NC_FLOAT:
      return "float";
    case NC_DOUBLE:
      return "double";
    case NC_UBYTE:
      return "ubyte";
    case NC_USHORT:
      return "ushort";
    case NC_UINT:
      return "uint";
    case NC_INT64:
      return "int64";
    case NC_UINT64:
      return "uint64";
    case NC_STRING:
      return "string";
    default:
      return "a user-defined type";
  }
}

// The dimensions of a variable quorl-plot reads: "time", or "time" and
// "band" or "nv".
struct expected_variable {
  const char* name;
  nc_type type;
  const char* second_dimension;  // null: the variable has time alone
};

// Finds and checks the variable v of the open file: its type, its rank,
// its dimensions by name, into *id. Returns 0, or -1 after the complaint.
static int check_variable(const bin_source* s, const expected_variable& v,
                          int* id) {
  if (nc_inq_varid(s->ncid, v.name, id) != NC_NOERR)
    return not_waves_file(s, std::string("no variable ") + v.name);
  nc_type type = NC_NAT;
  int rank = 0;
  int status = nc_inq_vartype(s->ncid, *id, &type);
  if (status == NC_NOERR) status = nc_inq_varndims(s->ncid, *id, &rank);
  if (status != NC_NOERR) return netcdf_complaint(s, v.name, status);
  const int want_rank = v.second_dimension ? 2 : 1;
  const std::string want_dims =
      v.second_dimension ? std::string("(time, ") + v.second_dimension + ")"
                         : std::string("(time)");
  if (type != v.type)
    return not_waves_file(s, std::string("variable ") + v.name + " is " +
                                 type_name(type) + ", not " +
                                 type_name(v.type));
  if (rank != want_rank)
    return not_waves_file(s, std::string("variable ") + v.name + " has " +
                                 std::to_string(rank) + " dimensions, not " +
                                 std::to_string(want_rank) + " " + want_dims);
  int dims[2] = {-1, -1};
  if ((status = nc_inq_vardimid(s->ncid, *id, dims)) != NC_NOERR)
    return netcdf_complaint(s, v.name, status);
  std::string got = "(";
  for (int k = 0; k < rank; ++k) {
    char name[NC_MAX_NAME + 1] = {};
    if ((status = nc_inq_dimname(s->ncid, dims[k], name)) != NC_NOERR)
      return netcdf_complaint(s, v.name, status);
    got += std::string(k ? ", " : "") + name;
  }
  got += ")";
  if (got != want_dims)
    return not_waves_file(s, std::string("variable ") + v.name +
                                 " has the dimensions " + got + ", not " +
                                 want_dims);
  return 0;
}

// The length of dimension name of the open file into *length. Returns 0,
// or -1 after the complaint.
static int dimension_length(const bin_source* s, const char* name,
                            size_t* length) {
  int id = -1;
  int status = nc_inq_dimid(s->ncid, name, &id);
  if (status == NC_NOERR) status = nc_inq_dimlen(s->ncid, id, length);
  if (status != NC_NOERR)
    return netcdf_complaint(s, (std::string("dimension ") + name).c_str(),
                            status);
  return 0;
}

// Checks that the global attribute name of the open file is one value of
// type. Returns 0, 1 when there is no such attribute, or -1 after the
// complaint.
static int check_attribute(const bin_source* s, const char* name,
                           nc_type want) {
  nc_type type = NC_NAT;
  size_t length = 0;
  if (nc_inq_att(s->ncid, NC_GLOBAL, name, &type, &length) != NC_NOERR)
    return 1;
  if (type != want)
    return not_waves_file(s, std::string("attribute ") + name + " is " +
                                 type_name(type) + ", not " + type_name(want));
  if (length != 1)
    return not_waves_file(s, std::string("attribute ") + name + " has " +
                                 std::to_string(length) + " values, not 1");
  return 0;
}

static int next_netcdf_bin(bin_source* s, waves_bin* bin);

// Exit statuses of the reading of a file in a probe process.
constexpr int kProbeRead = 0;                  // read to its end
constexpr int kProbeRefused = 3;               // refused, its complaint written
constexpr size_t kProbeComplaintBytes = 8192;  // kept of its complaint
// Time the probe may take: a base and a share of the file's size, at a
// rate far below any disk's, so that only a library caught in a loop
// reaches it.
constexpr unsigned kProbeBaseSeconds = 10;     // [s]
constexpr double kProbeBytesPerSecond = 10e6;  // [bytes/s]

// Reads file s->file whole, every bin with its values, in a process of
// its own, so that a damaged file on which the netCDF (HDF5) library
// itself fails, by a crash or a hang, cannot harm this one, nor one it
// cannot read make the library leak here: this process reads the file
// only after the probe read it to its end. A file the probe refused
// (the checks here, or the library's error) is refused with the
// probe's complaint. Returns 0, or -1 after the complaint.
static int probe_netcdf(const bin_source* s) {
  struct stat st;
  const double size =
      stat(s->paths[s->file], &st) == 0 ? static_cast<double>(st.st_size) : 0;
  const unsigned limit_s =
      kProbeBaseSeconds +
      static_cast<unsigned>(std::min(1e6, size / kProbeBytesPerSecond));
  int channel[2];
  if (pipe(channel) != 0) return 0;  // read here alone
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(channel[0]);
    close(channel[1]);
    return 0;
  }
  if (child == 0) {
    // The probe ends with the program; its complaint goes to this one.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // It dies by its own signals, whatever handlers the program has, and
    // by SIGALRM when it takes longer than a reading can.
    for (int sig :
         {SIGINT, SIGTERM, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM})
      std::signal(sig, SIG_DFL);
    close(channel[0]);
    dup2(channel[1], fileno(stderr));
    alarm(limit_s);
    bin_source p = *s;
    p.count = p.file + 1;
    p.values = 1;
    p.probing = 1;
    p.ncid = -1;
    p.bins = 0;
    p.next_bin = 0;
    p.chunk_first = 0;
    p.chunk_bins = 0;
    waves_bin bin;
    int status = 0;
    while ((status = next_netcdf_bin(&p, &bin)) == 1) {
    }
    std::fflush(stderr);
    _exit(status == 0 ? kProbeRead : kProbeRefused);
  }
  close(channel[1]);
  std::string complaint;
  char buffer[512];
  ssize_t got = 0;
  while ((got = read(channel[0], buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (complaint.size() < kProbeComplaintBytes)
      complaint.append(buffer, static_cast<size_t>(got));
  }
  close(channel[0]);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == kProbeRead)
    return 0;
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == kProbeRefused &&
      !complaint.empty()) {
    std::fputs(complaint.c_str(), stderr);
    return -1;
  }
  if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGALRM)
    std::fprintf(stderr,
                 "%s: %s: the netCDF library did not finish reading it in "
                 "%u s: a damaged file\n",
                 s->program, escaped_text(s->paths[s->file]).c_str(), limit_s);
  else if (WIFSIGNALED(wait_status))
    std::fprintf(stderr,
                 "%s: %s: the netCDF library ended with signal %d (%s) "
                 "reading it: a damaged file\n",
                 s->program, escaped_text(s->paths[s->file]).c_str(),
                 WTERMSIG(wait_status), strsignal(WTERMSIG(wait_status)));
  else
    std::fprintf(stderr,
                 "%s: %s: the netCDF library failed reading it (status "
                 "%d): a damaged file\n",
                 s->program, escaped_text(s->paths[s->file]).c_str(),
                 WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1);
  return -1;
}

// Opens netCDF file s->file and checks that quorl-waves wrote it: its
// variables, its frame and bin, which must be those of the files before.
// The first pass (values 0) reads each file in a probe process first.
// Returns 0, or -1 after the complaint.
static int open_netcdf(bin_source* s) {
  const char* path = s->paths[s->file];
  // quorl-waves writes netCDF-4; the classic formats' headers are not
  // given to the library to read.
  if (netcdf_kind(path) == 1) {
    s->ncid = -1;
    return not_waves_file(s,
                          "a classic netCDF file, not netCDF-4 (HDF5) as "
                          "quorl-waves writes");
  }
  // A file shorter than its superblock says is not given to the library.
  struct stat st;
  const long long stated = hdf5_stated_size(path);
  if (stated > 0 && stat(path, &st) == 0 &&
      static_cast<long long>(st.st_size) < stated) {
    s->ncid = -1;
    std::fprintf(stderr,
                 "%s: %s: cut short: %lld bytes of the %lld its HDF5 "
                 "superblock gives (a copy or transfer that did not "
                 "finish?)\n",
                 s->program, escaped_text(path).c_str(),
                 static_cast<long long>(st.st_size), stated);
    return -1;
  }
  if (!s->values && !s->probing && probe_netcdf(s) != 0) {
    s->ncid = -1;
    return -1;
  }
  int status = nc_open(path, NC_NOWRITE, &s->ncid);
  if (status != NC_NOERR) {
    s->ncid = -1;
    return netcdf_complaint(s, "cannot open", status);
  }
  const expected_variable vars[] = {
      {"time", NC_INT64, nullptr},     {"time_bnds", NC_INT64, "nv"},
      {"n_entries", NC_INT, "band"},   {"trace", NC_DOUBLE, "band"},
      {"stokes_i", NC_DOUBLE, "band"}, {"stokes_q", NC_DOUBLE, "band"},
      {"stokes_u", NC_DOUBLE, "band"}, {"stokes_v", NC_DOUBLE, "band"}};
  int* const ids[] = {&s->var_time,      &s->var_bounds,    &s->var_count,
                      &s->var_trace,     &s->var_stokes[0], &s->var_stokes[1],
                      &s->var_stokes[2], &s->var_stokes[3]};
  for (size_t k = 0; k < sizeof vars / sizeof vars[0]; ++k)
    if (check_variable(s, vars[k], ids[k]) != 0) return -1;
  size_t bins = 0;
  size_t bands = 0;
  size_t bounds = 0;
  if (dimension_length(s, "time", &bins) != 0 ||
      dimension_length(s, "band", &bands) != 0 ||
      dimension_length(s, "nv", &bounds) != 0)
    return -1;
  if (bands != kBands)
    return not_waves_file(s, "dimension band has " + std::to_string(bands) +
                                 " values, not the 27 bands");
  if (bounds != 2)
    return not_waves_file(s, "dimension nv has " + std::to_string(bounds) +
                                 " values, not 2 (the start and end of a "
                                 "bin)");
  if (stat(path, &st) != 0) {
    std::fprintf(stderr, "%s: %s: cannot read: %s\n", s->program,
                 escaped_text(path).c_str(), std::strerror(errno));
    return -1;
  }
  const long long size = static_cast<long long>(st.st_size);
  if (bins > static_cast<unsigned long long>(size / kLeastBinBytes)) {
    std::fprintf(stderr,
                 "%s: %s: declares %llu bins, more than its %lld bytes can "
                 "hold (at least %lld bytes a bin): a damaged file\n",
                 s->program, escaped_text(path).c_str(),
                 static_cast<unsigned long long>(bins), size, kLeastBinBytes);
    return -1;
  }
  const int has_frame = check_attribute(s, "frame", NC_INT);
  const int has_average = check_attribute(s, "averaging_seconds", NC_DOUBLE);
  if (has_frame < 0 || has_average < 0) return -1;
  if (has_frame || has_average) {
    std::fprintf(stderr,
                 "%s: %s: no frame or averaging_seconds attribute: not a "
                 "polarization file of quorl-waves\n",
                 s->program, escaped_text(path).c_str());
    return -1;
  }
  int frame = 0;
  double average_s = 0;
  if ((status = nc_get_att_int(s->ncid, NC_GLOBAL, "frame", &frame)) !=
          NC_NOERR ||
      (status = nc_get_att_double(s->ncid, NC_GLOBAL, "averaging_seconds",
                                  &average_s)) != NC_NOERR)
    return netcdf_complaint(s, "cannot read its attributes", status);
  if (frame != kFrameDespun && frame != kFrameSr2)
    return not_waves_file(s, "attribute frame is " + std::to_string(frame) +
                                 ", not a de-spun frame (1 or 2)");
  if (!(average_s == 0.0 ||
        (average_s >= kAverageMin && average_s <= kAverageMax))) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "attribute averaging_seconds is %g, not 0 or %g-%g s",
                  average_s, kAverageMin, kAverageMax);
    return not_waves_file(s, text);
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

// Checks the times of bin i of the chunk (bin s->next_bin of the file):
// within the years drawn, within its bounds, the bounds in order (apart
// only in bins of more than 0 s), and after the bin before it. Returns 0,
// or -1 after the complaint.
static int check_bin_times(bin_source* s, long i) {
  const long long t = s->time[i];
  const long long a = s->bounds[2 * i];
  const long long b = s->bounds[2 * i + 1];
  const long k = s->next_bin;
  const char* path = s->paths[s->file];
  for (long long v : {t, a, b}) {
    if (v < 0 || v > kLatestBinMs) {
      std::fprintf(stderr,
                   "%s: %s: bin %ld: time %lld ms outside 1970-9999, which "
                   "the picture can draw (variables time, time_bnds)\n",
                   s->program, escaped_text(path).c_str(), k, v);
      return -1;
    }
  }
  const int reversed = a > b || (a == b && s->average_s > 0);
  const int outside = t < a || t > b;
  const int before = a < s->last_end_ms;
  if (!reversed && !outside && !before) {
    s->last_end_ms = b;
    return 0;
  }
  char at[40];
  char end[40];
  format_iso_ms(a, at, sizeof at);
  format_iso_ms(b, end, sizeof end);
  if (reversed) {
    std::fprintf(stderr,
                 "%s: %s: bin %ld: time_bnds from %s to %s: its start is not "
                 "before its end\n",
                 s->program, escaped_text(path).c_str(), k, at, end);
  } else if (outside) {
    char centre[40];
    format_iso_ms(t, centre, sizeof centre);
    std::fprintf(stderr,
                 "%s: %s: bin %ld: time %s outside its time_bnds, %s to %s\n",
                 s->program, escaped_text(path).c_str(), k, centre, at, end);
  } else {
    char last[40];
    format_iso_ms(s->last_end_ms, last, sizeof last);
    std::fprintf(stderr,
                 "%s: %s: bin %ld starts at %s, before the end of the bin "
                 "before it (%s): the bins are not in time order (give the "
                 "files in time order)\n",
                 s->program, escaped_text(path).c_str(), k, at, last);
  }
  return -1;
}

// Reads the chunk of bins from s->next_bin of the open netCDF file.
// Returns 0, or -1 after the complaint.
static int read_netcdf_chunk(bin_source* s) {
  const long n = std::min(kNetcdfBinChunk, s->bins - s->next_bin);
  const size_t start[2] = {static_cast<size_t>(s->next_bin), 0};
  const size_t bands[2] = {static_cast<size_t>(n), kBands};
  const size_t pairs[2] = {static_cast<size_t>(n), 2};
  const size_t cells = static_cast<size_t>(n) * kBands;
  s->time.resize(static_cast<size_t>(n));
  s->bounds.resize(static_cast<size_t>(n) * 2);
  s->entries.resize(cells);
  const char* what = "time";
  int status =
      nc_get_vara_longlong(s->ncid, s->var_time, start, bands, s->time.data());
  if (status == NC_NOERR) {
    what = "time_bnds";
    status = nc_get_vara_longlong(s->ncid, s->var_bounds, start, pairs,
                                  s->bounds.data());
  }
  if (status == NC_NOERR) {
    what = "n_entries";
    status =
        nc_get_vara_int(s->ncid, s->var_count, start, bands, s->entries.data());
  }
  if (status == NC_NOERR && s->values) {
    constexpr const char* kNames[kStokes] = {"stokes_i", "stokes_q", "stokes_u",
                                             "stokes_v"};
    s->trace.resize(cells);
    what = "trace";
    status = nc_get_vara_double(s->ncid, s->var_trace, start, bands,
                                s->trace.data());
    for (int k = 0; k < kStokes && status == NC_NOERR; ++k) {
      s->stokes[k].resize(cells);
      what = kNames[k];
      status = nc_get_vara_double(s->ncid, s->var_stokes[k], start, bands,
                                  s->stokes[k].data());
    }
  }
  if (status != NC_NOERR) {
    std::fprintf(stderr, "%s: %s: cannot read %s: %s\n", s->program,
                 escaped_text(s->paths[s->file]).c_str(), what,
                 nc_strerror(status));
    return -1;
  }
  for (size_t k = 0; k < cells; ++k) {
    if (s->entries[k] >= 0) continue;
    std::fprintf(stderr,
                 "%s: %s: bin %ld band %d: n_entries is %d, not a count\n",
                 s->program, escaped_text(s->paths[s->file]).c_str(),
                 s->next_bin + static_cast<long>(k / kBands),
                 static_cast<int>(k % kBands), s->entries[k]);
    return -1;
  }
  s->chunk_first = s->next_bin;
  s->chunk_bins = n;
  return 0;
}

// 1 when x is a value to take: finite and not the fill value.
static int usable(double x) { return std::isfinite(x) && x != kWaveFill; }

// Fills band b of bin with the trace and the Stokes parameters in v
// (v[kParTrace] .. v[kParStokesV]) when its count reaches the minimum and
// they are usable, else with kWaveFill.
static void take_band(waves_bin* bin, int b, int count, int min_entries,
                      double* v) {
  bin->entries[b] = count;
  int taken = count > 0 && count >= min_entries;
  for (int k = kParTrace; k <= kParStokesV && taken; ++k) taken = usable(v[k]);
  if (!taken) {
    bin->trace[b] = kWaveFill;
    for (int k = 0; k < kStokes; ++k) bin->stokes[b][k] = kWaveFill;
    return;
  }
  bin->trace[b] = v[kParTrace];
  for (int k = 0; k < kStokes; ++k) bin->stokes[b][k] = v[kParStokesI + k];
}

// The next bin of the netCDF files. Returns 1, 0 after the last, or -1.
// (The probe reads one file with it.)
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
  const long i = s->next_bin - s->chunk_first;
  if (check_bin_times(s, i) != 0) return -1;
  ++s->next_bin;
  bin->time_ms = s->time[i];
  bin->start_ms = s->bounds[2 * i];
  bin->end_ms = s->bounds[2 * i + 1];
  int most = 0;
  for (int b = 0; b < kBands; ++b)
    most = std::max(most, s->entries[static_cast<size_t>(i) * kBands + b]);
  bin->short_bin = most < s->min_entries;
  s->entries_used += most;
  if (!s->values) return 1;
  for (int b = 0; b < kBands; ++b) {
    const size_t k = static_cast<size_t>(i) * kBands + b;
    double v[kWaveParameters];
    v[kParTrace] = s->trace[k];
    for (int j = 0; j < kStokes; ++j) v[kParStokesI + j] = s->stokes[j][k];
    take_band(bin, b, s->entries[k], s->min_entries, v);
  }
  return 1;
}

// The bin of a closed group: its times and, when values are read, the
// analysis of each band that averaged a matrix.
static void group_bin(const bin_source* s, const wave_group& g,
                      waves_bin* bin) {
  bin->time_ms = g.time_ms;
  bin->start_ms = g.start_ms;
  bin->end_ms = g.end_ms;
  bin->short_bin = g.entries < s->min_entries;
  if (!s->values) return;
  for (int b = 0; b < kBands; ++b) {
    double v[kWaveParameters];
    if (g.count[b] > 0 && g.count[b] >= s->min_entries) {
      analyse_band(g.mean[b], v);
    } else {
      for (double& x : v) x = kWaveFill;
    }
    take_band(bin, b, g.count[b], s->min_entries, v);
  }
}

// The next bin of the product files. Returns 1, 0 after the last, or -1.
static int next_product_bin(bin_source* s, waves_bin* bin) {
  wave_group done;
  product_entry e;
  while (!s->finished) {
    // This also holds just after a file is opened, when both counters are 0, and so triggers its
    // first read. A chunk of 0 entries marks the end of the file.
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
        // The last group has no later entry to close it, so it is closed here. finished is set
        // first, so the call after this one returns 0. Groups are not restarted between files, so
        // one may span two of them.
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
    // With values 0 only the header of e is filled; start_grouping was given the same flag.
    if (s->values)
      decode_entry_bytes(p, &e);
    else
      decode_entry_header(p, &e);
    const entry_place place = {s->file, s->stream.first_entry + i};
    // next_entry is already past e when a closed group is returned, so the next call goes on with
    // the entry after it.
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
  s->last_end_ms = -1;
  s->probing = 0;
  s->entries_used = 0;
  start_grouping(&s->groups, average_s, kFrameFirstDespun, values);
  if (!netcdf) return 0;
  if (count == 0) return 0;
  return open_netcdf(s);
}

// On 0 or -1 *bin is left untouched; with values 0 only its three times are written.
int next_bin(bin_source* s, waves_bin* bin) {
  return s->netcdf ? next_netcdf_bin(s, bin) : next_product_bin(s, bin);
}

// The reference points into s and lives no longer than it. Reading netCDF bins adds nothing to
// these counts.
const group_counts& bin_group_counts(const bin_source& s) {
  return s.groups.counts;
}

// Resetting both marks makes a second call harmless.
void close_bins(bin_source* s) {
  if (s->stream_open) close_product_stream(&s->stream);
  s->stream_open = 0;
  if (s->ncid >= 0) nc_close(s->ncid);
  s->ncid = -1;
}
