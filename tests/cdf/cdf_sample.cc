// The tests' sample CDF file: a recipe of variables, attributes and values.
#include "cdf/cdf_sample.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "cdf/cdf_epoch.h"

// 2024-02-29T23:50:00.123Z: the series runs over a leap day's midnight.
constexpr int64_t kSampleStartMs = 1709250600123LL;  // [ms since 1970]
// With 3001 records the series lasts 750 s, to 00:02:30.123 on 1 March; record 2400 is the first
// one after midnight (00:00:00.123).
constexpr int64_t kSampleStepMs = 250;               // [ms]

// Same instants and order as edge_epochs in make_sample; change both together.
const char* const kSampleEdgeTexts[] = {
    "1900-01-01T00:00:00.000", "1969-12-31T23:59:59.999",
    "1970-01-01T00:00:00.000", "2000-02-29T12:34:56.789",
    "2099-12-31T23:59:59.999"};

// Expects a fresh s: the header and labels are appended to, while the series vectors are cleared
// first.
void make_sample(cdf_sample* s) {
  cdf_header* h = &s->header;
  s->epoch = cdf_add_variable(h, "Epoch", kCdfEpoch, 1, {}, 1);
  s->frequency =
      cdf_add_variable(h, "frequency", kCdfReal4, 1, {kSampleBands}, 0);
  s->power = cdf_add_variable(h, "power", kCdfReal4, 1, {kSampleBands}, 1);
  s->phase = cdf_add_variable(h, "phase", kCdfReal8, 1, {}, 1);
  s->count = cdf_add_variable(h, "count", kCdfInt4, 1, {}, 1);
  s->frame = cdf_add_variable(h, "frame", kCdfInt1, 1, {}, 1);
  s->label = cdf_add_variable(h, "label", kCdfChar, kSampleLabelChars,
                              {kSampleBands}, 0);
  s->edges = cdf_add_variable(h, "edge_times", kCdfEpoch, 1, {}, 1);

  cdf_add_global(h, "TEXT", cdf_text("A sample of every data type."));
  cdf_add_global(h, "TEXT",
                 cdf_text("Second entry, with \"quotes\" and = signs"));
  cdf_add_global(h, "TEXT", cdf_text(std::string(300, 'x')));
  cdf_add_global(h, "Numbers", cdf_number(kCdfInt1, -5));
  // Both ends of the int32 range; numbers are doubles, which hold each of them exactly.
  cdf_value ints{kCdfInt4, {1, -2, 2147483647, -2147483648.0}, ""};
  cdf_add_global(h, "Numbers", ints);
  cdf_add_global(h, "Numbers", cdf_number(kCdfReal4, 0.1));
  // 1/3 needs a double's full precision, and 5e-324 is the smallest subnormal double.
  cdf_value reals{kCdfReal8, {1.0 / 3, -1e300, 5e-324}, ""};
  cdf_add_global(h, "Numbers", reals);
  cdf_add_global(
      h, "Numbers",
      cdf_number(kCdfEpoch, cdf_epoch_from_civil(2020, 1, 1, 0, 0, 0, 1)));
  for (int v : {s->epoch, s->edges})
    cdf_add_entry(h, "FILLVAL", v, cdf_number(kCdfEpoch, kCdfEpochFill));
  cdf_add_entry(h, "FILLVAL", s->power, cdf_number(kCdfReal4, -1e31));
  cdf_add_entry(h, "FILLVAL", s->phase, cdf_number(kCdfReal8, -1e31));
  cdf_add_entry(h, "FILLVAL", s->count, cdf_number(kCdfInt4, -2147483648.0));
  // The fill is also a value of the series: frame is -128 at records 0, 256, 512 and so on.
  cdf_add_entry(h, "FILLVAL", s->frame, cdf_number(kCdfInt1, -128));
  cdf_add_entry(h, "VALIDMAX", s->frame, cdf_number(kCdfInt1, 127));
  cdf_add_entry(h, "VALIDMAX", s->count, cdf_number(kCdfInt4, 2147483647));
  cdf_add_entry(h, "CATDESC", s->power, cdf_text("Power of each band"));
  cdf_add_entry(h, "CATDESC", s->label, cdf_text("Names of the bands"));

  s->frequencies = {1.5f, 10.25f, 100.0f, 1000.5f, 3.0e4f};
  // Each label is exactly kSampleLabelChars long ("band 0" is 6), so they join without separators
  // or terminators.
  for (int b = 0; b < kSampleBands; ++b)
    s->labels += std::string("band ") + static_cast<char>('0' + b);
  s->times_ms.clear();
  s->powers.clear();
  s->phases.clear();
  s->counts.clear();
  s->frames.clear();
  for (long k = 0; k < kSampleRecords; ++k) {
    s->times_ms.push_back(kSampleStartMs + k * kSampleStepMs);
    // Band b of record k lands at index k * kSampleBands + b; record 6, band 3 is 10^0 * 7 / 7 =
    // 1.
    for (int b = 0; b < kSampleBands; ++b)
      s->powers.push_back(
          static_cast<float>(std::pow(10.0, b - 3) * (k + 1) / 7.0));
    s->phases.push_back(k * 0.1 + 1.0 / 3);
    // The product wraps modulo 2^32 in unsigned arithmetic, where a signed one would overflow;
    // record 1 gives 2654435761, stored as -1640531535, so both signs occur.
    s->counts.push_back(
        static_cast<int32_t>(static_cast<uint32_t>(k) * 2654435761u));
    s->frames.push_back(static_cast<int8_t>(k % 256 - 128));
  }
  // Values at the edges of single floats in the first records.
  const float specials[] = {-0.0f,
                            1e-40f,
                            FLT_MAX,
                            -FLT_MAX,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -1e31f,
                            FLT_MIN,
                            0.0f};
  // Ten values replace all five bands of records 0 and 1. The NaN among them equals nothing,
  // itself included, so a plain == cannot compare it.
  for (size_t i = 0; i < sizeof specials / sizeof specials[0]; ++i)
    s->powers[i] = specials[i];
  s->edge_epochs = {cdf_epoch_from_civil(1900, 1, 1, 0, 0, 0, 0),
                    cdf_epoch_from_unix_ms(-1), cdf_epoch_from_unix_ms(0),
                    cdf_epoch_from_civil(2000, 2, 29, 12, 34, 56, 789),
                    cdf_epoch_from_civil(2099, 12, 31, 23, 59, 59, 999)};
  const long sizes[] = {1, 2, 37, 64, 5, 100};
  s->chunks.clear();
  for (long done = 0, i = 0; done < kSampleRecords; ++i) {
    // The sizes add up to 209 a round: 14 rounds make 2926 records, then 1, 2, 37 and a 64 cut to
    // 35 reach 3001, 88 chunks in all.
    const long n = std::min(sizes[i % 6], kSampleRecords - done);
    s->chunks.push_back(n);
    done += n;
  }
}

// Any failed call returns -1 at once, before cdf_finish; fd is not closed here.
int write_sample(const cdf_sample& s, const char* name, int fd) {
  cdf_writer w;
  if (cdf_begin("quorl-test", name, fd, s.header, &w) != 0) return -1;
  // The last argument counts records, not values: one record of five bands for frequency and
  // label, five scalar records for edges.
  if (cdf_write_float(&w, s.frequency, s.frequencies.data(), 1) != 0 ||
      cdf_write_chars(&w, s.label, s.labels.data(), 1) != 0 ||
      cdf_write_double(&w, s.edges, s.edge_epochs.data(), 5) != 0)
    return -1;
  long at = 0;
  for (long n : s.chunks) {
    std::vector<double> epochs;
    for (long k = at; k < at + n; ++k)
      epochs.push_back(cdf_epoch_from_unix_ms(s.times_ms[k]));
    // Each chunk goes to all five series variables before at moves on, so they stay level; only
    // power scales its offset by kSampleBands, as its records hold five values.
    if (cdf_write_double(&w, s.epoch, epochs.data(), n) != 0 ||
        cdf_write_float(&w, s.power, s.powers.data() + at * kSampleBands, n) !=
            0 ||
        cdf_write_double(&w, s.phase, s.phases.data() + at, n) != 0 ||
        cdf_write_int32(&w, s.count, s.counts.data() + at, n) != 0 ||
        cdf_write_int8(&w, s.frame, s.frames.data() + at, n) != 0)
      return -1;
    at += n;
  }
  return cdf_finish(&w);
}
