// A small simulated archive for the batch tests (the multi-host runs and
// the page of the output directory): a few short days made with
// quorl-sim, quorl run alone on each day as quorl-batch runs it, and the
// manifest read back by column name.
#ifndef TESTS_SUPPORT_BATCH_DAYS_H_
#define TESTS_SUPPORT_BATCH_DAYS_H_

#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"

// One day of the archive.
struct batch_day {
  const char* day;    // day name: its path below the archive directory
  const char* start;  // --start of quorl-sim
  bool hk_sci;        // housekeeping/science day, else a packet archive day
  bool schk;          // hk_sci day with a spacecraft housekeeping file
  int seed;           // --seed of quorl-sim
  bool truncated;     // last record cut short: quorl ends with status 1
};

// The days of the test archive, sorted by name (the manifest's order).
const std::vector<batch_day>& batch_days();

// quorl's input options for day d of the archive below archive.
std::vector<std::string> batch_day_inputs(const std::string& archive,
                                          const batch_day& d);

// Writes the files of every day below archive and the calibration file
// cal (version 3, the one the packets are encoded through); false (with
// a test failure) when quorl-sim fails.
bool simulate_batch_days(const std::string& archive, const std::string& cal);

// Options of the test plans, and what quorl-batch runs quorl with: the
// diagnostic bits 16, 32 and 64 added to the verbosity.
extern const char* const kBatchPlanOptions;
extern const std::vector<std::string> kBatchRunOptions;

// quorl run alone on day d as quorl-batch runs it for a plan with
// kBatchPlanOptions and calibration cal; product written to product.
program_result single_batch_run(const std::string& archive, const batch_day& d,
                                const std::string& cal,
                                const std::string& product);

std::string read_text(const std::string& path);
std::vector<std::string> split_lines(const std::string& text);
// Fields of one CSV row ("" quoting).
std::vector<std::string> csv_fields(const std::string& line);
// The manifest's rows as column name -> value, in file order; empty when
// the file has no header.
std::vector<std::map<std::string, std::string>> read_manifest_rows(
    const std::string& path);
// Writes text to path with mode 0755.
void write_script(const std::string& path, const std::string& text);

#endif  // TESTS_SUPPORT_BATCH_DAYS_H_
