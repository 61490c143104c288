// The manifest's column table and its CSV.
#include "batch/batch_manifest.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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
};

manifest_row empty_row() { return manifest_row(kColumnCount); }

int column_of(const std::string& name) {
  for (int i = 0; i < kColumnCount; ++i)
    if (name == kColumnNames[i]) return i;
  return -1;
}

int input_column(int kind, column_field field) {
  static const int kFirst[] = {kColArxFile, kColHkFile, kColSciFile,
                               kColSchkFile};
  if (kind < 0 || kind > 3 || field == kFieldOptions) return -1;
  return kFirst[kind] + field;
}

int derived_column(int kind, column_field field) {
  static const int kFirst[] = {kColNetcdfFile, kColWavesFile,
                               kColSpectrogramFile, kColCdfFile,
                               kColWavesCdfFile};
  if (kind < 0 || kind > 4) return -1;
  return kFirst[kind] + field;
}

// One field as CSV: quoted when it holds a comma, a quote or a line break.
static std::string csv_field(const std::string& v) {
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
  manifest_row row = empty_row();
  for (size_t i = 0; i < fields.size() && i < columns.size(); ++i)
    if (columns[i] >= 0) row[columns[i]] = fields[i];
  return row;
}

// Splits text into CSV records: a line break inside quotes belongs to its
// field.
static std::vector<std::string> csv_records(const std::string& text) {
  std::vector<std::string> records;
  std::string record;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == '\n' && !quoted) {
      records.push_back(record);
      record.clear();
      continue;
    }
    record += c;
  }
  if (!record.empty()) records.push_back(record);
  return records;
}

int read_manifest(const std::string& path,
                  std::map<std::string, manifest_row>* rows,
                  std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return 0;
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return -1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return -1;
  }
  const std::vector<std::string> records = csv_records(text.str());
  if (records.empty()) return 1;
  std::vector<int> columns;
  for (const std::string& name : csv_split(records[0]))
    columns.push_back(column_of(name));
  for (size_t i = 1; i < records.size(); ++i) {
    const manifest_row row = row_from_fields(csv_split(records[i]), columns);
    if (!row[kColDay].empty()) (*rows)[row[kColDay]] = row;
  }
  return 1;
}

std::string manifest_text(const std::map<std::string, manifest_row>& rows) {
  std::string text = manifest_header() + "\n";
  for (const auto& r : rows) text += row_csv(r.second) + "\n";
  return text;
}
