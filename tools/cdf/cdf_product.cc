// The CDF output of the product tools: the format asked for, the global
// attributes from the metadata file, the variables both tools share and
// the output's temporary file.
//
// No static state; the table of the global attributes' keys is constant.
#include "cdf/cdf_product.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "cdf/cdf_epoch.h"
#include "cdf/istp.h"
#include "product/product_reader.h"
#include "product/text_check.h"
#include "quorl/spectral_matrix.h"
#include "quorl/time_tag.h"

int parse_output_format(const char* program, const char* text, int* format) {
  if (std::strcmp(text, "netcdf") == 0) {
    *format = kFormatNetcdf;
  } else if (std::strcmp(text, "cdf") == 0) {
    *format = kFormatCdf;
  } else {
    std::fprintf(stderr, "%s: --format needs netcdf or cdf, not '%s'\n",
                 program, escaped_text(text).c_str());
    return -1;
  }
  return 0;
}

// Settles kFormatByName from the path; any other format is returned unchanged. A null path, like a
// name with another ending, gives netCDF.
int output_format(const char* path, int format) {
  if (format != kFormatByName) return format;
  // Only the part after the last slash counts, so "run.cdf/out" is a netCDF file.
  const char* slash = path ? std::strrchr(path, '/') : nullptr;
  const char* name = slash ? slash + 1 : path;
  const size_t n = name ? std::strlen(name) : 0;
  // The length must exceed 4, so a bare ".cdf" is a name without a suffix and gives netCDF, while
  // "a.CDF" gives CDF. The dot is part of the comparison: "a.netcdf" ends in "tcdf" and does not
  // match.
  if (n > 4 && strcasecmp(name + n - 4, ".cdf") == 0) return kFormatCdf;
  return kFormatNetcdf;
}

// The ISTP global attributes in the order written, the required ones
// first. The tool gives Data_type, Logical_source_description and TEXT
// (its description of the product and the file's references), and makes
// Logical_source and Logical_file_id. creator_email has no ISTP attribute
// and stays in the netCDF files only.
const cdf_global_key kCdfGlobalKeys[] = {
    {"Project", "project", kCdfFromFile},
    {"Source_name", "platform", kCdfFromFile},
    {"Discipline", nullptr, kCdfFromFile},
    {"Data_type", nullptr, kCdfMadeByTool},
    {"Descriptor", "instrument", kCdfFromFile},
    {"Data_version", "product_version", kCdfFromFile},
    {"Logical_file_id", nullptr, kCdfMadeByTool},
    {"Logical_source", nullptr, kCdfMadeByTool},
    {"Logical_source_description", nullptr, kCdfMadeByTool},
    {"PI_name", "creator_name", kCdfFromFile},
    {"PI_affiliation", "institution", kCdfFromFile},
    {"Instrument_type", nullptr, kCdfFromFile},
    {"Mission_group", "mission", kCdfFromFile},
    {"TEXT", nullptr, kCdfMadeByTool},
    {"Acknowledgement", "acknowledgement", kCdfOptional},
    {"Rules_of_use", "license", kCdfOptional},
};
// Taken from the table itself, so a new row reaches both loops over it without another edit.
const int kCdfGlobalKeyCount = sizeof kCdfGlobalKeys / sizeof kCdfGlobalKeys[0];

// The entry of m that gives g: the key of its own name, else its
// lower-case key; or null.
static const metadata_entry* given(const metadata_file* m,
                                   const cdf_global_key& g) {
  if (!m) return nullptr;
  const metadata_entry* e = find_metadata(*m, g.attribute);
  // The attribute's own name wins when the metadata has both. Rows without a lower-case key hold
  // null there, hence the test before the lookup.
  if (!e && g.key) e = find_metadata(*m, g.key);
  return e;
}

std::vector<std::string> cdf_name_problems(const metadata_file* m) {
  std::vector<std::string> problems;
  if (!m) return problems;
  for (const char* attribute :
       {"Source_name", "Data_type", "Descriptor", "Data_version",
        "Logical_source", "Logical_file_id"}) {
    const metadata_entry* e = nullptr;
    for (int i = 0; i < kCdfGlobalKeyCount && !e; ++i)
      if (std::strcmp(kCdfGlobalKeys[i].attribute, attribute) == 0)
        e = given(m, kCdfGlobalKeys[i]);
    if (!e) continue;
    const std::string problem = istp_name_problem(attribute, e->value);
    if (problem.empty()) continue;
    problems.push_back(escaped_text(m->path) + ":" + std::to_string(e->line) +
                       ": " + e->key + " '" + escaped_text(e->value) +
                       "': " + problem);
  }
  return problems;
}

// Names, one line each, every value of m that cannot name the data set.
// Returns 0, or -1 after a complaint.
static int check_name_parts(const char* program, const metadata_file* m) {
  const std::vector<std::string> problems = cdf_name_problems(m);
  for (const std::string& p : problems)
    std::fprintf(stderr, "%s: %s\n", program, p.c_str());
  return problems.empty() ? 0 : -1;
}

std::string cdf_missing_keys(const metadata_file* m) {
  std::string missing;
  for (int i = 0; i < kCdfGlobalKeyCount; ++i) {
    const cdf_global_key& g = kCdfGlobalKeys[i];
    if (g.source != kCdfFromFile || given(m, g)) continue;
    if (!missing.empty()) missing += ", ";
    missing += g.attribute;
    if (g.key) missing += std::string(" (or ") + g.key + ")";
  }
  return missing;
}

int check_cdf_metadata(const char* program, const char* out_path,
                       const metadata_file* m) {
  if (check_name_parts(program, m) != 0) return -1;
  const std::string missing = cdf_missing_keys(m);
  if (missing.empty()) return 0;
  if (m)
    std::fprintf(stderr,
                 "%s: %s: lacks the keys of global attributes the ISTP "
                 "guidelines require of a CDF file: %s (lines KEY = VALUE)\n",
                 program, escaped_text(m->path).c_str(), missing.c_str());
  else
    std::fprintf(stderr,
                 "%s: %s: a CDF file needs the global attributes the ISTP "
                 "guidelines require, from a metadata file (--metadata "
                 "FILE): %s\n",
                 program, escaped_text(out_path).c_str(), missing.c_str());
  return -1;
}

// "yyyymmdd" of t [s since 1970, no leap seconds].
static std::string day_of(int64_t t) {
  // The record counts years from 1900 and months from 0, so year 124, month 2, day 5 becomes
  // "20240305".
  const calendar_record c = gmtime_or_hms(t);
  char text[48];
  std::snprintf(text, sizeof text, "%04d%02d%02d", c.year + 1900, c.month + 1,
                c.day);
  return text;
}

// The first day of the data, "yyyymmdd", of first_ms [ms since 1970].
static std::string first_day(int64_t first_ms) {
  // Rounds down to whole seconds, where plain division would round towards zero. For -1 ms, (-1 -
  // 999) / 1000 is -1 s, still 1969-12-31; -1 / 1000 would be 0 and give 1970-01-01.
  const int64_t s = first_ms >= 0 ? first_ms / 1000 : (first_ms - 999) / 1000;
  return day_of(s);
}

int add_cdf_product_globals(const char* program, const metadata_file* m,
                            const cdf_product_facts& facts, int64_t first_ms,
                            cdf_header* header) {
  std::map<std::string, std::string> values;
  if (m)
    for (const metadata_entry& e : m->entries)
      if (is_cdf_key(e.key)) values[e.key] = e.value;
  for (int i = 0; i < kCdfGlobalKeyCount; ++i) {
    const metadata_entry* e = given(m, kCdfGlobalKeys[i]);
    if (e) values[kCdfGlobalKeys[i].attribute] = e->value;
  }
  if (!values.count("Data_type")) values["Data_type"] = facts.data_type;
  if (!values.count("Logical_source_description"))
    values["Logical_source_description"] = facts.description;
  if (!values.count("TEXT")) {
    std::string text = facts.text;
    const metadata_entry* refs = m ? find_metadata(*m, "references") : nullptr;
    if (refs) text += " References: " + refs->value;
    values["TEXT"] = text;
  }
  const std::string source = m ? escaped_text(m->path) : "the command line";
  return istp_add_globals(program, source.c_str(), values, facts.generated_by,
                          day_of(output_writing_time()), first_day(first_ms),
                          header);
}

void add_cdf_source_attributes(cdf_header* header,
                               const std::vector<std::string>& paths,
                               const std::vector<unsigned>& versions,
                               const std::string& command_line) {
  std::string names;
  for (const std::string& p : paths)
    names += (names.empty() ? "" : ", ") + escaped_text(p);
  std::string text;
  for (unsigned v : versions) {
    char version[16];
    std::snprintf(version, sizeof version, "%u.%02u", v / 100, v % 100);
    text += (text.empty() ? "" : ", ") + std::string(version);
  }
  if (!names.empty()) cdf_add_global(header, "source_files", cdf_text(names));
  if (!text.empty()) cdf_add_global(header, "quorl_version", cdf_text(text));
  if (!command_line.empty())
    cdf_add_global(header, "command_line", cdf_text(command_line));
}

int add_cdf_epoch(cdf_header* header, const char* catdesc) {
  const int epoch = cdf_add_variable(header, "Epoch", kCdfEpoch, 1, {}, 1);
  istp_variable d{};
  d.var_type = "support_data";
  d.catdesc = catdesc;
  d.fieldnam = "Epoch";
  d.units = "ms";
  // The milliseconds of CDF_EPOCH in full: 14 digits until the year 3168.
  d.format = "F16.0";
  d.lablaxis = "Epoch";
  d.var_notes =
      "UTC to the millisecond, as CDF_EPOCH (milliseconds since "
      "0000-01-01T00:00:00.000, no leap seconds counted)";
  d.has_fill = 1;
  d.has_range = 1;
  d.validmin = cdf_epoch_from_civil(1970, 1, 1, 0, 0, 0, 0);
  d.validmax = cdf_epoch_from_civil(2100, 12, 31, 23, 59, 59, 999);
  istp_describe_variable(header, epoch, d);
  return epoch;
}

// A support variable of one record of the 27 bands.
static int add_band_support(cdf_header* h, const char* name, int type,
                            const char* catdesc, const char* fieldnam,
                            const char* units, const char* format) {
  // The last argument, 0, makes the variable non-varying: its kBands values form one record, which
  // write_cdf_band_axis writes once.
  const int v = cdf_add_variable(h, name, type, 1, {kBands}, 0);
  istp_variable d{};
  d.var_type = "support_data";
  d.catdesc = catdesc;
  d.fieldnam = fieldnam;
  d.units = units;
  d.format = format;
  d.lablaxis = fieldnam;
  istp_describe_variable(h, v, d);
  return v;
}

// Must run before cdf_begin, which writes the header out. The indices left in axis are what
// write_cdf_band_axis uses later, with the same bin width.
void add_cdf_band_axis(cdf_header* h, double bin_width_hz, const char* program,
                       cdf_band_axis* axis) {
  axis->band = add_band_support(h, "band", kCdfInt4,
                                "Frequency band number, 0 the lowest", "Band",
                                " ", "I2");
  axis->bins =
      add_band_support(h, "band_bins", kCdfInt4,
                       "Number of FFT bins in the band", "Bins", " ", "I2");
  axis->first_bin =
      add_band_support(h, "band_first_bin", kCdfInt4,
                       "First FFT bin of the band, bins counted from 0 over "
                       "the 199 bins of the 27 bands",
                       "First bin", " ", "I3");
  // -1 marks variables that are not in the header. The three are set together below, so testing
  // frequency alone tells whether they exist.
  axis->frequency = axis->delta_plus = axis->delta_minus = -1;
  axis->depend_1 = "band";
  // Without a positive bin width there is no frequency to give, and the band number stays the
  // axis.
  if (bin_width_hz <= 0) return;
  axis->frequency = add_band_support(h, "frequency", kCdfReal8,
                                     "Frequency of the middle of the band",
                                     "Frequency", "Hz", "E12.5");
  axis->delta_plus =
      add_band_support(h, "frequency_delta_plus", kCdfReal8,
                       "Highest frequency of the band minus its middle",
                       "Upper half width", "Hz", "E12.5");
  axis->delta_minus =
      add_band_support(h, "frequency_delta_minus", kCdfReal8,
                       "Middle of the band minus its lowest frequency",
                       "Lower half width", "Hz", "E12.5");
  axis->depend_1 = "frequency";
  // The bin width in the fewest digits that give it back exactly.
  char width[32];
  // Seventeen significant digits restore any IEEE double, so the loop ends with an exact text. 0.1
  // already stops at 15 digits and prints as "0.1"; 1/3 needs 16.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(width, sizeof width, "%.*g", digits, bin_width_hz);
    if (std::strtod(width, nullptr) == bin_width_hz) break;
  }
  char notes[200];
  std::snprintf(notes, sizeof notes,
                "FFT bin k, counted from 0 over the 199 bins of the 27 bands, "
                "covers k to k + 1 bin widths of %s Hz (%s --bin-width)",
                width, program);
  // These entries follow the description of frequency because cdf_add_entry replaces an entry the
  // variable already has. The DELTA entries refer to variables by name, so their texts must match
  // the names added above.
  cdf_add_entry(h, "SCALETYP", axis->frequency, cdf_text("log"));
  cdf_add_entry(h, "DELTA_PLUS_VAR", axis->frequency,
                cdf_text("frequency_delta_plus"));
  cdf_add_entry(h, "DELTA_MINUS_VAR", axis->frequency,
                cdf_text("frequency_delta_minus"));
  cdf_add_entry(h, "VAR_NOTES", axis->frequency, cdf_text(notes));
}

// Call it once, after cdf_begin: a non-varying variable takes a single record. The values are
// computed for all bands first, then written variable by variable.
int write_cdf_band_axis(cdf_writer* w, const cdf_band_axis& axis,
                        double bin_width_hz) {
  int32_t bands[kBands];
  int32_t bins[kBands];
  int32_t first[kBands];
  double middle[kBands];
  double plus[kBands];
  double minus[kBands];
  for (int b = 0; b < kBands; ++b) {
    bands[b] = b;
    bins[b] = kBandWidth[b];
    first[b] = band_first_bin(b);
    // As the netCDF files give them: the middle and the two edges.
    const double low = band_first_bin(b) * bin_width_hz;
    const double high = (band_first_bin(b) + kBandWidth[b]) * bin_width_hz;
    // Dividing by 2.0 keeps the half bin of an odd width. A band of 3 bins from bin 10, at 2 Hz a
    // bin, has edges 20 and 26 and middle 11.5 * 2 = 23, so plus and minus are both 3.
    middle[b] = (band_first_bin(b) + kBandWidth[b] / 2.0) * bin_width_hz;
    plus[b] = high - middle[b];
    minus[b] = middle[b] - low;
  }
  // Stops at the first failure; the writer has then already complained, so nothing is printed
  // here.
  if (cdf_write_int32(w, axis.band, bands, 1) != 0 ||
      cdf_write_int32(w, axis.bins, bins, 1) != 0 ||
      cdf_write_int32(w, axis.first_bin, first, 1) != 0)
    return -1;
  // Ends here when the header has no frequency variables: the -1 indices must not reach the
  // writer.
  if (axis.frequency < 0) return 0;
  return cdf_write_double(w, axis.frequency, middle, 1) != 0 ||
                 cdf_write_double(w, axis.delta_plus, plus, 1) != 0 ||
                 cdf_write_double(w, axis.delta_minus, minus, 1) != 0
             ? -1
             : 0;
}

void note_cdf_band_index(const char* program, const char* out_path) {
  std::fprintf(stderr,
               "%s: note: %s: no bin width (--bin-width, or bin_width in "
               "the metadata file): the band data have the band number, "
               "not the frequency, as their DEPEND_1\n",
               program, escaped_text(out_path).c_str());
}

int open_cdf_output(const char* program, const output_file& out) {
  const int fd = open(out.temp_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0)
    std::fprintf(stderr, "%s: %s: cannot write: %s\n", program,
                 escaped_text(out.path).c_str(), std::strerror(errno));
  return fd;
}

int close_cdf_output(const char* program, const output_file& out, int fd,
                     int failed) {
  if (close(fd) != 0 && !failed) {
    std::fprintf(stderr, "%s: %s: cannot write: %s\n", program,
                 escaped_text(out.path).c_str(), std::strerror(errno));
    return 1;
  }
  return failed ? 1 : 0;
}
