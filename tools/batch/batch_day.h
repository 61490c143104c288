// The day job: everything one day of a batch needs, in one struct, and the
// run that turns it into the day's files and its durable record. The same
// job runs in a process of this host's pool, on another host over ssh, or
// as a Slurm task; it holds the day's lock while it runs, reads quorl's
// product as quorl writes it (kept under a temporary name, counted and
// summed in one pass) and leaves the record only once the day's files are
// on disk. A day runs in stages, each returning whether the day goes on:
// inputs unchanged in content, quorl, the derived products, the record.
// State: the ring of product chunks on their way to the hasher; the stop
// signals are the floor's.
#ifndef BATCH_BATCH_DAY_H_
#define BATCH_BATCH_DAY_H_

#include <string>
#include <vector>

#include "batch/batch_plan.h"

// What a day job runs.
enum day_mode {
  kModeRun,     // quorl on the day, then the derived products asked for
  kModeDerive,  // only the derived products (the day was done before)
};

struct day_job {
  std::string out_dir;            // the output directory
  std::string quorl;              // the quorl program (absolute)
  std::string calibration;        // calibration file, or "" (unit calibration)
  std::string calibration_sum;    // its SHA-256, or ""
  std::string quorl_options;      // the options quorl is run with
  bool partial = true;            // keep DAY.partial.prod after a fatal error
  bool make[kDerivedKinds] = {};  // derived products to make
  std::vector<std::string> tool_options[kDerivedKinds];  // their options
  // What each is made with: its tool's version and the metadata file's
  // SHA-256 (made_with_text).
  std::string made_with[kDerivedKinds];
  std::string day;               // the day's name
  std::string form;              // "arx" or "hk_sci"
  std::string files[kDayFiles];  // its input files, "" where none
  std::string keys[kDayFiles];   // their cache keys, "" unknown
  std::string sums[kDayFiles];   // their checksums when the cache knows
  // When the day's row would stand if its inputs proved unchanged: their
  // checksums in the row joined by ':' and the product's SIZE:SHA256.
  std::string prev_sums;
  std::string prev_product;
  day_mode mode = kModeRun;
  // The key of DAY.stdout when the job was decided, "" when there was
  // none: every run of the day writes it anew, so another key once the
  // day's lock is taken means that another process ran the day in between
  // (RECORDED), even when its record has been merged since.
  std::string stdout_key;
  // The key of the day's record file when the job was decided, "" when
  // there was none: another one means the same, for a run that another
  // process finished after the job was decided.
  std::string record_key;
};

// How a day job ended, as it reports it in one line.
struct day_outcome {
  std::string kind;  // ROW, SKIP, DERIVED, FAIL, BUSY or STOPPED
  std::string day;
  std::string status;    // quorl's exit status (ROW)
  std::string output;    // packets output (ROW), or ""
  std::string skipped;   // packets skipped (ROW), or ""
  std::string wall;      // wall time [s] (ROW)
  std::string warnings;  // what the product does not give (ROW)
  std::string notes;     // derived products not made, and why
  std::string made;      // derived products made, joined by "," (DERIVED)
  std::string message;   // why not done (FAIL), the lock's holder (BUSY)
};

// The outcome as one tab-separated line (with its newline) and back.
// parse_outcome returns 0, or -1 when the text holds no outcome line.
std::string outcome_line(const day_outcome& o);
int parse_outcome(const std::string& text, day_outcome* o);

// The job as words NAME=VALUE for another process's command line, and
// back; parse_job_words returns 0, or -1 naming the bad word in *error.
std::vector<std::string> job_words(const day_job& job);
int parse_job_words(const std::vector<std::string>& words, day_job* job,
                    std::string* error);

// Runs the job in this process: takes the day's lock, runs quorl and the
// derived products, and leaves the record in OUTPUT/.quorl-batch/done.
// A SIGTERM or SIGINT (see day_stop_signals) ends a running quorl, removes
// its temporary files and leaves no record (STOPPED); one that comes while
// the derived products are made ends the tool at work, makes no further
// one and records the day with each one left as not made. With
// slot_fd >= 0 (the write end of a pipe of this host's pool), a day that
// ran quorl closes slot_fd once only its syncs and its record are left:
// the pool then starts the next day while this process, still holding the
// day's lock, syncs the day's files and writes the record.
day_outcome run_day_job(const day_job& job, int slot_fd);

// Sets the handlers with which SIGTERM and SIGINT stop a day job in this
// process.
void day_stop_signals();

#endif  // BATCH_BATCH_DAY_H_
