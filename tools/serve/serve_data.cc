// Data responses record by record. A product day whose entries are in
// time order is read from the first entry at or after the start, found by
// halving (each step reads one entry's header), in chunks of kChunkEntries;
// any other day through the list of its entries in the range, sorted by
// time (equal times in file order). Every chunk is checked again by the
// product reader before its entries are decoded. A polarization day is
// read slab by slab through serve_waves.
#include "serve/serve_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "product/product_reader.h"
#include "product/text_check.h"
#include "quorl/bytes.h"
#include "quorl/product_layout.h"
#include "serve/serve_info.h"
#include "serve/serve_request.h"
#include "serve/serve_status.h"
#include "serve/serve_waves.h"

constexpr long kChunkEntries = 32;  // product entries read at once

struct day_source {
  const served_day* day;
  int kind;  // dataset_kind
  // A product day.
  int fd;      // open product file, or -1
  int sorted;  // 1: entries taken through order
  std::vector<std::pair<int64_t, long>> order;  // (time, entry), sorted
  size_t order_at;                              // next place in order
  long next;                                    // next entry in file order
  long end;                                     // first entry past the range
  std::vector<uint8_t> chunk;                   // entries read [bytes]
  long chunk_first;                             // entry of chunk's first
  long chunk_count;                             // entries in chunk
  product_entry entry;                          // the head record, decoded
  // A polarization day.
  waves_file waves;
  long bin;         // the head bin
  long bins_end;    // first bin past the range
  long slab_first;  // bin of the slab's first
  long slab_count;  // bins in the slab
  std::vector<int64_t> slab_times;
  std::vector<double> slab_values;  // kWavesVariables x slab x kBands
  // The head record.
  int64_t t;     // its time [ms]
  int64_t stop;  // the first time not served [ms]
};

// Writes "quorl-serve: PATH: cannot read: REASON". Returns -1.
static int read_complaint(const served_day& day, const char* reason) {
  std::fprintf(stderr, "quorl-serve: %s: cannot read: %s\n",
               escaped_text(day.path).c_str(), reason);
  return -1;
}

// Reads entries from .. from + n - 1 of the product day into its chunk
// and checks them. Returns 0, or -1 after a complaint.
static int read_chunk(day_source* s, long from, long n) {
  const size_t want = static_cast<size_t>(n) * kEntryBytes;
  s->chunk.resize(want);
  const ssize_t got = pread(s->fd, s->chunk.data(), want,
                            static_cast<off_t>(from) * kEntryBytes);
  if (got != static_cast<ssize_t>(want))
    return read_complaint(*s->day,
                          got < 0 ? std::strerror(errno) : "cut short");
  if (check_product_entries("quorl-serve", s->day->path.c_str(), from,
                            s->chunk.data(), n) != 0)
    return -1;
  s->chunk_first = from;
  s->chunk_count = n;
  return 0;
}

// The time of entry i of an ordered product day, read alone [ms].
static int entry_time_at(day_source* s, long i, int64_t* t) {
  uint8_t header[kEntryHeaderBytes];
  if (pread(s->fd, header, sizeof header,
            static_cast<off_t>(i) * kEntryBytes) !=
      static_cast<ssize_t>(sizeof header))
    return read_complaint(*s->day, "cut short");
  product_entry e;
  decode_entry_header(header, &e);
  *t = entry_time_ms(e);
  return 0;
}

// The first entry of an ordered product day at or after t, by halving.
static int first_at_or_after(day_source* s, long records, int64_t t,
                             long* found) {
  long lo = 0, hi = records;
  while (lo < hi) {
    const long mid = lo + (hi - lo) / 2;
    int64_t tm = 0;
    if (entry_time_at(s, mid, &tm) != 0) return -1;
    if (tm < t)
      lo = mid + 1;
    else
      hi = mid;
  }
  *found = lo;
  return 0;
}

// Makes entry i of a product day its head, reading its chunk when it is
// not read. Returns 0, or -1.
static int take_entry(day_source* s, long i, long chunk_end) {
  if (i < s->chunk_first || i >= s->chunk_first + s->chunk_count)
    if (read_chunk(s, i, std::min(kChunkEntries, chunk_end - i)) != 0)
      return -1;
  decode_entry_bytes(s->chunk.data() + (i - s->chunk_first) * kEntryBytes,
                     &s->entry);
  s->t = entry_time_ms(s->entry);
  return 0;
}

// Lists the entries of an unordered product day in [start, stop), sorted.
static int list_entries(day_source* s, long records, int64_t start,
                        int64_t stop) {
  s->order.clear();
  product_entry e;
  for (long at = 0; at < records; at += kChunkEntries) {
    if (read_chunk(s, at, std::min(kChunkEntries, records - at)) != 0)
      return -1;
    for (long i = 0; i < s->chunk_count; ++i) {
      decode_entry_header(s->chunk.data() + i * kEntryBytes, &e);
      if (!entry_has_time(e)) continue;
      const int64_t t = entry_time_ms(e);
      if (t >= start && t < stop) s->order.push_back({t, at + i});
    }
  }
  std::stable_sort(
      s->order.begin(), s->order.end(),
      [](const std::pair<int64_t, long>& a, const std::pair<int64_t, long>& b) {
        return a.first < b.first;
      });
  s->order_at = 0;
  s->chunk_count = 0;
  return 0;
}

// Reads the slab of bins from `from` on of a polarization day.
static int read_slab(day_source* s, long from) {
  const long n = std::min(kWavesSlabBins, s->bins_end - from);
  s->slab_times.resize(n);
  s->slab_values.resize(static_cast<size_t>(kWavesVariables) * n * kBands);
  const char* path = s->day->path.c_str();
  if (read_waves_times(s->waves, path, from, n, s->slab_times.data()) != 0)
    return -1;
  for (int v = 0; v < kWavesVariables; ++v)
    if (read_waves_values(s->waves, path, v, from, n,
                          s->slab_values.data() + v * n * kBands) != 0)
      return -1;
  s->slab_first = from;
  s->slab_count = n;
  return 0;
}

// Moves a day to its next record in the range. Returns 1 when it has
// one, 0 when its records end, -1 when a file could not be read.
static int advance(day_source* s) {
  if (s->kind == kKindWaves) {
    ++s->bin;
    if (s->bin >= s->bins_end) return 0;
    if (s->bin >= s->slab_first + s->slab_count && read_slab(s, s->bin) != 0)
      return -1;
    s->t = s->slab_times[s->bin - s->slab_first];
    return s->t < s->stop ? 1 : 0;
  }
  if (s->sorted) {
    if (++s->order_at >= s->order.size()) return 0;
    const long i = s->order[s->order_at].second;
    return take_entry(s, i, i + 1) == 0 ? 1 : -1;
  }
  if (++s->next >= s->end) return 0;
  return take_entry(s, s->next, s->end) == 0 ? 1 : -1;
}

// Opens a day and finds its first record in [start, stop). Returns 1 with
// the head, 0 when it has none there, -1 when it cannot be read.
static int open_day(const served_day& day, int kind, int64_t start,
                    int64_t stop, day_source* s) {
  s->day = &day;
  s->kind = kind;
  s->stop = stop;
  s->fd = -1;
  s->waves.ncid = -1;
  s->chunk_first = s->chunk_count = 0;
  if (kind == kKindWaves) {
    if (open_waves(day.path.c_str(), &s->waves) != 0) return -1;
    s->bins_end = s->waves.bins;
    s->slab_first = s->slab_count = 0;
    // The bins are in time order: the first at or after start, by slabs.
    for (long at = 0; at < s->bins_end; at += kWavesSlabBins) {
      if (read_slab(s, at) != 0) return -1;
      for (long i = 0; i < s->slab_count; ++i) {
        if (s->slab_times[i] >= stop) return 0;
        if (s->slab_times[i] >= start) {
          s->bin = at + i;
          s->t = s->slab_times[i];
          return 1;
        }
      }
    }
    return 0;
  }
  s->fd = open(day.path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (s->fd < 0) return read_complaint(day, std::strerror(errno));
  // The file as opened is the one served: looked at again if it is not
  // the one the catalog saw.
  day_scan scan;
  if (identity_of_fd(s->fd, &scan.id) != 0)
    return read_complaint(day, std::strerror(errno));
  if (same_identity(scan.id, day.scan.id))
    scan = day.scan;
  else if (scan_product(s->fd, day.path.c_str(), &scan) != 0)
    return -1;
  s->sorted = !scan.ascending;
  if (s->sorted) {
    if (list_entries(s, scan.records, start, stop) != 0) return -1;
    if (s->order.empty()) return 0;
    const long i = s->order[0].second;
    return take_entry(s, i, i + 1) == 0 ? 1 : -1;
  }
  if (first_at_or_after(s, scan.records, start, &s->next) != 0 ||
      first_at_or_after(s, scan.records, stop, &s->end) != 0)
    return -1;
  if (s->next >= s->end) return 0;
  return take_entry(s, s->next, s->end) == 0 ? 1 : -1;
}

static void close_day(day_source* s) {
  if (s->fd >= 0) close(s->fd);
  s->fd = -1;
  if (s->waves.ncid >= 0) close_waves(&s->waves);
}

void day_source_end::operator()(day_source* s) const {
  close_day(s);
  delete s;
}

// Opens the days that may hold the next record: every day whose first
// time is not after the earliest head, and the next day when none is
// open. Returns 0, or -1 when a file could not be read.
static int open_due_days(data_stream* s) {
  const std::vector<served_day>& days = s->dataset->days;
  while (s->next_day < days.size()) {
    const served_day& day = days[s->next_day];
    if (!s->open.empty()) {
      int64_t earliest = s->open[0]->t;
      for (const auto& o : s->open) earliest = std::min(earliest, o->t);
      if (day.scan.t_min > earliest) break;
    }
    ++s->next_day;
    if (day.scan.t_max < s->start_ms || day.scan.t_min >= s->stop_ms) continue;
    std::unique_ptr<day_source, day_source_end> src(new day_source);
    const int r =
        open_day(day, s->dataset->kind, s->start_ms, s->stop_ms, src.get());
    if (r < 0) return -1;
    if (r > 0) s->open.push_back(std::move(src));
  }
  return 0;
}

// The open day with the earliest head (the first opened among equals),
// or -1 when none is open.
static int earliest_source(const data_stream& s) {
  int best = -1;
  for (size_t i = 0; i < s.open.size(); ++i)
    if (best < 0 || s.open[i]->t < s.open[best]->t) best = static_cast<int>(i);
  return best;
}

// A record being made: its bytes written at p, which has room for the
// longest record of any dataset (kRecordRoom).
constexpr size_t kRecordRoom = 32768;  // [bytes]
struct record_text {
  char* p;  // the next byte
};

static void put_le_double(record_text* out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) *out->p++ = static_cast<char>(bits >> (8 * i));
}

static void put_le_int(record_text* out, int32_t v) {
  put_le32(reinterpret_cast<uint8_t*>(out->p), static_cast<uint32_t>(v));
  out->p += 4;
}

static void put_chars(record_text* out, const char* text, size_t n) {
  std::memcpy(out->p, text, n);
  out->p += n;
}

// Appends one value of a record: text (CSV, JSON) or bits (binary). A
// value that is not a number is null in JSON, which has no word for it.
static void put_double(record_text* out, int format, double v, int is_float) {
  if (format == kFormatBinary) {
    put_le_double(out, v);
    return;
  }
  if (format == kFormatJson && !std::isfinite(v)) {
    put_chars(out, "null", 4);
    return;
  }
  out->p += is_float ? float_text(static_cast<float>(v), out->p)
                     : double_text(v, out->p);
}

static void put_integer(record_text* out, int format, int32_t v) {
  if (format == kFormatBinary) {
    put_le_int(out, v);
    return;
  }
  out->p = std::to_chars(out->p, out->p + 16, v).ptr;
}

// The values of parameter p (every band of an array, band 0 first) of the
// head of src, each behind a comma in CSV and JSON.
static void put_values(record_text* out, int format, const served_parameter& p,
                       const day_source& src) {
  const unsigned* w = src.entry.word;
  const int text = format != kFormatBinary;
  switch (p.source) {
    case kSourceField:
      for (int b = 0; b < kBands; ++b) {
        if (text && b) *out->p++ = ',';
        put_double(out, format, matrix_value(src.entry, b, p.index), 1);
      }
      break;
    case kSourceFrame:
      put_integer(out, format, static_cast<int32_t>(w[kWordFrame]));
      break;
    case kSourceSpinPhase:
      put_double(out, format,
                 w[kWordPhase] == kPhaseWordInvalid
                     ? kSpinPhaseFill
                     : entry_spin_phase(src.entry),
                 0);
      break;
    case kSourceStatusWord:
      put_integer(out, format, static_cast<int32_t>(w[kWordStatus]));
      break;
    case kSourceCalVersion:
      put_integer(out, format, static_cast<int32_t>(w[kWordCalVersion]));
      break;
    case kSourceWaves: {
      const double* v = src.slab_values.data() +
                        (static_cast<size_t>(p.index) * src.slab_count +
                         (src.bin - src.slab_first)) *
                            kBands;
      for (int b = 0; b < kBands; ++b) {
        if (text && b) *out->p++ = ',';
        if (p.type == kTypeInteger)
          put_integer(out, format, static_cast<int32_t>(v[b]));
        else
          put_double(out, format, v[b], 0);
      }
      break;
    }
  }
}

// Appends the record of the head of src.
static void put_record(data_stream* s, const day_source& src) {
  char room[kRecordRoom];
  record_text out{room};
  const int format = s->format;
  char time[32];
  if (src.kind == kKindWaves)
    format_iso_ms(src.t, time, sizeof time);
  else
    format_entry_iso(src.entry, time, sizeof time);
  if (format == kFormatJson) {
    if (s->records) put_chars(&out, ",\n", 2);
    put_chars(&out, "[\"", 2);
    put_chars(&out, time, kTimeLength);
    *out.p++ = '"';
  } else {
    put_chars(&out, time, kTimeLength);
  }
  const std::vector<served_parameter>& all =
      dataset_parameters(s->dataset->kind);
  for (size_t c = 1; c < s->chosen.size(); ++c) {
    const served_parameter& p = all[s->chosen[c]];
    if (format != kFormatBinary) *out.p++ = ',';
    if (format == kFormatJson && p.bands) *out.p++ = '[';
    put_values(&out, format, p, src);
    if (format == kFormatJson && p.bands) *out.p++ = ']';
  }
  if (format == kFormatJson)
    *out.p++ = ']';
  else if (format == kFormatCsv)
    *out.p++ = '\n';
  s->out.append(room, out.p - room);
  ++s->records;
}

// The info object as it heads the records: a JSON object whose data
// array follows, or its lines behind "#" for CSV and binary.
static void put_header(data_stream* s, int code) {
  static const char* const kFormatNames[] = {"csv", "binary", "json"};
  const std::string text =
      info_object(*s->catalog, *s->dataset, s->chosen, code,
                  kFormatNames[s->format], s->max_span_days)
          .dump(2);
  if (s->format == kFormatJson) {
    // The object without its closing brace, the data array opened.
    s->out += text.substr(0, text.rfind('}'));
    while (!s->out.empty() && (s->out.back() == '\n' || s->out.back() == ' '))
      s->out.pop_back();
    s->out += ",\n  \"data\": [\n";
    return;
  }
  if (!s->header) return;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    s->out += "#" + text.substr(at, end - at) + "\n";
    at = end + 1;
  }
}

int start_stream(std::shared_ptr<const serve_catalog> catalog,
                 const served_dataset* d, const std::vector<int>& chosen,
                 int format, int header, int max_span_days, int64_t start_ms,
                 int64_t stop_ms, data_stream* s) {
  s->catalog = catalog;
  s->dataset = d;
  s->chosen = chosen;
  s->format = format;
  s->header = header;
  s->max_span_days = max_span_days;
  s->start_ms = start_ms;
  s->stop_ms = stop_ms;
  s->next_day = 0;
  s->open.clear();
  s->out.clear();
  s->out_at = 0;
  s->stage = 0;
  s->failed = 0;
  s->records = 0;
  if (open_due_days(s) != 0) {
    s->failed = 1;
    return -1;
  }
  const int code = s->open.empty() ? kHapiNoData : kHapiOk;
  put_header(s, code);
  s->stage = 1;
  return code;
}

int fill_stream(data_stream* s, size_t want) {
  s->out += s->held;
  s->held.clear();
  if (s->failed) return -1;
  while (s->stage == 1 && s->out.size() - s->out_at < want) {
    if (open_due_days(s) != 0) {
      s->failed = 1;
      return -1;
    }
    const int i = earliest_source(*s);
    if (i < 0) {
      if (s->format == kFormatJson) s->out += "\n  ]\n}\n";
      s->stage = 2;
      break;
    }
    day_source* src = s->open[i].get();
    const size_t before = s->out.size();
    put_record(s, *src);
    const int r = advance(src);
    if (r < 0) {
      s->failed = 1;
      return -1;
    }
    if (r == 0) s->open.erase(s->open.begin() + i);
    // A record that takes the bytes past want waits for the next call,
    // unless it is the only one.
    if (s->out.size() - s->out_at > want && before > s->out_at) {
      s->held.assign(s->out, before, std::string::npos);
      s->out.resize(before);
      break;
    }
  }
  return s->stage == 2 ? 0 : 1;
}

void end_stream(data_stream* s) { s->open.clear(); }
