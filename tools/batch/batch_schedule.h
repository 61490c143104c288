// Which days of a plan need running: the saved state of the output
// directory (manifest, checksum cache, records not yet merged) against the
// plan, the calibration, the options and quorl's version. One function
// decides for every way of running the days (this host's pool, ssh hosts,
// a Slurm array); merging the records into the manifest and the cache is
// here too. No state.
#ifndef BATCH_BATCH_SCHEDULE_H_
#define BATCH_BATCH_SCHEDULE_H_

#include <map>
#include <string>
#include <vector>

#include "batch/batch_day.h"
#include "batch/batch_files.h"
#include "batch/batch_manifest.h"
#include "batch/batch_plan.h"
#include "batch/batch_sums.h"

// A plan with what the checks found out about it.
struct batch_setup {
  batch_plan plan;
  std::string self;             // this program (absolute)
  std::string quorl;            // the quorl program (absolute)
  std::string quorl_version;    // what it says it is
  std::string calibration_sum;  // SHA-256 of the calibration file, or ""
  std::string work;             // OUTPUT/.quorl-batch
  std::string manifest;         // OUTPUT/manifest.csv
  std::string cache;            // OUTPUT/.quorl-batch/sums.tsv
  // The version of each derived product's tool asked for, or "".
  std::string tool_versions[kDerivedKinds];
  std::vector<std::string> force;  // --force: day names, or "all"
};

// What derived product kind is made with now: "TOOL VERSION", then
// ", metadata sha256 HEX" when the plan names a metadata file. A product
// made with other such text is made again.
std::string made_with_text(const batch_setup& setup, int kind);

// The saved state of the output directory.
struct batch_state {
  std::map<std::string, manifest_row> rows;  // the manifest's, by day
  sum_cache cache;
  std::vector<std::string> records;  // record files not yet merged
  // Each day's keys of DAY.stdout and its record, taken before anything
  // else is read: a day that records itself while the state is read
  // changes them, and its process then finds it recorded.
  std::map<std::string, std::pair<std::string, std::string>> day_keys;
};

// Reads the manifest, the cache and every record (joined to them) into
// *state. Returns 0, or -1 with *error when the manifest cannot be read.
int load_state(const batch_setup& setup, batch_state* state,
               std::string* error);

// What a day needs.
enum day_need {
  kNeedNothing,  // done before with every derived product asked for
  kNeedRun,      // quorl must run (again)
  kNeedDerive,   // only derived products are missing or stale
};

struct day_decision {
  day_need need = kNeedRun;
  day_job job;  // the job that does it
  // kNeedRun: why quorl runs ("not run before", "forced", ...);
  // kNeedDerive: "KIND (REASON), ..."
  std::string why;
  std::string warnings;  // kNeedNothing: the row's warnings
};

// Decides for each day of the plan (in its order) what it needs.
std::vector<day_decision> decide_days(const batch_setup& setup,
                                      const batch_state& state);

// Whether --force names day (or all).
bool day_forced(const batch_setup& setup, const std::string& day);

// The job of one day as the plan runs it, before the state is known.
day_job plan_job(const batch_setup& setup, const plan_day& d);

// Reads the day record at path and joins it to *state. Returns 0 (also
// when the file has gone, merged meanwhile, or is a symbolic link, which
// is none of the batch's records), or -1 with *error naming the file and
// what to do when it cannot be read or is not a whole record.
int apply_record_file(const std::string& path, batch_state* state,
                      std::string* error);

// Directory in OUTPUT/.quorl-batch of the record of each merged day's
// whole row (kept/DAY.row, a record as parse_record reads it).
constexpr const char* kKeptRecordsDir = "kept";

// Makes the manifest and the cache again from the kept records and those
// not merged yet; an old manifest is kept as manifest.csv.damaged. Returns
// 0 with *days the rows written, or -1 with *error.
int rebuild_manifest(const batch_setup& setup, std::string* error,
                     size_t* days);

// Merges the records into the manifest (one row per day, sorted by day)
// and the cache, each written durably, then keeps each merged day's row as
// kept/DAY.row and removes the merged records.
// Returns 0, or -1 with *error; the old manifest and the records then
// stay. A cache that cannot be written is only warned about (*warning).
int merge_records(const batch_setup& setup, std::string* error,
                  std::string* warning);

#endif  // BATCH_BATCH_SCHEDULE_H_
