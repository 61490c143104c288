// The manifest of an output directory (OUTPUT/manifest.csv): one row per
// day, its columns named once in the table below and addressed by name.
// CSV as written here: a field holding a comma or a quote is quoted, its
// quotes doubled; rows end with a newline. No state.
#ifndef BATCH_BATCH_MANIFEST_H_
#define BATCH_BATCH_MANIFEST_H_

#include <map>
#include <string>
#include <vector>

#include "batch/batch_plan.h"

// The manifest's columns, in their order in the file.
enum manifest_column {
  kColDay,
  kColForm,
  kColArxFile,
  kColArxSize,
  kColArxSha256,
  kColHkFile,
  kColHkSize,
  kColHkSha256,
  kColSciFile,
  kColSciSize,
  kColSciSha256,
  kColSchkFile,
  kColSchkSize,
  kColSchkSha256,
  kColCalibrationFile,
  kColCalibrationSha256,
  kColCalibrationVersion,
  kColQuorlOptions,
  kColQuorlVersion,
  kColExitStatus,
  kColPacketsOutput,
  kColPacketsSkipped,
  kColDespinSunSpikeSkips,
  kColResetSpikeSkips,
  kColPowerLimitSkips,
  kColMixedGainSkips,
  kColErrorEofReassembly,
  kColErrorIncorrectBlock,
  kColErrorMissingSubBlocks,
  kColErrorMiddleOrLastBlock,
  kColErrorBlockOverrun,
  kColErrorOther,
  kColResyncLines,
  kColWallTime,
  kColHost,
  kColFinishedUtc,
  kColProductFile,
  kColProductSize,
  kColProductSha256,
  kColStderrTail,
  kColEntriesFrame0,
  kColEntriesFrame1,
  kColEntriesFrame2,
  kColEntriesFrame3,
  kColEntriesSpinPhase,
  kColWarnings,
  kColPartialProductFile,
  kColPartialProductEntries,
  kColFatalMessage,
  kColNetcdfFile,
  kColNetcdfSize,
  kColNetcdfSha256,
  kColNetcdfOptions,
  kColWavesFile,
  kColWavesSize,
  kColWavesSha256,
  kColWavesOptions,
  kColSpectrogramFile,
  kColSpectrogramSize,
  kColSpectrogramSha256,
  kColSpectrogramOptions,
  kColCdfFile,
  kColCdfSize,
  kColCdfSha256,
  kColCdfOptions,
  kColWavesCdfFile,
  kColWavesCdfSize,
  kColWavesCdfSha256,
  kColWavesCdfOptions,
  kColNetcdfMadeWith,
  kColWavesMadeWith,
  kColSpectrogramMadeWith,
  kColCdfMadeWith,
  kColWavesCdfMadeWith,
  kColumnCount
};

// The name of each column, in file order.
extern const char* const kColumnNames[kColumnCount];

// The columns of a day's input file of kind (day_file: arx, hk, sci,
// schk).
struct input_columns {
  int file, size, sha256;
};
input_columns input_columns_of(int kind);

// The columns of a derived product of kind (derived_kind): its file below
// OUTPUT, size, SHA-256, its tool's options and what it was made with (the
// tool and its version, the metadata file's SHA-256).
struct derived_columns {
  int file, size, sha256, options, made_with;
};
derived_columns derived_columns_of(int kind);

// The column of the entries of frame code frame (0 .. 3).
int frame_entries_column(int frame);

// Whether column c counts one kind of quorl's messages (the skips, the
// errors, the resync lines).
bool message_count_column(int c);

// One row: kColumnCount fields, indexed by manifest_column.
using manifest_row = std::vector<std::string>;

// An empty row.
manifest_row empty_row();

// The column named name; -1 when there is none.
int column_of(const std::string& name);

// The header line and a row as CSV text, without the newline.
std::string manifest_header();
std::string row_csv(const manifest_row& row);

// Fields of one CSV line. A quoted field may hold commas and doubled quotes.
std::vector<std::string> csv_split(const std::string& line);

// The fields of one CSV record as written here, into *out: a quoted field
// starts with a quote and ends with one before a comma or the end, its
// quotes doubled. Returns 0, or -1 for any other text (out untouched).
int csv_split_strict(const std::string& line, std::vector<std::string>* out);

// A row from CSV text whose fields are in the columns of names (a header
// split by csv_split); columns this table does not know are dropped, those
// the text lacks are empty.
manifest_row row_from_fields(const std::vector<std::string>& fields,
                             const std::vector<int>& columns);

// Reads manifest text (of the file at path) into rows by day, taking its
// columns by name from its header. Returns 0, or -1 with *error ("PATH:
// LINE: what", and what to do) for text it does not understand whole: a
// quote that does not end, a field quoted otherwise than here, a column it
// does not know or named twice, a row of another length than the header, a
// row that is not of a day or a day's second row.
int parse_manifest(const std::string& path, const std::string& text,
                   std::map<std::string, manifest_row>* rows,
                   std::string* error);

// Reads the manifest at path (parse_manifest). Returns 1 when read, 0 when
// there is no file, -1 (with *error) when it cannot be read or understood.
int read_manifest(const std::string& path,
                  std::map<std::string, manifest_row>* rows,
                  std::string* error);

// The whole manifest text for rows (sorted by day, as a map is).
std::string manifest_text(const std::map<std::string, manifest_row>& rows);

#endif  // BATCH_BATCH_MANIFEST_H_
