// The manifest's column table and its CSV.
#include "batch/batch_manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

const char* const kColumnNames[kColumnCount] = {
    "day",
    "form",
    "arx_file",
    "arx_size",
    "arx_sha256",
    "hk_file",
    "hk_size",
    "hk_sha256",
    "sci_file",
    "sci_size",
    "sci_sha256",
    "schk_file",
    "schk_size",
    "schk_sha256",
    "calibration_file",
    "calibration_sha256",
    "calibration_version",
    "quorl_options",
    "quorl_version",
    "exit_status",
    "packets_output",
    "packets_skipped",
    "despin_sun_spike_skips",
    "reset_spike_skips",
    "power_limit_skips",
    "mixed_gain_skips",
    "error_eof_reassembly",
    "error_incorrect_block",
    "error_missing_sub_blocks",
    "error_middle_or_last_block",
    "error_block_overrun",
    "error_other",
    "resync_lines",
    "wall_time_s",
    "host",
    "finished_utc",
    "product_file",
    "product_size",
    "product_sha256",
    "stderr_tail",
    "entries_frame0",
    "entries_frame1",
    "entries_frame2",
    "entries_frame3",
    "entries_spin_phase",
    "warnings",
    "partial_product_file",
    "partial_product_entries",
    "fatal_message",
    "netcdf_file",
    "netcdf_size",
    "netcdf_sha256",
    "netcdf_options",
    "waves_file",
    "waves_size",
    "waves_sha256",
    "waves_options",
    "spectrogram_file",
    "spectrogram_size",
    "spectrogram_sha256",
    "spectrogram_options",
    "cdf_file",
    "cdf_size",
    "cdf_sha256",
    "cdf_options",
    "waves_cdf_file",
    "waves_cdf_size",
    "waves_cdf_sha256",
    "waves_cdf_options",
    "netcdf_made_with",
    "waves_made_with",
    "spectrogram_made_with",
    "cdf_made_with",
    "waves_cdf_made_with",
};

input_columns input_columns_of(int kind) {
  static const input_columns kInputs[] = {
      {kColArxFile, kColArxSize, kColArxSha256},
      {kColHkFile, kColHkSize, kColHkSha256},
      {kColSciFile, kColSciSize, kColSciSha256},
      {kColSchkFile, kColSchkSize, kColSchkSha256}};
  return kInputs[kind];
}

int frame_entries_column(int frame) {
  static const int kFrames[] = {kColEntriesFrame0, kColEntriesFrame1,
                                kColEntriesFrame2, kColEntriesFrame3};
  return kFrames[frame];
}

bool message_count_column(int c) {
  return c >= kColDespinSunSpikeSkips && c <= kColResyncLines;
}

derived_columns derived_columns_of(int kind) {
  static const derived_columns kDerived[] = {
      {kColNetcdfFile, kColNetcdfSize, kColNetcdfSha256, kColNetcdfOptions,
       kColNetcdfMadeWith},
      {kColWavesFile, kColWavesSize, kColWavesSha256, kColWavesOptions,
       kColWavesMadeWith},
      {kColSpectrogramFile, kColSpectrogramSize, kColSpectrogramSha256,
       kColSpectrogramOptions, kColSpectrogramMadeWith},
      {kColCdfFile, kColCdfSize, kColCdfSha256, kColCdfOptions,
       kColCdfMadeWith},
      {kColWavesCdfFile, kColWavesCdfSize, kColWavesCdfSha256,
       kColWavesCdfOptions, kColWavesCdfMadeWith}};
  return kDerived[kind];
}

manifest_row empty_row() { return manifest_row(kColumnCount); }

int column_of(const std::string& name) {
  for (int i = 0; i < kColumnCount; ++i)
    if (name == kColumnNames[i]) return i;
  return -1;
}

// One field as CSV: quoted when it holds a comma, a quote or a line break.
static std::string csv_field(const std::string& v) {
  // A line break stays in the field as it is, inside the quotes, and csv_records relies on those
  // quotes when reading. For example a,"b becomes "a,""b".
  if (v.find_first_of(",\"\n\r") == std::string::npos) return v;
  std::string q = "\"";
  for (const char c : v) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string manifest_header() {
  std::string line;
  for (int i = 0; i < kColumnCount; ++i) {
    if (i > 0) line += ',';
    line += kColumnNames[i];
  }
  return line;
}

std::string row_csv(const manifest_row& row) {
  std::string line;
  for (int i = 0; i < kColumnCount; ++i) {
    if (i > 0) line += ',';
    if (i < static_cast<int>(row.size())) line += csv_field(row[i]);
  }
  return line;
}

std::vector<std::string> csv_split(const std::string& line) {
  // Starting with one field makes an empty line one empty field and a trailing comma an empty last
  // field: a,"b""c", gives a, b"c and an empty one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

manifest_row row_from_fields(const std::vector<std::string>& fields,
                             const std::vector<int>& columns) {
  // The row has its full size whatever the text holds, so callers can index it by any
  // manifest_column.
  manifest_row row = empty_row();
  for (size_t i = 0; i < fields.size() && i < columns.size(); ++i)
    if (columns[i] >= 0) row[columns[i]] = fields[i];
  return row;
}

namespace {

// One record of the manifest's text and the line it starts on.
struct csv_record {
  std::string text;
  size_t line;  // from 1
};

// Splits text into CSV records: a line break inside quotes belongs to its
// field. Returns 0, or -1 with *line (where the quoted field began) when
// a quote is still open at the end.
int csv_records(const std::string& text, std::vector<csv_record>* records,
                size_t* line) {
  std::string record;
  bool quoted = false;
  size_t at_line = 1, start = 1, quote_line = 0;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
      if (quoted) quote_line = at_line;
    }
    if (c == '\n') ++at_line;
    if (c == '\n' && !quoted) {
      records->push_back({record, start});
      record.clear();
      start = at_line;
      continue;
    }
    record += c;
  }
  if (quoted) {
    *line = quote_line;
    return -1;
  }
  if (!record.empty()) records->push_back({record, start});
  return 0;
}

}  // namespace

int csv_split_strict(const std::string& line, std::vector<std::string>* out) {
  std::vector<std::string> fields(1);
  size_t i = 0;
  for (;;) {
    if (i < line.size() && line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) return -1;
        if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          fields.back() += '"';
          i += 2;
        } else if (line[i] == '"') {
          ++i;
          break;
        } else {
          fields.back() += line[i++];
        }
      }
    } else {
      while (i < line.size() && line[i] != ',') {
        if (line[i] == '"') return -1;
        fields.back() += line[i++];
      }
    }
    if (i == line.size()) break;
    if (line[i] != ',') return -1;
    ++i;
    fields.emplace_back();
  }
  *out = fields;
  return 0;
}

int parse_manifest(const std::string& path, const std::string& text,
                   std::map<std::string, manifest_row>* rows,
                   std::string* error) {
  std::vector<csv_record> records;
  size_t line = 0;
  const std::string stop =
      "; nothing was run: mend the line, or make the manifest again from "
      "the days' records (quorl-batch --rebuild-manifest PLAN)";
  if (csv_records(text, &records, &line) != 0) {
    *error = path + ":" + std::to_string(line) +
             ": a quoted field that does not end" + stop;
    return -1;
  }
  if (records.empty()) return 0;
  std::vector<std::string> names;
  std::vector<int> columns;
  if (csv_split_strict(records[0].text, &names) != 0) {
    *error = path + ":1: not a header of CSV fields" + stop;
    return -1;
  }
  for (const std::string& name : names) {
    const int c = column_of(name);
    if (c < 0 ||
        std::find(columns.begin(), columns.end(), c) != columns.end()) {
      *error = path + ":1: " +
               (c < 0 ? "a column this quorl-batch does not know: "
                      : "a column named twice: ") +
               name + stop;
      return -1;
    }
    columns.push_back(c);
  }
  if (columns.empty() || columns[0] != kColDay) {
    *error = path + ":1: the header does not begin with the column day" + stop;
    return -1;
  }
  for (size_t i = 1; i < records.size(); ++i) {
    const std::string at = path + ":" + std::to_string(records[i].line) + ": ";
    std::vector<std::string> fields;
    if (csv_split_strict(records[i].text, &fields) != 0) {
      *error = at + "not a row of CSV fields" + stop;
      return -1;
    }
    if (fields.size() != columns.size()) {
      *error = at + std::to_string(fields.size()) + " fields, the header has " +
               std::to_string(columns.size()) + stop;
      return -1;
    }
    const manifest_row row = row_from_fields(fields, columns);
    if (!valid_day_name(row[kColDay])) {
      *error = at + "'" + row[kColDay] + "' is not a day name" + stop;
      return -1;
    }
    if (!rows->insert({row[kColDay], row}).second) {
      *error = at + "day " + row[kColDay] + " has a row already" + stop;
      return -1;
    }
  }
  return 0;
}

int read_manifest(const std::string& path,
                  std::map<std::string, manifest_row>* rows,
                  std::string* error) {
  // A link in the manifest's place is none of the batch's files: it is
  // left unread, and the manifest written takes its place.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ELOOP)) return 0;
  if (fd < 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return -1;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      close(fd);
      return -1;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return parse_manifest(path, text, rows, error) == 0 ? 1 : -1;
}

std::string manifest_text(const std::map<std::string, manifest_row>& rows) {
  std::string text = manifest_header() + "\n";
  for (const auto& r : rows) text += row_csv(r.second) + "\n";
  return text;
}
