// Reader of the spectral product file for the product tools: whole-file
// load, entry checks, entry decoding, entry times and the names of the
// stored fields of each frame code.
//
// No static state. Little-endian words and floats; times in milliseconds
// since 1970-01-01T00:00:00Z, no leap seconds, through the project's own
// calendar arithmetic (never the host time zone).
#include "product/product_reader.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "product/text_check.h"
#include "quorl/bytes.h"
#include "quorl/civil_calendar.h"
#include "quorl/time_tag.h"

// Loads a product file into memory, vets each whole entry's header words, and turns entries into
// numbers, times and labels. Loading runs the entry checks before the size check, and a file gets
// a nonzero entry count only when both pass. The decoders work by offset alone and test nothing,
// so they rely on that earlier pass. Accessors then work on the decoded entry and consult its
// frame word where the stored order of components matters. Failures are reported on standard error
// and returned as -1.
constexpr int kReadChunkBytes = 65536;  // read size [bytes]
constexpr int64_t kMsPerSecond = 1000;

// A header word and the range it must lie in.
struct word_rule {
  int word;          // 0-23
  const char* name;  // what the word holds
  // Both ends are inclusive, and lo equal to hi demands one exact value, which check_rule then
  // prints as a single number instead of a range.
  unsigned lo;       // smallest value allowed
  unsigned hi;       // largest value allowed
};

// Words whose value any entry must have, in word order.
constexpr word_rule kFixedRules[] = {
    {kWordMagic, "magic", kMagicWord, kMagicWord},
    {kWordRecordsBytes, "band record bytes", kRecordsWord, kRecordsWord},
};
// Tested after the date and phase words, so an entry with several bad words is reported by the
// earlier group.
constexpr word_rule kLayoutRules[] = {
    {kWordFrame, "frame code", 0, kFrameCodes - 1},
    {kWordBandValues, "values per band", kValuesWord, kValuesWord},
    {kWordBands, "band records", kBandsWord, kBandsWord},
};

// Date words of an entry with a time; the day's upper end is that of its
// month (filled in by check_date_words).
constexpr word_rule kDateRules[] = {
    {kWordYear, "year - 1900", 70, 0xFFFF},
    {kWordMonth, "month", 1, 12},
    {kWordDay, "day", 1, 31},
    {kWordHour, "hour", 0, 23},
    {kWordMinute, "minute", 0, 59},
    {kWordSecond, "second", 0, 59},
    {kWordMillisecond, "milliseconds", 0, 999},
};

// Writes the complaint about one header word of one entry.
static void complain_word(const char* program, const char* path, long entry,
                          int word, const char* name, unsigned value,
                          const char* expected) {
  std::fprintf(stderr, "%s: %s: entry %ld: word %d (%s) is %u, expected %s\n",
               program, escaped_text(path).c_str(), entry, word, name, value,
               expected);
}

// Checks one word against its rule. Returns 0, or -1 after the complaint.
static int check_rule(const char* program, const char* path, long entry,
                      const unsigned* words, const word_rule& rule) {
  const unsigned v = words[rule.word];
  if (v >= rule.lo && v <= rule.hi) return 0;
  char expected[32];
  if (rule.lo == rule.hi)
    std::snprintf(expected, sizeof expected, "%u", rule.lo);
  else
    std::snprintf(expected, sizeof expected, "%u-%u", rule.lo, rule.hi);
  complain_word(program, path, entry, rule.word, rule.name, v, expected);
  return -1;
}

// Date words 7-13: all 0 (no time) or a calendar time of 1970 or later.
// Returns 0, or -1 after the complaint.
static int check_date_words(const char* program, const char* path, long entry,
                            const unsigned* words) {
  int all_zero = 1;
  for (int w = kWordYear; w <= kWordMillisecond; ++w)
    if (words[w] != 0) all_zero = 0;
  if (all_zero) return 0;
  for (const word_rule& rule : kDateRules) {
    word_rule r = rule;
    // The month is checked before the day, so it indexes the table safely.
    if (r.word == kWordDay)
      r.hi = static_cast<unsigned>(
          days_in_month(words[kWordYear] + 1900, words[kWordMonth]));
    if (check_rule(program, path, entry, words, r) != 0) return -1;
  }
  return 0;
}

// Checks the header words of the entry starting at p. Returns 0, or -1
// after the complaint about its first bad word.
static int check_entry(const char* program, const char* path, long entry,
                       const uint8_t* p) {
  unsigned words[kEntryHeaderWords];
  for (int w = 0; w < kEntryHeaderWords; ++w) words[w] = get_le16(p + 2 * w);
  for (const word_rule& rule : kFixedRules)
    if (check_rule(program, path, entry, words, rule) != 0) return -1;
  if (check_date_words(program, path, entry, words) != 0) return -1;
  const unsigned phase = words[kWordPhase];
  // Two separate ranges are valid here, which a single lo-hi rule cannot express, so the phase is
  // tested by hand between the date and layout groups.
  if (phase > kPhaseWordMax && phase != kPhaseWordInvalid) {
    complain_word(program, path, entry, kWordPhase, "spin phase", phase,
                  "0-4095 or 65535");
    return -1;
  }
  for (const word_rule& rule : kLayoutRules)
    if (check_rule(program, path, entry, words, rule) != 0) return -1;
  return 0;
}

// Stops at the first bad entry. The number reported is first + e, so a caller checking in batches
// still gets file-wide numbers: with first 100, the third entry of the batch is named 102.
int check_product_entries(const char* program, const char* path, long first,
                          const uint8_t* bytes, long n) {
  for (long e = 0; e < n; ++e)
    if (check_entry(program, path, first + e, bytes + e * kEntryBytes) != 0)
      return -1;
  return 0;
}

int check_product_size(const char* program, const char* path, uint64_t size) {
  if (size == 0) {
    std::fprintf(stderr, "%s: %s: empty file, no entries\n", program,
                 escaped_text(path).c_str());
    return -1;
  }
  const uint64_t whole = size / kEntryBytes;
  const uint64_t rest = size % kEntryBytes;  // bytes of a cut entry
  if (rest == 0) return 0;
  if (rest < static_cast<uint64_t>(kEntryHeaderBytes)) {
    std::fprintf(stderr,
                 "%s: %s: %" PRIu64
                 " bytes is not a whole number of 1020-byte "
                 "entries: entry %" PRIu64 " is cut short in word %" PRIu64
                 " of its header\n",
                 program, escaped_text(path).c_str(), size, whole, rest / 2);
  } else {
    std::fprintf(stderr,
                 "%s: %s: %" PRIu64
                 " bytes is not a whole number of 1020-byte "
                 "entries: entry %" PRIu64
                 " is cut short in band record %" PRIu64 "\n",
                 program, escaped_text(path).c_str(), size, whole,
                 (rest - kEntryHeaderBytes) / kEntryRecordBytes);
  }
  return -1;
}

int check_product_bytes(const char* program, const char* path,
                        const uint8_t* bytes, size_t size) {
  // An empty file has no bytes to look at, so bytes may be null here.
  if (size == 0) return check_product_size(program, path, size);
  const long whole = static_cast<long>(size / kEntryBytes);
  // Entries come before the size so that a file with wrong header words is reported for those, not
  // for its length. A file shorter than one entry has no whole entry to check and goes straight to
  // the size complaint.
  if (check_product_entries(program, path, 0, bytes, whole) != 0) return -1;
  return check_product_size(program, path, size);
}

int load_product_file(const char* program, const char* path,
                      product_file* file) {
  file->path = path;
  file->bytes.clear();
  file->entries = 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "%s: %s: cannot open: %s\n", program,
                 escaped_text(path).c_str(), std::strerror(errno));
    return -1;
  }
  uint8_t chunk[kReadChunkBytes];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    file->bytes.insert(file->bytes.end(), chunk, chunk + got);
  const int failed = std::ferror(f);
  const int read_errno = errno;
  std::fclose(f);
  if (failed) {
    std::fprintf(stderr, "%s: %s: cannot read: %s\n", program,
                 escaped_text(path).c_str(), std::strerror(read_errno));
    return -1;
  }
  if (check_product_bytes(program, path, file->bytes.data(),
                          file->bytes.size()) != 0)
    return -1;
  file->entries = static_cast<long>(file->bytes.size() / kEntryBytes);
  return 0;
}

int load_product_files(const char* program, int count, char** paths,
                       std::vector<product_file>* files) {
  files->assign(static_cast<size_t>(count), product_file());
  int bad = 0;
  // Goes on after a failure so that one run reports every bad file. A failed file keeps its slot
  // with 0 entries, so files and paths stay matched by index.
  for (int a = 0; a < count; ++a)
    if (load_product_file(program, paths[a], &(*files)[a]) != 0) bad = 1;
  return bad ? -1 : 0;
}

// The index is not tested here; it must be below file.entries.
void decode_entry(const product_file& file, long index, product_entry* entry) {
  decode_entry_bytes(file.bytes.data() + index * kEntryBytes, entry);
}

void decode_entry_header(const uint8_t* p, product_entry* entry) {
  for (int w = 0; w < kEntryHeaderWords; ++w)
    entry->word[w] = get_le16(p + 2 * w);
}

void decode_entry_bytes(const uint8_t* p, product_entry* entry) {
  decode_entry_header(p, entry);
  // The values follow the header without gaps, and r runs on from band to band. Value k of band b
  // lies at byte 48 + (9 * b + k) * 4, so band 2, value 3 starts at byte 132.
  const uint8_t* r = p + kEntryHeaderBytes;
  for (int b = 0; b < kBands; ++b)
    for (int k = 0; k < kBandFields; ++k, r += kEntryValueBytes)
      entry->value[b][k] = get_le_float(r);
}

// The same test by which check_date_words lets an entry pass without a time; ask it before calling
// entry_time_ms.
int entry_has_time(const product_entry& entry) {
  for (int w = kWordYear; w <= kWordMillisecond; ++w)
    if (entry.word[w] != 0) return 1;
  return 0;
}

int64_t entry_time_ms(const product_entry& entry) {
  const unsigned* w = entry.word;
  // The year goes in as years since 1900 and the month counted from 0. The cast comes before the
  // subtraction to keep it signed. Words for 1970-01-01T00:00:01.250 give s = 1 and a result of
  // 1250.
  const int64_t s = calendar_to_seconds(
      w[kWordYear], static_cast<int64_t>(w[kWordMonth]) - 1, w[kWordDay],
      w[kWordHour], w[kWordMinute], w[kWordSecond]);
  return s * kMsPerSecond + w[kWordMillisecond];
}

void format_entry_iso(const product_entry& entry, char* text, size_t size) {
  const unsigned* w = entry.word;
  // The widths are minimums, so an unchecked large word takes more digits, and snprintf cuts the
  // text at size. An entry without a time prints as 1900-00-00T00:00:00.000Z.
  std::snprintf(text, size, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ",
                w[kWordYear] + 1900, w[kWordMonth], w[kWordDay], w[kWordHour],
                w[kWordMinute], w[kWordSecond], w[kWordMillisecond]);
}

void format_iso_ms(int64_t t_ms, char* text, size_t size) {
  // Division and remainder both round toward zero, so a negative time would give a negative
  // millisecond part; hence the requirement t_ms >= 0.
  const calendar_record c = gmtime_or_hms(t_ms / kMsPerSecond);
  std::snprintf(text, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                c.year + 1900, c.month + 1, c.day, c.hour, c.minute, c.second,
                static_cast<int>(t_ms % kMsPerSecond));
}

void format_seconds_ms(int64_t t_ms, char* text, size_t size) {
  // Integer arithmetic keeps every digit, and the zero padding is essential: 1234005 prints as
  // 1234.005, not 1234.5.
  std::snprintf(text, size, "%" PRId64 ".%03d", t_ms / kMsPerSecond,
                static_cast<int>(t_ms % kMsPerSecond));
}

status_fields decode_status(unsigned status_word) {
  // Byte 4 is the upper half of the word and byte 5 the lower. For 0x5B07, byte4 is 0x5B, giving
  // gain_bits 3, mode 5, frame_flags 0x48 and fft_count 7. The flags stay unshifted and share bits
  // 5 and 6 with mode.
  const unsigned byte4 = (status_word >> 8) & 0xFF;
  status_fields s;
  s.gain_bits = static_cast<int>(byte4 & 0x03);
  s.mode = static_cast<int>((byte4 >> 4) & 0x07);
  s.frame_flags = static_cast<int>(byte4 & 0x68);
  s.fft_count = static_cast<int>(status_word & 0xFF);
  return s;
}

const char* frame_name(int frame) {
  switch (frame) {
    case kFrameSpinning:
      return "spinning antenna";
    case kFrameDespun:
      return "de-spun antenna";
    case kFrameSr2:
      return "SR2";
    case kFrameSpinningTurned:
      return "spinning antenna turned";
    default:
      return "unknown";
  }
}

// The stored names of the two layouts, by position.
constexpr const char* kOwnOrderNames[kBandFields] = {
    "p11",    "p22",    "p33",    "s12_re", "s12_im",
    "s23_re", "s23_im", "s13_re", "s13_im"};
// Components run 2, 3, 1 here, so the last two pairs are s31 and s21, the conjugates of s13 and
// s12: equal real parts, imaginary parts of opposite sign.
constexpr const char* kSr2OrderNames[kBandFields] = {
    "p22",    "p33",    "p11",    "s23_re", "s23_im",
    "s31_re", "s31_im", "s21_re", "s21_im"};

// The position must be 0-8; it is not tested. Any frame code other than SR2 gets the matrix's own
// order.
const char* stored_field_name(int frame, int position) {
  return frame == kFrameSr2 ? kSr2OrderNames[position]
                            : kOwnOrderNames[position];
}

int same_layout(int frame_a, int frame_b) {
  // Only SR2 differs, so the question is whether both frames are SR2 or neither is.
  return (frame_a == kFrameSr2) == (frame_b == kFrameSr2);
}

float matrix_value(const product_entry& entry, int band, int field) {
  if (static_cast<int>(entry.word[kWordFrame]) != kFrameSr2)
    return entry.value[band][field];
  // field names the wanted quantity, and the table gives where SR2 keeps it. s12_im, for example,
  // is stored as s21_im at position 8, so a stored 0.5 comes back as -0.5.
  const float v = entry.value[band][kSr2Position[field]];
  return kSr2Negated[field] ? -v : v;
}

double entry_spin_phase(const product_entry& entry) {
  // The invalid marker 0xFFFF would be divided like any other word, so callers must rule it out
  // first.
  return entry.word[kWordPhase] / kPhaseUnitsPerSpin;
}

int band_first_bin(int band) {
  // Sums the widths of the bands below this one, so band 0 starts at bin 0.
  int first = 0;
  for (int b = 0; b < band; ++b) first += kBandWidth[b];
  return first;
}

void band_frequencies(int band, double bin_width_hz, double* low_hz,
                      double* middle_hz, double* high_hz) {
  *low_hz = band_first_bin(band) * bin_width_hz;
  *high_hz = (band_first_bin(band) + kBandWidth[band]) * bin_width_hz;
  *middle_hz = (band_first_bin(band) + kBandWidth[band] / 2.0) * bin_width_hz;
}

int band_nonfinite_count(const product_entry& entry, int band) {
  // Counts NaN and infinities in stored order; the sign changes of matrix_value could not alter
  // the result, which lies in 0-9.
  int n = 0;
  for (int k = 0; k < kBandFields; ++k)
    if (!std::isfinite(entry.value[band][k])) ++n;
  return n;
}
