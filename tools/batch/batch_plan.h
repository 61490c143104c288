// The plan of a batch: its file of KEY = VALUE lines read into a struct,
// the days it names (directories of day files and list files) and every
// problem found on the way, each with its file and line, so that a plan is
// refused once with all of them. quorl's options are checked strictly here
// (quorl itself takes any value), the derived products' options by the
// very functions their tools use. No state.
#ifndef BATCH_BATCH_PLAN_H_
#define BATCH_BATCH_PLAN_H_

#include <map>
#include <string>
#include <vector>

// The input files of a day, by kind.
enum day_file { kFileArx, kFileHk, kFileSci, kFileSchk, kDayFiles };

// One day of the plan.
struct plan_day {
  std::string day;               // its name, the path of its files below OUTPUT
  std::string form;              // "arx" or "hk_sci"
  std::string files[kDayFiles];  // absolute paths; "" for a file it lacks
  std::string where;             // its source: "days: DIR" or "LIST:LINE"
};

// The derived products a plan can ask for, in the order of their columns
// in the manifest (the CDF files' last: their columns came last).
enum derived_kind {
  kNetcdf,
  kWaves,
  kSpectrogram,
  kCdf,
  kWavesCdf,
  kDerivedKinds
};
extern const char* const kDerivedNames[kDerivedKinds];  // netcdf, ...
extern const char* const kDerivedTools[kDerivedKinds];  // quorl-export, ...
// The end of each derived product's name after DAY: ".nc", ".waves.nc", ...
extern const char* const kDerivedEnds[kDerivedKinds];

// Every end the batch gives a name after DAY: the files of a day below
// OUTPUT (DAY.prod, DAY.prod.part, DAY.partial.prod, DAY.stdout,
// DAY.stderr, the derived products, DAY.thumb.png), its record below
// OUTPUT/.quorl-batch/done (DAY.rec, DAY.rec.part), its lock below
// OUTPUT/.quorl-batch/running (DAY.lock) and its kept row below
// OUTPUT/.quorl-batch/kept (DAY.row, DAY.row.part). Two days of a plan may not
// share one of these names, nor have a file of one named as the other's
// directory.
extern const char* const kDayNameEnds[];
extern const int kDayNameEndCount;
// The names the batch keeps for itself in OUTPUT, which no day's file or
// directory may take.
extern const char* const kReservedNames[];
extern const int kReservedNameCount;

// What the plan says.
struct batch_plan {
  std::string path;                   // the plan file as given
  std::string out_dir;                // output = DIR (absolute)
  std::string calibration;            // calibration = FILE (absolute), or ""
  std::string options;                // options = OPTS as written
  std::string quorl;                  // quorl = PATH (absolute), or ""
  std::vector<std::string> day_dirs;  // days = DIR, in order
  std::vector<std::string> lists;     // list = FILE, in order
  bool partial = true;                // partial = yes|no
  bool asked[kDerivedKinds] = {};     // netcdf, waves, ... asked
  std::string average;                // waves = S: the averaging time text
  std::string bin_width;              // bin-width = HZ, or ""
  std::string power_units;            // power-units = TEXT, or ""
  std::string metadata;               // metadata = FILE (absolute), or ""
  std::string quorl_options;          // what quorl is run with
  std::string metadata_sum;           // SHA-256 of the metadata file, or ""
  // "PLAN:LINE" of the line of each key given once (output, calibration,
  // quorl, metadata, ...), and of each days and list line, in order.
  std::map<std::string, std::string> where;
  std::vector<std::string> day_dirs_where;
  std::vector<std::string> lists_where;
  std::vector<plan_day> days;         // every day, in the plan's order
  std::vector<std::string> problems;  // each without "quorl-batch: "
};

// Verbosity bits quorl-batch adds to every run so that the manifest can
// count every diagnostic kind: telemetry and re-assembly errors (16), spike
// skips (32), mixed-gain skips (64). They change standard output only.
constexpr int kDiagnosticBits = 112;

// Reads the plan file at path into *plan, collecting every problem in
// plan->problems; its days are read by read_plan_days.
void read_plan(const std::string& path, batch_plan* plan);

// Reads the days of the plan's directories and lists into plan->days,
// collecting every problem; "the plan names no days" when there are none.
void read_plan_days(batch_plan* plan);

// Checks the words of a plan's options; each problem goes to *problems
// after where ("PLAN:LINE"). Returns the options quorl is run with: the
// plan's, with the diagnostic bits added to -v, last.
std::string check_quorl_options(const std::string& options,
                                const std::string& where,
                                std::vector<std::string>* problems);

// The options of derived product kind's tool, as the plan asks for them
// (the polarization: --average S; --bin-width for all; --power-units where
// the tool takes it; --metadata FILE for all), as words and as one text.
std::vector<std::string> derived_options(const batch_plan& plan, int kind);
std::string derived_options_text(const batch_plan& plan, int kind);

// Adds a problem for each day of the plan one of whose names (DAY with an
// end of kDayNameEnds, or a directory above it) is also a name of another
// day, or one of kReservedNames: every file of a day is then under a name
// only that day has.
void check_day_names(batch_plan* plan);

// Whether name is a usable day name: components of letters, digits and
// "._+-", none starting with a dot, joined by "/".
bool valid_day_name(const std::string& name);

// The absolute form of path, a relative one taken from dir.
std::string absolute_path(const std::string& dir, const std::string& path);

#endif  // BATCH_BATCH_PLAN_H_
