// The catalog built from the batch output directories: their manifests
// read by column name (the batch's own reader), their product files
// checked by the product tools' reader, their polarization files opened
// through serve_waves. A day's file is looked through once for as long as
// it stays the same file; a newer catalog takes the looks of the older.
#include "serve/serve_catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "batch/batch_manifest.h"
#include "product/entry_times.h"
#include "product/product_reader.h"
#include "product/text_check.h"
#include "product/tool_options.h"
#include "serve/serve_waves.h"

constexpr long kScanEntries = 256;     // entries read at once in a scan
constexpr unsigned kLookThreads = 8;   // threads of a first look
constexpr int kCadenceEntries = 4096;  // first entries of the cadence

int identity_of_fd(int fd, file_identity* id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  id->device = st.st_dev;
  id->inode = st.st_ino;
  id->size = st.st_size;
  id->mtime_ns =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return 0;
}

// The identity of the regular file at path. Returns 0, or -1 when there
// is none (or it is not a regular file).
static int identity_of_path(const std::string& path, file_identity* id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  id->device = st.st_dev;
  id->inode = st.st_ino;
  id->size = st.st_size;
  id->mtime_ns =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return 0;
}

int same_identity(const file_identity& a, const file_identity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime_ns == b.mtime_ns;
}

int scan_product(int fd, const char* path, day_scan* scan) {
  if (identity_of_fd(fd, &scan->id) != 0) {
    std::fprintf(stderr, "quorl-serve: %s: cannot read: %s\n",
                 escaped_text(path).c_str(), std::strerror(errno));
    return -1;
  }
  if (check_product_size("quorl-serve", path,
                         static_cast<uint64_t>(scan->id.size)) != 0)
    return -1;
  scan->records = static_cast<long>(scan->id.size / kEntryBytes);
  scan->timed = 0;
  scan->t_min = scan->t_max = 0;
  scan->ascending = 1;
  scan->cadence_ms = 0;
  scan->frame = -1;
  scan->average_s = 0;
  scan->fill = 0;
  std::vector<uint8_t> bytes(kScanEntries * kEntryBytes);
  std::vector<int64_t> first_times;
  int64_t last = 0;
  product_entry e;
  for (long at = 0; at < scan->records; at += kScanEntries) {
    const long n = std::min(kScanEntries, scan->records - at);
    const size_t want = static_cast<size_t>(n) * kEntryBytes;
    const ssize_t got =
        pread(fd, bytes.data(), want, static_cast<off_t>(at) * kEntryBytes);
    if (got != static_cast<ssize_t>(want)) {
      std::fprintf(stderr, "quorl-serve: %s: cannot read: %s\n",
                   escaped_text(path).c_str(),
                   got < 0 ? std::strerror(errno) : "cut short");
      return -1;
    }
    if (check_product_entries("quorl-serve", path, at, bytes.data(), n) != 0)
      return -1;
    for (long i = 0; i < n; ++i) {
      decode_entry_header(bytes.data() + i * kEntryBytes, &e);
      if (!entry_has_time(e)) {
        scan->ascending = 0;
        continue;
      }
      const int64_t t = entry_time_ms(e);
      if (scan->timed == 0) {
        scan->t_min = scan->t_max = t;
      } else {
        if (t < last) scan->ascending = 0;
        scan->t_min = std::min(scan->t_min, t);
        scan->t_max = std::max(scan->t_max, t);
      }
      last = t;
      ++scan->timed;
      if (static_cast<int>(first_times.size()) < kCadenceEntries)
        first_times.push_back(t);
    }
  }
  std::sort(first_times.begin(), first_times.end());
  scan->cadence_ms =
      cadence_ms(first_times.data(), static_cast<int>(first_times.size()), 0);
  return 0;
}

int scan_waves(const char* path, day_scan* scan) {
  waves_file w;
  if (identity_of_path(path, &scan->id) != 0) {
    std::fprintf(stderr, "quorl-serve: %s: cannot open\n",
                 escaped_text(path).c_str());
    return -1;
  }
  if (open_waves(path, &w) != 0) return -1;
  scan->records = w.bins;
  scan->timed = w.bins;
  scan->ascending = 1;
  scan->t_min = scan->t_max = 0;
  scan->cadence_ms = w.average_s * 1000;
  scan->frame = w.frame;
  scan->average_s = w.average_s;
  scan->units.assign(w.units, w.units + kWavesVariables);
  scan->long_names.assign(w.long_name, w.long_name + kWavesVariables);
  scan->fill = w.fill;
  std::vector<int64_t> t(kWavesSlabBins);
  int64_t last = 0;
  for (long at = 0; at < w.bins; at += kWavesSlabBins) {
    const long n = std::min(kWavesSlabBins, w.bins - at);
    if (read_waves_times(w, path, at, n, t.data()) != 0) {
      close_waves(&w);
      return -1;
    }
    for (long i = 0; i < n; ++i) {
      if (at + i == 0) scan->t_min = scan->t_max = t[i];
      if (at + i > 0 && t[i] < last) scan->ascending = 0;
      scan->t_min = std::min(scan->t_min, t[i]);
      scan->t_max = std::max(scan->t_max, t[i]);
      last = t[i];
    }
  }
  close_waves(&w);
  if (!scan->ascending) {
    std::fprintf(stderr, "quorl-serve: %s: bin times out of order\n",
                 escaped_text(path).c_str());
    return -1;
  }
  return 0;
}

// The last part of a directory path, its characters outside letters,
// digits and "._-" made "_": the first part of its datasets' ids.
static std::string dataset_name_of(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  const size_t slash = d.rfind('/');
  std::string name = slash == std::string::npos ? d : d.substr(slash + 1);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' &&
        c != '-')
      c = '_';
  if (name.empty() || name == "." || name == "..") name = "output";
  return name;
}

// Takes the settings of the metadata file m into o (bin width, power
// units). Returns the problems, one a line, or "".
static std::string take_settings(const metadata_file& m, served_output* o) {
  std::string problems;
  if (const metadata_entry* e = find_metadata(m, kMetadataBinWidth)) {
    const std::string p = bin_width_problem(e->value.c_str(), &o->bin_width_hz,
                                            kMetadataBinWidth);
    if (!p.empty())
      problems += m.path + ":" + std::to_string(e->line) + ": " + p + "\n";
  }
  if (const metadata_entry* e = find_metadata(m, kMetadataPowerUnits))
    o->power_units = e->value;
  return problems;
}

std::string start_catalog(int count, char** dirs, const char* metadata,
                          serve_catalog* c) {
  std::string problems;
  c->outputs.clear();
  c->datasets.clear();
  c->scanned.clear();
  metadata_file m;
  if (metadata) {
    const std::string p = metadata_file_problems(metadata, &m);
    if (!p.empty()) problems += p + "\n";
  }
  std::map<std::string, std::string> names;  // dataset name -> its directory
  for (int i = 0; i < count; ++i) {
    served_output o;
    o.dir = dirs[i];
    o.name = dataset_name_of(o.dir);
    o.bin_width_hz = 0;
    o.has_manifest = 0;
    o.metadata_given = metadata != nullptr;
    o.manifest = file_identity{0, 0, 0, 0};
    struct stat st;
    if (stat(o.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      problems += escaped_text(o.dir) + ": not a directory\n";
      continue;
    }
    const auto taken = names.find(o.name);
    if (taken != names.end()) {
      problems += escaped_text(taken->second) + " and " + escaped_text(o.dir) +
                  " would both be served as datasets " + o.name +
                  "/...: give directories of different names\n";
      continue;
    }
    names[o.name] = o.dir;
    if (metadata) {
      o.metadata_path = metadata;
      o.metadata = m;
      problems += take_settings(m, &o);
    }
    c->outputs.push_back(o);
  }
  if (!problems.empty()) problems.pop_back();
  return problems;
}

const served_dataset* find_dataset(const serve_catalog& c,
                                   const std::string& id) {
  for (const served_dataset& d : c.datasets)
    if (d.id == id) return &d;
  return nullptr;
}

// The text after word in the options text of a derived product, up to the
// next " --" (the metadata path to the end), or "".
static std::string option_value(const std::string& options, const char* word,
                                int to_end) {
  const std::string key = std::string(word) + " ";
  size_t at = options.rfind(key);
  if (at == std::string::npos || (at > 0 && options[at - 1] != ' ')) return "";
  at += key.size();
  if (to_end) return options.substr(at);
  const size_t end = options.find(" --", at);
  return options.substr(at, end == std::string::npos ? end : end - at);
}

// Reads again the settings that the batch passed its tools (--metadata,
// --bin-width, --power-units in the options of its derived products),
// when the command line named no metadata file.
static void settings_of_rows(const std::map<std::string, manifest_row>& rows,
                             served_output* o) {
  std::string metadata, bin_width, units;
  const int columns[] = {kColNetcdfOptions, kColWavesOptions,
                         kColSpectrogramOptions, kColCdfOptions,
                         kColWavesCdfOptions};
  for (const auto& r : rows)
    for (const int c : columns) {
      const std::string& options = r.second[c];
      if (metadata.empty()) metadata = option_value(options, "--metadata", 1);
      if (bin_width.empty())
        bin_width = option_value(options, "--bin-width", 0);
      if (units.empty()) units = option_value(options, "--power-units", 0);
    }
  o->bin_width_hz = 0;
  o->power_units.clear();
  if (!bin_width.empty() &&
      !bin_width_problem(bin_width.c_str(), &o->bin_width_hz).empty())
    o->bin_width_hz = 0;
  o->power_units = units;
  if (!metadata.empty() && metadata != o->metadata_path) {
    metadata_file m;
    const std::string p = metadata_file_problems(metadata.c_str(), &m);
    if (!p.empty()) {
      std::fprintf(stderr, "quorl-serve: %s\n", p.c_str());
      return;
    }
    o->metadata_path = metadata;
    o->metadata = m;
  }
  if (!o->metadata_path.empty()) {
    const std::string p = take_settings(o->metadata, o);
    if (!p.empty()) std::fprintf(stderr, "quorl-serve: %s", p.c_str());
  }
}

// A file name a manifest row gives: relative, below the directory, no
// part of it "." or "..".
static int plain_name(const std::string& name) {
  if (name.empty() || name[0] == '/') return 0;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return 0;
    at = end + 1;
  }
  return 1;
}

// The look at path taken before (in looks), when the file is still the
// same.
static const served_day* earlier_look(const std::vector<served_day>& looks,
                                      const std::string& path,
                                      const file_identity& id) {
  for (const served_day& d : looks)
    if (d.path == path && same_identity(d.scan.id, id)) return &d;
  return nullptr;
}

// Looks through, on several threads at once, the product files of the
// rows of output o that the batch finished and that no earlier look
// holds (a first start, or many days made again), into *looks; those that
// do not check are left out, with their complaint. One file alone is
// left to served_file.
static void look_ahead(const serve_catalog& previous, const served_output& o,
                       const std::map<std::string, manifest_row>& rows,
                       std::vector<served_day>* looks) {
  std::vector<served_day> todo;
  for (const auto& r : rows) {
    const manifest_row& row = r.second;
    const std::string& name = row[kColProductFile];
    if (row[kColExitStatus] != "0" || !plain_name(name)) continue;
    served_day d;
    d.path = o.dir + "/" + name;
    if (identity_of_path(d.path, &d.scan.id) != 0 ||
        std::to_string(d.scan.id.size) != row[kColProductSize] ||
        earlier_look(previous.scanned, d.path, d.scan.id))
      continue;
    todo.push_back(d);
  }
  if (todo.size() < 2) return;
  std::vector<int> ok(todo.size(), 0);
  std::atomic<size_t> next(0);
  const size_t threads = std::min<size_t>(
      todo.size(), std::max(1u, std::min(kLookThreads,
                                         std::thread::hardware_concurrency())));
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i = next++; i < todo.size(); i = next++) {
        const int fd = open(todo[i].path.c_str(), O_RDONLY | O_NOFOLLOW);
        if (fd < 0) continue;
        ok[i] = scan_product(fd, todo[i].path.c_str(), &todo[i].scan) == 0;
        close(fd);
      }
    });
  for (std::thread& t : pool) t.join();
  for (size_t i = 0; i < todo.size(); ++i)
    if (ok[i]) looks->push_back(todo[i]);
}

// The served file of column file_col (with its size in the next column)
// of row, looked at again or taken from previous. Returns 1 when the day
// serves it, with *day filled, else 0.
static int served_file(const serve_catalog& previous,
                       const std::vector<served_day>& ahead,
                       const served_output& o, const std::string& day,
                       const manifest_row& row, int file_col, int kind,
                       served_day* out, serve_catalog* next) {
  const std::string& name = row[file_col];
  if (!plain_name(name)) return 0;
  const std::string path = o.dir + "/" + name;
  file_identity id;
  if (identity_of_path(path, &id) != 0) return 0;
  if (std::to_string(id.size) != row[file_col + 1]) return 0;
  out->name = day;
  out->path = path;
  const served_day* d = earlier_look(previous.scanned, path, id);
  if (!d && kind == kKindSpectra) d = earlier_look(ahead, path, id);
  if (d) {
    *out = *d;
    out->name = day;
  } else if (kind == kKindSpectra) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return 0;
    const int r = scan_product(fd, path.c_str(), &out->scan);
    close(fd);
    if (r != 0) return 0;
  } else {
    if (scan_waves(path.c_str(), &out->scan) != 0) return 0;
  }
  next->scanned.push_back(*out);
  return out->scan.timed > 0;
}

int refresh_catalog(const serve_catalog& previous, serve_catalog* next) {
  next->outputs = previous.outputs;
  next->datasets.clear();
  next->scanned.clear();
  for (size_t oi = 0; oi < next->outputs.size(); ++oi) {
    served_output& o = next->outputs[oi];
    std::map<std::string, manifest_row> rows;
    std::string error;
    const std::string manifest = o.dir + "/manifest.csv";
    o.has_manifest = identity_of_path(manifest, &o.manifest) == 0 &&
                     read_manifest(manifest, &rows, &error) == 1;
    if (!o.has_manifest) continue;
    if (!o.metadata_given) settings_of_rows(rows, &o);
    // The days of each folder part of the day names.
    std::map<std::string, served_dataset> spectra, waves;
    std::vector<served_day> ahead;
    look_ahead(previous, o, rows, &ahead);
    for (const auto& r : rows) {
      const std::string& day = r.first;
      const manifest_row& row = r.second;
      if (row[kColExitStatus] != "0") continue;
      const size_t slash = day.rfind('/');
      const std::string group =
          slash == std::string::npos ? "" : day.substr(0, slash);
      served_day d;
      if (!served_file(previous, ahead, o, day, row, kColProductFile,
                       kKindSpectra, &d, next))
        continue;
      const std::string& picture = row[kColSpectrogramFile];
      if (plain_name(picture) && picture.size() > 4 &&
          picture.compare(picture.size() - 4, 4, ".png") == 0) {
        const std::string thumb =
            picture.substr(0, picture.size() - 4) + ".thumb.png";
        file_identity id;
        if (identity_of_path(o.dir + "/" + picture, &id) == 0)
          d.picture = o.dir + "/" + picture;
        if (identity_of_path(o.dir + "/" + thumb, &id) == 0)
          d.thumbnail = o.dir + "/" + thumb;
      }
      spectra[group].days.push_back(d);
      served_day w;
      if (served_file(previous, ahead, o, day, row, kColWavesFile, kKindWaves,
                      &w, next))
        waves[group].days.push_back(w);
    }
    for (int kind = kKindSpectra; kind <= kKindWaves; ++kind)
      for (auto& g : kind == kKindSpectra ? spectra : waves) {
        served_dataset ds = g.second;
        const std::string base =
            o.name + (g.first.empty() ? "" : "/" + g.first);
        ds.id = base + (kind == kKindSpectra ? "/spectra" : "/waves");
        ds.kind = kind;
        ds.output = static_cast<int>(oi);
        ds.waves_frame = ds.days.front().scan.frame;
        ds.waves_average_s = ds.days.front().scan.average_s;
        ds.units = ds.days.front().scan.units;
        ds.long_names = ds.days.front().scan.long_names;
        ds.waves_fill = ds.days.front().scan.fill;
        ds.start_ms = ds.days.front().scan.t_min;
        ds.stop_ms = ds.days.front().scan.t_max;
        for (const served_day& d : ds.days)
          ds.stop_ms = std::max(ds.stop_ms, d.scan.t_max);
        ds.cadence_ms = ds.days.front().scan.cadence_ms;
        const metadata_entry* mission = find_metadata(o.metadata, "mission");
        ds.title = std::string(kind == kKindSpectra ? "Spectral matrices"
                                                    : "Polarization") +
                   (mission ? " of " + mission->value : "") + " (" + base + ")";
        next->datasets.push_back(ds);
      }
  }
  std::sort(next->datasets.begin(), next->datasets.end(),
            [](const served_dataset& a, const served_dataset& b) {
              return a.id < b.id;
            });
  return 0;
}
